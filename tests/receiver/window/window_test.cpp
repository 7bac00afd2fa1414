// The main window on the offscreen platform with a real Receiver on loopback and a
// fake key poster: what the labels say, the pairing code as a scanner reads it, the
// chooser, the toggling, the help windows, the wheel and the close.
#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "protocol/constants.hpp"
#include "protocol/ledger.hpp"
#include "receiver/pairing/pairing.hpp"
#include "receiver/service/receiver.hpp"
#include "receiver/window/fonts.hpp"
#include "receiver/window/main_window.hpp"
#include "receiver/window/receive_button.hpp"
#include "receiver/window/window_platform.hpp"
#include "receiver/window/window_rules.hpp"
#include "support/environment.hpp"
#include "support/qr_reader.hpp"
#include "support/recording_injector.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"
#include "version/version.hpp"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantorel::receiver::window {
namespace {

namespace fs = std::filesystem;
using localization::desktop;
using localization::t;
namespace messages = localization::messages;
using namespace std::chrono_literals;

using test::TempDir;

// Counts the arming requests that may show the platform's permission prompt, and names
// the typing route it is given (window thread only).
class PromptCountingInjector : public test::RecordingInjector {
public:
    bool trusted(bool prompt) override {
        prompts += prompt ? 1 : 0;
        return RecordingInjector::trusted(prompt);
    }
    std::string route() override { return route_text; }
    std::atomic<int> prompts{0};
    std::string route_text;
};

QString qt(const std::string& text) { return QString::fromStdString(text); }

// What a phone's scanner reads from the picture: zbar on the grabbed pixels.
std::string decode_qr(const QPixmap& picture) {
    TempDir directory;
    const auto file = directory.path() / "code.png";
    if (!picture.save(QString::fromStdString(file.string()), "PNG")) throw std::runtime_error("cannot save the picture");
    const auto reading = test::read_qr_codes(file);
    std::string output = reading.out;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// Every code zbar finds in the picture.
std::vector<std::string> decode_all(const QPixmap& picture) {
    std::vector<std::string> codes;
    std::stringstream lines(decode_qr(picture));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) codes.push_back(line);
    }
    return codes;
}

// The module grid of the one code in a picture, read as a scanner would: every pixel
// black or white, the top-left finder's seven modules giving the module size, and
// every module a uniform square of it. `fault` says what breaks that.
struct ModuleGrid {
    int module = 0;   // pixels a module
    int modules = 0;  // modules a side, without the quiet zone
    int left = 0, top = 0, right = 0, bottom = 0;  // white margins
    std::string fault;
};

ModuleGrid read_grid(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; };
    ModuleGrid grid;
    int left = image.width(), top = image.height(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y) & 0xFFFFFF;
            if (pixel != 0 && pixel != 0xFFFFFF) {
                grid.fault = "a pixel neither black nor white at " + std::to_string(x) + "," + std::to_string(y);
                return grid;
            }
            if (pixel != 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return {.fault = "no dark pixel"};
    int run = 0;
    while (left + run <= right && dark(left + run, top)) ++run;
    if (run % 7 != 0) return {.fault = "a finder of " + std::to_string(run) + " px, not seven whole modules"};
    grid.module = run / 7;
    const int width = right - left + 1;
    if (width != bottom - top + 1 || width % grid.module != 0) {
        return {.fault = "a code of " + std::to_string(width) + " px that is no whole number of modules"};
    }
    grid.modules = width / grid.module;
    for (int row = 0; row < grid.modules; ++row) {
        for (int column = 0; column < grid.modules; ++column) {
            const int x0 = left + column * grid.module;
            const int y0 = top + row * grid.module;
            for (int y = y0; y < y0 + grid.module; ++y) {
                for (int x = x0; x < x0 + grid.module; ++x) {
                    if (dark(x, y) != dark(x0, y0)) {
                        return {.fault = "module " + std::to_string(row) + "," + std::to_string(column) +
                                         " is not one colour"};
                    }
                }
            }
        }
    }
    grid.left = left;
    grid.top = top;
    grid.right = image.width() - 1 - right;
    grid.bottom = image.height() - 1 - bottom;
    return grid;
}

QString role_name(QAccessible::Role role) {
    switch (role) {
        case QAccessible::Window: return "window";
        case QAccessible::Client: return "client (filler)";
        case QAccessible::StaticText: return "label";
        case QAccessible::EditableText: return "text";
        case QAccessible::Graphic: return "image";
        case QAccessible::Button: return "button";
        case QAccessible::ComboBox: return "combo box";
        case QAccessible::StatusBar: return "status bar";
        case QAccessible::Separator: return "separator";
        case QAccessible::ScrollBar: return "scroll bar";
        case QAccessible::Grouping: return "grouping";
        case QAccessible::Pane: return "pane";
        case QAccessible::Notification: return "notification";
        case QAccessible::Heading: return "heading";
        default: return QString("role 0x%1").arg(static_cast<int>(role), 0, 16);
    }
}

// The accessible tree under `node` as a screen reader walks it, one line a node.
void print_tree(QAccessibleInterface* node, int depth, std::ostream& out) {
    if (node == nullptr || depth > 8) return;
    out << std::string(2 * depth, ' ') << role_name(node->role()).toStdString() << " \""
        << node->text(QAccessible::Name).toStdString() << "\"";
    if (const QString description = node->text(QAccessible::Description); !description.isEmpty()) {
        out << " — " << description.toStdString();
    }
    for (const auto& [other, relation] : node->relations(QAccessible::Label)) {
        out << " [labelled by \"" << other->text(QAccessible::Name).toStdString() << "\"]";
    }
    out << "\n";
    for (int i = 0; i < node->childCount(); ++i) print_tree(node->child(i), depth + 1, out);
}

// Gives each test its own home folder and a started receiver; the test then calls open(), or
// run_gui for the whole life of a window. Members are destroyed in reverse order, so the home
// folder outlasts the receiver that uses it.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the first initialization can set this option, so it comes before the receiver uses
        // the library. Repeating it for later tests does no harm.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
        // The identity has to be in the home folder before a receiver is built on it.
        test::copy_test_identity(home_.path());
        receiver_ = std::make_unique<Receiver>(home_.path(), injector_, 0, ReceiverTimeouts{400ms, 2000ms});
        receiver_->start();
    }
    void TearDown() override {
        // The window refers to the receiver and so goes first. The pointer is null when a test
        // opened no window here, and deleting null does nothing.
        delete window_.data();
        receiver_->close();
    }

    // Call it once per test: a second call would replace window_, and TearDown would delete the
    // later window only.
    MainWindow& open(const std::string& host) {
        window_ = new MainWindow(*receiver_, host);
        window_->show();
        window_->start_polling();
        return *window_;
    }
    // Throws on an unknown object name, so a renamed widget ends the test with that name in the
    // message instead of a null access.
    template <typename T>
    T* find(const char* name) const {
        T* found = window_->findChild<T*>(QString::fromLatin1(name));
        if (found == nullptr) throw std::runtime_error(std::string("no ") + name);
        return found;
    }
    QString label_text(const char* name) const { return find<QLabel>(name)->text(); }
    // The window shows no code by leaving the label without a picture.
    bool shows_code() const { return !find<QLabel>("qr_label")->pixmap().isNull(); }
    void type_address(const QString& text) { find<QLineEdit>("address_entry")->setText(text); }
    // Port, fingerprint and token come from the running receiver, because the port differs from
    // run to run.
    std::string uri_for(const std::string& host) const {
        return pairing_uri(host, receiver_->port(), receiver_->fingerprint(), receiver_->token());
    }

    TempDir home_;
    std::shared_ptr<PromptCountingInjector> injector_ = std::make_shared<PromptCountingInjector>();
    std::unique_ptr<Receiver> receiver_;
    QPointer<MainWindow> window_;
};

TEST(WindowRules, WheelUnits) {
    // A notch is 120, and the sign turns round because a wheel pulled down gives a negative delta
    // but scrolls forward: -360 gives 3. Parts of a notch are cut off towards zero, so -119 gives
    // 0. Under the units rule the delta is only negated.
    const struct {
        int delta;
        WheelRule rule;
        int units;
    } cases[] = {
        {120, WheelRule::notches, -1}, {-360, WheelRule::notches, 3}, {60, WheelRule::notches, 0},
        {-119, WheelRule::notches, 0}, {-240, WheelRule::notches, 2}, {-2, WheelRule::units, 2},
        {3, WheelRule::units, -3},     {0, WheelRule::units, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wheel_units(c.delta, c.rule), c.units) << c.delta;
    }
}

