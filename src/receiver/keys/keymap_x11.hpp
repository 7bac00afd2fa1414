#pragma once
// The parts of typing on X11 that need no display: which keysym a character is,
// which keycodes of a keyboard map are free to borrow, and which borrowed keycode
// a character goes through. Plain values; not thread-safe, used by one event source.
#include "receiver/keys/key_poster.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorel::receiver::x11 {

using Keysym = std::uint32_t;
using Keycode = std::uint8_t;
constexpr Keysym NO_SYMBOL = 0;

// Latin-1 characters are their own keysym; other characters are 0x01000000 plus the
// code point. None for control characters, surrogates and values beyond U+10FFFF,
// which have no keysym.
std::optional<Keysym> keysym_for(char32_t code_point);

// The keysym of a key that carries no string: Return, Tab; none for the text key.
std::optional<Keysym> keysym_for(Key key);

// Whether a window of this class (WM_CLASS: instance, class) belongs to a program
// that reads keycodes as the keys of a keyboard of its own and looks a key's
// character up later, when the program gets to it: the Windows programs that run on
// X11 name their class after their executable. Such a program answers a ping
// before it has read a changed map, so the ping proves nothing there.
bool translates_keycodes(std::string_view instance, std::string_view window_class);

// A core keyboard map as the server reports it: `per_keycode` keysyms for each
// keycode from `min_keycode` upward, flattened.
struct KeyboardMap {
    int min_keycode = 8;
    int per_keycode = 0;
    std::vector<Keysym> keysyms;
};

// Keycodes whose key this keyboard does not have: named in the keyboard description
// (`key_names`, by keycode from `min_keycode`) but absent from its geometry, whose
// keys `keyboard_keys` names, either name perhaps an alias (alias, real name). Their
// symbols are for keys some other keyboard has, so no key of this one produces them.
std::vector<Keycode> keycodes_off_the_keyboard(int min_keycode, const std::vector<std::string>& key_names,
                                               const std::vector<std::string>& keyboard_keys,
                                               const std::vector<std::pair<std::string, std::string>>& aliases);

// What the layout offers as it stands.
class Layout {
public:
    // `modifier_keycodes`: keycodes bound to a modifier; never borrowed.
    // `off_keyboard`: keycodes whose key this keyboard does not have (a keypad's
    // brackets, say). A program that reads keycodes as the keys of its own keyboard
    // drops them, so they type a symbol only when no key of the keyboard gives it on
    // either level.
    Layout(const KeyboardMap& map, const std::vector<Keycode>& modifier_keycodes,
           const std::vector<Keycode>& off_keyboard = {});

    // The keycode whose unshifted first-group symbol is `keysym`: typing it needs
    // no modifier and no remapping.
    std::optional<Keycode> unshifted(Keysym keysym) const;
    // The keycode whose first-group symbol with Shift is `keysym` and that has no
    // other way to give it unshifted: typing it needs Shift held, no remapping.
    std::optional<Keycode> shifted(Keysym keysym) const;
    // Keycodes without any symbol, ascending: the only ones that may be remapped.
    const std::vector<Keycode>& spare() const { return spare_; }

private:
    std::unordered_map<Keysym, Keycode> unshifted_;
    std::unordered_map<Keysym, Keycode> shifted_;
    std::vector<Keycode> spare_;
};

// Lends spare keycodes to keysyms, least recently used first. A keycode that
// already holds the keysym is reused without remapping.
class KeycodePool {
public:
    explicit KeycodePool(std::vector<Keycode> spare);

    struct Loan {
        Keycode keycode;
        bool remap;  // the keycode must be remapped to the keysym first
    };
    // None when there is no spare keycode at all.
    std::optional<Loan> lend(Keysym keysym);
    // The keycode that holds `keysym` now, without lending anything.
    std::optional<Keycode> holder(Keysym keysym) const;
    // Keycodes lent at least once, ascending: the ones to give back.
    std::vector<Keycode> lent() const;
    std::size_t size() const { return slots_.size(); }

private:
    struct Slot {
        Keycode keycode;
        Keysym keysym;
        std::uint64_t last_use;  // 0: never lent
    };
    std::vector<Slot> slots_;
    std::uint64_t uses_ = 0;
};

// Which key presses the receiving client has certainly read. The client answers
// pings in the order of its event queue, so the answer to a ping confirms every
// press sent before it. Presses and pings are numbered from 1; a ping carries the
// number of the last press before it.
class Confirmations {
public:
    explicit Confirmations(std::uint64_t ping_every) : ping_every_(ping_every) {}

    std::uint64_t press() { return ++presses_; }
    std::uint64_t presses() const { return presses_; }
    // The ping to send now, if `ping_every` presses have gone out since the last one.
    std::optional<std::uint64_t> ping_due();
    // A ping covering every press so far; none when the last ping already does.
    std::optional<std::uint64_t> ping_now();
    void pong(std::uint64_t ping);
    bool confirmed(std::uint64_t press) const { return press <= confirmed_; }
    // Whether a ping that covers `press` is on its way.
    bool awaiting(std::uint64_t press) const { return press <= sent_; }

private:
    std::uint64_t ping_every_;
    std::uint64_t presses_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t confirmed_ = 0;
};

}  // namespace vantorel::receiver::x11
