/*
 * Checks the receive button in two layers. The first group of tests calls receive_button_look as a
 * plain function and compares the returned list of shapes by position, so the order and count of
 * items are part of what is tested. The second group puts a real ReceiveButton in a window beside
 * a line edit, drives it with pointer, keyboard and accessibility actions, and reads pixels from
 * grabbed images. Those widget tests need the single QApplication that the global environment
 * creates before the first test. They set armed_ in the fixture and call redraw(), because the
 * button learns its state through a callback that reads that field.
 */
#include "receiver/window/receive_button.hpp"

#include "localization/localization.hpp"
#include "support/qr_reader.hpp"
#include "support/temp_dir.hpp"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>

namespace vantorel::receiver::window {
namespace {

using ::testing::ElementsAreArray;

// The four fills are written out here instead of being read from body_fill, so a changed colour
// fails the tests. Blue belongs to not receiving and red to receiving; the dark one of each pair
// is the hovered form.
constexpr Rgb BLUE = 0x1758C8;
constexpr Rgb DARK_BLUE = 0x104AAD;
constexpr Rgb RED = 0xB42318;
constexpr Rgb DARK_RED = 0x921C16;

// The look holds one box per dark module, so this count is needed to work out how long the item
// list must be and where the items after the modules begin.
std::size_t dark_count(const IconMatrix& matrix) {
    std::size_t n = 0;
    for (const auto& row : matrix) {
        for (bool dark : row) n += dark ? 1 : 0;
    }
    return n;
}

// The generic lambda is instantiated for each alternative of the variant, so a new kind of item
// without a colour member of the same type stops this from compiling.
Rgb colour_of(const LookItem& item) {
    return std::visit([](const auto& shape) { return shape.colour; }, item);
}

// On a wrong alternative the EXPECT records the failure and std::get then throws, which ends the
// test. The result refers into the item, so callers holding a temporary list must copy the field
// or compare it within the same expression.
template <class T>
const T& as(const LookItem& item) {
    EXPECT_TRUE(std::holds_alternative<T>(item));
    return std::get<T>(item);
}

// ---- the look as data

TEST(ReceiveButtonLook, IconIsVersionOneLevelLow) {
    const IconMatrix m = icon_modules();
    // Finder patterns in three corners: a 7x7 dark ring around a 3x3 core.
    for (auto [top, left] : {std::pair{0, 0}, std::pair{0, 14}, std::pair{14, 0}}) {
        // Each step checks one module on all four sides of the ring: the top row, the bottom row,
        // the left column and the right column. The light gap at offset 1 and the dark centre at
        // offset 3 are sampled once per corner.
        for (int i = 0; i < 7; ++i) {
            EXPECT_TRUE(m[top][left + i] && m[top + 6][left + i] && m[top + i][left] && m[top + i][left + 6]);
        }
        EXPECT_FALSE(m[top + 1][left + 1]);
        EXPECT_TRUE(m[top + 3][left + 3]);
    }
    // The level's two bits lead the format information at row 8, columns 0 and 1,
    // masked with 1 and 0: level L (01) shows two dark modules there.
    EXPECT_TRUE(m[8][0]);
    EXPECT_TRUE(m[8][1]);
}

// The numbers follow from centring a block of icon and label: the icon takes 52 and the label 100,
// so icon_left is (524 - 152) / 2 = 186. The plate starts 9 further right at 195, and the label's
// centre is 186 + 52 + 50 = 288.
TEST(ReceiveButtonLook, NotReceivingAt524WithA100PixelLabel) {
    const IconMatrix m = icon_modules();
    const auto items = receive_button_look(524, false, false, false, 100, m);
    // Six body shapes, one plate, the dark modules, four corner strokes and one label. This has to
    // be an ASSERT because the lines below index into the list and build ranges from it without
    // checking bounds.
    ASSERT_EQ(items.size(), 6 + 1 + dark_count(m) + 4 + 1);

    // Body: four circles and two bars from (1, 1) to (523, 59), radius 10.
    const std::vector<LookItem> body = {
        OvalItem{{1, 1, 21, 21}, BLUE},         OvalItem{{503, 1, 523, 21}, BLUE},
        OvalItem{{1, 39, 21, 59}, BLUE},        OvalItem{{503, 39, 523, 59}, BLUE},
        BoxItem{{11, 1, 513, 59}, BLUE, true},  BoxItem{{1, 11, 523, 49}, BLUE, true},
    };
    EXPECT_THAT(std::vector<LookItem>(items.begin(), items.begin() + 6), ElementsAreArray(body));

    // icon_left 186, icon_top 13: the plate from (195, 18) to (218, 41).
    EXPECT_EQ(items[6], LookItem(BoxItem{{195, 18, 218, 41}, INK, false}));
    // Runs through the list in step with the dark modules, beginning after the body and the plate.
    // When the loops end it stands on the first corner stroke, which is why it is declared outside
    // them.
    std::size_t next = 7;
    for (int row = 0; row < 21; ++row) {
        for (int column = 0; column < 21; ++column) {
            // A light module has no item of its own: the white plate shows through there. Row 0,
            // column 0 would be the box from (196, 19) to (197, 20), one unit inside the plate.
            if (!m[row][column]) continue;
            EXPECT_EQ(items[next++], LookItem(BoxItem{{196.0 + column, 19.0 + row, 197.0 + column, 20.0 + row}, BLUE, false}))
                << row << "," << column;
        }
    }
    const std::vector<LookItem> corners = {
        LineItem{{{187, 21}, {187, 14}, {194, 14}}, INK, 2.5},
        LineItem{{{218, 14}, {225, 14}, {225, 21}}, INK, 2.5},
        LineItem{{{187, 39}, {187, 46}, {194, 46}}, INK, 2.5},
        LineItem{{{218, 46}, {225, 46}, {225, 39}}, INK, 2.5},
    };
    EXPECT_THAT(std::vector<LookItem>(items.begin() + next, items.begin() + next + 4), ElementsAreArray(corners));
    EXPECT_EQ(items.back(), LookItem(LabelItem{{288, 30}, INK}));
}

// Eight items are the six body shapes, the square and the label. The square takes the plate's
// index 6 and starts 13 right of icon_left (186 + 13 = 199); its 14 units of height, from 23 to
// 37, are centred on 30.
TEST(ReceiveButtonLook, ReceivingDrawsTheStopSquareAndNoModules) {
    const auto items = receive_button_look(524, true, false, false, 100, icon_modules());
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[0], LookItem(OvalItem{{1, 1, 21, 21}, RED}));
    EXPECT_EQ(items[6], LookItem(BoxItem{{199, 23, 213, 37}, INK, true}));
    EXPECT_EQ(items[7], LookItem(LabelItem{{288, 30}, INK}));
}

// The ring is two stacked rounded shapes: six ink items inset by 4 with radius 8, then six items
// in the body's fill inset by 6 with radius 6. The second set covers the middle of the first and
// leaves a band two units wide, so their order matters.
TEST(ReceiveButtonLook, FocusRingLiesBetweenBodyAndIcon) {
    const IconMatrix m = icon_modules();
    for (bool active : {false, true}) {
        const auto plain = receive_button_look(524, active, false, false, 100, m);
        const auto items = receive_button_look(524, active, false, true, 100, m);
        // The three-iterator std::equal calls below read as many items from the second list as the
        // first range holds, so a short list has to end the test here.
        ASSERT_EQ(items.size(), plain.size() + 12);
        // Body first, then the ring, then everything else exactly as without focus.
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 6, items.begin()));
        EXPECT_TRUE(std::equal(plain.begin() + 6, plain.end(), items.begin() + 18));
        const Rgb fill = active ? RED : BLUE;
        const std::vector<LookItem> ring = {
            OvalItem{{4, 4, 20, 20}, INK},         OvalItem{{504, 4, 520, 20}, INK},
            OvalItem{{4, 40, 20, 56}, INK},        OvalItem{{504, 40, 520, 56}, INK},
            BoxItem{{12, 4, 512, 56}, INK, true},  BoxItem{{4, 12, 520, 48}, INK, true},
            OvalItem{{6, 6, 18, 18}, fill},        OvalItem{{506, 6, 518, 18}, fill},
            OvalItem{{6, 42, 18, 54}, fill},       OvalItem{{506, 42, 518, 54}, fill},
            BoxItem{{12, 6, 512, 54}, fill, true}, BoxItem{{6, 12, 518, 48}, fill, true},
        };
        EXPECT_THAT(std::vector<LookItem>(items.begin() + 6, items.begin() + 18), ElementsAreArray(ring));
        EXPECT_TRUE(std::holds_alternative<LabelItem>(items.back()));
    }
}

