#include "receiver/window/accessibility.hpp"

#include "receiver/window/focus_ring.hpp"
#include "receiver/window/help_window.hpp"
#include "receiver/window/main_window.hpp"
#include "receiver/window/wrapped_label.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QPointer>
#include <QWindow>

namespace vantorel::receiver::window {
namespace {

// The status line's one child: its text as a notification. Screen readers speak a
// notification when it shows (AT-SPI's showing state), so each new status is raised
// as its showing again; a notification inside a status bar is read even where the
// status bar itself is out of view.
class StatusNotification : public QAccessibleInterface {
public:
    explicit StatusNotification(StatusLine* line) : line_(line) {}
    bool isValid() const override { return !line_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return line_ ? line_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(line_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name && line_ ? line_->text() : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        return line_ ? QRect(line_->mapToGlobal(QPoint()), line_->size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = !line_ || !line_->isVisible();
        return state;
    }

private:
    QPointer<StatusLine> line_;
};

// The status line: a status bar named by its text, holding the notification.
class StatusLineAccessible : public QAccessibleWidget {
public:
    explicit StatusLineAccessible(StatusLine* line) : QAccessibleWidget(line, QAccessible::StatusBar) {}
    ~StatusLineAccessible() override {
        if (notification_ != 0) QAccessible::deleteAccessibleInterface(notification_);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<StatusLine*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override { return index == 0 ? notification() : nullptr; }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child == notification() ? 0 : -1;
    }
    QAccessibleInterface* notification() const {
        if (notification_ == 0) {
            notification_ = QAccessible::registerAccessibleInterface(
                new StatusNotification(static_cast<StatusLine*>(widget())));
        }
        return QAccessible::accessibleInterface(notification_);
    }

private:
    mutable QAccessible::Id notification_ = 0;
};

// The focus ring is drawing, not content: a screen reader skips it.
class FocusRingAccessible : public QAccessibleWidget {
public:
    explicit FocusRingAccessible(FocusRing* ring) : QAccessibleWidget(ring, QAccessible::Client) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* ring = qobject_cast<FocusRing*>(object)) return new FocusRingAccessible(ring);
    if (auto* main = qobject_cast<MainWindow*>(object)) return new QAccessibleWidget(main, QAccessible::Window);
    if (auto* help = qobject_cast<HelpWindow*>(object)) return new QAccessibleWidget(help, QAccessible::Window);
    if (auto* line = qobject_cast<StatusLine*>(object)) return new StatusLineAccessible(line);
    // A line of the window's own is a separator, not a bordered frame.
    if (auto* frame = qobject_cast<QFrame*>(object);
        frame != nullptr && object->objectName() == QLatin1String("separator")) {
        return new QAccessibleWidget(frame, QAccessible::Separator);
    }
    return nullptr;
}

}  // namespace

void install_accessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

void announce(StatusLine* line) {
    auto* status = dynamic_cast<StatusLineAccessible*>(QAccessible::queryAccessibleInterface(line));
    if (status == nullptr) return;
    // The new name first, so that a screen reader that caches names speaks this one.
    QAccessibleEvent renamed(status->notification(), QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    QAccessibleEvent shown(status->notification(), QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

}  // namespace vantorel::receiver::window
