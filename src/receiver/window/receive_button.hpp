#pragma once
// The receive button: a canvas that paints its own look from the receiver's armed
// flag, the pointer and the keyboard focus. Window thread only.
#include "receiver/window/receive_button_look.hpp"

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

namespace vantorel::receiver::window {

// The QR code of "Vantorel": version 1 fixed, level L, no quiet zone.
IconMatrix icon_modules();

class ReceiveButton : public QWidget {
    Q_OBJECT
public:
    // `active` answers the receiver's armed flag at each redraw.
    explicit ReceiveButton(std::function<bool()> active, QWidget* parent = nullptr);

    // Draws the whole button again from its state (after a toggle, for instance).
    void redraw();

    // The state the look is drawn from, for tests and the accessibility interface.
    bool active() const;
    bool hovered() const { return hovered_; }
    bool focused() const { return focused_; }
    QString label() const;
    const QFont& button_font() const { return button_font_; }
    const IconMatrix& matrix() const { return icon_; }
    // The items of the current look, as the next paint draws them.
    std::vector<LookItem> look() const;

    QSize sizeHint() const override;

signals:
    // A press of the primary button (after the button took the focus), or Return
    // or space while it has the focus.
    void toggle_requested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void hover(bool enabled);
    void focus(bool enabled);
    double text_width(const QString& text) const;
    std::vector<LookItem> look(QString& text) const;

    std::function<bool()> active_;
    bool hovered_ = false;
    bool focused_ = false;
    QFont button_font_;
    IconMatrix icon_;
};

}  // namespace vantorel::receiver::window
