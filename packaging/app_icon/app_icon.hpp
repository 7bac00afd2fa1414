#pragma once
// The application icon: the receive button's QR icon (not receiving, no pointer, no
// focus) on a square body in the button's colour. It is cut from the button's own look
// items, so the menu icon and the button never drift apart. Pure apart from render().
#include "receiver/window/receive_button_look.hpp"

#include <QImage>

#include <string>
#include <vector>

namespace vantorel::packaging {

// The icon is designed on a square of this many units; every size scales it.
inline constexpr double ICON_SIDE = 48;

struct AppIcon {
    receiver::window::Rgb body = 0;
    receiver::window::Box body_box;  // a rounded square
    double body_radius = 0;
    // The plate, the dark modules and the viewfinder corners, in the square's units.
    std::vector<receiver::window::LookItem> items;
};

AppIcon app_icon(const receiver::window::IconMatrix& matrix);

// A standalone SVG document of `icon` on a viewBox of ICON_SIDE units.
std::string svg(const AppIcon& icon);

// `icon` drawn on a transparent square `pixels` wide, antialiased.
QImage render(const AppIcon& icon, int pixels);

// A Windows icon file holding `images` (square, at most 256 wide), each stored as PNG.
std::string ico(const std::vector<QImage>& images);

}  // namespace vantorel::packaging