// macOS: a notch is one step, and a trackpad's small movements are a step each, as
// the platform counts them; without that they would never scroll.
TEST(WindowRules, CoarseStepsOfAnAngle) {
    // Unlike wheel_units, the sign is kept here. 130 / 120 is cut to 1, while anything smaller
    // than a notch but not zero counts as a full step: -20 gives -1.
    const struct {
        int angle;
        int steps;
    } cases[] = {{120, 1}, {-240, -2}, {130, 1}, {2, 1}, {-20, -1}, {119, 1}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(coarse_steps(c.angle), c.steps) << c.angle;
    }
}

TEST(WindowRules, SuffixByChooserPosition) {
    EXPECT_EQ(suffix_for_choice(0), Suffix::none);
    EXPECT_EQ(suffix_for_choice(1), Suffix::enter);
    EXPECT_EQ(suffix_for_choice(2), Suffix::tab);
    EXPECT_THROW(suffix_for_choice(3), InvalidInput);
}

TEST_F(WindowTest, TitleSizesAndFixedTexts) {
    auto& window = open("192.168.1.20");
    // The escaped bytes are a middle dot in UTF-8. The blank behind them also ends the hex escape.
    EXPECT_EQ(window.windowTitle(), qt(t("T1049")) + QString::fromUtf8(" \xC2\xB7 ") + qt(std::string(VERSION)));
    EXPECT_EQ(window.size(), QSize(560, 780));
    EXPECT_EQ(window.minimumSize(), QSize(540, 600));
    // A request below the minimum is raised to it in both directions.
    window.resize(300, 200);
    EXPECT_EQ(window.size(), QSize(540, 600));
    window.resize(900, 1000);
    EXPECT_EQ(window.size(), QSize(900, 1000)) << "no maximum";

    EXPECT_EQ(label_text("heading"), qt(t("T0002")));
    EXPECT_EQ(label_text("introduction"), qt(t("T1054", {{"computer", "Mac"}})));
    EXPECT_EQ(label_text("address_caption"), qt(t("T1055", {{"computer", "Mac"}})));
    EXPECT_EQ(label_text("port_label"), qt(t("T1056", {{"value", receiver_->port()}})));
    EXPECT_EQ(label_text("receive_state"), qt(t("T1051")));
    EXPECT_EQ(label_text("receive_help"), qt(t("T1052")));
    EXPECT_EQ(label_text("suffix_caption"), qt(t("T1066")));
    EXPECT_EQ(label_text("status"), qt(t("T1050")));
    EXPECT_EQ(label_text("note"), qt(t("T1069")));
    EXPECT_EQ(find<QPushButton>("help_button")->text(), qt(desktop("help_label")));
    const auto* choice = find<QComboBox>("choice");
    ASSERT_EQ(choice->count(), 3);
    EXPECT_FALSE(choice->isEditable());
    EXPECT_EQ(choice->itemText(0), qt(t("T1053")));
    EXPECT_EQ(choice->itemText(1), "Enter");
    EXPECT_EQ(choice->itemText(2), "Tab");
}

// With --port 0 the port the system chose is the one shown and the one the code carries.
TEST_F(WindowTest, PairingCodeReadsAsTheUriOfTheTrimmedAddress) {
    open("192.168.1.20");
    ASSERT_GT(receiver_->port(), 0);
    EXPECT_EQ(label_text("port_label"), qt(t("T1056", {{"value", receiver_->port()}})));
    auto* code = find<QLabel>("qr_label");
    ASSERT_TRUE(shows_code());
    EXPECT_EQ(code->pixmap().deviceIndependentSize(), QSizeF(250, 250));
    // Drawn at the screen's density (the high-DPI run sets a scale factor of 2).
    EXPECT_EQ(code->pixmap().devicePixelRatio(), code->devicePixelRatioF());
    // At a scale factor of 2 the picture holds 500 by 500 pixels and still takes up 250 by 250 on
    // the window.
    EXPECT_EQ(code->pixmap().size(), QSize(250, 250) * code->devicePixelRatioF());
    // The label is grabbed, not its pixmap, so what gets decoded is the code as the window paints
    // it.
    EXPECT_EQ(decode_qr(code->grab()), uri_for("192.168.1.20"));

    // The blanks are dropped for the code only; rewriting the entry would disturb someone who is
    // still typing.
    type_address(" 10.1.2.3 ");
    EXPECT_EQ(find<QLineEdit>("address_entry")->text(), " 10.1.2.3 ") << "the entry keeps the blanks";
    EXPECT_EQ(decode_qr(code->grab()), uri_for("10.1.2.3"));
    EXPECT_EQ(label_text("status"), qt(t("T1050")));
}

TEST_F(WindowTest, UnusableAddressesShowNoCodeAndSayWhy) {
    open("127.0.0.1");
    EXPECT_FALSE(shows_code()) << "loopback, the fallback of discovery";
    EXPECT_EQ(label_text("status"), qt(t("T1057")));

    for (const char* address : {"192.168.1.256", "192.168.1", "", "0.0.0.0", "255.255.255.255", "224.0.0.1",
                                "127.0.0.2", "192.168.1.20x"}) {
        SCOPED_TRACE(address);
        // Starting each round from a usable address proves that this very address removed the
        // code. It also shows that the refusal gives way to the normal status again.
        type_address("192.168.1.20");
        ASSERT_TRUE(shows_code());
        EXPECT_EQ(label_text("status"), qt(t("T1050")));
        type_address(address);
        EXPECT_FALSE(shows_code());
        EXPECT_EQ(label_text("status"), qt(t("T1057")));
        EXPECT_EQ(window_->status(), qt(t("T1057")));
    }
}

TEST_F(WindowTest, ANoticeThatReplacedTheRefusalStays) {
    open("192.168.1");
    ASSERT_EQ(label_text("status"), qt(t("T1057")));
    receiver_->ui_events().push(Notice::plain("Pixel connected"));
    window_->poll();
    type_address("192.168.1.20");
    EXPECT_TRUE(shows_code());
    EXPECT_EQ(label_text("status"), "Pixel connected");
}

TEST_F(WindowTest, APollTakesEveryPendingNoticeAndShowsTheLast) {
    open("192.168.1.20");
    for (const char* text : {"first", "second", "third"}) receiver_->ui_events().push(Notice::plain(text));
    window_->poll();
    EXPECT_EQ(label_text("status"), "third");
    EXPECT_EQ(receiver_->ui_events().size(), 0u);

    // Notices from a connection thread wake the window without being asked; several
    // that came before it ran show as the last of them.
    std::thread([&] {
        for (const char* text : {"fourth", "fifth", "sixth"}) receiver_->ui_events().push(Notice::plain(text));
    }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return label_text("status") == "sixth"; }, 2000));
    EXPECT_EQ(receiver_->ui_events().size(), 0u);
    std::thread([&] { receiver_->ui_events().push(Notice::plain("later")); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return label_text("status") == "later"; }, 2000));
}

// The keyboard starts on the receive button: a key typed by chance right after start
// leaves the address and its code as they were; Tab goes on to the chooser.
TEST_F(WindowTest, TheKeyboardStartsOnTheReceiveButton) {
    auto& window = open("192.168.1.20");
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), "receive_button");
    EXPECT_TRUE(find<ReceiveButton>("receive_button")->focused()) << "its ring shows";
    QTest::keyClick(focused, Qt::Key_X);
    EXPECT_EQ(find<QLineEdit>("address_entry")->text(), "192.168.1.20");
    EXPECT_EQ(decode_qr(find<QLabel>("qr_label")->grab()), uri_for("192.168.1.20"));
    EXPECT_FALSE(receiver_->armed());
    QTest::keyClick(focused, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find<QWidget>("choice"));
}

