// KeyPoster through the compositor's virtual keyboard, typing into GTK 3, Qt and foot
// windows of a headless sway. Runs from scripts/run-wayland-tests.sh, which sets
// WAYLAND_DISPLAY and VANTOREL_WAYLAND_TESTS.
#include "support/child_process.hpp"
#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/keys/key_poster.hpp"
#include "receiver/keys/key_poster_x11.hpp"
#include "receiver/keys/virtual_keyboard.hpp"
#include "receiver/keys/wayland_key_poster.hpp"
#include "receiver/service/receiver.hpp"
#include "receiver/startup/default_injector.hpp"
#include "support/environment.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace vantorel::receiver {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `length` code points drawn in turn from more distinct characters than one keymap
// holds (Latin, Greek, Cyrillic, CJK, emoji, layout keys), so the text needs two.
std::u32string many_characters(std::size_t length) {
    std::u32string pool = U"Ab1 ÄÖü€";
    for (char32_t c = 0x100; c < 0x180; ++c) pool.push_back(c);
    for (char32_t c = 0x391; c < 0x3AA; ++c) {
        if (c != 0x3A2) pool.push_back(c);  // no character is assigned there
    }
    for (char32_t c = 0x410; c < 0x450; ++c) pool.push_back(c);
    for (char32_t c = 0x4E00; c < 0x4E20; ++c) pool.push_back(c);
    for (char32_t c = 0x1F600; c < 0x1F610; ++c) pool.push_back(c);
    std::u32string text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(pool[i % pool.size()]);
    return text;
}

// One window to type into; what it received is read back from the file it writes.
class Target {
public:
    virtual ~Target() = default;
    // What the window holds once the text and the suffix arrived: ordered as typed.
    virtual std::string received() = 0;
};

// GTK 3 and Qt write "<field>\x1f<every key's text>", Return as ⏎, Tab as ⇥.
class ToolkitTarget : public Target {
public:
    // Returns once the window has printed `ready` ("focus", or "shown" from GTK).
    ToolkitTarget(const std::string& program, std::vector<std::string> args, const std::string& environment,
                  const std::filesystem::path& report, const std::string& ready = "focus")
        : report_(report), child_(program, with(std::move(args), report.string()), {environment}) {
        for (auto line = child_.read_stdout_line(20s); line != ready; line = child_.read_stdout_line(20s)) {
            if (!line) throw std::runtime_error("the target never said " + ready + ": " + child_.stderr_text());
        }
    }
    std::string received() override { return read_file(report_); }

private:
    static std::vector<std::string> with(std::vector<std::string> args, std::string last) {
        args.push_back(std::move(last));
        return args;
    }
    std::filesystem::path report_;
    test::ChildProcess child_;
};

// foot running cat into a file, the terminal's line discipline turning Return into LF.
// A probe character starts the copy, so that no key of the text goes to a window that
// does not have the focus yet.
class FootTarget : public Target {
public:
    FootTarget(KeyPoster& poster, const std::filesystem::path& dir)
        : report_(dir / "foot.txt"),
          started_(dir / "foot.started"),
          child_("/usr/bin/foot",
                 {"sh", "-c", "stty -icanon -echo && head -c 2 >/dev/null && : >'" + started_.string() +
                                  "' && exec cat >'" + report_.string() + "'"}) {
        for (int attempt = 0; attempt < 100 && !std::filesystem::exists(started_); ++attempt) {
            try {
                poster.post(U"\u00b7", Suffix::none);
            } catch (const RuntimeRefusal&) {
                // No window has the focus yet.
            }
            std::this_thread::sleep_for(200ms);
        }
        if (!std::filesystem::exists(started_)) throw std::runtime_error("foot never took the probe");
    }
    std::string received() override { return read_file(report_); }

private:
    std::filesystem::path report_;
    std::filesystem::path started_;
    test::ChildProcess child_;
};