// Runs with the focus ring on, which moves the item after the body from index 6 to index 18. That
// item is the plate or the stop square, depending on the state, and is ink in both.
TEST(ReceiveButtonLook, HoverDarkensBodyAndModulesInBothStates) {
    struct Case {
        bool active;
        bool hovered;
        Rgb fill;
    };
    const IconMatrix m = icon_modules();
    for (const Case& c : {Case{false, false, BLUE}, Case{false, true, DARK_BLUE}, Case{true, false, RED},
                          Case{true, true, DARK_RED}}) {
        EXPECT_EQ(body_fill(c.active, c.hovered), c.fill);
        const auto items = receive_button_look(300, c.active, c.hovered, true, 80, m);
        // Body, the ring's inner part and the modules take the fill; the rest is ink.
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Indices 6 to 11 are the outer part of the ring and 18 is the plate or stop square.
            // What remains, 0 to 5, 12 to 17 and any modules from 19 on, must carry the fill.
            const bool ink = (i >= 6 && i < 12) || i == 18 || std::holds_alternative<LineItem>(items[i]) ||
                             std::holds_alternative<LabelItem>(items[i]);
            EXPECT_EQ(colour_of(items[i]), ink ? INK : c.fill) << i;
        }
    }
}

TEST(ReceiveButtonLook, NarrowCanvasIsDrawnAtOneHundred) {
    const IconMatrix m = icon_modules();
    // Width 0 stands for a widget that has no size yet, and 99 is the last value below the limit.
    // Without the limit the body's right-hand circles would move over the left-hand ones, or past
    // them.
    for (int narrow : {0, 80, 99}) {
        EXPECT_EQ(receive_button_look(narrow, false, true, true, 30, m),
                  receive_button_look(100, false, true, true, 30, m));
    }
    // Item 3 is the bottom right circle. At the limit of 100 its right edge is 100 - 1 = 99,
    // although the canvas asked for is 80 wide.
    EXPECT_EQ(as<OvalItem>(receive_button_look(80, false, false, false, 30, m)[3]).box, (Box{79, 39, 99, 59}));
}

