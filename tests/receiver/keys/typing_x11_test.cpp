// KeyPoster on the X11 binding, typing into a real Qt window under Xvfb.
// Runs from scripts/run-x11-tests.sh, which sets VANTOREL_X11_DISPLAY.
#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "receiver/keys/key_poster_x11.hpp"
#include "receiver/keys/key_poster.hpp"
#include "temp_dir.hpp"
#include "x11_target.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// After the test framework, whose names Xlib's macros would clash with.
#include "receiver/keys/borrow_record_x11.hpp"

#include <X11/keysym.h>

namespace vantorel::receiver {
namespace {

using namespace std::chrono_literals;
using test::TypeTarget;

class X11Typing : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::x11_test_display()) GTEST_SKIP() << "VANTOREL_X11_DISPLAY is not set";
    }
};

std::u32string printable_latin1() {
    std::u32string text;
    for (char32_t c = 0x20; c <= 0x7E; ++c) text.push_back(c);
    for (char32_t c = 0xA0; c <= 0xFF; ++c) text.push_back(c);
    return text;
}

TEST_F(X11Typing, TypesTextsExactlyThenTheSuffix) {
    const struct {
        const char* name;
        std::u32string text;
        Suffix suffix;
        const char* suffix_key;
    } cases[] = {
        {"mixed", U"Ab€é😀", Suffix::none, ""},
        {"latin-1", printable_latin1(), Suffix::none, ""},
        {"combining marks", U"e\u0301a\u0308o\u0302\u0323 n\u0303", Suffix::none, ""},
        {"2048 characters", test::mixed_text(2048), Suffix::none, ""},
        {"enter", U"Ab1€", Suffix::enter, "\n"},
        {"tab", U"x😀Z", Suffix::tab, "\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto map_before = test::keyboard_map();
        TypeTarget target(VANTOREL_TYPE_TARGET);
        target.activate();
        KeyPoster poster(native_key_poster_platform());
        ASSERT_TRUE(poster.trusted(false));
        poster.post(c.text, c.suffix);
        const auto typed = target.finish();
        const auto expected = text::encode_utf8(c.text);
        EXPECT_EQ(test::first_difference(expected, typed.field), "") << "in the field";
        EXPECT_EQ(test::first_difference(expected + c.suffix_key, typed.keys), "") << "in the key presses";
        EXPECT_EQ(test::keyboard_map(), map_before) << "the keyboard map was not restored";
    }
}

// The clients that our Qt target does not stand for: Xlib programs that translate
// a key with the keyboard map they fetch when they read it (xterm, Tk) and answer
// no ping, and a GTK view that does answer pings.
enum class Client { xterm, tk, slow_tk, gtk };

std::vector<std::string> command_of(Client client) {
    const std::string dir = VANTOREL_SUPPORT_DIR;
    switch (client) {
    case Client::xterm: return {"/usr/bin/python3", dir + "/xterm_target.py"};
    case Client::tk: return {"/usr/bin/python3", dir + "/tk_target.py"};
    case Client::slow_tk: return {"/usr/bin/python3", dir + "/tk_target.py", "--slow"};
    case Client::gtk: return {"/usr/bin/python3", dir + "/gtk_target.py"};
    }
    return {};
}

const char* name_of(Client client) {
    switch (client) {
    case Client::xterm: return "xterm";
    case Client::tk: return "tk";
    case Client::slow_tk: return "slow tk";
    case Client::gtk: return "gtk";
    }
    return "";
}

// What the user has set before the text arrives.
enum class Before { plain, caps_lock, shift_lock, num_lock, german, german_caps_lock };

void apply(Before setup) {
    switch (setup) {
    case Before::plain: break;
    case Before::caps_lock: test::tap_key(0xFFE5); break;  // Caps_Lock
    case Before::shift_lock:
        test::run_command({"setxkbmap", "-layout", "us", "-option", "caps:shiftlock"});
        test::tap_key(0xFFE6);  // Shift_Lock
        break;
    case Before::num_lock: test::tap_key(0xFF7F); break;  // Num_Lock
    case Before::german: test::run_command({"setxkbmap", "-layout", "de", "-option", ""}); break;
    case Before::german_caps_lock:
        test::run_command({"setxkbmap", "-layout", "de", "-option", ""});
        test::tap_key(0xFFE5);
        break;
    }
}

// Each text is read back from the client, and the locks and the keyboard map are
// as the user left them.
TEST_F(X11Typing, OtherClientsGetTheTextWhateverTheLocksAndLayout) {
    const std::u32string lower = U"abcdefghij yYzZ õü ;'[]/=`\\ ß-.,";
    const std::u32string greek = U"αβγδ ΩΣ жЯ";
    const struct {
        Client client;
        Before setup;
        std::u32string text;
        Suffix suffix;
        const char* suffix_key;
    } cases[] = {
        {Client::xterm, Before::caps_lock, lower + greek + U"ABC!@#", Suffix::enter, "\n"},
        {Client::xterm, Before::shift_lock, lower + U"ABC!@#1", Suffix::none, ""},
        {Client::xterm, Before::num_lock, lower + U"0123456789+-*/€", Suffix::tab, "\t"},
        {Client::xterm, Before::german, U"yzYZäöüßÄÖÜ@€{}[]|~^`´°§\"1!", Suffix::none, ""},
        {Client::xterm, Before::plain, U"e\u0301a\u0308 😀€ÆØÅ", Suffix::none, ""},
        {Client::tk, Before::caps_lock, lower + greek + U"ABC", Suffix::none, ""},
        {Client::tk, Before::num_lock, lower + U"0123456789+-*/", Suffix::none, ""},
        {Client::tk, Before::german_caps_lock, U"yzYZäöüßÄÖÜ@€{}", Suffix::enter, "\n"},
        {Client::gtk, Before::caps_lock, lower + greek + U"ABC", Suffix::enter, "\n"},
        {Client::gtk, Before::shift_lock, lower + greek + U"ABC1!", Suffix::none, ""},
        {Client::gtk, Before::german, U"yzYZäöüßÄÖÜ@€{}", Suffix::none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name_of(c.client)) + ", setup " + std::to_string(static_cast<int>(c.setup)));
        const test::SavedKeyboard saved;
        apply(c.setup);
        const auto locks_before = test::lock_state();
        const auto map_before = test::keyboard_map();
        TypeTarget target(command_of(c.client));
        target.activate();
        KeyPoster poster(native_key_poster_platform());
        poster.post(c.text, c.suffix);
        const auto typed = target.finish();
        const auto expected = text::encode_utf8(c.text) + c.suffix_key;
        EXPECT_EQ(test::first_difference(expected, typed.field), "") << "in the field";
        EXPECT_EQ(test::first_difference(expected, typed.keys), "") << "in the key presses";
        EXPECT_EQ(test::lock_state(), locks_before) << "the locks were not put back";
        EXPECT_TRUE(test::keyboard_map_returns_to(map_before)) << "the keyboard map was not restored";
    }
}

