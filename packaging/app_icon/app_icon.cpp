/*
 * Cuts the icon out of the receive button's look items and turns it into SVG text, raster images
 * or the bytes of an ICO file. app_icon() shifts the items onto a square of 48 units; svg() and
 * render() then walk that item list in order, so later items cover earlier ones, and both gather
 * neighbouring boxes of one colour into a single path. For the sizes in SMALL_SIZES, render()
 * takes just the body's colour and radius from the AppIcon and reads the rest from
 * small_drawing(). ico() stands apart: it packs finished images, whatever drew them.
 */
#include "packaging/app_icon/app_icon.hpp"

#include <QBuffer>
#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <locale>
#include <map>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace vantorel::packaging {

using namespace receiver::window;

namespace {

// The button is asked for its look with a label of no width on its narrowest canvas;
// its icon box (40 x 34) then has this top-left corner.
constexpr int LOOK_WIDTH = MIN_DRAWN_WIDTH;
constexpr double LOOK_ICON_LEFT = (LOOK_WIDTH - 52) / 2.0;
constexpr double LOOK_ICON_TOP = (BUTTON_HEIGHT - 34) / 2.0;
constexpr double ICON_BOX_WIDTH = 40;
constexpr double ICON_BOX_HEIGHT = 34;
// Where the icon box sits on the square: centred.
constexpr double DX = (ICON_SIDE - ICON_BOX_WIDTH) / 2 - LOOK_ICON_LEFT;
// DX and DY are offsets, not positions: added to a look coordinate they put the icon box's corner
// at (4, 7), so it spans 4 to 44 across and 7 to 41 down.
constexpr double DY = (ICON_SIDE - ICON_BOX_HEIGHT) / 2 - LOOK_ICON_TOP;

// The bounds are inclusive: a box that fills the icon box exactly still counts, while one that
// sticks out on a single side does not.
bool inside_icon_box(const Box& box) {
    return box.x1 >= LOOK_ICON_LEFT && box.y1 >= LOOK_ICON_TOP && box.x2 <= LOOK_ICON_LEFT + ICON_BOX_WIDTH &&
           box.y2 <= LOOK_ICON_TOP + ICON_BOX_HEIGHT;
}

Box moved(const Box& box) { return {box.x1 + DX, box.y1 + DY, box.x2 + DX, box.y2 + DY}; }

// The mask holds the value to six hex digits, so '#', the digits and the terminator fill the 8
// bytes exactly; 0x00FF7F gives "#00FF7F".
std::string colour(Rgb rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
    return text;
}

QColor qcolour(Rgb rgb) { return QColor::fromRgb(static_cast<QRgb>(0xFF000000U | rgb)); }

// Built from two corner points because QRectF's four-number constructor would read x2 and y2 as a
// width and a height.
QRectF qrect(const Box& box) { return QRectF(QPointF(box.x1, box.y1), QPointF(box.x2, box.y2)); }

}  // namespace

AppIcon app_icon(const IconMatrix& matrix) {
    AppIcon icon;
    icon.body = body_fill(false, false);
    // One unit of margin on each side: the body runs from 1 to 47 and is 46 units wide.
    icon.body_box = {1, 1, ICON_SIDE - 1, ICON_SIDE - 1};
    icon.body_radius = 10;
    // The icon is what lies inside the icon box; the body and the label are left out.
    for (const LookItem& item : receive_button_look(LOOK_WIDTH, false, false, false, 0, matrix)) {
        // Items keep the order the button gives them, which is also their painting order. Boxes
        // are tested against the icon box before the shift, in the button's coordinates; items
        // that are neither boxes nor lines are dropped.
        if (const auto* box = std::get_if<BoxItem>(&item); box != nullptr && inside_icon_box(box->box)) {
            icon.items.push_back(BoxItem{moved(box->box), box->colour, box->outlined});
        } else if (const auto* line = std::get_if<LineItem>(&item)) {
            // Lines are taken without a position test, so a line anywhere in the button's look
            // ends up in the icon. The copy is needed because the look's items are const here.
            LineItem shifted = *line;
            for (Point& p : shifted.points) p = {p.x + DX, p.y + DY};
            icon.items.push_back(std::move(shifted));
        }
    }
    return icon;
}

