#include "receiver/window/accessibility.hpp"

#include "receiver/window/focus_ring.hpp"
#include "receiver/window/help_window.hpp"
#include "receiver/window/main_window.hpp"
#include "receiver/window/wrapped_label.hpp"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QWindow>

#include <vector>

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

// A title of the window: a heading, named by its text, so that a screen reader lists
// it among the headings and can move from one to the next.
class HeadingAccessible : public QAccessibleWidget {
public:
    explicit HeadingAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::Heading) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

// One entry of the suffix chooser, as the chooser's child: selected while it is the
// shown choice, and focused with the chooser then, so that a new choice is heard as the
// focus moving to it.
class ChoiceItem : public QAccessibleInterface {
public:
    ChoiceItem(QComboBox* chooser, int index) : chooser_(chooser), index_(index) {}
    bool isValid() const override { return !chooser_.isNull() && index_ < chooser_->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return chooser_ ? chooser_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(chooser_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        return kind == QAccessible::Name && isValid() ? chooser_->itemText(index_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        return shown() ? QRect(chooser_->mapToGlobal(QPoint()), chooser_->size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.selectable = true;
        state.focusable = true;
        state.selected = shown();
        state.focused = shown() && chooser_->hasFocus();
        state.invisible = !shown() || !chooser_->isVisible();
        return state;
    }

private:
    bool shown() const { return isValid() && chooser_->currentIndex() == index_; }
    QPointer<QComboBox> chooser_;
    int index_;
};

// The suffix chooser: named by its caption, its value the shown choice, readable as
// text too, which is where a screen reader on X11 takes a chooser's value from, and its
// entries as its children. (The toolkit's own names a chooser by its value there, so
// the caption is never heard as its name and a new value is never heard at all.)
class ChooserAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ChooserAccessible(QComboBox* chooser) : QAccessibleWidget(chooser, QAccessible::ComboBox) {}
    ~ChooserAccessible() override {
        for (const QAccessible::Id id : items_) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return chooser()->count(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= chooser()->count()) return nullptr;
        while (int(items_.size()) <= index) {
            items_.push_back(QAccessible::registerAccessibleInterface(new ChoiceItem(chooser(), int(items_.size()))));
        }
        return QAccessible::accessibleInterface(items_[std::size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* item) const override {
        for (int i = 0; i < childCount(); ++i) {
            if (child(i) == item) return i;
        }
        return -1;
    }
    QAccessibleInterface* focusChild() const override {
        return chooser()->hasFocus() ? child(chooser()->currentIndex()) : nullptr;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return chooser()->currentText();
        return QAccessibleWidget::text(kind);  // the name is the caption, set on the widget
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = chooser()->view() != nullptr && chooser()->view()->isVisible();
        state.hasPopup = true;
        return state;
    }

    // The shown choice as read-only text.
    QString text(int start, int end) const override { return chooser()->currentText().mid(start, end - start); }
    int characterCount() const override { return int(chooser()->currentText().size()); }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int offset) const override {
        const QString shown = chooser()->currentText();
        if (offset < 0 || offset >= shown.size()) return {};
        const QFontMetrics metrics = chooser()->fontMetrics();
        const QPoint origin = chooser()->mapToGlobal(QPoint(0, 0));
        return {origin.x() + metrics.horizontalAdvance(shown.left(offset)), origin.y(),
                metrics.horizontalAdvance(shown.at(offset)), chooser()->height()};
    }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    QComboBox* chooser() const { return static_cast<QComboBox*>(widget()); }
    mutable std::vector<QAccessible::Id> items_;
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* ring = qobject_cast<FocusRing*>(object)) return new FocusRingAccessible(ring);
    if (auto* main = qobject_cast<MainWindow*>(object)) return new QAccessibleWidget(main, QAccessible::Window);
    if (auto* help = qobject_cast<HelpWindow*>(object)) return new QAccessibleWidget(help, QAccessible::Window);
    if (auto* line = qobject_cast<StatusLine*>(object)) return new StatusLineAccessible(line);
    if (auto* label = qobject_cast<QLabel*>(object); label != nullptr && label->property(HEADING).toBool()) {
        return new HeadingAccessible(label);
    }
    if (auto* chooser = qobject_cast<QComboBox*>(object); chooser != nullptr && !chooser->isEditable()) {
        return new ChooserAccessible(chooser);
    }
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

void announce_choice(QComboBox* chooser, const QString& before) {
    const QString now = chooser->currentText();
    QAccessibleTextUpdateEvent text_changed(chooser, 0, before, now);
    QAccessible::updateAccessibility(&text_changed);
    QAccessibleValueChangeEvent value_changed(chooser, now);
    QAccessible::updateAccessibility(&value_changed);
    // A screen reader takes no text change of a chooser for news; the focus moving to
    // the new entry it speaks.
    QAccessibleInterface* chosen = QAccessible::queryAccessibleInterface(chooser);
    if (chooser->hasFocus() && chosen != nullptr && chosen->child(chooser->currentIndex()) != nullptr) {
        QAccessibleEvent focused(chosen->child(chooser->currentIndex()), QAccessible::Focus);
        QAccessible::updateAccessibility(&focused);
    }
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