// The last run ended while it typed a text (a row reserved, its outcome never
// recorded): the window's status line says so once, with the kind and the length, and
// a later start does not say it again.
TEST_F(WindowTest, ATextCutOffByTheLastRunIsToldOnceInTheStatusLine) {
    receiver_->close();
    receiver_.reset();
    {
        protocol::Ledger ledger(home_.path() / "events.sqlite");
        ledger.reserve("6f1c2a3b-4d5e-4f60-8a7b-000000000140", "scan", U"K140-\u00e9\u20ac\u0436-8ce87a");
        ledger.reserve("6f1c2a3b-4d5e-4f60-8a7b-000000000139", "scan", U"K139");
        ledger.finish("6f1c2a3b-4d5e-4f60-8a7b-000000000139", "input_sent");
    }
    const std::string told = "The receiver stopped while typing a scan (15 characters) and will not type it again. "
                             "Check the target field: it may hold only part of the text.";
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "the first start after it" : "a later start");
        receiver_ = std::make_unique<Receiver>(home_.path(), injector_, 0, ReceiverTimeouts{400ms, 2000ms});
        receiver_->start();
        open("192.168.1.20");
        EXPECT_EQ(label_text("status"), qt(start == 0 ? told : t("T1050")));
        EXPECT_TRUE(injector_->posts().empty()) << "something was typed again";
        delete window_.data();
        receiver_->close();
    }
}

TEST_F(WindowTest, ChooserPicksSetTheSuffix) {
    open("192.168.1.20");
    auto* choice = find<QComboBox>("choice");
    EXPECT_EQ(receiver_->suffix(), Suffix::none);
    for (const auto& [index, suffix] : {std::pair{2, Suffix::tab}, {1, Suffix::enter}, {0, Suffix::none}}) {
        choice->setCurrentIndex(index);
        emit choice->activated(index);
        EXPECT_EQ(receiver_->suffix(), suffix);
    }
}

TEST_F(WindowTest, TogglingWithATrustedInjector) {
    open("192.168.1.20");
    auto* button = find<ReceiveButton>("receive_button");
    // The signal is emitted directly; how presses and keys lead to it is tested with the button
    // itself.
    emit button->toggle_requested();
    EXPECT_TRUE(receiver_->armed());
    EXPECT_EQ(injector_->prompts, 1) << "arming asks with the prompt";
    EXPECT_EQ(label_text("receive_state"), qt(t("T1063")));
    EXPECT_EQ(label_text("receive_help"), qt(t("T1064")));
    EXPECT_EQ(label_text("status"), qt(t("T1065")));

    emit button->toggle_requested();
    EXPECT_FALSE(receiver_->armed());
    EXPECT_EQ(label_text("receive_state"), qt(t("T1051")));
    EXPECT_EQ(label_text("receive_help"), qt(t("T1052")));
    // Disarming leaves a status of its own, T1060, and does not return to the opening text T1050.
    EXPECT_EQ(label_text("status"), qt(t("T1060")));
}

TEST_F(WindowTest, TheTypingRouteShowsUnderTheNoteWhereThereIsOneAndFollowsArming) {
    open("192.168.1.20");
    QTest::qWait(20);
    auto* route = find<QLabel>("typing_route");
    EXPECT_FALSE(route->isVisible()) << "a platform with one way shows no route";
    EXPECT_EQ(window_->typing_route(), QString());
    delete window_.data();

    injector_->route_text = t("T1154");
    open("192.168.1.20");
    QTest::qWait(20);
    route = find<QLabel>("typing_route");
    EXPECT_TRUE(route->isVisible());
    EXPECT_EQ(route->text(), qt(t("T1154")));
    EXPECT_GE(route->geometry().top(), find<QWidget>("note")->geometry().bottom());
    EXPECT_LE(route->geometry().bottom(), find<QWidget>("help_button")->geometry().top());

    injector_->route_text = t("T1153");
    emit find<ReceiveButton>("receive_button")->toggle_requested();
    EXPECT_EQ(route->text(), qt(t("T1153"))) << "arming asks the desktop again";
}

TEST_F(WindowTest, ArmingRefusedByAnUntrustedInjector) {
    // Set before the first toggle, since the answer is asked for at each arming.
    injector_->is_trusted = false;
    open("192.168.1.20");
    auto* button = find<ReceiveButton>("receive_button");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        emit button->toggle_requested();
        EXPECT_FALSE(receiver_->armed());
        EXPECT_EQ(injector_->prompts, attempt) << "every toggle asks again";
        EXPECT_EQ(label_text("status"), qt(t("T1062")));
        // A refusal changes the status line alone; state and help text go on describing a receiver
        // that is not armed.
        EXPECT_EQ(label_text("receive_state"), qt(t("T1051")));
        EXPECT_EQ(label_text("receive_help"), qt(t("T1052")));
    }
}

// Help windows have a parent but are windows of their own, so Qt lists them among the top-level
// widgets. The list has no fixed order; compare pointers, not positions.
std::vector<QWidget*> help_windows() {
    std::vector<QWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "help_window" && widget->isVisible()) found.push_back(widget);
    }
    return found;
}

// The help as the window shows it on this platform: one line per heading and paragraph.
std::string shown_help(const std::string& copy, int port) {
    std::string text;
    for (const auto& section : help_sections(copy, help_platform(), port)) {
        text += (text.empty() ? "" : "\n") + section.heading;
        for (const auto& paragraph : section.paragraphs) text += "\n" + paragraph.text;
    }
    return text;
}

// The copy's sections, those of other platforms left out, their brackets dropped.
TEST(WindowRules, HelpSectionsOfThePlatform) {
    const std::string copy = "Pairing\nScan the code.\nThen wait.\n\n[macos] Permission on macOS\nAllow it.\n\n"
                             "[linux] On Linux\nX11 only.\n\n[windows]Windows\nNothing.\n\nPrivacy\nNever stored.";
    using Sections = std::vector<HelpSection>;
    EXPECT_EQ(help_sections(copy, "linux", 1),
              (Sections{{"Pairing", {"Scan the code.", "Then wait."}}, {"On Linux", {"X11 only."}}, {"Privacy", {"Never stored."}}}));
    EXPECT_EQ(help_sections(copy, "macos", 1),
              (Sections{{"Pairing", {"Scan the code.", "Then wait."}}, {"Permission on macOS", {"Allow it."}},
                        {"Privacy", {"Never stored."}}}));
    EXPECT_EQ(help_sections(copy, "windows", 1)[1], (HelpSection{"Windows", {"Nothing."}}));
    // Blank lines in a row and at the ends part nothing more; a bracket that is no tag stays.
    EXPECT_EQ(help_sections("\nA\nB\n\n\n[x C\n\n", "linux", 1), (Sections{{"A", {"B"}}, {"[x C", {}}}));
    EXPECT_TRUE(help_sections("", "linux", 1).empty());
}