// A busy client that answers no ping and reads the keyboard map lazily: the map
// must not change under a key it has not yet read.
TEST_F(X11Typing, BusyClientWithoutPingsGetsALongMixedTextExactly) {
    const auto map_before = test::keyboard_map();
    TypeTarget target(command_of(Client::slow_tk));
    target.activate();
    KeyPoster poster(native_key_poster_platform());
    const auto text = test::mixed_text(2048);
    poster.post(text, Suffix::none);
    const auto typed = target.finish();
    EXPECT_EQ(test::first_difference(text::encode_utf8(text), typed.field), "");
    EXPECT_TRUE(test::keyboard_map_returns_to(map_before));
}

// More characters off the layout than there are keycodes without symbols: the keys
// this keyboard lacks are borrowed too, so every one is mapped before the first key
// and nothing is remapped while the window takes the text. A window that answers no
// ping gets its text at once, and the map back once a slow client would be done.
TEST_F(X11Typing, ATextOfManyScriptsIsMappedBeforeItsFirstKey) {
    const auto map_before = test::keyboard_map();
    const test::TempDir dir;
    const auto log = dir.path() / "log";
    TypeTarget target({VANTOREL_REPEAT_FILTER_TARGET, "--times", log.string()});
    target.activate();
    KeyPoster poster(native_key_poster_platform());
    const auto text = test::scripts_text(200);
    poster.post(text, Suffix::enter);
    EXPECT_NE(test::keyboard_map(), map_before) << "given back before a slow client could be done";
    const auto typed = target.finish();
    EXPECT_EQ(test::first_difference(text::encode_utf8(text) + "\n", typed.field), "");
    // The log in the order the window read it: map changes, then keys; none between.
    std::ifstream in(log);
    std::vector<std::string> kinds;
    std::string kind;
    for (std::string first, second; in >> kind >> first >> second;) kinds.push_back(kind);
    const auto first_key = std::find_if(kinds.begin(), kinds.end(), [](const std::string& k) { return k != "mapping"; });
    ASSERT_NE(first_key, kinds.begin()) << "no keycode was mapped";
    EXPECT_EQ(std::count(first_key, kinds.end(), "mapping"), 0) << "remapped while the window took the text";
    EXPECT_TRUE(test::keyboard_map_returns_to(map_before));
}

