#include "receiver/keys/key_poster_x11.hpp"
#include "receiver/keys/keymap_x11.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::receiver::x11 {
namespace {

TEST(X11Keysyms, CharactersMapToLatin1OrUnicodeKeysyms) {
    // Printable Latin-1 characters are their own keysyms; from U+0100 on the keysym is 0x1000000
    // plus the code point, so U+20AC gives 0x10020AC.
    const struct {
        char32_t code_point;
        std::optional<Keysym> keysym;
    } cases[] = {
        {U' ', 0x20},          {U'A', 0x41},          {U'~', 0x7E},
        {0xA0, 0xA0},          {U'é', 0xE9},          {0xFF, 0xFF},
        {0x100, 0x1000100},    {U'€', 0x10020AC},     {0x301, 0x1000301},
        {0x1F600, 0x101F600},  {0x10FFFF, 0x110FFFF},
        // no keysym: controls, C1 controls, surrogates, beyond Unicode
        {0x00, std::nullopt},  {0x1F, std::nullopt},  {0x7F, std::nullopt},
        {0x85, std::nullopt},  {0x9F, std::nullopt},  {0xD800, std::nullopt},
        {0xDFFF, std::nullopt}, {0x110000, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keysym_for(c.code_point), c.keysym) << std::hex << static_cast<unsigned long>(c.code_point);
    }
}

TEST(X11Keysyms, SuffixKeysAreReturnAndTab) {
    EXPECT_EQ(keysym_for(Key::enter), 0xFF0Du);
    EXPECT_EQ(keysym_for(Key::tab), 0xFF09u);
    EXPECT_EQ(keysym_for(Key::text), std::nullopt);
}

TEST(X11Layout, FindsUnshiftedAndShiftedKeysAndSpareKeycodes) {
    const Keysym a = 'a', A = 'A', one = '1', bang = '!', X = 'X', b = 'b', at = '@', two = '2', shift = 0xFFE1;
    // The map starts at keycode 8 with two keysyms for each, plain then shifted, so keycode 12
    // owns entries 8 and 9, counted from (12 - 8) * 2.
    const KeyboardMap map{8, 2, {
        NO_SYMBOL, NO_SYMBOL,  // 8: spare
        a, A,                  // 9
        one, bang,             // 10
        NO_SYMBOL, NO_SYMBOL,  // 11: bound to a modifier, not spare
        NO_SYMBOL, X,          // 12: shifted symbol only
        a, A,                  // 13: a second 'a' key
        shift, NO_SYMBOL,      // 14
        NO_SYMBOL, NO_SYMBOL,  // 15: spare
        b, b,                  // 16: the same on both levels
        two, at,               // 17
        at, two,               // 18: '@' unshifted here, so never typed shifted on 17
    }};
    // The second argument lists the keycodes bound to modifiers. Keycode 11 is as empty as 8 and
    // 15, and just this list keeps it from counting as spare.
    const Layout layout(map, {11, 14});
    // A keysym gets at most one of the two answers, and plain beats shifted even on a higher
    // keycode: '@' is shifted on 17 but plain on 18, so 18 is its one answer.
    const struct {
        Keysym keysym;
        std::optional<Keycode> unshifted;
        std::optional<Keycode> shifted;
    } cases[] = {
        {a, 9, std::nullopt},
        {A, std::nullopt, 9},  // the lowest keycode wins
        {one, 10, std::nullopt},
        {bang, std::nullopt, 10},
        {X, std::nullopt, 12},
        {b, 16, std::nullopt},
        {at, 18, std::nullopt},
        {two, 17, std::nullopt},
        {'z', std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout.unshifted(c.keysym), c.unshifted) << static_cast<char>(c.keysym);
        EXPECT_EQ(layout.shifted(c.keysym), c.shifted) << static_cast<char>(c.keysym);
    }
    EXPECT_EQ(layout.spare(), (std::vector<Keycode>{8, 15}));
}

// A program that reads keycodes as keys of its own keyboard drops a key this keyboard
// lacks, such as the keypad's brackets: a key of the keyboard, with Shift if need be,
// types the symbol instead; the key off the keyboard only when no other gives it.
TEST(X11Layout, KeysOfTheKeyboardBeforeKeysOffIt) {
    const Keysym nine = '9', paren = '(', close = ')', zero = '0', euro = 0x10020AC, pound = 0xA3;
    const KeyboardMap map{8, 2, {
        nine, paren,            // 8: '(' with Shift
        zero, close,            // 9: ')' with Shift
        paren, NO_SYMBOL,       // 10: off the keyboard, '(' unshifted
        close, NO_SYMBOL,       // 11: off the keyboard
        euro, NO_SYMBOL,        // 12: off the keyboard, and no key of it has the symbol
        NO_SYMBOL, pound,       // 13: off the keyboard, Shift level only
        NO_SYMBOL, NO_SYMBOL,   // 14: spare
    }};
    const Layout layout(map, {}, {10, 11, 12, 13, 14});
    const struct {
        Keysym keysym;
        std::optional<Keycode> unshifted;
        std::optional<Keycode> shifted;
    } cases[] = {
        {paren, std::nullopt, 8},
        {close, std::nullopt, 9},
        {nine, 8, std::nullopt},
        {euro, 12, std::nullopt},
        {pound, std::nullopt, 13},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout.unshifted(c.keysym), c.unshifted) << std::hex << c.keysym;
        EXPECT_EQ(layout.shifted(c.keysym), c.shifted) << std::hex << c.keysym;
    }
    EXPECT_EQ(layout.spare(), (std::vector<Keycode>{14})) << "a keycode off the keyboard without symbols is still spare";
    const Layout all_on(map, {});
    EXPECT_EQ(all_on.unshifted(paren), Keycode{10}) << "without the geometry every key counts as on the keyboard";
}