std::string svg(const AppIcon& icon) {
    std::ostringstream out;
    // The classic locale writes a decimal point and no digit grouping. Under a global locale with
    // decimal commas, 1.5 would come out as "1,5" and break the coordinates.
    out.imbue(std::locale::classic());
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << ICON_SIDE << "\" height=\"" << ICON_SIDE
        << "\" viewBox=\"0 0 " << ICON_SIDE << " " << ICON_SIDE << "\">\n";
    const Box& b = icon.body_box;
    // SVG wants a width and a height where Box holds two corners: the box from 1 to 47 is written
    // as x 1 and width 46. With rx alone given, SVG uses the same radius vertically.
    out << "  <rect x=\"" << b.x1 << "\" y=\"" << b.y1 << "\" width=\"" << b.x2 - b.x1 << "\" height=\""
        << b.y2 - b.y1 << "\" rx=\"" << icon.body_radius << "\" fill=\"" << colour(icon.body) << "\"/>\n";
    // Boxes of one colour in a row share one path, so that touching modules show no seam.
    bool in_path = false;
    Rgb path_colour = 0;
    // Ends the open path element, if there is one; calling it with none open writes nothing, so
    // callers need not check first.
    const auto close_path = [&] {
        if (in_path) out << "\"/>\n";
        in_path = false;
    };
    for (const LookItem& item : icon.items) {
        if (const auto* box = std::get_if<BoxItem>(&item)) {
            // Just neighbours are joined, never all boxes of a colour, since that would change
            // what covers what: colours A, A, B make two paths, and A, B, A make three.
            if (in_path && box->colour != path_colour) close_path();
            if (!in_path) {
                out << "  <path fill=\"" << colour(box->colour) << "\" d=\"";
                in_path = true;
                path_colour = box->colour;
            } else {
                out << ' ';
            }
            const Box& r = box->box;
            // Traces top edge, right side and bottom edge, and Z closes the left side. A box from
            // (4, 7) to (6, 9) becomes "M4 7H6V9H4Z".
            out << 'M' << r.x1 << ' ' << r.y1 << 'H' << r.x2 << 'V' << r.y2 << 'H' << r.x1 << 'Z';
        } else if (const auto* line = std::get_if<LineItem>(&item)) {
            // The path must end before another element starts, or the polyline's markup would land
            // inside the d attribute. It also keeps boxes after the line above it.
            close_path();
            out << "  <polyline points=\"";
            for (std::size_t i = 0; i < line->points.size(); ++i) {
                out << (i == 0 ? "" : " ") << line->points[i].x << ',' << line->points[i].y;
            }
            out << "\" fill=\"none\" stroke=\"" << colour(line->colour) << "\" stroke-width=\"" << line->width
                << "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n";
        }
    }
    // When the last item is a box, its path is still open here.
    close_path();
    out << "</svg>\n";
    return out.str();
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. A size without a drawing throws std::invalid_argument.
const std::vector<std::string>& small_drawing(int pixels) {
    // Each key must equal both the number of rows and the length of every row, because
    // render_small() indexes them without a bounds check. The keys must also cover SMALL_SIZES: a
    // size listed there but absent here makes render() throw.
    static const std::map<int, std::vector<std::string>> drawings = {
        // At 16 the corners have no room beside the plate; the finders are rings.
        {16, {
            "................",
            "................",
            "................",
            "...WWWWWWWWWW...",
            "...WBBBWWBBBW...",
            "...WBWBWWBWBW...",
            "...WBBBWWBBBW...",
            "...WWWWWWWWWW...",
            "...WWWWWWWWWW...",
            "...WBBBWWBWBW...",
            "...WBWBWWWBWW...",
            "...WBBBWWBWBW...",
            "...WWWWWWWWWW...",
            "................",
            "................",
            "................",
        }},
        // At 22 and 24 the corners are one pixel wide.
        {22, {
            "......................",
            "......................",
            "..WWW............WWW..",
            "..W................W..",
            "..W................W..",
            "......................",
            "......WWWWWWWWWW......",
            "......WBBBWWBBBW......",
            "......WBWBWWBWBW......",
            "......WBBBWWBBBW......",
            "......WWWWWWWWWW......",
            "......WWWWWWWWWW......",
            "......WBBBWWBWBW......",
            "......WBWBWWWBWW......",
            "......WBBBWWBWBW......",
            "......WWWWWWWWWW......",
            "......................",
            "..W................W..",
            "..W................W..",
            "..WWW............WWW..",
            "......................",
            "......................",
        }},
        {24, {
            "........................",
            "........................",
            "..WWWW............WWWW..",
            "..W..................W..",
            "..W..................W..",
            "..W..................W..",
            "......WWWWWWWWWWWW......",
            "......WBBBBWWBBBBW......",
            "......WBWWBWWBWWBW......",
            "......WBWWBWWBWWBW......",
            "......WBBBBWWBBBBW......",
            "......WWWWWWWWWWWW......",
            "......WWWWWWWWWWWW......",
            "......WBBBBWWBWBWW......",
            "......WBWWBWWWBWBW......",
            "......WBWWBWWBBWWW......",
            "......WBBBBWWWWBBW......",
            "......WWWWWWWWWWWW......",
            "..W..................W..",
            "..W..................W..",
            "..W..................W..",
            "..WWWW............WWWW..",
            "........................",
            "........................",
        }},
        // At 32 the finders have their dark centres and the corners are two pixels wide.
        {32, {
            "................................",
            "................................",
            "................................",
            "...WWWWWWW............WWWWWWW...",
            "...WWWWWWW............WWWWWWW...",
            "...WW......................WW...",
            "...WW......................WW...",
            "...WW......................WW...",
            "...WW...WWWWWWWWWWWWWWWW...WW...",
            "...WW...WBBBBBBWWBBBBBBW...WW...",
            "........WBWWWWBWWBWWWWBW........",
            "........WBWBBWBWWBWBBWBW........",
            "........WBWBBWBWWBWBBWBW........",
            "........WBWWWWBWWBWWWWBW........",
            "........WBBBBBBWWBBBBBBW........",
            "........WWWWWWWWWWWWWWWW........",
            "........WWWWWWWWWWWWWWWW........",
            "........WBBBBBBWWBWBWWBW........",
            "........WBWWWWBWWWBBWBWW........",
            "........WBWBBWBWWBWWBBWW........",
            "........WBWBBWBWWWBWBWBW........",
            "........WBWWWWBWWBBWWBWW........",
            "...WW...WBBBBBBWWWWBWBBW...WW...",
            "...WW...WWWWWWWWWWWWWWWW...WW...",
            "...WW......................WW...",
            "...WW......................WW...",
            "...WW......................WW...",
            "...WWWWWWW............WWWWWWW...",
            "...WWWWWWW............WWWWWWW...",
            "................................",
            "................................",
            "................................",
        }},
    };
    const auto drawing = drawings.find(pixels);
    if (drawing == drawings.end()) throw std::invalid_argument("no drawing for " + std::to_string(pixels) + " pixels");
    return drawing->second;
}

namespace {

// Works in two layers: the painter lays down the antialiased body, then the drawing's 'W' and 'B'
// pixels replace what is under them. A '.' leaves the body, or the transparent corner outside its
// curve, as it is.
QImage render_small(const AppIcon& icon, int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolour(icon.body));
    // The body fills the square: at these sizes its margin would be a fraction of a pixel.
    const double radius = pixels * icon.body_radius / ICON_SIDE;
    painter.drawRoundedRect(QRectF(0, 0, pixels, pixels), radius, radius);
    // The painter has to let go of the image before setPixel() writes to it directly.
    painter.end();
    const std::vector<std::string>& rows = small_drawing(pixels);
    for (int y = 0; y < pixels; ++y) {
        for (int x = 0; x < pixels; ++x) {
            const char pixel = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            // Full alpha is set by hand since setPixel() takes an ARGB value; an opaque colour is
            // the same premultiplied or not.
            if (pixel == 'W') image.setPixel(x, y, 0xFF000000U | INK);
            if (pixel == 'B') image.setPixel(x, y, 0xFF000000U | icon.body);
        }
    }
    return image;
}

}  // namespace