// Texts one after another into a window that answers no ping: the next text does
// not wait for the last one's keycodes to go back, it types on them as they are, so
// the map does not change between the first key of the first text and the last key
// of a text of the same letters; one with new letters maps them before its first key
// and never while a key is being read. Once typing stops, the map is as it was.
TEST_F(X11Typing, TextsOneAfterAnotherTypeOnWhatIsStillLent) {
    const auto map_before = test::keyboard_map();
    const test::TempDir dir;
    const auto log = dir.path() / "log";
    TypeTarget target({VANTOREL_REPEAT_FILTER_TARGET, "--times", log.string()});
    target.activate();
    KeyPoster poster(native_key_poster_platform());
    const std::vector<std::u32string> texts{U"Съешь же ещё этих мягких булок", U"этих булок 4006381333931",
                                            U"αβγ ΔΣΩ жёлтый", U"Ελλάδα ж"};
    std::string expected;
    for (const auto& text : texts) {
        poster.post(text, Suffix::enter);
        expected += text::encode_utf8(text) + "\n";
    }
    const auto typed = target.finish();
    EXPECT_EQ(test::first_difference(expected, typed.field), "");
    // The log in the order the window read it; where each text's presses start.
    std::ifstream in(log);
    std::vector<std::string> kinds;
    std::string kind;
    for (std::string first, second; in >> kind >> first >> second;) kinds.push_back(kind);
    // Index in `kinds` of each text's first and last press: one per code point, and Return.
    std::vector<std::size_t> first;
    std::vector<std::size_t> last;
    std::size_t presses = 0;
    std::size_t text_end = 0;
    for (std::size_t i = 0; i < kinds.size() && last.size() < texts.size(); ++i) {
        if (kinds[i] != "press") continue;
        if (presses == text_end) {
            first.push_back(i);
            text_end += texts[first.size() - 1].size() + 1;
        }
        if (++presses == text_end) last.push_back(i);
    }
    ASSERT_EQ(last.size(), texts.size());
    const auto mappings = [&](std::size_t from, std::size_t to) {
        return std::count(kinds.begin() + static_cast<std::ptrdiff_t>(from), kinds.begin() + static_cast<std::ptrdiff_t>(to),
                          "mapping");
    };
    EXPECT_GT(mappings(0, first[0]), 0) << "nothing was borrowed for the first text";
    EXPECT_EQ(mappings(first[0], last[1]), 0) << "the map changed before the second text was read";
    EXPECT_GT(mappings(last[1], first[2]), 0) << "the third text's letters were not mapped before it";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(mappings(first[i], last[i]), 0) << "remapped while text " << i + 1 << " was being read";
    }
    EXPECT_TRUE(test::keyboard_map_returns_to(map_before));
}

