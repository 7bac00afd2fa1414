// Not done: the receive button's drawing and events are being built.
#include "receiver/window/receive_button.hpp"

namespace vantorel::receiver::window {

IconMatrix icon_modules() { return {}; }

ReceiveButton::ReceiveButton(std::function<bool()> active, QWidget* parent)
    : QWidget(parent), active_(std::move(active)) {
    setFixedHeight(60);
}

void ReceiveButton::redraw() { update(); }

}  // namespace vantorel::receiver::window
