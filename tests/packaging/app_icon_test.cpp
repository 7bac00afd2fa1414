#include "packaging/app_icon/app_icon.hpp"

#include "receiver/window/receive_button.hpp"
#include "support/qr_reader.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::packaging {
namespace {

using receiver::window::body_fill;
using receiver::window::icon_modules;
using receiver::window::IconMatrix;

// Opaque ARGB; the SVG test expects the same colour as "#1758C8".
constexpr QRgb BODY = 0xFF1758C8;
constexpr QRgb WHITE = 0xFFFFFFFF;

// All four channels, alpha included, must be within the tolerance. Slightly blended pixels pass,
// but the body colour cannot pass for white: red alone is 23 against 255.
bool near(QRgb actual, QRgb expected, int tolerance = 24) {
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance && std::abs(qAlpha(actual) - qAlpha(expected)) <= tolerance;
}

// The longest run of white pixels on row `y`: (left, length).
std::pair<int, int> longest_white_run(const QImage& image, int y) {
    // Stays (0, 0) for a row without white pixels.
    std::pair<int, int> best{0, 0};
    for (int x = 0; x < image.width();) {
        int end = x;
        while (end < image.width() && near(image.pixel(end, y), WHITE)) ++end;
        // The strict comparison keeps the leftmost of equally long runs.
        if (end - x > best.second) best = {x, end - x};
        // After a run, the scan goes on at its end; on a pixel that is not white, end equals x and
        // the step of one is what moves the loop forward.
        x = end == x ? x + 1 : end;
    }
    return best;
}

// The white plate, found as a person would: its top and bottom margins are the widest
// white lines in the picture; it spans the rows between the first and the last of them.
QRect find_plate(const QImage& image) {
    // The first pass measures all rows, because the widest run must be known before a row can be
    // judged in the second pass.
    std::vector<std::pair<int, int>> runs;
    int widest = 0;
    for (int y = 0; y < image.height(); ++y) {
        runs.push_back(longest_white_run(image, y));
        widest = std::max(widest, runs.back().second);
    }
    int top = -1;
    int bottom = -1;
    int left = 0;
    for (int y = 0; y < image.height(); ++y) {
        // Rows one pixel short of the widest still count, which allows for a blended edge pixel.
        // Rows in between that are broken up by dark modules are skipped, yet they lie inside the
        // result because only the first and last matching rows set its height.
        if (runs[static_cast<std::size_t>(y)].second + 1 < widest) continue;
        if (top < 0) {
            top = y;
            left = runs[static_cast<std::size_t>(y)].first;
        }
        bottom = y;
    }
    // top and bottom are both inside the plate, hence the + 1: rows 10 to 12 make a height of 3.
    return QRect(left, top, widest, bottom - top + 1);
}

TEST(AppIcon, PixelsShowTheButtonsCodeInItsColours) {
    const IconMatrix matrix = icon_modules();
    const AppIcon icon = app_icon(matrix);
    // Ties the icon to the fill the button code itself returns, so a change of colour in one place
    // alone fails here.
    ASSERT_EQ(icon.body, body_fill(false, false));
    for (int size : {128, 256, 512}) {
        SCOPED_TRACE(size);
        const QImage image = render(icon, size);
        ASSERT_EQ(image.width(), size);
        // Transparent outside the rounded body, the body colour just inside its edge.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        // Three units in on a grid of 48, at half height: x = 8 for 128 pixels and x = 32 for 512.
        EXPECT_TRUE(near(image.pixel(size * 3 / 48, size / 2), BODY));

        // 21 modules and a one-module white margin on each side: 23 modules wide, square.
        const QRect plate = find_plate(image);
        const double module = plate.width() / 23.0;
        // A module should be one icon unit wide. Half a pixel of slack covers the plate being
        // measured in whole pixels.
        EXPECT_NEAR(module, size / ICON_SIDE, 0.5);
        EXPECT_NEAR(plate.height(), plate.width(), 2);
        for (int row = 0; row < 21; ++row) {
            for (int column = 0; column < 21; ++column) {
                // The 1.5 is the one-module margin plus half a module, which hits the centre, away
                // from blended edges. With modules 5 pixels wide, column 2 is sampled 17.5 pixels
                // from the plate's left side, cut to a whole pixel after the left is added.
                const int x = static_cast<int>(plate.left() + (column + 1.5) * module);
                const int y = static_cast<int>(plate.top() + (row + 1.5) * module);
                const bool dark = matrix[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
                EXPECT_TRUE(near(image.pixel(x, y), dark ? BODY : WHITE))
                    << "module (" << row << ", " << column << ") should be " << (dark ? "dark" : "light");
            }
        }
    }
}

TEST(AppIcon, LargeIconDecodesAsTheButtonsText) {
    const QImage image = render(app_icon(icon_modules()), 256);
    const QRect plate = find_plate(image);
    // zbar wants a quiet zone wider than the plate's margin: the plate on a white page.
    QImage page(plate.width() * 2, plate.height() * 2, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter(&page).drawImage(plate.width() / 2, plate.height() / 2, image.copy(plate));
    const test::TempDir scratch;
    const auto path = scratch.path() / "app_icon.png";
    ASSERT_TRUE(page.save(QString::fromStdString(path.string())));
    const auto decoded = test::read_qr_codes(path);
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out, "Vantorel\n");
}

// Squares "Mx yH..V..H..Z" of one path, as their top-left corners.
std::vector<std::pair<double, double>> squares(const QString& d) {
    std::vector<std::pair<double, double>> corners;
    std::istringstream in(d.toStdString());
    // The classic locale keeps the point as decimal mark whatever the global locale is.
    in.imbue(std::locale::classic());
    char m = 0, h = 0, v = 0, h2 = 0, z = 0;
    double x = 0, y = 0, x2 = 0, y2 = 0, x3 = 0;
    // Each round reads one closed subpath. "M1 2H3V4H1Z" gives x2 - x = 2 and y2 - y = 2, so it is
    // a square with the corner (1, 2).
    while (in >> m >> x >> y >> h >> x2 >> v >> y2 >> h2 >> x3 >> z) {
        EXPECT_EQ(std::string({m, h, v, h2, z}), "MHVHZ");
        EXPECT_EQ(x3, x);
        EXPECT_EQ(x2 - x, y2 - y) << "not a square at " << x << "," << y;
        corners.emplace_back(x, y);
    }
    // The loop also stops at text it cannot read; only at the true end of the data is eof set, so
    // leftovers are noticed.
    EXPECT_TRUE(in.eof()) << "unparsed path data";
    return corners;
}

TEST(AppIcon, SvgIsWellFormedAndItsModulesAreTheCode) {
    const IconMatrix matrix = icon_modules();
    const QString document = QString::fromStdString(svg(app_icon(matrix)));
    QXmlStreamReader reader(document);
    std::vector<std::pair<QString, QString>> paths;  // fill, d
    QString view_box;
    int polylines = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        const auto attributes = reader.attributes();
        if (reader.name() == u"svg") view_box = attributes.value("viewBox").toString();
        if (reader.name() == u"path") {
            paths.emplace_back(attributes.value("fill").toString(), attributes.value("d").toString());
        }
        if (reader.name() == u"polyline") ++polylines;
    }
    // atEnd is also true after a parse error, so the loop alone does not show that the document is
    // well formed.
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    EXPECT_EQ(view_box, "0 0 48 48");
    EXPECT_EQ(polylines, 4);
    ASSERT_EQ(paths.size(), 2U);

    // The white plate, then the modules in the body colour one unit each inside it.
    EXPECT_EQ(paths[0].first, "#FFFFFF");
    const auto plate = squares(paths[0].second);
    ASSERT_EQ(plate.size(), 1U);
    EXPECT_EQ(paths[1].first, "#1758C8");
    std::set<std::pair<int, int>> drawn;
    for (const auto& [x, y] : squares(paths[1].second)) {
        // Takes off the plate's corner and its one-unit margin, and puts y first to match (row,
        // column). With the plate at (12, 12), a square at (13, 15) becomes row 2, column 0.
        drawn.emplace(static_cast<int>(y - plate[0].second - 1), static_cast<int>(x - plate[0].first - 1));
    }
    std::set<std::pair<int, int>> dark;
    for (int row = 0; row < 21; ++row) {
        for (int column = 0; column < 21; ++column) {
            if (matrix[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]) dark.emplace(row, column);
        }
    }
    // Comparing sets catches both a missing module and one drawn where the code is light.
    EXPECT_EQ(drawn, dark);
}

// A square ring of `colour`, `side` wide, with white inside it, at (x, y).
bool ring_at(const QImage& image, int x, int y, int side, QRgb colour) {
    for (int i = 0; i < side; ++i) {
        for (const QPoint p : {QPoint(x + i, y), QPoint(x + i, y + side - 1), QPoint(x, y + i), QPoint(x + side - 1, y + i)}) {
            if (image.pixel(p) != colour) return false;
        }
    }
    return image.pixel(x + 1, y + 1) == WHITE && image.pixel(x + side - 2, y + side - 2) == WHITE;
}

// The small sizes are drawn, not scaled: no pixel is a blend of the code's colours,
// and what is there is what makes the mark: a white plate in the middle and, in three
// of its corners, the code's finder squares as rings in the body colour.
TEST(AppIcon, SmallSizesAreDrawnOnWholePixelsAndShowTheMark) {
    const AppIcon icon = app_icon(icon_modules());
    for (const int size : SMALL_SIZES) {
        SCOPED_TRACE(size);
        const QImage image = render(icon, size).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.width(), size);
        ASSERT_EQ(small_drawing(size).size(), static_cast<std::size_t>(size));
        // Only the body's rounded corners may be partly transparent, and only in its colour.
        const int corner = static_cast<int>(std::ceil(size * icon.body_radius / ICON_SIDE));
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QRgb pixel = image.pixel(x, y);
                const bool in_corner = std::min(x, size - 1 - x) < corner && std::min(y, size - 1 - y) < corner;
                if (qAlpha(pixel) == 255) {
                    EXPECT_TRUE(pixel == BODY || pixel == WHITE) << "a blended pixel at " << x << "," << y;
                } else {
                    EXPECT_TRUE(in_corner) << "see-through inside the body at " << x << "," << y;
                    if (qAlpha(pixel) >= 64) {  // fainter ones carry too little colour to tell
                        EXPECT_TRUE(near(pixel | 0xFF000000U, BODY, 16)) << x << "," << y;
                    }
                }
            }
        }
        // The plate: the white square around the middle, drawn so that it is centred.
        const QRect plate = find_plate(image);
        EXPECT_EQ(plate.width(), plate.height());
        EXPECT_EQ(plate.left() + plate.right(), size - 1) << "not centred";
        // No smaller than the large design's plate (23 of 48 units), less a pixel of rounding.
        EXPECT_GE(plate.width(), size * 23 / 48 - 1) << "too small to read";
        // Three rings, each half of what the plate holds inside its margin less the gap.
        const int inside = plate.width() - 2;
        const int finder = (inside - 2) / 2;
        const int near_edge = plate.left() + 1;
        const int far_edge = plate.right() - finder;
        EXPECT_TRUE(ring_at(image, near_edge, plate.top() + 1, finder, BODY));
        EXPECT_TRUE(ring_at(image, far_edge, plate.top() + 1, finder, BODY));
        EXPECT_TRUE(ring_at(image, near_edge, plate.bottom() - finder, finder, BODY));
        EXPECT_FALSE(ring_at(image, far_edge, plate.bottom() - finder, finder, BODY)) << "data, not a fourth finder";
    }
    EXPECT_THROW(small_drawing(48), std::invalid_argument);
}