// A line that starts with "$ " is a command of its own; "{port}" is the port in use,
// in prose, headings and commands alike, and every time it comes.
TEST(WindowRules, HelpCommandsAndThePortInUse) {
    using Sections = std::vector<HelpSection>;
    const struct {
        const char* copy;
        Sections sections;
    } cases[] = {
        {"Firewall\nOpen port {port}:\n$ sudo ufw allow {port}/tcp\n$ sudo fw --reload",
         {{"Firewall", {{"Open port 50123:"}, {"sudo ufw allow 50123/tcp", true}, {"sudo fw --reload", true}}}}},
        {"Port {port}\nFrom {port} to {port}.", {{"Port 50123", {{"From 50123 to 50123."}}}}},
        // Only a dollar and a blank at the start make a command.
        {"H\n$5 or $ 6\n $ x\n$x", {{"H", {{"$5 or $ 6"}, {" $ x"}, {"$x"}}}}},
        // A brace that is not the port's stays.
        {"H\n{value} {port", {{"H", {{"{value} {port"}}}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(help_sections(c.copy, "linux", 50123), c.sections) << c.copy;
    }
}

// The firewall's commands as a person copies them: each a line of its own in a
// fixed-width face, not broken inside even in a narrow help window, naming the port
// this receiver listens on.
TEST_F(WindowTest, HelpCommandsStandWholeInAFixedFaceWithThePortInUse) {
    open("192.168.1.20");
    const std::string port = std::to_string(receiver_->port());
    QTest::mouseClick(find<QPushButton>("help_button"), Qt::LeftButton);
    ASSERT_EQ(help_windows().size(), 1u);
    QWidget* help = help_windows()[0];
    help->resize(420, 620);
    auto* view = help->findChild<QTextEdit*>("help_text");
    QCoreApplication::processEvents();
    std::vector<std::string> commands;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        const std::string text = block.text().toStdString();
        if (!block.blockFormat().nonBreakableLines()) {
            EXPECT_EQ(text.find("sudo "), std::string::npos) << "a command inside prose: " << text;
            continue;
        }
        commands.push_back(text);
        EXPECT_TRUE(QFontInfo(block.begin().fragment().charFormat().font()).fixedPitch()) << text;
        ASSERT_NE(block.layout(), nullptr);
        EXPECT_EQ(block.layout()->lineCount(), 1) << text;
    }
    if (help_platform() != "linux") return;  // the firewall's commands are Linux's
    EXPECT_EQ(commands, (std::vector<std::string>{"sudo ufw allow " + port + "/tcp",
                                                  "sudo firewall-cmd --permanent --add-port=" + port + "/tcp",
                                                  "sudo firewall-cmd --reload"}));
    if (port != "48241") {
        EXPECT_FALSE(view->toPlainText().contains("48241")) << "the default port, not the one in use";
    }
}

// Headings look like headings: bold and a size up from the paragraphs, marked as such.
TEST_F(WindowTest, HelpHeadingsStandOutFromTheirParagraphs) {
    open("192.168.1.20");
    QTest::mouseClick(find<QPushButton>("help_button"), Qt::LeftButton);
    ASSERT_EQ(help_windows().size(), 1u);
    const QTextDocument* document = help_windows()[0]->findChild<QTextEdit*>("help_text")->document();
    const auto sections = help_sections(desktop("help"), help_platform(), receiver_->port());
    ASSERT_GE(sections.size(), 4u);
    QTextBlock block = document->begin();
    for (const auto& section : sections) {
        ASSERT_TRUE(block.isValid());
        EXPECT_EQ(block.text().toStdString(), section.heading);
        EXPECT_EQ(block.blockFormat().headingLevel(), 2) << section.heading;
        const QTextCharFormat heading = block.begin().fragment().charFormat();
        block = block.next();
        for (const auto& paragraph : section.paragraphs) {
            ASSERT_TRUE(block.isValid());
            EXPECT_EQ(block.text().toStdString(), paragraph.text);
            const QTextCharFormat body = block.begin().fragment().charFormat();
            EXPECT_EQ(block.blockFormat().headingLevel(), 0);
            EXPECT_GE(heading.fontWeight(), QFont::Bold);
            EXPECT_LT(body.fontWeight(), QFont::Bold);
            EXPECT_GT(heading.fontPointSize(), body.fontPointSize() * 1.1) << section.heading;
            block = block.next();
        }
    }
    EXPECT_FALSE(block.isValid()) << "more text than the sections";
    // On Linux the Linux section is there and the macOS one is not.
    const QString text = document->toPlainText();
    if (help_platform() == "linux") {
        EXPECT_TRUE(text.contains("X11"));
        EXPECT_FALSE(text.contains("System Settings")) << "the macOS permission";
    }
}

TEST_F(WindowTest, EachHelpPressOpensAWindowAndEscapeClosesThatOne) {
    auto& window = open("192.168.1.20");
    auto* help = find<QPushButton>("help_button");
    QTest::mouseClick(help, Qt::LeftButton);
    QTest::mouseClick(help, Qt::LeftButton);
    auto windows = help_windows();
    ASSERT_EQ(windows.size(), 2u);
    for (QWidget* w : windows) {
        EXPECT_EQ(w->windowTitle(), qt(desktop("help_label")));
        EXPECT_EQ(w->size(), QSize(640, 620));
        EXPECT_FALSE(w->isModal());
        EXPECT_EQ(w->parentWidget(), &window) << "kept with the main window";
        ASSERT_NE(w->windowHandle(), nullptr);
        EXPECT_EQ(w->windowHandle()->transientParent(), window.windowHandle()) << "kept above the main window";
        auto* text = w->findChild<QTextEdit*>("help_text");
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_EQ(text->document()->documentMargin(), 18);
        EXPECT_EQ(text->toPlainText(), qt(shown_help(desktop("help"), receiver_->port())));
    }
    QPointer<QWidget> closing = windows[0];
    QTest::keyClick(closing->findChild<QTextEdit*>("help_text"), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull()) << "Escape destroys that help window";
    ASSERT_EQ(help_windows().size(), 1u);
    EXPECT_EQ(help_windows()[0], windows[1]);
    EXPECT_TRUE(window.isVisible()) << "the main window stays usable";
}

// A help window reads its title and text when it opens; the button's caption was read
// once, while the window was built.
TEST_F(WindowTest, HelpTextsAreReadAtEachOpenTheCaptionOnce) {
    // The test edits the desktop copy, so it works on its own folder and leaves the shared test
    // data alone.
    TempDir data;
    fs::copy(fs::path(VANTOREL_TEST_DATA_DIR) / "locales", data.path() / "locales", fs::copy_options::recursive);
    const fs::path copy = data.path() / "desktop-copy.json";
    fs::copy_file(fs::path(VANTOREL_TEST_DATA_DIR) / "desktop-copy.json", copy);
    localization::initialize(data.path());
    // Runs when the test ends early too. It is declared after data, so localization points back to
    // the shared folder before this one is removed.
    struct RestoreData {
        ~RestoreData() { localization::initialize(VANTOREL_TEST_DATA_DIR); }
    } restore;
    open("192.168.1.20");
    const QString caption = qt(desktop("help_label"));

    std::string bytes;
    {
        std::ifstream in(copy, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The replacements match the raw bytes, spacing included. If the file is laid out differently,
    // the assertion names the text that was not found.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"help_label\": \"Help\"", "\"help_label\": \"Guide\""},
                                   {"\"help\": \"Pairing", "\"help\": \"Changed"}}) {
        const auto at = bytes.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        bytes.replace(at, from.size(), to);
    }
    // The temporary stream closes at the end of the statement, so the new content is on disk
    // before the click reads it.
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;

    QTest::mouseClick(find<QPushButton>("help_button"), Qt::LeftButton);
    ASSERT_EQ(help_windows().size(), 1u);
    EXPECT_EQ(help_windows()[0]->windowTitle(), "Guide");
    EXPECT_TRUE(help_windows()[0]->findChild<QTextEdit*>("help_text")->toPlainText().startsWith("Changed"));
    EXPECT_EQ(find<QPushButton>("help_button")->text(), caption);
}

// Wheel events anywhere, the help window included, scroll the main viewport.
TEST_F(WindowTest, TheWheelAlwaysScrollsTheMainViewport) {
    auto& window = open("192.168.1.20");
    window.resize(540, 600);
    // Room to scroll whatever the texts' lengths and the platform's fonts: a status
    // line that wraps onto many lines.
    std::string long_status;
    for (int i = 0; i < 60; ++i) long_status += "scrolling ";
    receiver_->ui_events().push(Notice::plain(long_status));
    window_->poll();
    QTest::mouseClick(find<QPushButton>("help_button"), Qt::LeftButton);
    ASSERT_EQ(help_windows().size(), 1u);
    QWidget* help_view = help_windows()[0]->findChild<QTextEdit*>("help_text")->viewport();
    QScrollBar* bar = window.viewport()->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 3 * bar->singleStep(); }, 2000))
        << "the content is taller than the smallest window";
    const auto wheel = [](QWidget* target, int delta) {
        QWheelEvent event(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    const int step = bar->singleStep();
    ASSERT_EQ(bar->value(), 0);
    wheel(help_view, -240);
    EXPECT_EQ(bar->value(), 2 * step);
    wheel(find<QComboBox>("choice"), 120);
    EXPECT_EQ(bar->value(), step);
    wheel(find<QLabel>("note"), -119);
    EXPECT_EQ(bar->value(), step) << "less than a notch moves nothing";
    EXPECT_EQ(find<QComboBox>("choice")->currentIndex(), 0) << "the chooser does not take the wheel";
}

// The column top to bottom: the free space between two rows is what the upper one
// keeps below it plus what the lower one keeps above it; left rows start at the
// margin, full rows span the column, the code is centred.
TEST_F(WindowTest, RowsKeepTheirSpacingsAndPlacements) {
    auto& window = open("192.168.1.20");
    QTest::qWait(50);
    const QWidget* body = find<QWidget>("body");
    // QRect::right() is the last pixel inside, hence the extra 1: for a body 560 wide it is 541.
    const int inner_right = body->width() - 18 - 1;
    // The address row's three elements share one row: its extent is theirs together.
    const auto row_of = [&](const char* name) {
        if (std::string_view(name) != "address_row") return find<QWidget>(name)->geometry();
        return find<QWidget>("address_caption")->geometry() | find<QWidget>("address_entry")->geometry() |
               find<QWidget>("port_label")->geometry();
    };
    enum Placement { left, centred, full };
    const struct {
        const char* name;
        Placement placement;
        int above;
        int below;
    } rows[] = {
        {"heading", left, 0, 0},        {"introduction", left, 8, 8}, {"qr_label", centred, 4, 4},
        {"address_row", full, 4, 0},    {"receive_button", full, 12, 6}, {"receive_state", left, 0, 0},
        {"receive_help", left, 4, 10},  {"suffix_caption", left, 0, 0}, {"choice", full, 4, 8},
        {"separator", full, 6, 6},      {"status", left, 6, 6},       {"note", left, 6, 6},
        {"help_button", left, 4, 4},
    };
    EXPECT_EQ(row_of("heading").top(), 18);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const QRect row = row_of(rows[i].name);
        if (i > 0) {
            const QRect upper = row_of(rows[i - 1].name);
            // bottom() is the last row of pixels inside, so the free space starts one below it.
            EXPECT_EQ(row.top() - (upper.bottom() + 1), rows[i - 1].below + rows[i].above);
        }
        switch (rows[i].placement) {
            case left: EXPECT_EQ(row.left(), 18); break;
            // An odd remainder cannot be split evenly, so the two sides may differ by one pixel.
            case centred: EXPECT_LE(std::abs(row.left() - (body->width() - row.right() - 1)), 1); break;
            case full:
                EXPECT_EQ(row.left(), 18);
                // The address row ends with the port label and not at the margin; it is checked
                // separately below.
                if (std::string_view(rows[i].name) != "address_row") {
                    EXPECT_EQ(row.right(), inner_right);
                }
                break;
        }
    }
    // The entry keeps 8 free on either side; the rest of the address row stays empty.
    const QRect caption = row_of("address_caption");
    const QRect entry = row_of("address_entry");
    const QRect port = row_of("port_label");
    EXPECT_EQ(entry.left() - (caption.right() + 1), 8);
    EXPECT_EQ(port.left() - (entry.right() + 1), 8);
    EXPECT_LT(port.right(), inner_right);
    EXPECT_EQ(find<QLabel>("qr_label")->size(), QSize(250, 250));

    // Wrapped labels break their lines at their wrap length: as wide as their longest
    // line laid out at that length, where the column leaves room for it.
    for (const auto& [name, wrap] : {std::pair{"introduction", 500}, {"receive_help", 430}, {"status", 430},
                                     {"note", 430}}) {
        SCOPED_TRACE(name);
        const auto* label = find<QLabel>(name);
        // The huge height leaves the wrap length as the only limit on the text.
        const QRect lines = label->fontMetrics().boundingRect(QRect(0, 0, wrap, 1 << 20),
                                                              Qt::TextWordWrap | Qt::AlignLeft, label->text());
        EXPECT_EQ(label->width(), lines.width());
        EXPECT_EQ(label->height(), lines.height());
    }
    (void)window;
}