// The block is 52 + 300 = 352 wide on a canvas of 200, so icon_left is (200 - 352) / 2 = -76. The
// block then ends at 276, which is 76 past the right edge: it stays centred and is not pushed to
// the left edge.
TEST(ReceiveButtonLook, WideLabelOverflowsBothEdgesAlike) {
    const IconMatrix m = icon_modules();
    const double text_width = 300;
    const auto items = receive_button_look(200, true, false, false, text_width, m);
    const Box stop = as<BoxItem>(items[6]).box;
    // The stop square starts 13 right of icon_left, so subtracting 13 recovers a value that the
    // list does not hold directly.
    const double icon_left = stop.x1 - 13;
    EXPECT_EQ(icon_left, -76);
    const double block_right = icon_left + 52 + text_width;
    EXPECT_EQ(-icon_left, block_right - 200);
    EXPECT_EQ(as<LabelItem>(items.back()).centre, (Point{126, 30}));
}

// A label of 101 gives icon_left 185.5 and a plate at 194.5. The label's centre stays at 288,
// since the label's width cancels out and leaves half the canvas plus 26; a canvas of 525
// therefore gives 288.5.
TEST(ReceiveButtonLook, FractionalCoordinatesPassThrough) {
    const auto items = receive_button_look(524, false, false, false, 101, icon_modules());
    EXPECT_EQ(as<BoxItem>(items[6]).box, (Box{194.5, 18, 217.5, 41}));
    EXPECT_EQ(as<LabelItem>(items.back()).centre, (Point{288, 30}));
    EXPECT_EQ(receive_button_look(525, true, false, false, 100, icon_modules()).back(),
              LookItem(LabelItem{{288.5, 30}, INK}));
}

TEST(ReceiveButtonLook, LabelFollowsTheState) {
    EXPECT_EQ(label_id(true), "T1058");
    EXPECT_EQ(label_id(false), "T1059");
}

// ---- the widget on the offscreen platform

// One application for the whole run, ended after the last test so that nothing of
// the toolkit outlives it at exit.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    // QApplication keeps references to argc and argv for its whole life, so both are members and
    // not locals of SetUp. They are declared before app_, which is therefore destroyed first.
    int argc_ = 1;
    // Twenty characters and the closing zero. It is a writable array because argv takes non-const
    // pointers.
    char name_[21] = "receive_button_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// The initialiser registers the environment before main runs the tests. GoogleTest takes ownership
// of the object, so it must not be deleted here.
const auto* const application_environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

