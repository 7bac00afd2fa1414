// The virtual-keyboard route: keymap layout, the keymaps the binding writes (compiled
// back with libxkbcommon), and the poster's logic against a recording keyboard.
#include "common/errors.hpp"
#include "receiver/keys/key_poster.hpp"
#include "receiver/keys/virtual_keyboard.hpp"
#include "receiver/keys/wayland_key_poster.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vantorel::receiver {
namespace {

// Consecutive code points, so no two are equal: a count of 3 gives U+4E00, U+4E01 and U+4E02. The
// count is thus both the length of the text and the number of keys it needs.
std::u32string distinct_characters(std::size_t count, char32_t from = 0x4E00) {
    std::u32string text;
    for (std::size_t i = 0; i < count; ++i) text.push_back(from + static_cast<char32_t>(i));
    return text;
}

TEST(VirtualKeymapLayout, SlotsAvoidReturnTabAndTheHighestKeycode) {
    // A set drops duplicates and sorts, so its size shows that no two slots share a keycode, and
    // its two ends are the lowest and highest codes in use.
    std::set<std::uint32_t> codes;
    for (std::size_t slot = 0; slot < virtual_keys::KEYS_PER_KEYMAP; ++slot) {
        codes.insert(virtual_keys::keycode_of_slot(slot));
    }
    EXPECT_EQ(codes.size(), virtual_keys::KEYS_PER_KEYMAP);
    EXPECT_EQ(*codes.begin(), virtual_keys::FIRST);
    EXPECT_EQ(*codes.rbegin(), virtual_keys::HIGHEST - 1);
    EXPECT_EQ(codes.count(virtual_keys::RETURN), 0U);
    EXPECT_EQ(codes.count(virtual_keys::TAB), 0U);
}

TEST(VirtualKeymapLayout, CutsTextsIntoPiecesOfAtMost244DistinctCharacters) {
    const struct {
        const char* name;
        std::u32string text;
        // Half-open index ranges into the text; each piece begins where the one before it ended.
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
    } cases[] = {
        {"repeats share a key", U"1112223334", {{0, 10}}},
        {"exactly one keymap", distinct_characters(244), {{0, 244}}},
        {"one more", distinct_characters(245), {{0, 244}, {244, 245}}},
        {"a repeat after the cut stays in the second", distinct_characters(245) + U"\u4E00", {{0, 244}, {244, 246}}},
        {"three keymaps", distinct_characters(600), {{0, 244}, {244, 488}, {488, 600}}},
    };
    // What counts is distinct characters, not length: "1112223334" needs four keys and stays
    // whole. 600 distinct ones split into 244, 244 and 112. In the repeat case U+4E00 has a key in
    // the first keymap but gets another in the second, because a piece can use just its own
    // keymap.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pieces = lay_out_keymaps(c.text);
        // Has to stop the test on a mismatch, since the loop indexes the expected pieces by the
        // actual count.
        ASSERT_EQ(pieces.size(), c.pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].begin, c.pieces[i].first);
            EXPECT_EQ(pieces[i].end, c.pieces[i].second);
            // The positions are those of the whole text, not of the piece. A keycode of 0 means
            // the keymap has no key for the character.
            for (std::size_t at = pieces[i].begin; at < pieces[i].end; ++at) {
                EXPECT_NE(pieces[i].keymap.keycode_of(c.text[at]), 0U) << at;
            }
        }
    }
}

// The keymap the binding writes compiles, and each key gives its character.
TEST(VirtualKeymapCheck, AcceptsTheKeymapsOfHardTexts) {
    const auto platform = native_virtual_keyboard_platform();
    std::u32string latin1;
    // The two ranges leave out the control characters 0x7F to 0x9F. Their 95 and 96 characters
    // make 191, which still fits a single keymap.
    for (char32_t c = 0x20; c <= 0x7E; ++c) latin1.push_back(c);
    for (char32_t c = 0xA0; c <= 0xFF; ++c) latin1.push_back(c);
    // The texts include a combining accent, a zero-width space, a soft hyphen and characters above
    // U+FFFF. The last one fills all 244 slots of a keymap.
    for (const std::u32string& text :
         {std::u32string(U"Ab1 ÄÖü Привет 😀 1112223334"), latin1, std::u32string(U"e\u0301 \u200b\u00ad𝄞"),
          distinct_characters(244, 0x1F300)}) {
        for (const auto& piece : lay_out_keymaps(text)) EXPECT_NO_THROW(platform->check(piece.keymap));
    }
}