TEST(X11Layout, WindowsProgramsAreToldByTheirClass) {
    const struct {
        std::string_view instance;
        std::string_view window_class;
        bool translates;
    } cases[] = {
        {"notepad.exe", "notepad.exe", true},
        {"", "WINWORD.EXE", true},
        {"explorer.exe", "", true},
        {"xterm", "XTerm", false},
        {"gedit", "Gedit", false},
        {".exe", ".exe", false},                    // no name before the suffix
        {"setup.exe.sh", "Setup.exe.sh", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(translates_keycodes(c.instance, c.window_class), c.translates) << c.instance << " / " << c.window_class;
    }
}

TEST(X11Layout, EmptyMapOffersNothing) {
    const Layout layout(KeyboardMap{8, 0, {}}, {});
    EXPECT_TRUE(layout.spare().empty());
    EXPECT_EQ(layout.unshifted('a'), std::nullopt);
    EXPECT_EQ(layout.shifted('A'), std::nullopt);
}

// Keys named in the keyboard's description but not in its geometry are keys this
// keyboard lacks; either name may be an alias, and a keycode without a name has no key.
TEST(X11Layout, KeysOutsideTheGeometryAreOffTheKeyboard) {
    const std::vector<std::string> names{"", "ESC", "AE01", "LSGT", "MUTE", "I120", "FK13", "", "AC12"};
    const std::vector<std::string> geometry{"ESC", "AE01", "LSGT", "BKSL"};
    const std::vector<std::pair<std::string, std::string>> aliases{{"AC12", "BKSL"}, {"FK13", "I191"}};
    EXPECT_EQ(keycodes_off_the_keyboard(8, names, geometry, aliases), (std::vector<Keycode>{12, 13, 14}));
    EXPECT_TRUE(keycodes_off_the_keyboard(8, {}, geometry, aliases).empty());
    EXPECT_EQ(keycodes_off_the_keyboard(254, {"MUTE", "VOL-", "VOL+"}, {}, {}), (std::vector<Keycode>{254, 255}))
        << "no keycode beyond 255";
}

TEST(X11KeycodePool, LendsLeastRecentlyUsedAndReusesHeldKeysyms) {
    KeycodePool pool({20, 30, 40});
    // The order of last use decides. After x, y, x, z it runs y, x, z, so w takes 30 from y; then
    // x is the oldest and y takes 20. A true remap means that the keycode does not hold the keysym
    // yet.
    const struct {
        Keysym keysym;
        Keycode keycode;
        bool remap;
    } steps[] = {
        {'x', 20, true},   // free keycodes in order
        {'y', 30, true},
        {'x', 20, false},  // already held: no remapping, and 20 is now the latest
        {'z', 40, true},
        {'w', 30, true},   // 30 ('y') is the least recently used
        {'y', 20, true},   // 'y' was evicted; 20 ('x') is now the oldest
        {'z', 40, false},
        {'w', 30, false},
    };
    for (const auto& step : steps) {
        const auto loan = pool.lend(step.keysym);
        ASSERT_TRUE(loan);
        EXPECT_EQ(loan->keycode, step.keycode) << static_cast<char>(step.keysym);
        EXPECT_EQ(loan->remap, step.remap) << static_cast<char>(step.keysym);
    }
    EXPECT_EQ(pool.holder('y'), Keycode{20});
    EXPECT_EQ(pool.holder('x'), std::nullopt);
    EXPECT_EQ(pool.lent(), (std::vector<Keycode>{20, 30, 40}));
}

TEST(X11KeycodePool, LendsOnlyWhatWasUsedAndNothingWithoutSpares) {
    KeycodePool pool({40, 20, 30});
    pool.lend('x');
    pool.lend('y');
    // Keycodes are lent in the order given, 40 then 20, but reported in ascending order; 30 was
    // never lent and is left out.
    EXPECT_EQ(pool.lent(), (std::vector<Keycode>{20, 40}));
    KeycodePool empty({});
    EXPECT_EQ(empty.lend('x'), std::nullopt);
    EXPECT_TRUE(empty.lent().empty());
}

TEST(X11Confirmations, AnswerToAPingConfirmsThePressesBeforeIt) {
    // A ping falls due once three presses are not covered by one. press() returns the running
    // number of the press, and the ping carries the number of the latest, so its answer confirms
    // everything up to there.
    Confirmations confirmations(3);
    EXPECT_EQ(confirmations.ping_now(), std::nullopt) << "nothing to cover yet";
    confirmations.press();
    confirmations.press();
    EXPECT_EQ(confirmations.ping_due(), std::nullopt);
    EXPECT_EQ(confirmations.press(), 3u);
    const auto ping = confirmations.ping_due();
    ASSERT_EQ(ping, 3u);
    EXPECT_TRUE(confirmations.awaiting(3));
    EXPECT_FALSE(confirmations.confirmed(1));
    confirmations.press();
    EXPECT_FALSE(confirmations.awaiting(4));
    confirmations.pong(*ping);
    EXPECT_TRUE(confirmations.confirmed(3));
    EXPECT_FALSE(confirmations.confirmed(4));
    // ping_now() does not wait for three presses: it covers press 4 alone.
    EXPECT_EQ(confirmations.ping_now(), 4u);
    EXPECT_EQ(confirmations.ping_now(), std::nullopt) << "already covered";
}

TEST(X11Confirmations, IgnoresAnswersItNeverAskedForAndStaleOnes) {
    Confirmations confirmations(1);
    confirmations.press();
    confirmations.pong(1);  // never sent
    EXPECT_FALSE(confirmations.confirmed(1));
    const auto first = confirmations.ping_due();
    confirmations.press();
    const auto second = confirmations.ping_due();
    ASSERT_TRUE(first && second);
    // Answer 2 confirms presses 1 and 2, so the late answer 1 must leave the mark at 2.
    confirmations.pong(*second);
    confirmations.pong(*first);  // late, must not lower what is confirmed
    EXPECT_TRUE(confirmations.confirmed(2));
    confirmations.pong(99);
    EXPECT_FALSE(confirmations.confirmed(3));
}

// Without any X display (Wayland without Xwayland, a console) the binding refuses
// trust, so arming fails with the usual message, and nothing can be typed.
TEST(X11Platform, WithoutDisplayIsNotTrustedAndTypesNothing) {
    const char* saved = std::getenv("DISPLAY");
    // Copied, because the pointer from getenv may no longer hold once the environment changes.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    unsetenv("DISPLAY");
    const auto platform = x11_key_poster_platform();
    EXPECT_FALSE(platform->process_trusted());
    EXPECT_FALSE(platform->process_trusted_with_prompt());
    EXPECT_EQ(platform->frontmost_process_id(), std::nullopt);
    EXPECT_EQ(platform->create_event_source(), nullptr);
    EXPECT_GT(platform->own_process_id(), 0);
    // DISPLAY belongs to the whole process, so later tests need it back. The checks above are
    // EXPECTs, which do not return early, so a failed one still gets here.
    if (previous) setenv("DISPLAY", previous->c_str(), 1);
}

// Inside a Wayland session a native window that has the focus looks like none to X11:
// the refusal says so there, and only there.
TEST(X11Platform, NothingInFrontIsExplainedInAWaylandSession) {
    namespace messages = localization::messages;
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto session = saved("XDG_SESSION_TYPE");
    const auto socket = saved("WAYLAND_DISPLAY");
    const struct {
        const char* session;  // null: unset
        const char* socket;
        std::string_view expected;
    } cases[] = {
        {nullptr, nullptr, messages::NO_APPLICATION_IN_FRONT},
        {"x11", nullptr, messages::NO_APPLICATION_IN_FRONT},
        {"x11", "", messages::NO_APPLICATION_IN_FRONT},
        {"wayland", nullptr, messages::NO_X11_WINDOW_IN_FRONT},
        {nullptr, "wayland-0", messages::NO_X11_WINDOW_IN_FRONT},
        {"x11", "wayland-1", messages::NO_X11_WINDOW_IN_FRONT},
    };
    for (const auto& c : cases) {
        if (c.session) setenv("XDG_SESSION_TYPE", c.session, 1); else unsetenv("XDG_SESSION_TYPE");
        if (c.socket) setenv("WAYLAND_DISPLAY", c.socket, 1); else unsetenv("WAYLAND_DISPLAY");
        EXPECT_EQ(x11_key_poster_platform()->nothing_in_front_message(), c.expected)
            << (c.session ? c.session : "(unset)") << ", " << (c.socket ? c.socket : "(unset)");
    }
    if (session) setenv("XDG_SESSION_TYPE", session->c_str(), 1); else unsetenv("XDG_SESSION_TYPE");
    if (socket) setenv("WAYLAND_DISPLAY", socket->c_str(), 1); else unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace vantorel::receiver::x11