// Every language, with the platform word of either system: wrapped texts fit their
// labels, nothing reaches past the column's right margin or makes the column wider
// than the view, at the initial and at the minimum size; and switching receiving on
// moves none of the rows below the receive texts.
TEST_F(WindowTest, EveryLanguageFitsTheColumnWithEitherPlatformWord) {
    struct RestoreEnglish {
        ~RestoreEnglish() {
            test::set_environment("LANGUAGE", "en");
            localization::initialize(VANTOREL_TEST_DATA_DIR);
        }
    } restore;
    struct Tightest {
        std::string where;
        int spare = 1 << 20;
    } tightest;
    for (const auto code : localization::SUPPORTED) {
        test::set_environment("LANGUAGE", std::string(code).c_str());
        localization::initialize(VANTOREL_TEST_DATA_DIR);
        for (const std::string word : {"Mac", "Windows"}) {
            SCOPED_TRACE(std::string(code) + " with " + word);
            delete window_.data();
            window_ = new MainWindow(*receiver_, "192.168.1.20", word);
            window_->show();
            for (const QSize size : {QSize(560, 780), QSize(540, 600)}) {
                SCOPED_TRACE(size.width());
                window_->resize(size);
                QTest::qWait(20);
                const QWidget* body = find<QWidget>("body");
                EXPECT_LE(body->width(), window_->viewport()->viewport()->width()) << "the column is wider than the view";
                const int inner_right = body->width() - 18 - 1;
                for (const char* name : {"heading", "introduction", "address_caption", "address_entry", "port_label",
                                         "receive_state", "receive_help", "suffix_caption", "status", "note"}) {
                    SCOPED_TRACE(name);
                    const auto* widget = find<QWidget>(name);
                    EXPECT_LE(widget->geometry().right(), inner_right);
                    EXPECT_GE(widget->x(), 18);
                    if (const auto* label = qobject_cast<const QLabel*>(widget); label && label->wordWrap()) {
                        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
                        continue;  // a wrapped label takes the column's width once it wraps
                    }
                    const int spare = inner_right - widget->geometry().right();
                    if (size.width() == 540 && spare < tightest.spare) {
                        tightest = {std::string(code) + " " + word + " " + name, spare};
                    }
                }
                const auto* entry = find<QLineEdit>("address_entry");
                EXPECT_GE(entry->width(), entry->fontMetrics().horizontalAdvance(QString(25, QLatin1Char('0'))));
            }
            // T1052 and T1064 take the same lines: the chooser stays where it was.
            const int chooser_off = find<QWidget>("choice")->y();
            auto* button = find<ReceiveButton>("receive_button");
            emit button->toggle_requested();
            QTest::qWait(20);
            EXPECT_EQ(label_text("receive_help"), qt(t("T1064")));
            EXPECT_EQ(find<QWidget>("choice")->y(), chooser_off) << "the rows jump when receiving switches on";
            emit button->toggle_requested();
        }
    }
    std::cout << "tightest at 540: " << tightest.where << ", " << tightest.spare << " px to the margin\n";
}

TEST_F(WindowTest, ClosingWhileReceivingDisarmsClosesAndReturns) {
    QPointer<QWidget> help;
    // run_gui does not return until the window is closed, so the steps are queued beforehand and
    // run from inside its event loop. The window is looked up by name because run_gui creates it.
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() != "main_window") continue;
            emit widget->findChild<ReceiveButton*>("receive_button")->toggle_requested();
            EXPECT_TRUE(receiver_->armed());
            QTest::mouseClick(widget->findChild<QPushButton*>("help_button"), Qt::LeftButton);
            help = help_windows().at(0);
            // The help window is still open at this point and must not keep run_gui from
            // returning.
            widget->close();  // as the window manager asks
        }
    });
    run_gui(*receiver_, "192.168.1.20");
    // TearDown calls close() on this receiver again, so a second close has to be harmless.
    EXPECT_FALSE(receiver_->armed());
    EXPECT_FALSE(test::tcp_port_open(receiver_->port())) << "the listener is closed";
    EXPECT_TRUE(help.isNull()) << "the help window went with the main window";
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_NE(widget->objectName(), "main_window");
    }
}

