#pragma once
// The parts of typing on X11 that need no display: which keysym a character is,
// which keycodes of a keyboard map are free to borrow, and which borrowed keycode
// a character goes through. Plain values; not thread-safe, used by one event source.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vantorel::receiver::x11 {

using Keysym = std::uint32_t;
using Keycode = std::uint8_t;
constexpr Keysym NO_SYMBOL = 0;

// Latin-1 characters are their own keysym; other characters are 0x01000000 plus the
// code point. None for control characters, surrogates and values beyond U+10FFFF,
// which have no keysym.
std::optional<Keysym> keysym_for(char32_t code_point);

// The keysym of a macOS virtual key code without a string: 36 Return, 48 Tab.
std::optional<Keysym> keysym_for_virtual_key(std::uint16_t virtual_key);

// A core keyboard map as the server reports it: `per_keycode` keysyms for each
// keycode from `min_keycode` upward, flattened.
struct KeyboardMap {
    int min_keycode = 8;
    int per_keycode = 0;
    std::vector<Keysym> keysyms;
};

// What the layout offers as it stands.
class Layout {
public:
    // `modifier_keycodes`: keycodes bound to a modifier; never borrowed.
    Layout(const KeyboardMap& map, const std::vector<Keycode>& modifier_keycodes);

    // The keycode whose unshifted first-group symbol is `keysym`: typing it needs
    // no modifier and no remapping.
    std::optional<Keycode> unshifted(Keysym keysym) const;
    // Keycodes without any symbol, ascending: the only ones that may be remapped.
    const std::vector<Keycode>& spare() const { return spare_; }

private:
    std::unordered_map<Keysym, Keycode> unshifted_;
    std::vector<Keycode> spare_;
};

// Lends spare keycodes to keysyms, least recently used first. A keycode that
// already holds the keysym is reused without remapping. A keycode is lent to a new
// keysym only `reuse_interval` after its last press, so that every client has
// read its key event under the old mapping before the mapping changes again.
class KeycodePool {
public:
    using Clock = std::chrono::steady_clock;

    KeycodePool(std::vector<Keycode> spare, Clock::duration reuse_interval);

    struct Loan {
        Keycode keycode;
        bool remap;              // the keycode must be remapped to the keysym first
        Clock::time_point not_before;  // remapping must wait until then
    };
    // None when there is no spare keycode at all.
    std::optional<Loan> lend(Keysym keysym);
    // The keycode that holds `keysym` now, without lending anything.
    std::optional<Keycode> holder(Keysym keysym) const;
    void pressed(Keycode keycode, Clock::time_point at);
    // Keycodes lent at least once, ascending: the ones to restore to no symbol.
    std::vector<Keycode> lent() const;
    // The latest press of any lent keycode; none before the first press.
    std::optional<Clock::time_point> last_press() const;

private:
    struct Slot {
        Keycode keycode;
        Keysym keysym = NO_SYMBOL;
        std::uint64_t last_use = 0;  // 0: never lent
        std::optional<Clock::time_point> pressed_at;
    };
    std::vector<Slot> slots_;
    Clock::duration reuse_interval_;
    std::uint64_t uses_ = 0;
};

}  // namespace vantorel::receiver::x11
