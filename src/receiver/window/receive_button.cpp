#include "receiver/window/receive_button.hpp"

#include "localization/localization.hpp"
#include "receiver/window/fonts.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QColor>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <qrcodegen.hpp>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace vantorel::receiver::window {

IconMatrix icon_modules() {
    using qrcodegen::QrCode;
    const auto segments = qrcodegen::QrSegment::makeSegments("Vantorel");
    // The icon has room for 21 x 21 modules only: version 1 at level L, never fitted or
    // raised; the mask (-1) is the encoder's own choice.
    const QrCode code = QrCode::encodeSegments(segments, QrCode::Ecc::LOW, 1, 1, -1, false);
    IconMatrix matrix{};
    for (int row = 0; row < 21; ++row) {
        for (int column = 0; column < 21; ++column) {
            matrix[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] =
                code.getModule(column, row);
        }
    }
    return matrix;
}

namespace {

// What a screen reader sees: a checkable button named by its label, checked while
// receiving, whose press action toggles like a click.
class ReceiveButtonAccessible : public QAccessibleWidget {
public:
    explicit ReceiveButtonAccessible(ReceiveButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            return button()->label();
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->active();
        return state;
    }

    QStringList actionNames() const override {
        return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name == pressAction() || name == toggleAction()) {
            emit button()->toggle_requested();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    ReceiveButton* button() const { return static_cast<ReceiveButton*>(widget()); }
};

QAccessibleInterface* accessible_factory(const QString&, QObject* object) {
    if (auto* button = qobject_cast<ReceiveButton*>(object)) {
        return new ReceiveButtonAccessible(button);
    }
    return nullptr;
}

QColor colour_of(Rgb rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

QRectF rect_of(const Box& box) { return {QPointF(box.x1, box.y1), QPointF(box.x2, box.y2)}; }

}  // namespace

ReceiveButton::ReceiveButton(std::function<bool()> active, QWidget* parent)
    : QWidget(parent), active_(std::move(active)), button_font_(helvetica_neue(15, true)),
      icon_(icon_modules()) {
    static const bool factory_installed = [] {
        QAccessible::installFactory(accessible_factory);
        return true;
    }();
    (void)factory_installed;

    setFixedHeight(BUTTON_HEIGHT);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches it; a click focuses it in mousePressEvent, for the primary button only.
    setFocusPolicy(Qt::TabFocus);
    setFont(button_font_);
}

bool ReceiveButton::active() const { return active_(); }

QString ReceiveButton::label() const {
    return QString::fromStdString(localization::t(label_id(active())));
}

double ReceiveButton::text_width(const QString& text) const {
    return QFontMetricsF(button_font_, this).horizontalAdvance(text);
}

std::vector<LookItem> ReceiveButton::look() const {
    QString text;
    return look(text);
}

std::vector<LookItem> ReceiveButton::look(QString& text) const {
    // One reading of the armed flag decides both the label and the look.
    const bool is_active = active();
    text = QString::fromStdString(localization::t(label_id(is_active)));
    return receive_button_look(width(), is_active, hovered_, focused_, text_width(text), icon_);
}

QSize ReceiveButton::sizeHint() const { return {MIN_DRAWN_WIDTH, BUTTON_HEIGHT}; }

void ReceiveButton::redraw() {
    update();
    // The label and the checked state may have changed with the toggle.
    QAccessibleEvent name_changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&name_changed);
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent state_changed(this, changed);
    QAccessible::updateAccessibility(&state_changed);
}

void ReceiveButton::paintEvent(QPaintEvent*) {
    QString text;
    const auto items = look(text);

    QPainter painter(this);
    painter.setFont(button_font_);
    painter.setPen(Qt::NoPen);
    // A box covers exactly the area from its first to its second corner; a one-pixel
    // outline in its own colour is taken to lie inside it, so outlined or not it is a
    // plain fill. Boxes are drawn aliased: the one-pixel modules stay sharp wherever a
    // fractional icon position puts them, and the focus ring is exactly two pixels on
    // every side. Circles, lines and text are antialiased.
    for (const LookItem& item : items) {
        std::visit(
            [&](const auto& shape) {
                using Shape = std::decay_t<decltype(shape)>;
                const QColor colour = colour_of(shape.colour);
                if constexpr (std::is_same_v<Shape, OvalItem>) {
                    painter.setRenderHint(QPainter::Antialiasing, true);
                    painter.setPen(Qt::NoPen);
                    painter.setBrush(colour);
                    painter.drawEllipse(rect_of(shape.box));
                } else if constexpr (std::is_same_v<Shape, BoxItem>) {
                    painter.setRenderHint(QPainter::Antialiasing, false);
                    painter.fillRect(rect_of(shape.box), colour);
                } else if constexpr (std::is_same_v<Shape, LineItem>) {
                    painter.setRenderHint(QPainter::Antialiasing, true);
                    painter.setPen(QPen(colour, shape.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    painter.setBrush(Qt::NoBrush);
                    QPolygonF line;
                    for (const Point& p : shape.points) {
                        line << QPointF(p.x, p.y);
                    }
                    painter.drawPolyline(line);
                } else {
                    painter.setRenderHint(QPainter::Antialiasing, true);
                    painter.setRenderHint(QPainter::TextAntialiasing, true);
                    painter.setPen(colour);
                    // A box around the centre as wide as the button is enough for any
                    // label; a longer one runs over it and is not clipped.
                    const double half = std::max(width(), MIN_DRAWN_WIDTH);
                    painter.drawText(QRectF(shape.centre.x - half, shape.centre.y - BUTTON_HEIGHT, 2 * half,
                                            2 * BUTTON_HEIGHT),
                                     Qt::AlignCenter | Qt::TextDontClip | Qt::TextSingleLine, text);
                }
            },
            item);
    }
}

void ReceiveButton::hover(bool enabled) {
    hovered_ = enabled;
    update();
}

void ReceiveButton::focus(bool enabled) {
    focused_ = enabled;
    update();
}

void ReceiveButton::enterEvent(QEnterEvent* event) {
    hover(true);
    QWidget::enterEvent(event);
}

void ReceiveButton::leaveEvent(QEvent* event) {
    hover(false);
    QWidget::leaveEvent(event);
}

void ReceiveButton::focusInEvent(QFocusEvent* event) {
    focus(true);
    QWidget::focusInEvent(event);
}

void ReceiveButton::focusOutEvent(QFocusEvent* event) {
    focus(false);
    QWidget::focusOutEvent(event);
}

void ReceiveButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    event->accept();
    emit toggle_requested();
}

void ReceiveButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Space) {
        event->accept();
        emit toggle_requested();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace vantorel::receiver::window