// A failure no handler takes (here the desktop copy vanished before the help button
// was pressed) ends the window and leaves run_gui for the start-up to report.
TEST_F(WindowTest, AFailureThatEscapesAHandlerEndsTheWindowAndLeavesRunGui) {
    TempDir data;
    fs::copy(fs::path(VANTOREL_TEST_DATA_DIR) / "locales", data.path() / "locales", fs::copy_options::recursive);
    fs::copy_file(fs::path(VANTOREL_TEST_DATA_DIR) / "desktop-copy.json", data.path() / "desktop-copy.json");
    localization::initialize(data.path());
    struct RestoreData {
        ~RestoreData() { localization::initialize(VANTOREL_TEST_DATA_DIR); }
    } restore;
    QTimer::singleShot(0, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() != "main_window") continue;
            // Removed only now because building the window reads the caption from the same file.
            // The click is then the first read that fails.
            fs::remove(data.path() / "desktop-copy.json");
            QTest::mouseClick(widget->findChild<QPushButton*>("help_button"), Qt::LeftButton);
        }
    });
    // The failure has to arrive with its own type, and the loop below checks that no main window
    // was left behind by it.
    EXPECT_THROW(run_gui(*receiver_, "192.168.1.20"), IoFailure);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        EXPECT_NE(widget->objectName(), "main_window");
    }
}

// While an address is typed, the code comes and goes under the typing cursor, but
// its place stays: the entry, and everything under it, keeps its position.
TEST_F(WindowTest, NothingUnderTheCodeMovesWhileAnAddressIsTyped) {
    auto& window = open("192.168.1.20");
    auto* entry = find<QLineEdit>("address_entry");
    const QWidget* button = find<QWidget>("receive_button");
    entry->setFocus();
    entry->end(false);
    const auto where = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return std::pair{entry->mapTo(&window, QPoint()), button->mapTo(&window, QPoint())};
    };
    const auto start = where();
    std::ostringstream table;
    table << "typed            code  entry (x, y)  button y\n";
    std::set<bool> code_seen;
    const auto row = [&] {
        const auto [at, below] = where();
        table << std::left << std::setw(17) << ("\"" + entry->text().toStdString() + "\"") << std::setw(6)
              << (shows_code() ? "yes" : "no") << "(" << at.x() << ", " << at.y() << ")     " << below.y() << "\n";
        EXPECT_EQ(at, start.first) << entry->text().toStdString();
        EXPECT_EQ(below, start.second) << entry->text().toStdString();
        code_seen.insert(shows_code());
    };
    row();
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(entry, Qt::Key_Backspace);
        row();
    }
    for (const char c : std::string("10.1.2.34")) {
        QTest::keyClick(entry, c);
        row();
    }
    EXPECT_EQ(code_seen.size(), 2u) << "the code came and went as the address was typed";
    std::cout << table.str();
}

// Each module the same whole number of pixels, the largest that fits, the code centred
// in white; at twice the default window size the modules take a larger whole step.
TEST_F(WindowTest, PairingCodeModulesAreWholePixelsAndGrowWithTheWindow) {
    auto& window = open("192.168.1.20");
    auto* code = find<QLabel>("qr_label");
    const qreal ratio = code->devicePixelRatioF();
    const auto check = [&](int place) {
        const QPixmap picture = code->grab();
        EXPECT_EQ(picture.size(), QSize(place, place) * ratio);
        const ModuleGrid grid = read_grid(picture.toImage());
        EXPECT_EQ(grid.fault, "");
        if (!grid.fault.empty()) return 0;
        EXPECT_EQ((grid.modules - 17) % 4, 0) << grid.modules << " modules a side is no QR version";
        const int side = qRound(place * ratio);
        const int quiet = 4 * grid.module;
        EXPECT_GE(std::min({grid.left, grid.top, grid.right, grid.bottom}), quiet) << "a quiet zone of four modules";
        EXPECT_LE(std::abs(grid.left - grid.right), 1) << "centred";
        EXPECT_LE(std::abs(grid.top - grid.bottom), 1) << "centred";
        EXPECT_LE((grid.modules + 8) * grid.module, side);
        EXPECT_GT((grid.modules + 8) * (grid.module + 1), side) << "the largest whole module that fits";
        EXPECT_EQ(decode_qr(picture), uri_for("192.168.1.20"));
        std::cout << "place " << place << " px at ratio " << ratio << ": " << grid.modules << " modules (+8 quiet) of "
                  << grid.module << " px, code " << grid.modules * grid.module << " px, margins " << grid.left << "/"
                  << grid.right << "\n";
        return grid.module;
    };
    const int normal = check(250);
    EXPECT_GE(normal, 4 * ratio);

    window.resize(1120, 1560);
    ASSERT_TRUE(QTest::qWaitFor([&] { return code->width() == 500; }, 2000)) << code->width();
    const int large = check(500);
    EXPECT_GE(large, 2 * normal) << "twice the window, twice the module";

    window.resize(560, 780);
    ASSERT_TRUE(QTest::qWaitFor([&] { return code->width() == 250; }, 2000));
    EXPECT_EQ(check(250), normal);
}

TEST(WindowRules, CodePlaceAndModules) {
    EXPECT_EQ(pairing_code_side(560, 780), 250);
    EXPECT_EQ(pairing_code_side(540, 600), 250) << "never smaller than the design's";
    EXPECT_EQ(pairing_code_side(1120, 1560), 500);
    EXPECT_EQ(pairing_code_side(2000, 780), 250) << "a wide window of the default height";
    EXPECT_EQ(pairing_code_side(840, 5000), 375);
    EXPECT_EQ(pairing_code_layout(61, 250), (CodeLayout{4, 3}));
    EXPECT_EQ(pairing_code_layout(61, 500), (CodeLayout{8, 6}));
    EXPECT_EQ(pairing_code_layout(65, 250), (CodeLayout{3, 27}));
    EXPECT_EQ(pairing_code_layout(61, 40), (CodeLayout{1, -10})) << "a code larger than its place keeps one pixel";
    EXPECT_THROW(pairing_code_layout(0, 250), InvalidInput);
}

TEST(WindowRules, MinimumSizeWithinTheScreen) {
    EXPECT_EQ(minimum_window_size({1920, 1040}), (Extent{540, 600}));
    EXPECT_EQ(minimum_window_size({960, 516}), (Extent{540, 516})) << "1920 x 1080 at a scale of 2, with a panel";
    EXPECT_EQ(minimum_window_size({400, 300}), (Extent{400, 300}));
    EXPECT_EQ(minimum_window_size({0, 0}), (Extent{1, 1}));
}

TEST(WindowRules, ContrastRatios) {
    const struct {
        unsigned a, b;
        double ratio;
    } cases[] = {{0x000000, 0xFFFFFF, 21.0}, {0xABABAB, 0x26709E, 2.35}, {0xEFEFEF, 0x1758C8, 5.59},
                 {0xFFFFFF, 0x1758C8, 6.43}, {0x777777, 0x777777, 1.0}};
    for (const auto& c : cases) EXPECT_NEAR(contrast_ratio(c.a, c.b), c.ratio, 0.01) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(focus_ring_colour(0xEFEFEF, 0x000000), 0x1758C8u);
    EXPECT_EQ(focus_ring_colour(0x323232, 0xFFFFFF), 0xFFFFFFu) << "a dark palette";
}

// The window never asks for more than the screen has; the scroll area shows the rest.
// (The high-density run puts it on a 1920 x 1080 screen at a scale of 2.)
TEST_F(WindowTest, MinimumSizeFitsTheScreen) {
    auto& window = open("192.168.1.20");
    const QSize available = window.screen()->availableGeometry().size();
    const QSize minimum = window.minimumSize();
    std::cout << "available " << available.width() << " x " << available.height() << " at ratio "
              << window.devicePixelRatioF() << ": minimum " << minimum.width() << " x " << minimum.height() << "\n";
    EXPECT_EQ(minimum, QSize(540, 600).boundedTo(available));
    window.resize(100, 100);
    QTest::qWait(20);
    EXPECT_EQ(window.size(), minimum);
    QScrollBar* bar = window.viewport()->verticalScrollBar();
    if (minimum.height() < 600) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 2000)) << "the rest scrolls";
    }
}

TEST_F(WindowTest, ReturnPressesTheFocusedHelpButtonAsSpaceDoes) {
    auto& window = open("192.168.1.20");
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* help = find<QPushButton>("help_button");
    help->setFocus(Qt::TabFocusReason);
    QTest::keyClick(help, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([] { return help_windows().size() == 1; }, 2000)) << "Return";
    window.activateWindow();
    help->setFocus(Qt::TabFocusReason);
    QTest::keyClick(help, Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([] { return help_windows().size() == 2; }, 2000)) << "Space";
}