class WaylandTyping : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VANTOREL_WAYLAND_TESTS") == nullptr) GTEST_SKIP() << "VANTOREL_WAYLAND_TESTS is not set";
        poster();
    }
    static KeyPoster& poster() {
        // One poster for the run, as the receiver keeps one: its keyboard stays on the
        // seat. No X display is set, so every text takes the virtual keyboard.
        static const std::shared_ptr<VirtualKeyboardPlatform> keyboards = native_virtual_keyboard_platform();
        static KeyPoster poster(
            desktop_key_poster_platform(x11_key_poster_platform(), virtual_key_poster_platform(keyboards, own_window_focus())));
        // The seat has no keyboard but ours, and a window takes the focus only from a seat
        // with one: ours goes there before the first window opens.
        static const bool seated = keyboards->keyboard() != nullptr;
        EXPECT_TRUE(seated);
        return poster;
    }
};

struct Case {
    const char* name;
    std::u32string text;
    Suffix suffix;
};

const Case cases[] = {
    {"layout, umlauts, Cyrillic, emoji, digits; Enter", U"Ab1 ÄÖü Привет 😀 1112223334", Suffix::enter},
    {"13-digit barcode; Tab", U"4006381333931", Suffix::tab},
    {"300 characters over two keymaps", many_characters(300), Suffix::none},
    {"2,000 characters over several keymaps; Enter", many_characters(2000), Suffix::enter},
};

// What each kind of window shows for a text and its suffix.
std::string toolkit_expectation(const Case& c) {
    const std::string text = text::encode_utf8(c.text);
    const std::string key = c.suffix == Suffix::enter ? "\u23ce" : c.suffix == Suffix::tab ? "\u21e5" : "";
    return text + "\x1f" + text + key;
}
std::string terminal_expectation(const Case& c) {
    return text::encode_utf8(c.text) + (c.suffix == Suffix::enter ? "\n" : c.suffix == Suffix::tab ? "\t" : "");
}

// Empty when equal; otherwise the lengths and where the two part, in code points.
std::string difference(const std::string& expected, const std::string& actual) {
    if (expected == actual) return {};
    const std::u32string want = text::decode_wtf8(expected);
    const std::u32string got = text::decode_wtf8(actual);
    std::size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
    const auto excerpt = [at](const std::u32string& s) { return text::encode_wtf8(s.substr(at < 5 ? 0 : at - 5, 15)); };
    return "expected " + std::to_string(want.size()) + " code points, got " + std::to_string(got.size()) +
           "; they part at " + std::to_string(at) + ": expected \"" + excerpt(want) + "\", got \"" + excerpt(got) + "\"";
}

// Waits until the window holds as much as expected, then a little more for anything
// extra, and answers what it holds.
std::string settled(Target& target, std::size_t expected_size) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (target.received().size() < expected_size && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    return target.received();
}

TEST_F(WaylandTyping, EveryTextArrivesExactlyInGtkQtAndFoot) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("GTK 3");
            test::TempDir dir;
            ToolkitTarget target("/usr/bin/python3", {VANTOREL_SUPPORT_DIR "/gtk_wayland_target.py"},
                                 "GDK_BACKEND=wayland", dir.path() / "gtk.txt");
            poster().post(c.text, c.suffix);
            const std::string want = toolkit_expectation(c);
            EXPECT_EQ(difference(want, settled(target, want.size())), "");
        }
        {
            SCOPED_TRACE("Qt");
            test::TempDir dir;
            ToolkitTarget target(VANTOREL_WAYLAND_TYPE_TARGET, {}, "QT_QPA_PLATFORM=wayland", dir.path() / "qt.txt");
            poster().post(c.text, c.suffix);
            const std::string want = toolkit_expectation(c);
            EXPECT_EQ(difference(want, settled(target, want.size())), "");
        }
        {
            SCOPED_TRACE("foot");
            test::TempDir dir;
            FootTarget target(poster(), dir.path());
            poster().post(c.text, c.suffix);
            const std::string want = terminal_expectation(c);
            EXPECT_EQ(difference(want, settled(target, want.size())), "");
        }
    }
}

