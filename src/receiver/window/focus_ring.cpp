#include "receiver/window/focus_ring.hpp"

#include "receiver/window/window_rules.hpp"

#include <QApplication>
#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace vantorel::receiver::window {

FocusRing::FocusRing(QWidget* parent) : QWidget(parent) {
    setObjectName("focus_ring");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Never hidden once shown, only drawn nowhere: each hiding and showing would tell
    // a screen reader that something appeared, at every move of the focus.
    setGeometry(QRect());
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
}

void FocusRing::watch(QWidget* control) {
    controls_.emplace_back(control);
    control->installEventFilter(this);
    if (control->hasFocus()) follow(control);
}

void FocusRing::follow(QWidget* now) {
    const bool watched =
        std::any_of(controls_.begin(), controls_.end(), [now](const QPointer<QWidget>& c) { return c && c == now; });
    target_ = watched ? now : nullptr;
    place();
}

void FocusRing::place() {
    if (!target_ || !target_->isVisible() || !target_->hasFocus()) {
        setGeometry(QRect());
        return;
    }
    // A sibling of the control, so that it is laid over the space around it.
    if (parentWidget() != target_->parentWidget()) {
        setParent(target_->parentWidget());
        show();
    }
    constexpr int outset = GAP + WIDTH;
    setGeometry(target_->geometry().adjusted(-outset, -outset, outset, outset));
    raise();
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide: place(); break;
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    const QColor background = palette().color(QPalette::Window);
    const QColor text = palette().color(QPalette::WindowText);
    const QColor colour = QColor::fromRgb(focus_ring_colour(background.rgb() & 0xFFFFFF, text.rgb() & 0xFFFFFF));
    QPainter painter(this);
    // Four aliased strips: every pixel of the ring is the full colour.
    const int w = width();
    const int h = height();
    painter.fillRect(0, 0, w, WIDTH, colour);
    painter.fillRect(0, h - WIDTH, w, WIDTH, colour);
    painter.fillRect(0, WIDTH, WIDTH, h - 2 * WIDTH, colour);
    painter.fillRect(w - WIDTH, WIDTH, WIDTH, h - 2 * WIDTH, colour);
}

}  // namespace vantorel::receiver::window