QColor pixel(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }
// The constants carry nothing in the alpha byte. fromRgb ignores that byte and gives an opaque
// colour, so the result compares equal to what pixel() returns.
QColor colour(Rgb rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

// The window owns the entry and the button as their Qt parent, so the two raw pointers are never
// deleted here. armed_ is declared before window_ and thus outlives the button whose callback
// reads it.
class ReceiveButtonWidget : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = std::make_unique<QWidget>();
        window_->resize(560, 120);
        // The entry is created before the button, which puts it first in the tab order: one Tab
        // from here reaches the button. It also gives the focus and the pointer somewhere to go
        // other than the button.
        entry_ = new QLineEdit(window_.get());
        entry_->setGeometry(0, 0, 200, 30);
        button_ = new ReceiveButton([this] { return armed_; }, window_.get());
        button_->setGeometry(0, 40, 524, 60);
        window_->show();
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        // The focus is placed on the entry explicitly so that each test starts with an unfocused
        // button and so without a ring, whatever widget the window would have chosen on
        // activation.
        entry_->setFocus();
        QApplication::processEvents();
        ASSERT_FALSE(button_->hasFocus());
    }

    // The pointer moves over the button or onto the entry beside it, through the
    // window system, so the toolkit's own enter and leave dispatch is what runs.
    void hover(bool inside) {
        if (inside) {
            QTest::mouseMove(button_, QPoint(20, 30));
        } else {
            QTest::mouseMove(entry_, QPoint(10, 10));
        }
        QApplication::processEvents();
    }

    QImage grab() const { return button_->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Where the 21x21 modules landed: the one spot near the plate's own position where
    // every pixel is exactly the fill (dark) or exactly white (light).
    std::optional<QPoint> modules_at(const QImage& image, Rgb fill) const {
        // Item 6 is the plate only while the button is neither receiving nor focused. With focus
        // it is the first circle of the ring, and as() would fail; while receiving it is the stop
        // square.
        const Box plate = as<BoxItem>(button_->look()[6]).box;
        const int x0 = static_cast<int>(std::floor(plate.x1 + 1));
        const int y0 = static_cast<int>(std::floor(plate.y1 + 1));
        std::optional<QPoint> found;
        // A fractional plate position may be drawn rounded down or up, so the nine offsets around
        // the floored position are tried. Each attempt stops at its first wrong pixel, and no
        // match gives an empty result.
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                bool all = true;
                for (int row = 0; row < 21 && all; ++row) {
                    for (int column = 0; column < 21 && all; ++column) {
                        const QColor expected = button_->matrix()[row][column] ? colour(fill) : QColor(Qt::white);
                        all = pixel(image, x0 + dx + column, y0 + dy + row) == expected;
                    }
                }
                if (all) {
                    EXPECT_FALSE(found) << "modules match at two places";
                    found = QPoint(x0 + dx, y0 + dy);
                }
            }
        }
        return found;
    }

    bool armed_ = false;
    std::unique_ptr<QWidget> window_;
    QLineEdit* entry_ = nullptr;
    ReceiveButton* button_ = nullptr;
};

TEST_F(ReceiveButtonWidget, BodyColourFollowsStateAndPointer) {
    struct Case {
        bool armed;
        bool hovered;
        Rgb fill;
    };
    // Each case changes one input of the case before it, so pointer and state are seen to act
    // separately and the hover survives a change of state.
    for (const Case& c : {Case{false, false, BLUE}, Case{false, true, DARK_BLUE}, Case{true, true, DARK_RED},
                          Case{true, false, RED}}) {
        armed_ = c.armed;
        button_->redraw();
        hover(c.hovered);
        EXPECT_EQ(button_->hovered(), c.hovered);
        const QImage image = grab();
        EXPECT_EQ(pixel(image, 20, 30), colour(c.fill)) << c.armed << c.hovered;
        EXPECT_EQ(pixel(image, 500, 15), colour(c.fill));
        // The canvas's corner lies outside the rounded body.
        EXPECT_NE(pixel(image, 0, 0), colour(c.fill));
    }
}