// A seat whose only keyboard is the one just made: the focused window takes it up only
// after hearing of it, so keys sent at once would reach nobody. Runs in a process of its
// own (ctest runs each case alone), where no other case has put a keyboard on the seat.
TEST(WaylandFirstKeyboard, AWindowFocusedBeforeAnyKeyboardGetsTheWholeFirstText) {
    if (std::getenv("VANTOREL_WAYLAND_TESTS") == nullptr) GTEST_SKIP() << "VANTOREL_WAYLAND_TESTS is not set";
    test::TempDir dir;
    ToolkitTarget target("/usr/bin/python3", {VANTOREL_SUPPORT_DIR "/gtk_wayland_target.py"}, "GDK_BACKEND=wayland",
                         dir.path() / "gtk.txt", "shown");
    KeyPoster poster(virtual_key_poster_platform(native_virtual_keyboard_platform(), own_window_focus()));
    const Case barcode{"barcode", U"4006381333931", Suffix::tab};
    poster.post(barcode.text, barcode.suffix);
    const std::string want = toolkit_expectation(barcode);
    EXPECT_EQ(difference(want, settled(target, want.size())), "");
}

// The compositor's virtual keyboard, counting the texts that took it.
class CountedKeyboards : public VirtualKeyboardPlatform {
public:
    bool offered() override { return real_->offered(); }
    void check(const VirtualKeymap& keymap) override { real_->check(keymap); }
    VirtualKeyboard* keyboard() override {
        ++texts;
        return real_->keyboard();
    }
    std::optional<bool> window_focused() override { return real_->window_focused(); }
    int texts = 0;

private:
    std::shared_ptr<VirtualKeyboardPlatform> real_ = native_virtual_keyboard_platform();
};

// With XWayland in the session: a window of it keeps the X11 poster, a native window
// takes the virtual keyboard, each text reaching only the window that has the focus.
// Runs when the script names XWayland's display in VANTOREL_XWAYLAND_DISPLAY.
TEST(WaylandWithXWayland, AnXWaylandWindowKeepsX11AndANativeOneTakesTheVirtualKeyboard) {
    const char* xwayland = std::getenv("VANTOREL_XWAYLAND_DISPLAY");
    if (std::getenv("VANTOREL_WAYLAND_TESTS") == nullptr || xwayland == nullptr) {
        GTEST_SKIP() << "VANTOREL_WAYLAND_TESTS or VANTOREL_XWAYLAND_DISPLAY is not set";
    }
    test::set_environment("DISPLAY", xwayland);  // this process's own: ctest runs each case alone
    const auto keyboards = std::make_shared<CountedKeyboards>();
    KeyPoster poster(
        desktop_key_poster_platform(x11_key_poster_platform(), virtual_key_poster_platform(keyboards, own_window_focus())));
    ASSERT_NE(keyboards->keyboard(), nullptr);  // the seat's keyboard, before the windows open
    ASSERT_EQ(keyboards->texts, 1);

    test::TempDir dir;
    ToolkitTarget x11_window(VANTOREL_WAYLAND_TYPE_TARGET, {}, "QT_QPA_PLATFORM=xcb", dir.path() / "xwayland.txt");
    const Case first{"through XWayland", U"Ab1 ÄÖü Привет 😀 1112223334", Suffix::enter};
    poster.post(first.text, first.suffix);
    EXPECT_EQ(keyboards->texts, 1) << "the XWayland window's text took the virtual keyboard";
    const std::string want_x11 = toolkit_expectation(first);
    EXPECT_EQ(difference(want_x11, settled(x11_window, want_x11.size())), "") << "the XWayland window";
    {
        ToolkitTarget native("/usr/bin/python3", {VANTOREL_SUPPORT_DIR "/gtk_wayland_target.py"}, "GDK_BACKEND=wayland",
                             dir.path() / "native.txt");
        const Case second{"native", U"4006381333931", Suffix::tab};
        poster.post(second.text, second.suffix);
        EXPECT_EQ(keyboards->texts, 2) << "the native window's text did not take the virtual keyboard";
        const std::string want = toolkit_expectation(second);
        EXPECT_EQ(difference(want, settled(native, want.size())), "") << "the native window";
    }
    EXPECT_EQ(difference(want_x11, x11_window.received()), "") << "the XWayland window got more";
}

std::string status_line(const std::string& id, const std::string& status) {
    return "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"" + status + "\"}\n";
}

