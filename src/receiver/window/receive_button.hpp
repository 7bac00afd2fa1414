#pragma once
// The receive button: a canvas that paints its own look from the receiver's armed
// flag, the pointer and the keyboard focus. Window thread only.
#include <QWidget>

#include <array>
#include <functional>

namespace vantorel::receiver::window {

// 21 rows of 21 modules, true for dark, rows from the top, columns from the left.
using IconMatrix = std::array<std::array<bool, 21>, 21>;

// The QR code of "Vantorel": version 1 fixed, level L, no quiet zone.
IconMatrix icon_modules();

class ReceiveButton : public QWidget {
    Q_OBJECT
public:
    // `active` answers the receiver's armed flag at each redraw.
    explicit ReceiveButton(std::function<bool()> active, QWidget* parent = nullptr);

    // Draws the whole button again from its state (after a toggle, for instance).
    void redraw();

signals:
    // A press of the primary button (after the button took the focus), or Return
    // or space while it has the focus.
    void toggle_requested();

private:
    std::function<bool()> active_;
};

}  // namespace vantorel::receiver::window
