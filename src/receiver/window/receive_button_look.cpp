/*
 * Computes the receive button's picture as a list of shapes, from its width, state and measured
 * label width, without drawing anything. The list is in paint order, body first, then focus ring,
 * icon and label, and later shapes cover earlier ones. ReceiveButton::paintEvent walks it in that
 * order, so reordering the pushes changes the picture.
 */
#include "receiver/window/receive_button_look.hpp"

#include "localization/messages.hpp"

#include <algorithm>

namespace vantorel::receiver::window {

namespace {

// Four corner circles and two overlapping bars, each filled and outlined in `colour`.
void rounded(std::vector<LookItem>& items, double x1, double y1, double x2, double y2, double r,
             Rgb colour) {
    items.push_back(OvalItem{{x1, y1, x1 + 2 * r, y1 + 2 * r}, colour});
    items.push_back(OvalItem{{x2 - 2 * r, y1, x2, y1 + 2 * r}, colour});
    items.push_back(OvalItem{{x1, y2 - 2 * r, x1 + 2 * r, y2}, colour});
    items.push_back(OvalItem{{x2 - 2 * r, y2 - 2 * r, x2, y2}, colour});
    items.push_back(BoxItem{{x1 + r, y1, x2 - r, y2}, colour, true});
    items.push_back(BoxItem{{x1, y1 + r, x2, y2 - r}, colour, true});
}

constexpr double ICON_WIDTH = 40;
constexpr double ICON_HEIGHT = 34;
constexpr double ICON_GAP = 12;
constexpr double CORNER_WIDTH = 2.5;

// Viewfinder corners, relative to the icon's top-left corner.
constexpr std::array<std::array<Point, 3>, 4> CORNERS = {{
    {{{1, 8}, {1, 1}, {8, 1}}},
    {{{32, 1}, {39, 1}, {39, 8}}},
    {{{1, 26}, {1, 33}, {8, 33}}},
    {{{32, 33}, {39, 33}, {39, 26}}},
}};

}  // namespace

Rgb body_fill(bool active, bool hovered) {
    if (active) {
        return hovered ? 0x921C16 : 0xB42318;
    }
    return hovered ? 0x104AAD : 0x1758C8;
}

// The label names what a press will do, so the active state gets the stop text. This is a message
// key, which ReceiveButton translates.
std::string_view label_id(bool active) {
    return active ? localization::messages::STOP_RECEIVING_LABEL : localization::messages::START_RECEIVING_LABEL;
}

std::vector<LookItem> receive_button_look(int canvas_width, bool active, bool hovered, bool focused,
                                          double text_width, const IconMatrix& matrix) {
    // A narrower canvas is still laid out at the minimum width, so the right side is cut off
    // rather than the shapes collapsing.
    const double width = std::max(canvas_width, MIN_DRAWN_WIDTH);
    const double height = BUTTON_HEIGHT;
    const Rgb fill = body_fill(active, hovered);
    std::vector<LookItem> items;

    rounded(items, 1, 1, width - 1, height - 1, 10, fill);
    // The ring is an ink shape with a body-coloured one laid 2 pixels further in; radii 8 and 6
    // share their corner centres, which keeps the ring even round the bends.
    if (focused) {
        rounded(items, 4, 4, width - 4, height - 4, 8, INK);
        rounded(items, 6, 6, width - 6, height - 6, 6, fill);
    }

    // Centres icon, gap and text as one group: width 300 and text 100 give (300 - 100 - 40 - 12) /
    // 2 = 74 on both sides.
    const double icon_left = (width - text_width - ICON_WIDTH - ICON_GAP) / 2;
    const double icon_top = (height - ICON_HEIGHT) / 2;
    if (active) {
        items.push_back(BoxItem{{icon_left + 13, icon_top + 10, icon_left + 27, icon_top + 24}, INK, true});
    } else {
        const double matrix_left = icon_left + 10;
        const double matrix_top = icon_top + 6;
        // An ink plate one pixel larger than the 21 modules on each side; the set modules are then
        // painted over it in the body colour, so they follow the hover shade.
        items.push_back(BoxItem{{matrix_left - 1, matrix_top - 1, matrix_left + 22, matrix_top + 22}, INK, false});
        for (std::size_t row = 0; row < matrix.size(); ++row) {
            for (std::size_t column = 0; column < matrix[row].size(); ++column) {
                if (!matrix[row][column]) {
                    continue;
                }
                const double x = matrix_left + static_cast<double>(column);
                const double y = matrix_top + static_cast<double>(row);
                items.push_back(BoxItem{{x, y, x + 1, y + 1}, fill, false});
            }
        }
        for (const auto& corner : CORNERS) {
            LineItem line{{}, INK, CORNER_WIDTH};
            for (const Point& p : corner) {
                line.points.push_back({icon_left + p.x, icon_top + p.y});
            }
            items.push_back(std::move(line));
        }
    }

    // Holds only the text's centre, so text_width must be measured from the string and font that
    // are painted.
    items.push_back(LabelItem{{icon_left + ICON_WIDTH + ICON_GAP + text_width / 2, height / 2}, INK});
    return items;
}

}  // namespace vantorel::receiver::window