// A focus indicator a person can see: along every side of each focusable control, the
// pixels change between the unfocused and the focused picture by at least 3:1 in
// contrast. Measured across a band around the control's edge (inside the receive
// button, whose ring lies within it).
struct Indicator {
    double weakest = 0;  // the weakest place along the four sides
    std::string where;
};

// WCAG 2 contrast of two sRGB colours.
double contrast(QRgb a, QRgb b) {
    const auto luminance = [](QRgb c) {
        const auto linear = [](int v) {
            const double x = v / 255.0;
            return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Indicator measure_indicator(const QImage& before, const QImage& after, QRect edge, int inner, int outer) {
    const auto strongest = [&](QPoint along, QPoint across) {
        double best = 1;
        for (int d = -inner; d <= outer; ++d) {
            const QPoint p = along + across * d;
            if (!before.rect().contains(p)) continue;
            best = std::max(best, contrast(before.pixel(p), after.pixel(p)));
        }
        return best;
    };
    Indicator result{100, ""};
    const auto note = [&](double value, const std::string& where) {
        if (value < result.weakest) result = {value, where};
    };
    constexpr int corner = 12;
    for (int x = edge.left() + corner; x <= edge.right() - corner; ++x) {
        note(strongest({x, edge.top()}, {0, -1}), "top at x " + std::to_string(x));
        note(strongest({x, edge.bottom()}, {0, 1}), "bottom at x " + std::to_string(x));
    }
    for (int y = edge.top() + corner / 2; y <= edge.bottom() - corner / 2; ++y) {
        note(strongest({edge.left(), y}, {-1, 0}), "left at y " + std::to_string(y));
        note(strongest({edge.right(), y}, {1, 0}), "right at y " + std::to_string(y));
    }
    return result;
}

TEST_F(WindowTest, EveryFocusIndicatorStandsOutThreeToOne) {
    auto& window = open("192.168.1.20");
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto indicator = [](QWidget& top, QWidget* control, int inner, int outer) {
        control->clearFocus();
        QTest::qWait(20);
        const QImage before = top.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // As a Tab press would: the style then shows its own focus too.
        top.setAttribute(Qt::WA_KeyboardFocusChange);
        control->setFocus(Qt::TabFocusReason);
        QTest::qWait(20);
        EXPECT_TRUE(control->hasFocus());
        const QImage after = top.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect edge(control->mapTo(&top, QPoint()), control->size());
        return measure_indicator(before, after, edge, inner, outer);
    };
    const struct {
        const char* name;
        int inner, outer;
    } controls[] = {{"address_entry", 2, 4}, {"receive_button", 8, 0}, {"choice", 2, 4}, {"help_button", 2, 4}};
    for (const auto& c : controls) {
        const Indicator found = indicator(window, find<QWidget>(c.name), c.inner, c.outer);
        std::cout << c.name << ": weakest " << found.weakest << ":1 (" << found.where << ")\n";
        EXPECT_GE(found.weakest, 3.0) << c.name << " at " << found.where;
    }

    QTest::mouseClick(find<QPushButton>("help_button"), Qt::LeftButton);
    ASSERT_EQ(help_windows().size(), 1u);
    QWidget& help = *help_windows()[0];
    // The offscreen platform leaves the main window active when the help opens.
    QApplication::setActiveWindow(&help);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &help; }, 2000));
    const Indicator found = indicator(help, help.findChild<QWidget*>("help_text"), 2, 4);
    std::cout << "help_text: weakest " << found.weakest << ":1 (" << found.where << ")\n";
    EXPECT_GE(found.weakest, 3.0) << "help_text at " << found.where;
}

// What a screen reader is told, through the toolkit's accessibility interface: each
// control's role, its name and description from the texts the window shows, the
// captions as labels of what they name.
TEST_F(WindowTest, AScreenReaderHearsNamesRolesAndRelations) {
    auto& window = open("192.168.1.20");
    const auto node = [&](const char* name) {
        QAccessibleInterface* found =
            QAccessible::queryAccessibleInterface(std::string_view(name) == "main_window" ? &window : find<QWidget>(name));
        if (found == nullptr) throw std::runtime_error(std::string("no accessible ") + name);
        return found;
    };
    const QString port = qt(t("T1056", {{"value", receiver_->port()}}));
    const QString address = qt(t("T1055", {{"computer", "Mac"}}));
    const struct {
        const char* name;
        QAccessible::Role role;
        QString heard;
        QString description;
    } controls[] = {
        {"main_window", QAccessible::Window, window.windowTitle(), ""},
        {"heading", QAccessible::Heading, qt(t("T0002")), ""},
        {"qr_label", QAccessible::Graphic, qt(t("T1072")), address + " 192.168.1.20 " + port},
        {"address_entry", QAccessible::EditableText, address, port},
        {"receive_button", QAccessible::Button, qt(t("T1059")), qt(t("T1052"))},
        {"receive_state", QAccessible::Heading, qt(t("T1051")), ""},
        {"choice", QAccessible::ComboBox, qt(t("T1066")), ""},
        {"help_button", QAccessible::Button, qt(desktop("help_label")), ""},
        {"status", QAccessible::StatusBar, qt(t("T1050")), ""},
        {"note", QAccessible::StaticText, qt(t("T1069")), ""},
        {"separator", QAccessible::Separator, "", ""},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* control = node(c.name);
        EXPECT_EQ(role_name(control->role()).toStdString(), role_name(c.role).toStdString());
        EXPECT_EQ(control->text(QAccessible::Name).toStdString(), c.heard.toStdString());
        EXPECT_EQ(control->text(QAccessible::Description).toStdString(), c.description.toStdString());
    }
    // The captions label the entry and the chooser (on X11 the toolkit names a chooser
    // by its value and a screen reader speaks the label relation with it).
    for (const auto& [control, caption] : {std::pair{"address_entry", "address_caption"}, {"choice", "suffix_caption"}}) {
        SCOPED_TRACE(control);
        const auto labels = node(control)->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1u);
        EXPECT_EQ(labels[0].first->object(), find<QWidget>(caption));
        EXPECT_EQ(labels[0].first->text(QAccessible::Name), find<QLabel>(caption)->text());
    }
    // No control claims to control another: the handlers behind them are no part of
    // what a screen reader should hear.
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(widget);
        if (control == nullptr) continue;
        EXPECT_TRUE(control->relations(QAccessible::Controller).isEmpty()) << widget->objectName().toStdString();
    }

    // Without a code the image's place says why.
    type_address("127.0.0.1");
    EXPECT_EQ(node("qr_label")->text(QAccessible::Name), qt(t("T1072")));
    EXPECT_EQ(node("qr_label")->text(QAccessible::Description), qt(t("T1057")));

    QTest::mouseClick(find<QPushButton>("help_button"), Qt::LeftButton);
    ASSERT_EQ(help_windows().size(), 1u);
    QAccessibleInterface* help = QAccessible::queryAccessibleInterface(help_windows()[0]);
    EXPECT_EQ(role_name(help->role()), role_name(QAccessible::Window));
    EXPECT_EQ(help->text(QAccessible::Name), qt(desktop("help_label")));

    std::ostringstream tree;
    print_tree(node("main_window"), 0, tree);
    print_tree(help, 0, tree);
    std::cout << tree.str();
}

// The chooser as a screen reader reads it: named by its caption, its value the shown
// choice, as value and as text, its entries as children (the events of a change are
// read over AT-SPI in the x11 stage).
TEST_F(WindowTest, AScreenReaderReadsTheChoosersValueAfterEachChange) {
    auto& window = open("192.168.1.20");
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* choice = find<QComboBox>("choice");
    QAccessibleInterface* chooser = QAccessible::queryAccessibleInterface(choice);
    ASSERT_NE(chooser->textInterface(), nullptr);
    choice->setFocus(Qt::TabFocusReason);
    for (const auto& [key, shown] : {std::pair{Qt::Key_Down, "Enter"}, {Qt::Key_Down, "Tab"}, {Qt::Key_Up, "Enter"}}) {
        SCOPED_TRACE(shown);
        QTest::keyClick(choice, key);
        EXPECT_EQ(chooser->text(QAccessible::Name), qt(t("T1066")));
        EXPECT_EQ(chooser->text(QAccessible::Value), shown);
        const QAccessibleTextInterface* text = chooser->textInterface();
        EXPECT_EQ(text->text(0, text->characterCount()), shown);
        // The entries are its children, the shown one selected and, with the chooser,
        // focused: a screen reader hears a new choice as the focus moving to it.
        ASSERT_EQ(chooser->childCount(), 3);
        QAccessibleInterface* item = chooser->focusChild();
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->text(QAccessible::Name), shown);
        EXPECT_TRUE(item->state().selected && item->state().focused);
        EXPECT_EQ(item->parent(), chooser);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(chooser->child(i)->state().selected, chooser->child(i) == item) << i;
        }
    }
    EXPECT_EQ(receiver_->suffix(), Suffix::enter);
}