QImage render(const AppIcon& icon, int pixels) {
    // The match is exact: 24 gets its own drawing, while 25 is the scaled design.
    if (std::find(std::begin(SMALL_SIZES), std::end(SMALL_SIZES), pixels) != std::end(SMALL_SIZES)) {
        return render_small(icon, pixels);
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // ICON_SIDE is a double, so the division keeps its fraction. From here on coordinates are in
    // icon units: at 96 pixels the factor is 2 and the body covers 2 to 94.
    painter.scale(pixels / ICON_SIDE, pixels / ICON_SIDE);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolour(icon.body));
    painter.drawRoundedRect(qrect(icon.body_box), icon.body_radius, icon.body_radius);

    // As in the SVG: boxes of one colour in a row are filled as one united path.
    QPainterPath boxes;
    Rgb boxes_colour = 0;
    // Paints the gathered boxes and empties the path for the next run; with nothing gathered it
    // does nothing.
    const auto flush = [&] {
        if (boxes.isEmpty()) return;
        painter.setPen(Qt::NoPen);
        // simplified() removes the edges that touching boxes share; antialiasing those edges one
        // box at a time could let the colour below shine through.
        painter.fillPath(boxes.simplified(), qcolour(boxes_colour));
        boxes = QPainterPath();
    };
    for (const LookItem& item : icon.items) {
        if (const auto* box = std::get_if<BoxItem>(&item)) {
            // The flush must come before boxes_colour changes, because it fills the finished run
            // with that colour.
            if (!boxes.isEmpty() && box->colour != boxes_colour) flush();
            boxes_colour = box->colour;
            boxes.addRect(qrect(box->box));
        } else if (const auto* line = std::get_if<LineItem>(&item)) {
            // Boxes gathered so far lie under this line, so they are painted first.
            flush();
            // The width is in icon units too, and the painter's scale applies to the pen: at 96
            // pixels a stroke is twice line->width.
            painter.setPen(QPen(qcolour(line->colour), line->width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            QPolygonF polyline;
            for (const Point& p : line->points) polyline << QPointF(p.x, p.y);
            painter.drawPolyline(polyline);
        }
    }
    // Paints the run still waiting when the list ends with a box.
    flush();
    painter.end();
    return image;
}

// An empty list gives just the 6-byte header with a count of 0.
std::string ico(const std::vector<QImage>& images) {
    // Little-endian fields: a 6-byte header, a 16-byte entry per image, then the images.
    std::string out;
    // Low byte first: 256 is written as 00 01.
    const auto put16 = [&](unsigned value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
    };
    const auto put32 = [&](unsigned value) {
        put16(value & 0xFFFF);
        put16(value >> 16);
    };
    // All images are encoded before anything is written, since each directory entry states its
    // PNG's length and offset.
    std::vector<QByteArray> pngs;
    for (const QImage& image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // Encoding runs last, after the size checks. A null image passes those as 0 by 0, but
        // save() refuses it, so it throws as well.
        if (image.width() != image.height() || image.width() > 256 || !image.save(&buffer, "PNG")) {
            throw std::invalid_argument("an icon image must be square, at most 256 wide, and encodable");
        }
        pngs.push_back(png);
    }
    put16(0);  // reserved
    put16(1);  // icon
    put16(static_cast<unsigned>(images.size()));
    // The first PNG starts right after the directory. With two images that is 6 + 32 = 38, and if
    // the first takes 500 bytes the second starts at 538.
    unsigned offset = 6 + 16 * static_cast<unsigned>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const unsigned side = static_cast<unsigned>(images[i].width());
        out += static_cast<char>(side == 256 ? 0 : side);  // 0 stands for 256
        out += static_cast<char>(side == 256 ? 0 : side);
        out += '\0';  // no palette
        out += '\0';  // reserved
        put16(1);   // colour planes
        put16(32);  // bits per pixel
        put32(static_cast<unsigned>(pngs[i].size()));
        put32(offset);
        offset += static_cast<unsigned>(pngs[i].size());
    }
    // The order must be that of the entries, or their offsets would point at the wrong image. The
    // length is passed because PNG data contains zero bytes.
    for (const QByteArray& png : pngs) out.append(png.constData(), static_cast<std::size_t>(png.size()));
    return out;
}

}  // namespace vantorel::packaging
