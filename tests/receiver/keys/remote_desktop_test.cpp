// The remote-desktop route: which layout key and modifiers type a character (real
// layouts compiled with libxkbcommon), and the poster's logic against a recording session.
#include "common/errors.hpp"
#include "localization/messages.hpp"
#include "receiver/keys/key_poster.hpp"
#include "receiver/keys/remote_desktop.hpp"
#include "receiver/keys/seat_layout.hpp"
#include "receiver/keys/wayland_key_poster.hpp"

#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vantorel::receiver {
namespace {

namespace messages = localization::messages;

// The keymap text a compositor would hand out for `layouts` ("us", "de,us").
std::string keymap_of(const char* layouts) {
    // Gives an empty string when the keymap does not compile, which SeatLayout cases then meet as
    // a missing layout at their ASSERT_TRUE.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // The fields are rules, model, layout, variant and options. A comma list in the layout field
    // makes one group per entry, so "de,us" puts German at group 0 and US at group 1.
    const xkb_rule_names names{"evdev", "pc105", layouts, "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::string text;
    if (keymap != nullptr) {
        // The returned string is a malloc'd copy that belongs to the caller, so it is copied into
        // `text` and freed before the keymap is released.
        char* written = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        text = written;
        free(written);  // NOLINT: libxkbcommon's allocation
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

// xkb keycodes of the keys the cases name.
constexpr std::uint32_t KEY_1 = 10, KEY_EQUAL = 21, KEY_Q = 24, KEY_E = 26, KEY_Y = 29, KEY_A = 38, KEY_QUOTE = 48, KEY_Z = 52,
                        KEY_SPACE = 65, LEFT_SHIFT = 50, RIGHT_ALT = 108;

// Each row compiles a real keymap and looks up one character. The position matters, not the key's
// US label: in "de,us" the key 52 gives 'y' under group 0 and 'z' under group 1.
TEST(SeatLayout, EachCharacterTakesItsLayoutKeyWithTheFewestModifiers) {
    const struct {
        const char* name;
        const char* layouts;
        // Zero-based index into the comma list of `layouts`, the group the seat has active.
        std::uint32_t group;
        bool caps_lock;
        char32_t character;
        // Keycode, then whether Shift is held, then whether AltGr is held; nullopt where no key of
        // the active group types the character.
        std::optional<LayoutKey> key;
    } cases[] = {
        {"plain letter", "us", 0, false, U'a', LayoutKey{KEY_A, false, false}},
        {"capital", "us", 0, false, U'A', LayoutKey{KEY_A, true, false}},
        {"shifted digit row", "us", 0, false, U'!', LayoutKey{KEY_1, true, false}},
        {"digit on the row, not the keypad", "us", 0, false, U'1', LayoutKey{KEY_1, false, false}},
        {"space", "us", 0, false, U' ', LayoutKey{KEY_SPACE, false, false}},
        {"the main key with Shift before the plain keypad key", "us", 0, false, U'+', LayoutKey{KEY_EQUAL, true, false}},
        {"umlaut not on us", "us", 0, false, U'ä', std::nullopt},
        {"euro not on us", "us", 0, false, U'€', std::nullopt},
        {"emoji on no layout", "us", 0, false, U'😀', std::nullopt},
        {"Caps Lock: the capital is plain", "us", 0, true, U'A', LayoutKey{KEY_A, false, false}},
        {"Caps Lock: the small letter takes Shift", "us", 0, true, U'a', LayoutKey{KEY_A, true, false}},
        {"German umlaut", "de", 0, false, U'ä', LayoutKey{KEY_QUOTE, false, false}},
        {"German z sits where us has y", "de", 0, false, U'z', LayoutKey{KEY_Y, false, false}},
        {"AltGr", "de", 0, false, U'@', LayoutKey{KEY_Q, false, true}},
        {"AltGr euro", "de", 0, false, U'€', LayoutKey{KEY_E, false, true}},
        {"the second layout in use", "de,us", 1, false, U'z', LayoutKey{KEY_Z, false, false}},
        {"the first layout in use", "de,us", 0, false, U'y', LayoutKey{KEY_Z, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Group and Caps Lock are fixed when the layout is built, so each row needs a SeatLayout
        // of its own.
        const auto layout = SeatLayout::from_keymap(keymap_of(c.layouts), c.group, c.caps_lock);
        // The next line dereferences the optional, so a keymap that failed has to stop here.
        // ASSERT leaves the whole test, and the rows after it do not run.
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->key_of(c.character), c.key);
    }
}

TEST(SeatLayout, NamesItsModifierAndSuffixKeysAndTheFirstCharacterItLacks) {
    const auto us = SeatLayout::from_keymap(keymap_of("us"), 0, false);
    ASSERT_TRUE(us.has_value());
    EXPECT_EQ(us->shift_keycode(), LEFT_SHIFT);
    // xkb keycodes are the evdev codes plus 8: Return is 28 + 8 = 36, and Tab on the next line is
    // 15 + 8 = 23.
    EXPECT_EQ(us->return_keycode(), 36U);
    EXPECT_EQ(us->tab_keycode(), 23U);
    // Ö and ü are missing from the US layout too, but the answer is the first one in text order,
    // after "Ab1 " has passed.
    EXPECT_EQ(us->first_untypable(U"Ab1 ÄÖü"), U'Ä');
    EXPECT_EQ(us->first_untypable(U"Ab1 ~!@#"), std::nullopt);
    const auto de = SeatLayout::from_keymap(keymap_of("de"), 0, false);
    ASSERT_TRUE(de.has_value());
    EXPECT_EQ(de->altgr_keycode(), RIGHT_ALT);
    // The umlauts that stopped the US layout pass here, and € and @ pass through AltGr.
    EXPECT_EQ(de->first_untypable(U"Ab1 ÄÖü €@"), std::nullopt);
    // Text that does not parse yields an empty optional rather than an exception.
    EXPECT_FALSE(SeatLayout::from_keymap("xkb_keymap { broken", 0, false).has_value());
}

// A session that records "+50 +38 -38 -50 ." (key down and up by xkb keycode; the dot
// where the poster waited for the compositor).
class RecordingSession : public RemoteDesktopSession {
public:
    // The dot is written with its space even into an empty log, so a settle with no keys would
    // leave " ." and fail the "nothing at all" case, which expects "".
    void settle() override { log += " ."; }
    // `fail_after` counts the key events still accepted. At 0 the call throws before logging and
    // the counter stays 0, so later calls throw as well. The default of -1 counts away from 0 and
    // so does not trigger the failure.
    void key(std::uint32_t keycode, bool down) override {
        if (fail_after == 0) {
            // Set before the throw, so that whoever handles the exception already sees usable()
            // answer false.
            usable_ = false;
            throw IoFailure("lost");
        }
        --fail_after;
        log += (log.empty() ? "" : " ") + std::string(down ? "+" : "-") + std::to_string(keycode);
    }
    bool caps_lock() override { return caps; }
    bool usable() const override { return usable_; }
    std::string log;
    bool caps = false;
    int fail_after = -1;

private:
    bool usable_ = true;
};

class FakeDesktop : public RemoteDesktopPlatform {
public:
    bool offered() override { return offer; }
    // The pointer is to a member: the desktop keeps ownership, and the pointer is good only as
    // long as the desktop lives.
    RemoteDesktopSession* session() override { return has_session ? &recorded : nullptr; }
    std::optional<SeatKeymap> keymap() override {
        // Clearing `keymap_text` is how a case simulates a desktop that hands out no keymap.
        if (keymap_text.empty()) return std::nullopt;
        return SeatKeymap{keymap_text, 0};
    }
    bool offer = true;
    bool has_session = true;
    std::string keymap_text = keymap_of("de");
    RecordingSession recorded;
};

struct Poster {
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    OwnWindowFocus focus;
    // The platform shares the fixture's desktop, so a test can change its settings before posting
    // and read its log after the poster is gone.
    KeyPoster make() { return KeyPoster(remote_desktop_key_poster_platform(desktop, focus, {std::chrono::microseconds(0)})); }
};

// The log fixes the order of every press and release. For "Aä" Shift (50) goes down, A (38) is
// pressed and released, Shift comes up, and only then is ä (48) typed, so the modifier cannot
// spill onto the next character.
TEST(RemoteDesktopKeyPoster, PressesShiftAndAltGrAsKeysAroundEachCharacterThenTheSuffixThenWaits) {
    const struct {
        const char* name;
        std::u32string text;
        Suffix suffix;
        bool caps;
        std::string log;
    } cases[] = {
        {"plain, Enter", U"a1", Suffix::enter, false, "+38 -38 +10 -10 +36 -36 ."},
        {"Shift around the capital only", U"Aä", Suffix::none, false, "+50 +38 -38 -50 +48 -48 ."},
        {"AltGr, Tab", U"@", Suffix::tab, false, "+108 +24 -24 -108 +23 -23 ."},
        {"Caps Lock on: the capital is plain", U"Aa", Suffix::none, true, "+38 -38 +50 +38 -38 -50 ."},
        {"an empty text types the suffix", U"", Suffix::enter, false, "+36 -36 ."},
        {"nothing at all", U"", Suffix::none, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per row starts with an empty log and its own Caps Lock state.
        Poster fixture;
        fixture.desktop->recorded.caps = c.caps;
        fixture.make().post(c.text, c.suffix);
        EXPECT_EQ(fixture.desktop->recorded.log, c.log);
    }
}

// The whole text has to be checked before any key goes out: the emoji row has nine typable
// characters ahead of the bad one, and still the log must stay empty.
TEST(RemoteDesktopKeyPoster, RefusesBeforeTheFirstKeyWhatItCannotTypeWhole) {
    const struct {
        const char* name;
        std::u32string text;
        bool has_session;
        bool has_keymap;
        // The text itself being untypable on the layout gives RuntimeRefusal; a missing session or
        // keymap gives IoFailure, whatever the text.
        bool refusal;  // RuntimeRefusal, else IoFailure
    } cases[] = {
        {"a character off the layout at the end", U"Ab1 äöü 😀", true, true, true},
        {"Cyrillic on a German layout", U"Привет", true, true, true},
        {"no session", U"abc", false, true, false},
        {"no keymap", U"abc", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Poster fixture;
        fixture.desktop->has_session = c.has_session;
        if (!c.has_keymap) fixture.desktop->keymap_text.clear();
        KeyPoster poster = fixture.make();
        if (c.refusal) {
            EXPECT_THROW(poster.post(c.text, Suffix::enter), RuntimeRefusal);
        } else {
            EXPECT_THROW(poster.post(c.text, Suffix::enter), IoFailure);
        }
        // Enter was asked for in each row, so an empty log also shows that the suffix was not
        // pressed on its own.
        EXPECT_EQ(fixture.desktop->recorded.log, "");
    }
    {
        SCOPED_TRACE("not offered");
        Poster fixture;
        fixture.desktop->offer = false;
        KeyPoster poster = fixture.make();
        EXPECT_FALSE(poster.trusted(true));
        // A route that is not offered has a third error type, distinct from both kinds in the
        // table.
        EXPECT_THROW(poster.post(U"abc", Suffix::none), PermissionFailure);
        EXPECT_EQ(fixture.desktop->recorded.log, "");
    }
    {
        SCOPED_TRACE("the session ends partway");
        Poster fixture;
        // Three events pass: a down, a up, b down (56). The fourth, b's release, throws, so the
        // log ends at "+56". Unlike the refusals above, what was already typed stays typed.
        fixture.desktop->recorded.fail_after = 3;
        EXPECT_THROW(fixture.make().post(U"abc", Suffix::none), IoFailure);
        EXPECT_EQ(fixture.desktop->recorded.log, "+38 -38 +56");
    }
}

// A platform that says whether it is offered, names its route and counts its sources.
class Route : public KeyPosterPlatform {
public:
    // The two texts are kept as views, so they must outlive the Route; the tests pass message
    // constants.
    Route(bool offered, std::optional<long> front, std::string_view route = {},
          std::string_view nothing_in_front = messages::NO_APPLICATION_IN_FRONT)
        : offered_(offered), front_(front), route_(route), nothing_in_front_(nothing_in_front) {}
    bool process_trusted() override { return offered_; }
    bool process_trusted_with_prompt() override { return offered_; }
    std::optional<long> frontmost_process_id() override { return front_; }
    // Differs from the 11 and 22 the tests use as front windows, so neither looks like the
    // program's own.
    long own_process_id() override { return 1; }
    std::string_view nothing_in_front_message() override { return nothing_in_front_; }
    std::unique_ptr<KeyEventSource> create_event_source() override {
        // Only the count matters here. The null result means a Route can be asked for a source but
        // cannot be used to type.
        ++sources;
        return nullptr;
    }
    std::string_view route_message() override { return route_; }
    int sources = 0;

private:
    bool offered_;
    std::optional<long> front_;
    std::string_view route_;
    std::string_view nothing_in_front_;
};

// With no route offered the last one in the list still answers, which is why the "neither" row
// expects untrusted, front process 22 and one remote source.
TEST(FirstOfferedKeyPoster, TheFirstRouteTheCompositorOffersAnswers) {
    const struct {
        const char* name;
        bool virtual_keyboard;
        bool remote_desktop;
        bool trusted;
        int virtual_sources;
        int remote_sources;
    } cases[] = {
        {"wlroots: the virtual keyboard", true, false, true, 1, 0},
        {"both: the virtual keyboard types more", true, true, true, 1, 0},
        {"GNOME: the remote desktop", false, true, true, 0, 1},
        {"neither", false, false, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto virtual_keyboard = std::make_shared<Route>(c.virtual_keyboard, 11);
        const auto remote_desktop = std::make_shared<Route>(c.remote_desktop, 22);
        // List order is the preference: with both offered, the virtual keyboard wins because it
        // comes first.
        const auto chosen = first_offered_key_poster_platform({virtual_keyboard, remote_desktop});
        EXPECT_EQ(chosen->process_trusted(), c.trusted);
        // The process ids 11 and 22 serve as labels that tell which route gave the answer.
        EXPECT_EQ(chosen->frontmost_process_id(), c.virtual_sources == 1 ? 11 : 22);
        chosen->create_event_source();
        EXPECT_EQ(virtual_keyboard->sources, c.virtual_sources);
        EXPECT_EQ(remote_desktop->sources, c.remote_sources);
    }
}

// What the window names: the route the compositor offers, else what the X11 binding
// reaches (only XWayland's windows inside a Wayland session); and why nothing is in
// front, in the words of the route that looked.
TEST(DesktopKeyPoster, NamesTheRouteInUseAndWhyNothingIsInFront) {
    const struct {
        const char* name;
        bool x11_trusted;
        bool wayland_session;
        bool virtual_keyboard;
        bool remote_desktop;
        std::string_view route;
        std::string_view nothing_in_front;
    } cases[] = {
        {"wlroots", true, true, true, false, messages::ROUTE_VIRTUAL_KEYBOARD, messages::NO_APPLICATION_IN_FRONT},
        {"GNOME", true, true, false, true, messages::ROUTE_REMOTE_DESKTOP, messages::NO_APPLICATION_IN_FRONT},
        {"a Wayland desktop with neither (KDE)", true, true, false, false, messages::ROUTE_XWAYLAND_ONLY,
         messages::NO_X11_WINDOW_IN_FRONT},
        {"an X11 session", true, false, false, false, messages::ROUTE_X11, messages::NO_WINDOW_IN_FRONT},
        {"nothing to type with", false, false, false, false, {}, messages::NO_WINDOW_IN_FRONT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This Route has no route text of its own, so ROUTE_X11 and ROUTE_XWAYLAND_ONLY must come
        // from the combined platform. The KDE and X11 rows differ only in the message passed here,
        // and that alone has to lead to the different route names.
        const auto x11 = std::make_shared<Route>(
            c.x11_trusted, std::nullopt, std::string_view(),
            c.wayland_session ? messages::NO_X11_WINDOW_IN_FRONT : messages::NO_WINDOW_IN_FRONT);
        const auto desktop = desktop_key_poster_platform(
            x11, first_offered_key_poster_platform(
                     {std::make_shared<Route>(c.virtual_keyboard, 11, messages::ROUTE_VIRTUAL_KEYBOARD),
                      std::make_shared<Route>(c.remote_desktop, 22, messages::ROUTE_REMOTE_DESKTOP)}));
        EXPECT_EQ(desktop->route_message(), c.route);
        // When a Wayland route is offered its own message is expected, even though the X11 side is
        // trusted too; otherwise the X11 side's message comes through.
        EXPECT_EQ(desktop->nothing_in_front_message(), c.nothing_in_front);
    }
}

}  // namespace
}  // namespace vantorel::receiver