// Keys that another client has taken for itself are never borrowed, or their events
// would go to it: with every key held but the text's own and one keycode without
// symbols, the whole text goes through that one.
TEST_F(X11Typing, KeysAnotherClientHoldsAreNotBorrowed) {
    const auto map_before = test::keyboard_map();
    test::KeyGrabs grabs({'a', 'b', 'c', ' ', 0xFF0D, 0xFFC9}, 1);  // Return, F12
    TypeTarget target(VANTOREL_TYPE_TARGET);
    target.activate();
    KeyPoster poster(native_key_poster_platform());
    const std::u32string text = U"abc αβγδεζηθικλμνξοπρστυφχψω абвгдежзийклмнопрстуфхцчшщыэюя cba";
    poster.post(text, Suffix::enter);
    const auto typed = target.finish();
    EXPECT_EQ(test::first_difference(text::encode_utf8(text), typed.field), "");
    EXPECT_EQ(grabs.events(), 0) << "a borrowed key's events went to the client holding it";
    EXPECT_TRUE(test::keyboard_map_returns_to(map_before));
}

// A receiver killed mid-text may leave Shift and a borrowed key down, the borrowed
// one with its auto-repeat off. The next one releases both as soon as it starts,
// before any text, and gives the keycode back with its repeat on again.
TEST_F(X11Typing, AReceiverThatStartsReleasesWhatAKilledOneLeftDown) {
    const auto map_before = test::keyboard_map();
    const auto repeating_before = test::repeating_keycodes();
    const auto spares = test::spare_keycodes();
    ASSERT_FALSE(spares.empty());
    const auto keycode = static_cast<x11::Keycode>(spares.front());
    ASSERT_TRUE(std::count(repeating_before.begin(), repeating_before.end(), keycode)) << "a spare keycode repeats";
    const pid_t killed = fork();  // a process ID that no longer runs
    if (killed == 0) _exit(0);
    waitpid(killed, nullptr, 0);
    {
        // What the killed receiver had done: the record first, then the changes.
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const auto shift = static_cast<x11::Keycode>(XKeysymToKeycode(display, XK_Shift_L));
        x11::write_borrow_record(display, killed, {{keycode, 0x10020AC}}, {}, {keycode});
        x11::write_held_record(display, killed, {shift, keycode});
        x11::set_key_repeat(display, {keycode}, false);
        XSync(display, False);
        XCloseDisplay(display);
        test::map_keycode(keycode, 0x10020AC);
        test::press_keycode(shift);
        test::press_keycode(keycode);
        ASSERT_EQ(test::keys_down(), (std::vector<int>{std::min<int>(shift, keycode), std::max<int>(shift, keycode)}));
    }
    const auto platform = native_key_poster_platform();
    EXPECT_EQ(test::keys_down(), std::vector<int>{}) << "left down";
    EXPECT_EQ(test::keyboard_map(), map_before);
    EXPECT_EQ(test::repeating_keycodes(), repeating_before);
}

// Tk names no _NET_WM_PID; the server still knows whose window it is.
TEST_F(X11Typing, FindsTheProgramOfAWindowThatNamesNoProcess) {
    TypeTarget target(command_of(Client::tk));
    target.activate();
    const auto platform = native_key_poster_platform();
    EXPECT_EQ(platform->frontmost_process_id(), target.pid());
    EXPECT_NO_THROW(KeyPoster(platform).ready());
}