// A keyboard that records what it was sent, as "keymap:<n characters>", "+code", "-code", "settle".
class RecordingKeyboard : public VirtualKeyboard {
public:
    void use_keymap(const VirtualKeymap& keymap) override {
        log.push_back("keymap:" + std::to_string(keymap.characters.size()));
        // Kept as a copy, since key() needs it to decode the presses that follow.
        current = keymap;
    }
    void key(std::uint32_t keycode, bool down) override {
        log.push_back((down ? "+" : "-") + std::to_string(keycode));
        // Return and Tab carry the suffix and have no slot in a keymap, so they show up in the log
        // but not in the typed text. Releases are skipped as well, or each character would count
        // twice.
        if (down && keycode != virtual_keys::RETURN && keycode != virtual_keys::TAB) {
            // Reverses keycode_of_slot() by trying each slot in use; the character at a slot's
            // index is the one its key types.
            for (std::size_t slot = 0; slot < current.characters.size(); ++slot) {
                if (virtual_keys::keycode_of_slot(slot) == keycode) typed.push_back(current.characters[slot]);
            }
        }
    }
    void settle() override { log.push_back("settle"); }
    bool usable() const override { return true; }

    std::vector<std::string> log;
    std::u32string typed;  // each press read through the keymap in use
    VirtualKeymap current;
};

class FakeKeyboards : public VirtualKeyboardPlatform {
public:
    bool offered() override { return offer; }
    void check(const VirtualKeymap& keymap) override {
        ++checks;
        // With the default of 0 no character is refused, as the texts here hold no U+0000.
        for (char32_t c : keymap.characters) {
            if (c == refused) throw RuntimeRefusal("refused");
        }
    }
    // Lends a pointer to the fake's own recorder, which stays owned by the fake; null plays the
    // system that has no keyboard to give.
    VirtualKeyboard* keyboard() override { return have_keyboard ? &recorded : nullptr; }

    bool offer = true;
    bool have_keyboard = true;
    char32_t refused = 0;
    int checks = 0;
    RecordingKeyboard recorded;
};

// Holds the shared fake, so a test can still read the recording after the temporary poster from
// make() is gone. Tests set the fake and the focus before they call make().
struct Poster {
    Poster() : keyboards(std::make_shared<FakeKeyboards>()) {}
    KeyPoster make(VirtualKeyPacing pacing = {0, std::chrono::microseconds(0), {}}) {
        return KeyPoster(virtual_key_poster_platform(keyboards, focus, pacing));
    }
    std::shared_ptr<FakeKeyboards> keyboards;
    OwnWindowFocus focus;
};