TEST_F(ReceiveButtonWidget, WhiteRingOnlyWhileFocused) {
    for (bool armed : {false, true}) {
        armed_ = armed;
        button_->redraw();
        const QColor fill = colour(body_fill(armed, false));
        // Column 5 lies within the ring's band, which covers columns 4 and 5 at mid-height, so the
        // same pixel shows the fill without focus and white with it.
        EXPECT_EQ(pixel(grab(), 5, 30), fill);

        button_->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(button_->focused());
        const QImage focused = grab();
        // Two white pixels, beginning four inside the edge, on every side alike:
        // (outside, ring, ring, inside) from the left, right, top and bottom edges.
        const QColor white(Qt::white);
        // The ring's outer shape spans 4 to 520 and its inner one 6 to 518. A right edge at 520
        // covers pixels up to 519, so the white columns on the right are 519 and 518; the bottom
        // rows, from 56 and 54, are likewise 55 and 54.
        for (int i = 0; i < 4; ++i) {
            const std::array<int, 4> left{3, 4, 5, 6};
            const std::array<int, 4> right{520, 519, 518, 517};
            const std::array<int, 4> top{3, 4, 5, 6};
            const std::array<int, 4> bottom{56, 55, 54, 53};
            const QColor expected = (i == 1 || i == 2) ? white : fill;
            EXPECT_EQ(pixel(focused, left[i], 30), expected) << "left " << i;
            EXPECT_EQ(pixel(focused, right[i], 30), expected) << "right " << i;
            EXPECT_EQ(pixel(focused, 262, top[i]), expected) << "top " << i;
            EXPECT_EQ(pixel(focused, 262, bottom[i]), expected) << "bottom " << i;
        }

        entry_->setFocus();
        QApplication::processEvents();
        EXPECT_FALSE(button_->focused());
        EXPECT_EQ(pixel(grab(), 5, 30), fill);
    }
}

// The right button must do nothing at all, focus included. For the left button the count is
// checked before and after the release, which shows that the press alone makes the request.
TEST_F(ReceiveButtonWidget, PrimaryPressFocusesAndTogglesOnThePress) {
    QSignalSpy toggles(button_, &ReceiveButton::toggle_requested);
    QTest::mousePress(button_, Qt::RightButton, {}, QPoint(20, 30));
    QTest::mouseRelease(button_, Qt::RightButton, {}, QPoint(20, 30));
    EXPECT_EQ(toggles.count(), 0);
    EXPECT_FALSE(button_->hasFocus());

    QTest::mousePress(button_, Qt::LeftButton, {}, QPoint(20, 30));
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_TRUE(button_->hasFocus());
    EXPECT_EQ(pixel(grab(), 5, 30), QColor(Qt::white));
    QTest::mouseRelease(button_, Qt::LeftButton, {}, QPoint(20, 30));
    EXPECT_EQ(toggles.count(), 1);
}

TEST_F(ReceiveButtonWidget, KeysToggleOnlyWithFocusAndTabReachesIt) {
    QSignalSpy toggles(button_, &ReceiveButton::toggle_requested);
    // Keys go where the application's focus is, as typing would.
    QWidget* const focus = nullptr;
    // The entry still has the focus from SetUp, so these two keys go to it and must not reach the
    // button.
    QTest::keyClick(focus, Qt::Key_Return);
    QTest::keyClick(focus, Qt::Key_Space);
    EXPECT_EQ(toggles.count(), 0);

    QTest::keyClick(focus, Qt::Key_Tab);
    ASSERT_TRUE(button_->hasFocus());
    EXPECT_TRUE(button_->focused());
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_EQ(toggles.count(), 1);
    QTest::keyClick(focus, Qt::Key_Space);
    EXPECT_EQ(toggles.count(), 2);
    // Other keys must leave the count at 2 although the button has the focus.
    QTest::keyClick(focus, Qt::Key_A);
    QTest::keyClick(focus, Qt::Key_Escape);
    EXPECT_EQ(toggles.count(), 2);
}