// On a server without X-Resource only the window's connection tells: a window made
// on a connection of ours is ours, any other belongs to some other program.
TEST_F(X11Typing, WithoutTheServersAnswerOnlyOurOwnConnectionsAreUs) {
    const std::string saved = std::getenv("DISPLAY");
    test::PrivateXServer server({"-extension", "X-Resource"});
    setenv("DISPLAY", server.display().c_str(), 1);
    {
        const auto platform = native_key_poster_platform();
        const test::OwnWindow own;
        TypeTarget other(command_of(Client::tk));  // on the private server, from DISPLAY
        const struct {
            const char* name;
            unsigned long active;
            std::optional<long> frontmost;
        } cases[] = {
            {"nothing active", 0, std::nullopt},
            {"our window naming no process", own.unnamed_id(), platform->own_process_id()},
            {"another program's window naming no process", other.window(), 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            test::set_active_window(c.active);
            EXPECT_EQ(platform->frontmost_process_id(), c.frontmost);
        }
    }
    setenv("DISPLAY", saved.c_str(), 1);
}

// A text that needs a keycode to borrow when there is none (every keycode without
// symbols and every key this keyboard lacks taken by another client) fails before
// its first key: nothing of it reaches the window.
TEST_F(X11Typing, TypesNothingOfATextThatCannotBeTypedWhole) {
    const test::SavedKeyboard saved;
    const test::KeyGrabs grabs({'a', 'b', 'c', 'd', 'e', 'f', 0xFF0D, 0xFFC9}, 0);  // Return, F12
    TypeTarget target(command_of(Client::gtk));
    target.activate();
    KeyPoster poster(native_key_poster_platform());
    EXPECT_THROW(poster.post(U"abc€def", Suffix::enter), RuntimeRefusal);
    const auto typed = target.finish();
    EXPECT_EQ(typed.field, "");
    EXPECT_EQ(typed.keys, "");
}

TEST_F(X11Typing, RefusesWhileOwnWindowIsActive) {
    const test::OwnWindow own;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (test::active_window() != own.id()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the window manager did not activate our window";
        test::request_activation(own.id());
        std::this_thread::sleep_for(100ms);
    }
    const auto platform = native_key_poster_platform();
    EXPECT_EQ(platform->frontmost_process_id(), platform->own_process_id());
    KeyPoster poster(platform);
    try {
        poster.ready();
        ADD_FAILURE() << "ready() passed with our own window in front";
    } catch (const RuntimeRefusal& refusal) {
        EXPECT_EQ(localization::describe(refusal), localization::t("T1040"));
    }
}

// Xlib ends the process when its server goes away unless told otherwise; the
// receiver must instead see a failed post (the event is recorded "input_failed"),
// and type again once there is a server.
TEST_F(X11Typing, LosingTheServerFailsThePostAndSparesTheProcess) {
    const std::string saved = std::getenv("DISPLAY");
    test::PrivateXServer server;
    setenv("DISPLAY", server.display().c_str(), 1);
    const auto platform = native_key_poster_platform();
    auto source = platform->create_event_source();
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_NE(source, nullptr);
    const auto type = [&source](char16_t unit) {
        for (const bool down : {true, false}) {
            auto event = source->create_keyboard_event(Key::text, down);
            event->set_unicode_string(&unit, 1);
            event->post();
        }
    };
    type(u'€');
    server.stop();
    EXPECT_THROW(
        {
            for (int i = 0; i < 1000; ++i) type(static_cast<char16_t>(0x100 + i % 50));
        },
        IoFailure);
    source.reset();  // gives back nothing, and must not end the process either
    // The binding keeps its connection for life; once the server is gone it opens
    // another, here on the next server DISPLAY names, as after a reset.
    setenv("DISPLAY", server.display().c_str(), 1);
    EXPECT_FALSE(platform->process_trusted()) << "no server to connect to";
    test::PrivateXServer next;
    setenv("DISPLAY", next.display().c_str(), 1);
    EXPECT_TRUE(platform->process_trusted());
    EXPECT_NE(platform->create_event_source(), nullptr);
    setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace vantorel::receiver