TEST(VirtualKeyPoster, TypesEachCharacterThroughItsKeymapThenTheSuffix) {
    const struct {
        const char* name;
        std::u32string text;
        Suffix suffix;
        // The third text has 500 + 3 = 503 distinct characters, which makes pieces of 244, 244 and
        // 15.
        std::size_t keymaps;
        // The log entry for the release of the suffix key; null where there is no suffix.
        const char* last_key;
    } cases[] = {
        {"enter", U"Ab1 ÄÖü", Suffix::enter, 1, "-36"},
        {"tab", U"4006381333931", Suffix::tab, 1, "-23"},
        {"no suffix, three keymaps", distinct_characters(500) + U"xyz", Suffix::none, 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Poster fixture;
        fixture.make().post(c.text, c.suffix);
        const auto& keyboard = fixture.keyboards->recorded;
        // Since each press is decoded through the keymap in use at that moment, equality shows
        // that every keymap was switched in before its own piece was typed.
        EXPECT_EQ(keyboard.typed, c.text);
        // One check per keymap, with none skipped or repeated.
        EXPECT_EQ(fixture.keyboards->checks, static_cast<int>(c.keymaps));
        std::size_t keymaps = 0;
        for (const auto& entry : keyboard.log) keymaps += entry.starts_with("keymap:");
        EXPECT_EQ(keymaps, c.keymaps);
        // Guards the index size() - 2 below, which would wrap around on a shorter log.
        ASSERT_GE(keyboard.log.size(), 2U);
        EXPECT_EQ(keyboard.log.back(), "settle");  // sent means handled by the compositor
        if (c.last_key != nullptr) {
            EXPECT_EQ(keyboard.log[keyboard.log.size() - 2], c.last_key);
        }
    }
}

TEST(VirtualKeyPoster, TypesNothingWhenAnyKeymapOfTheTextFailsItsCheck) {
    Poster fixture;
    fixture.keyboards->refused = U'\u4F00';  // in the third keymap only
    EXPECT_THROW(fixture.make().post(distinct_characters(600), Suffix::enter), RuntimeRefusal);
    // The keymaps ahead of the refused character pass their check. An empty log means that not
    // even their text was typed, so a failure never leaves half a text behind.
    EXPECT_TRUE(fixture.keyboards->recorded.log.empty());
}

// Each obstacle has its own exception type, so a caller can tell them apart: IoFailure for no
// keyboard, RuntimeRefusal for our own window, PermissionFailure when the virtual keyboard is not
// offered.
TEST(VirtualKeyPoster, RefusesWithoutKeyboardOurOwnWindowOrTheOffer) {
    {
        Poster fixture;
        fixture.keyboards->have_keyboard = false;
        EXPECT_THROW(fixture.make().post(U"abc", Suffix::none), IoFailure);
    }
    {
        Poster fixture;
        fixture.focus.set(true);
        EXPECT_THROW(fixture.make().post(U"abc", Suffix::none), RuntimeRefusal);
        EXPECT_TRUE(fixture.keyboards->recorded.log.empty());
    }
    {
        Poster fixture;
        fixture.keyboards->offer = false;
        KeyPoster poster = fixture.make();
        EXPECT_FALSE(poster.trusted(true));
        EXPECT_THROW(poster.post(U"abc", Suffix::none), PermissionFailure);
        EXPECT_TRUE(fixture.keyboards->recorded.log.empty());
    }
}

// A platform that names the frontmost process it was given and counts its sources.
class StubPlatform : public KeyPosterPlatform {
public:
    StubPlatform(bool trusted, std::optional<long> front) : trusted_(trusted), front_(front) {}
    bool process_trusted() override { return trusted_; }
    bool process_trusted_with_prompt() override { return trusted_; }
    std::optional<long> frontmost_process_id() override { return front_; }
    long own_process_id() override { return 1; }
    // The tests look only at which platform was asked, so the count is enough and no real source
    // is made.
    std::unique_ptr<KeyEventSource> create_event_source() override {
        ++sources;
        return nullptr;
    }
    int sources = 0;

private:
    bool trusted_;
    std::optional<long> front_;
};

TEST(DesktopKeyPoster, X11WindowsKeepX11AndTheRestTakeTheVirtualKeyboard) {
    const struct {
        // 42 can come only from the X11 stub and 7 only from the virtual one, so the expected
        // front tells which platform answered. X11 is taken when it names a front window, and also
        // when no virtual keyboard is offered, even if X11 itself is not trusted.
        const char* name;
        bool x11_trusted;
        std::optional<long> x11_front;
        bool virtual_offered;
        bool trusted;
        std::optional<long> front;
        int x11_sources;
        int virtual_sources;
    } cases[] = {
        {"an XWayland window is active", true, 42, true, true, 42, 1, 0},
        {"a native window is active", true, std::nullopt, true, true, 7, 0, 1},
        {"no XWayland", false, std::nullopt, true, true, 7, 0, 1},
        {"no virtual keyboard (GNOME, KDE)", true, std::nullopt, false, true, std::nullopt, 1, 0},
        {"neither", false, std::nullopt, false, false, std::nullopt, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto x11 = std::make_shared<StubPlatform>(c.x11_trusted, c.x11_front);
        const auto virtual_keys = std::make_shared<StubPlatform>(c.virtual_offered, 7);
        const auto desktop = desktop_key_poster_platform(x11, virtual_keys);
        EXPECT_EQ(desktop->process_trusted(), c.trusted);
        EXPECT_EQ(desktop->frontmost_process_id(), c.front);
        // The stub returns null and the result is dropped; the counters below show that exactly
        // one of the two platforms was asked.
        desktop->create_event_source();
        EXPECT_EQ(x11->sources, c.x11_sources);
        EXPECT_EQ(virtual_keys->sources, c.virtual_sources);
    }
}

}  // namespace
}  // namespace vantorel::receiver
