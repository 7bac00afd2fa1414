#pragma once
// The receive button's look as data: the items to paint, bottom first, computed from
// the width, the receiving/hover/focus state, the label's measured width and the icon
// matrix. Pure; any thread.
#include <array>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

namespace vantorel::receiver::window {

// 21 rows of 21 modules, true for dark, rows from the top, columns from the left.
using IconMatrix = std::array<std::array<bool, 21>, 21>;

// 0xRRGGBB.
using Rgb = std::uint32_t;

inline constexpr Rgb INK = 0xFFFFFF;
inline constexpr int BUTTON_HEIGHT = 60;
// Narrower canvases are drawn as if they were this wide (and clipped).
inline constexpr int MIN_DRAWN_WIDTH = 100;

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// Top-left corner (x1, y1), bottom-right corner (x2, y2).
struct Box {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    bool operator==(const Box&) const = default;
};

// A circle or ellipse in `box`, filled and outlined in `colour`.
struct OvalItem {
    Box box;
    Rgb colour = 0;
    bool operator==(const OvalItem&) const = default;
};

// A rectangle filled with `colour`, outlined in it too when `outlined`.
struct BoxItem {
    Box box;
    Rgb colour = 0;
    bool outlined = false;
    bool operator==(const BoxItem&) const = default;
};

// A line through `points`, round caps and round joins.
struct LineItem {
    std::vector<Point> points;
    Rgb colour = 0;
    double width = 0;
    bool operator==(const LineItem&) const = default;
};

// The label's text (the caller knows it) centred on `centre`.
struct LabelItem {
    Point centre;
    Rgb colour = 0;
    bool operator==(const LabelItem&) const = default;
};

using LookItem = std::variant<OvalItem, BoxItem, LineItem, LabelItem>;

// The body colour: blue while not receiving, red while receiving, darker when hovered.
Rgb body_fill(bool active, bool hovered);

// The message ID of the label: stop while receiving, start otherwise.
std::string_view label_id(bool active);

// Every item of the button in painting order: body, focus ring (when focused), icon,
// label. Fractional coordinates are kept as they come out.
std::vector<LookItem> receive_button_look(int width, bool active, bool hovered, bool focused,
                                          double text_width, const IconMatrix& matrix);

}  // namespace vantorel::receiver::window