TEST_F(ReceiveButtonWidget, ModulesAreSharpAndDecode) {
    // Two widths half a pixel apart in icon position, so the fractional position of the
    // modules is rounded both ways.
    for (int width : {524, 525}) {
        button_->resize(width, 60);
        for (bool hovered : {false, true}) {
            hover(hovered);
            const Rgb fill = body_fill(false, hovered);
            const QImage image = grab();
            // modules_at needs a button that is neither focused nor receiving; the fixture starts
            // that way and this test changes only the width and the pointer.
            const auto at = modules_at(image, fill);
            ASSERT_TRUE(at) << "width " << width;

            // The plate with its one-pixel white margin, eight times larger, nearest
            // neighbour, inside a wide white quiet zone.
            constexpr int SCALE = 8;
            // The match is the top left module, so starting one pixel before it and taking 23
            // pixels covers the 21 modules and the plate's margin on both sides.
            const QImage plate = image.copy(at->x() - 1, at->y() - 1, 23, 23)
                                     .scaled(23 * SCALE, 23 * SCALE, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            // Four scaled modules are added on each side: 23 * 8 + 8 * 8 = 248 pixels. Together
            // with the plate's own margin the code has five white modules around it; a QR code
            // calls for at least four.
            QImage page(plate.width() + 8 * SCALE, plate.height() + 8 * SCALE, QImage::Format_RGB32);
            page.fill(Qt::white);
            // The painter is a temporary, so it has finished with the page by the end of this
            // statement, before the page is saved.
            QPainter(&page).drawImage(4 * SCALE, 4 * SCALE, plate);
            const test::TempDir scratch;
            const auto path = scratch.path() / "receive_button_icon.png";
            ASSERT_TRUE(page.save(QString::fromStdString(path.string())));
            const auto decoded = test::read_qr_codes(path);
            EXPECT_EQ(decoded.status, 0) << decoded.err;
            EXPECT_EQ(decoded.out, "Vantorel\n");
        }
    }
}

TEST_F(ReceiveButtonWidget, LabelIsCentredOnItsPoint) {
    for (bool armed : {false, true}) {
        armed_ = armed;
        button_->redraw();
        const QString text = QString::fromStdString(localization::t(armed ? "T1058" : "T1059"));
        EXPECT_EQ(button_->label(), text);
        // The width is measured with the button's own font and with the button as paint device, so
        // that it matches the metrics used for drawing.
        const double text_width = QFontMetricsF(button_->button_font(), button_).horizontalAdvance(text);
        const Point centre = as<LabelItem>(button_->look().back()).centre;
        EXPECT_DOUBLE_EQ(centre.x, (524 - text_width - 52) / 2 + 52 + text_width / 2);

        // The white pixels right of the icon are the label's ink: centred on the point.
        const QImage image = grab();
        // The label starts 52 right of icon_left, while the icon's strokes have their last points
        // at 39. Beginning 4 pixels early catches ink that overhangs the label's start without
        // picking up the icon.
        const int from = static_cast<int>(centre.x - text_width / 2) - 4;
        // These starting values are deliberately the wrong way round: if no pixel passes the
        // threshold, left stays greater than right and the ASSERT below reports it.
        int left = image.width();
        int right = -1;
        for (int y = 8; y < 52; ++y) {
            for (int x = std::max(from, 0); x < image.width() - 8; ++x) {
                // Both fills have a grey value of about 83 and white has 255, so 200 takes the
                // solid ink and the brightest edge pixels and leaves out the body.
                if (qGray(image.pixel(x, y)) > 200) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        ASSERT_LE(left, right) << "no label ink";
        // right is the last ink pixel itself, so the ink ends at right + 1. With left 250 and
        // right 325 the middle is 576 / 2 = 288.
        EXPECT_NEAR((left + right + 1) / 2.0, centre.x, 2.5);
        // Ink is a little narrower than the advance (side bearings), never wider.
        EXPECT_LE(right + 1 - left, text_width + 1);
        EXPECT_GE(right + 1 - left, text_width - 8);
    }
}

TEST_F(ReceiveButtonWidget, ScreenReadersSeeACheckableButtonNamedByItsLabel) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button_);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_TRUE(accessible->state().checkable);
    EXPECT_TRUE(accessible->state().focusable);
    EXPECT_FALSE(accessible->state().checked);
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), localization::t("T1059"));

    armed_ = true;
    button_->redraw();
    // The interface fetched before the change is used again, so it has to report the current state
    // and name and not those from when it was queried.
    EXPECT_TRUE(accessible->state().checked);
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), localization::t("T1058"));

    QSignalSpy toggles(button_, &ReceiveButton::toggle_requested);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    // An assistive tool's press must end in the same signal as a click or a key. Nothing is
    // connected to it here but the spy, so armed_ stays as the test set it.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(toggles.count(), 1);
}

TEST_F(ReceiveButtonWidget, FixedHeightStretchedWithPointingHand) {
    // Equal minimum and maximum fix the height at 60, which receive_button_look relies on: it
    // takes a width but no height, and its body ends at 59.
    EXPECT_EQ(button_->minimumHeight(), 60);
    EXPECT_EQ(button_->maximumHeight(), 60);
    EXPECT_EQ(button_->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(button_->cursor().shape(), Qt::PointingHandCursor);
}

}  // namespace
}  // namespace vantorel::receiver::window
