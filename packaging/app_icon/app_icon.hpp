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

// `icon` drawn on a transparent square `pixels` wide. The sizes of SMALL_SIZES are
// drawn for their size: a scaled code would be a smudge there, so the mark is drawn on
// whole pixels (the plate, the code's three finder squares, a little of its data, and
// the viewfinder corners where they fit), and only the body's rounded edge is
// antialiased. Every other size is the design scaled, antialiased.
QImage render(const AppIcon& icon, int pixels);

// The sizes drawn pixel by pixel, and their drawings: one row of text per row of
// pixels, 'W' for white, 'B' for the body colour over white, '.' for the body.
inline constexpr int SMALL_SIZES[] = {16, 22, 24, 32};
const std::vector<std::string>& small_drawing(int pixels);

// A Windows icon file holding `images` (square, at most 256 wide), each stored as PNG.
std::string ico(const std::vector<QImage>& images);

}  // namespace vantorel::packaging