// With no window left to take them, keys would go nowhere while the compositor reports
// nothing amiss: its window list says so, and the text is refused before any key, the
// phone told "not_ready" and the window why.
TEST_F(WaylandTyping, ATextWithNoWindowFocusedIsRefusedNotSent) {
    EXPECT_THROW(poster().post(U"4006381333931", Suffix::tab), RuntimeRefusal);
    test::TempDir dir;
    std::optional<ToolkitTarget> target;
    target.emplace("/usr/bin/python3", std::vector<std::string>{VANTOREL_SUPPORT_DIR "/gtk_wayland_target.py"},
                   "GDK_BACKEND=wayland", dir.path() / "gtk.txt");
    const test::TempDir home;
    test::copy_test_identity(home.path());
    Receiver receiver(home.path(), default_injector(std::chrono::milliseconds(0)), 0);
    receiver.start();
    ASSERT_TRUE(receiver.set_armed(true));
    test::TestPhone phone(receiver.port(), receiver.fingerprint());
    ASSERT_EQ(phone.hello(receiver.token(), "Wayland phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    const std::string typed = "6e3b0e2a-7b3d-4e6f-8a9b-000000000001";
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", typed}, {"text", "4006381333931"}}));
    EXPECT_EQ(phone.reply(), status_line(typed, "received"));
    EXPECT_EQ(phone.reply(30s), status_line(typed, "input_sent"));
    const std::string want = toolkit_expectation({"barcode", U"4006381333931", Suffix::none});
    EXPECT_EQ(difference(want, settled(*target, want.size())), "");
    target.reset();
    std::this_thread::sleep_for(500ms);  // for the compositor to see the window go
    const std::string refused = "6e3b0e2a-7b3d-4e6f-8a9b-000000000002";
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", refused}, {"text", "4006381333931"}}));
    EXPECT_EQ(phone.reply(), status_line(refused, "not_ready"));
    std::string last_notice;
    while (const auto notice = receiver.ui_events().try_pop()) last_notice = *notice;
    EXPECT_EQ(last_notice, localization::t(localization::messages::NO_APPLICATION_IN_FRONT));
    receiver.close();
}

// A phone's scans through a real Receiver with the program's own choice of key poster
// into a GTK window: each is received, then typed; a repeat is answered, not typed.
TEST_F(WaylandTyping, PhoneScansAreReceivedThenTypedOnceIntoGtk) {
    test::TempDir dir;
    ToolkitTarget target("/usr/bin/python3", {VANTOREL_SUPPORT_DIR "/gtk_wayland_target.py"}, "GDK_BACKEND=wayland",
                         dir.path() / "gtk.txt");
    const test::TempDir home;
    test::copy_test_identity(home.path());
    Receiver receiver(home.path(), default_injector(std::chrono::milliseconds(0)), 0);
    receiver.start();
    ASSERT_TRUE(receiver.set_armed(true));
    EXPECT_EQ(receiver.typing_route(), localization::t(localization::messages::ROUTE_VIRTUAL_KEYBOARD));
    test::TestPhone phone(receiver.port(), receiver.fingerprint());
    ASSERT_EQ(phone.hello(receiver.token(), "Wayland phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");

    std::string field;
    std::string keys;
    for (std::size_t i = 0; i < std::size(cases) - 1; ++i) {  // the 2,000 characters are above
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        receiver.set_suffix(c.suffix);
        char id[40];
        std::snprintf(id, sizeof id, "5c1f0e2a-7b3d-4e6f-8a9b-%012zu", i);
        const std::string text = text::encode_utf8(c.text);
        ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", text}}));
        EXPECT_EQ(phone.reply(), status_line(id, "received"));
        EXPECT_EQ(phone.reply(60s), status_line(id, "input_sent"));
        field += text;
        const std::string expected = toolkit_expectation(c);
        keys += expected.substr(expected.find('\x1f') + 1);
    }
    const std::string first = "5c1f0e2a-7b3d-4e6f-8a9b-000000000000";
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", first}, {"text", text::encode_utf8(cases[0].text)}}));
    EXPECT_EQ(phone.reply(), status_line(first, "input_sent"));
    const std::string want = field + "\x1f" + keys;
    EXPECT_EQ(difference(want, settled(target, want.size())), "");
    receiver.close();
}

}  // namespace
}  // namespace vantorel::receiver