// A new status is spoken: the status line holds it as a notification, which screen
// readers speak when it shows (the event itself is read through AT-SPI in the x11 stage).
TEST_F(WindowTest, TheStatusLineHoldsItsTextAsANotification) {
    open("192.168.1.20");
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(find<QLabel>("status"));
    receiver_->ui_events().push(Notice::plain("Phone connected: Pixel"));
    window_->poll();
    ASSERT_EQ(status->childCount(), 1);
    QAccessibleInterface* notification = status->child(0);
    ASSERT_NE(notification, nullptr);
    EXPECT_EQ(notification->role(), QAccessible::Notification);
    EXPECT_EQ(notification->text(QAccessible::Name).toStdString(), "Phone connected: Pixel");
    EXPECT_EQ(notification->parent(), status);
    EXPECT_EQ(status->indexOfChild(notification), 0);
    EXPECT_FALSE(notification->state().invisible);
}

// Under the status line, the reason of the last failure stays until the next news (a
// phone coming, a text typed); while there is none it takes no room.
TEST_F(WindowTest, AFailuresReasonStaysUnderTheStatusUntilTheNextNews) {
    open("192.168.1.20");
    auto* reason = find<QLabel>("status_reason");
    const auto gap_to_note = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return find<QWidget>("note")->y() - (find<QWidget>("status")->geometry().bottom() + 1);
    };
    EXPECT_FALSE(reason->isVisible());
    EXPECT_EQ(gap_to_note(), 12);

    receiver_->ui_events().push(Notice::plain("Typing failed: keyboard gone", NoticeKind::reason));
    receiver_->ui_events().push(Notice::plain("Last scan: input_failed", NoticeKind::status));
    window_->poll();
    EXPECT_EQ(label_text("status"), "Last scan: input_failed");
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->text(), "Typing failed: keyboard gone");
    EXPECT_GT(gap_to_note(), 12 + reason->fontMetrics().height()) << "the reason has its own line";

    receiver_->ui_events().push(Notice::plain(t(messages::WAITING_FOR_PHONE), NoticeKind::status));
    window_->poll();
    EXPECT_EQ(label_text("status"), qt(t(messages::WAITING_FOR_PHONE)));
    EXPECT_EQ(reason->text(), "Typing failed: keyboard gone") << "a status alone leaves the reason";

    receiver_->ui_events().push(Notice::plain("Phone connected: Pixel", NoticeKind::news));
    window_->poll();
    EXPECT_EQ(label_text("status"), "Phone connected: Pixel");
    EXPECT_FALSE(reason->isVisible());
    EXPECT_EQ(window_->status_reason(), "");
    EXPECT_EQ(gap_to_note(), 12);
}

// The whole road: a text that fails to type shows why under its outcome, and once the
// phone has gone the status line waits for a phone again, the reason still under it.
TEST_F(WindowTest, APhoneThatFailsAndLeaves) {
    open("192.168.1.20");
    injector_->set_failing("keyboard gone");
    emit find<ReceiveButton>("receive_button")->toggle_requested();
    ASSERT_TRUE(receiver_->armed());
    test::TestPhone phone(receiver_->port(), receiver_->fingerprint());
    ASSERT_EQ(phone.hello(receiver_->token(), "Pixel"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    const std::string id = "5d0c7e1a-2b3c-4d5e-8f60-000000000001";
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", "four"}}));
    EXPECT_THAT(phone.reply(), testing::HasSubstr("\"received\""));
    EXPECT_THAT(phone.reply(), testing::HasSubstr("\"input_failed\""));
    window_->poll();
    EXPECT_EQ(label_text("status"), "Last scan: typing failed, 4 characters.");
    EXPECT_EQ(label_text("status_reason"), qt(t(messages::TYPING_FAILED, {{"error", "keyboard gone"}})));

    phone.end_stream();
    EXPECT_TRUE(phone.closed_by_receiver());
    window_->poll();
    EXPECT_EQ(label_text("status"), qt(t(messages::WAITING_FOR_PHONE)));
    EXPECT_EQ(label_text("status_reason"), qt(t(messages::TYPING_FAILED, {{"error", "keyboard gone"}})));
}

// What the window says of phones that type nothing, as the notices wake it: a scan while
// receiving is off, one of two phones leaving, and a phone with an old pairing.
TEST_F(WindowTest, AScanWhileOffAnOldPairingAndOneOfTwoPhonesLeavingEachShow) {
    open("192.168.1.20");
    const std::string ok = "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n";
    const auto shows = [&](const char* label, const std::string& text) {
        return QTest::qWaitFor([&] { return label_text(label) == qt(text); }, 3000);
    };
    test::TestPhone first(receiver_->port(), receiver_->fingerprint());
    ASSERT_EQ(first.hello(receiver_->token(), "Pixel"), ok);
    test::TestPhone second(receiver_->port(), receiver_->fingerprint());
    ASSERT_EQ(second.hello(receiver_->token(), "Fairphone"), ok);
    EXPECT_TRUE(shows("status", "Phone connected: Fairphone. 2 phones are connected."));

    ASSERT_TRUE(first.send_json({{"v", 1}, {"type", "scan"}, {"id", "5d0c7e1a-2b3c-4d5e-8f60-000000000002"}, {"text", "x"}}));
    EXPECT_THAT(first.reply(), testing::HasSubstr("\"not_armed\""));
    EXPECT_TRUE(shows("status", t(messages::SCAN_WHILE_OFF)));

    second.end_stream();
    EXPECT_TRUE(second.closed_by_receiver());
    EXPECT_TRUE(shows("status", "Phone disconnected: Fairphone. 1 phone is still connected."));

    test::TestPhone old(receiver_->port(), receiver_->fingerprint());
    EXPECT_EQ(old.hello(std::string(receiver_->token().size(), 'x'), "Old phone"),
              "{\"v\":1,\"type\":\"hello\",\"status\":\"rejected\"}\n");
    EXPECT_TRUE(shows("status_reason", t(messages::OLD_PAIRING_REFUSED_NAMED, {{"name", "Old phone"}})));
    EXPECT_TRUE(find<QLabel>("status_reason")->isVisible());
}

// A phone scanning the window reads two codes, the button's icon and the pairing code;
// only the pairing code carries the pairing prefix.
TEST_F(WindowTest, OnlyThePairingCodeCarriesThePairingPrefix) {
    auto& window = open("192.168.1.20");
    QTest::qWait(50);
    const auto codes = decode_all(window.grab());
    std::vector<std::string> pairing;
    for (const auto& code : codes) {
        std::cout << "decoded: " << code << "\n";
        if (code.starts_with(protocol::PAIRING_PREFIX)) pairing.push_back(code);
    }
    EXPECT_THAT(pairing, testing::ElementsAre(uri_for("192.168.1.20")));
    // The icon's modules are single pixels: a phone held close sees them larger, and so
    // does zbar here (at one pixel a module it misses them on some systems' blues).
    const QPixmap button = find<QWidget>("receive_button")->grab();
    const auto icon_codes = decode_all(button.scaled(button.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    EXPECT_THAT(icon_codes, testing::ElementsAre("Vantorel")) << "the icon reads as designed";
}

}  // namespace
}  // namespace vantorel::receiver::window

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vantorel::test::set_environment("LANGUAGE", "en");
    vantorel::localization::initialize(VANTOREL_TEST_DATA_DIR);
    // Also when the build lists the tests, outside CTest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vantorel::receiver::window::use_interface_font();
    return RUN_ALL_TESTS();
}
