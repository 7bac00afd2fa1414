// The main window on the offscreen platform with a real Receiver on loopback and a
// fake key poster: what the labels say, the pairing code as a scanner reads it, the
// chooser, the toggling, the help windows, the wheel and the close.
#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "receiver/pairing/pairing.hpp"
#include "receiver/service/receiver.hpp"
#include "receiver/window/main_window.hpp"
#include "receiver/window/receive_button.hpp"
#include "receiver/window/window_rules.hpp"
#include "support/environment.hpp"
#include "support/recording_injector.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"
#include "version/version.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantorel::receiver::window {
namespace {

namespace fs = std::filesystem;
using localization::desktop;
using localization::t;
using namespace std::chrono_literals;

using test::TempDir;

// Counts the arming requests that may show the platform's permission prompt.
class PromptCountingInjector : public test::RecordingInjector {
public:
    bool trusted(bool prompt) override {
        // Counted before the answer is known, so refused requests count as well.
        prompts += prompt ? 1 : 0;
        return RecordingInjector::trusted(prompt);
    }
    std::atomic<int> prompts{0};
};

QString qt(const std::string& text) { return QString::fromStdString(text); }

// What a phone's scanner reads from the picture: zbar on the grabbed pixels.
std::string decode_qr(const QPixmap& picture) {
    // Yields an empty string when nothing can be read, so a missing code shows up as a failed
    // comparison and not as an exception.
    TempDir directory;
    const auto file = directory.path() / "code.png";
    if (!picture.save(QString::fromStdString(file.string()), "PNG")) throw std::runtime_error("cannot save the picture");
    // The command runs through a shell; the single quotes keep a folder name with blanks in one
    // piece.
    const std::string command = std::string(ZBARIMG) + " --raw -q --nodbus '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run zbarimg");
    std::string output;
    char buffer[512];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    // Waits for the scanner to end, so the folder is removed only after it has finished with the
    // picture.
    pclose(pipe);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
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

// The positions must match the order of the chooser's entries, which TitleSizesAndFixedTexts
// checks. A position past the last one is refused, not mapped to a default.
TEST(WindowRules, SuffixByChooserPosition) {
    EXPECT_EQ(suffix_for_choice(0), "none");
    EXPECT_EQ(suffix_for_choice(1), "enter");
    EXPECT_EQ(suffix_for_choice(2), "tab");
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
    // The notice takes the refusal's place in the status line. A good address clears the status
    // only while the refusal is still there, so the notice must survive the next edit.
    receiver_->ui_events().push("Pixel connected");
    window_->poll();
    type_address("192.168.1.20");
    EXPECT_TRUE(shows_code());
    EXPECT_EQ(label_text("status"), "Pixel connected");
}

TEST_F(WindowTest, APollTakesEveryPendingNoticeAndShowsTheLast) {
    open("192.168.1.20");
    for (const char* text : {"first", "second", "third"}) receiver_->ui_events().push(text);
    // No events are processed between the pushes and this call, so the polling timer cannot have
    // taken a notice first.
    window_->poll();
    EXPECT_EQ(label_text("status"), "third");
    EXPECT_EQ(receiver_->ui_events().size(), 0u);

    // The timer keeps polling without being asked.
    receiver_->ui_events().push("later");
    // Timers fire only while the event loop runs, which qWaitFor does for up to two seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return label_text("status") == "later"; }, 2000));
}

TEST_F(WindowTest, ChooserPicksSetTheSuffix) {
    open("192.168.1.20");
    auto* choice = find<QComboBox>("choice");
    EXPECT_EQ(receiver_->suffix(), "none");
    // Starts with the last entry because "none" is already set; picking it first would prove
    // nothing.
    for (const auto& [index, suffix] : {std::pair{2, "tab"}, {1, "enter"}, {0, "none"}}) {
        choice->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt reserves for a user's choice, so the
        // test emits it.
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
        // A widget has a window handle only once it has been created as a native window, so this
        // guards the next line.
        ASSERT_NE(w->windowHandle(), nullptr);
        EXPECT_EQ(w->windowHandle()->transientParent(), window.windowHandle()) << "kept above the main window";
        auto* text = w->findChild<QTextEdit*>("help_text");
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_EQ(text->document()->documentMargin(), 18);
        EXPECT_EQ(text->toPlainText(), qt(desktop("help")));
    }
    // The tracked pointer turns null when the widget is destroyed. After that windows[0] dangles,
    // and only windows[1] may still be used.
    QPointer<QWidget> closing = windows[0];
    // The key goes to the text, where the focus would be, so this also shows that the read-only
    // editor does not swallow Escape.
    QTest::keyClick(closing->findChild<QTextEdit*>("help_text"), Qt::Key_Escape);
    // Deferred deletion normally waits for the event loop; this carries it out now.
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
    // At the smallest size the content does not fit, which gives the viewport something to scroll.
    window.resize(540, 600);
    QTest::mouseClick(find<QPushButton>("help_button"), Qt::LeftButton);
    ASSERT_EQ(help_windows().size(), 1u);
    QWidget* help_view = help_windows()[0]->findChild<QTextEdit*>("help_text")->viewport();
    QScrollBar* bar = window.viewport()->verticalScrollBar();
    // The range is known only after the layout has run. Room for more than three steps keeps the
    // two-step scroll below from stopping at the end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 3 * bar->singleStep(); }, 2000))
        << "the content is taller than the smallest window";
    const auto wheel = [](QWidget* target, int delta) {
        // The angle is given and the pixel delta left empty, as with a plain mouse wheel.
        // sendEvent delivers at once, so the bar can be read right after it.
        QWheelEvent event(QPointF(10, 10), target->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    const int step = bar->singleStep();
    ASSERT_EQ(bar->value(), 0);
    wheel(help_view, -240);
    // -240 is two notches down. The next event, +120 over the chooser, goes one back up and leaves
    // the bar at one step.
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

// Long texts (German) wrap inside the column and are never cut off.
TEST_F(WindowTest, WrappedTextsFitTheirLabelsInALongLanguage) {
    // The language is chosen when localization is initialized, so the variable has to be set
    // before that call, here and when English is restored.
    test::set_environment("LANGUAGE", "de");
    localization::initialize(VANTOREL_TEST_DATA_DIR);
    struct RestoreEnglish {
        ~RestoreEnglish() {
            test::set_environment("LANGUAGE", "en");
            localization::initialize(VANTOREL_TEST_DATA_DIR);
        }
    } restore;
    // An incomplete address puts the long refusal text in the status line, so its wrapping is
    // tested too.
    auto& window = open("192.168.1");
    for (const QSize size : {QSize(560, 780), QSize(540, 600)}) {
        window.resize(size);
        QTest::qWait(50);
        const QWidget* body = find<QWidget>("body");
        for (const char* name : {"introduction", "receive_help", "status", "note", "heading", "receive_state"}) {
            SCOPED_TRACE(name);
            const auto* label = find<QLabel>(name);
            // heightForWidth is the height the wrapped text needs at this width; a lower label
            // would cut off its last line.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            EXPECT_LE(label->geometry().right(), body->width() - 18);
            EXPECT_GE(label->x(), 18);
        }
        const auto* entry = find<QLineEdit>("address_entry");
        const auto* port = find<QLabel>("port_label");
        EXPECT_LE(port->geometry().right(), body->width() - 18) << "the address row fits";
        // The entry has to keep room for 25 digits even next to the longer German captions.
        EXPECT_GE(entry->width(), entry->fontMetrics().horizontalAdvance(QString(25, QLatin1Char('0'))));
    }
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

}  // namespace
}  // namespace vantorel::receiver::window

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Fixed before localization starts, so the expected texts do not depend on the language of the
    // machine.
    vantorel::test::set_environment("LANGUAGE", "en");
    vantorel::localization::initialize(VANTOREL_TEST_DATA_DIR);
    // Also when the build lists the tests, outside CTest's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform is read from the environment when this object is built, so the variable must be
    // set by now. It outlives the whole test run.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