// Reads from the last byte to the first, so bytes 20 01 give 0x0120. The unsigned char cast stops
// bytes from 0x80 up from being sign-extended, and at() throws if the field lies beyond the end.
std::uint32_t little(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    }
    return value;
}

TEST(AppIcon, IcoHoldsEachSizeAsAReadablePng) {
    const AppIcon icon = app_icon(icon_modules());
    const std::vector<int> sizes = {16, 32, 48, 256};
    std::vector<QImage> images;
    for (int size : sizes) images.push_back(render(icon, size));
    const std::string file = ico(images);

    ASSERT_GE(file.size(), 6U + 16 * sizes.size());
    EXPECT_EQ(little(file, 0, 2), 0U);
    EXPECT_EQ(little(file, 2, 2), 1U);
    ASSERT_EQ(little(file, 4, 2), sizes.size());
    // Image data starts right after the 6-byte header and the 16-byte entries: 6 + 16 * 4 = 70.
    std::size_t expected_offset = 6 + 16 * sizes.size();
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::size_t entry = 6 + 16 * i;
        // The side is stored in one byte, which cannot hold 256; the format writes 0 for it.
        const unsigned side = sizes[i] == 256 ? 0 : static_cast<unsigned>(sizes[i]);
        EXPECT_EQ(little(file, entry, 1), side);
        EXPECT_EQ(little(file, entry + 1, 1), side);
        EXPECT_EQ(little(file, entry + 6, 2), 32U);
        const std::uint32_t length = little(file, entry + 8, 4);
        const std::uint32_t offset = little(file, entry + 12, 4);
        EXPECT_EQ(offset, expected_offset);
        // Must stop the test on failure, because the next statement reads length bytes through a
        // raw pointer.
        ASSERT_LE(offset + length, file.size());
        const QImage stored = QImage::fromData(
            reinterpret_cast<const uchar*>(file.data() + offset), static_cast<int>(length), "PNG");
        ASSERT_FALSE(stored.isNull());
        EXPECT_EQ(stored.size(), QSize(sizes[i], sizes[i]));
        // Images in different pixel formats do not compare reliably, and a PNG may load in another
        // format than the one rendered, so both sides are converted first.
        EXPECT_EQ(stored.convertToFormat(QImage::Format_ARGB32), images[i].convertToFormat(QImage::Format_ARGB32));
        expected_offset = offset + length;
    }
    // Together with the offset check in the loop, this shows that the images follow one another
    // without gaps and that nothing trails the last one.
    EXPECT_EQ(expected_offset, file.size());
    // A side of 512 does not fit the one-byte field, so ico must refuse it.
    EXPECT_THROW(ico({render(icon, 512)}), std::invalid_argument);
}

}  // namespace
}  // namespace vantorel::packaging
