#pragma once
// The keys one event source types through. While the keyboard is in its plain state
// (the user's locks set aside, no modifier held, the first group active) a character
// that the layout has goes on its own key, with Shift held by the poster when it is
// on the Shift level; any other character goes on a spare keycode borrowed from the
// pool and remapped. Every borrowed keycode is entered in the record on the root
// window before it is remapped, and goes back to no symbol in give_back().
// Not thread-safe; used by one event source on its connection's thread.
#include "receiver/keys/borrow_record_x11.hpp"
#include "receiver/keys/keyboard_locks_x11.hpp"
#include "receiver/keys/keymap_x11.hpp"

#include <X11/Xlib.h>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace vantorel::receiver::x11 {

class KeycodeLoans {
public:
    // Sets the user's locks aside, then reads the keyboard map, the modifier keys
    // and the keyboard state.
    explicit KeycodeLoans(Display* display);

    struct Key {
        Keycode keycode;
        bool shift;  // typed with Shift held
        bool remap;  // a borrowed keycode that must be remapped first (see remap())
    };
    // The key to type `keysym` on. RuntimeRefusal when a keycode would have to be
    // borrowed and the map has no spare one.
    Key lend(Keysym keysym);
    // Fails as lend() would for some character of the text or the suffix key, and
    // InvalidInput for a character that no keysym stands for; so that nothing is
    // typed of a text that cannot be typed whole.
    void check(std::u32string_view text, std::optional<Keysym> suffix) const;
    // Enters in the record every keycode and keysym that typing the text will
    // borrow, in one write: the pool's choices are fixed by the text.
    void record(std::u32string_view text, std::optional<Keysym> suffix);
    // Enters the keycode in the record unless record() did, then maps it to
    // `keysym` on both levels.
    void remap(Keycode keycode, Keysym keysym);
    // When the spare keycodes suffice for every character of the text that needs
    // one, borrows and maps them all now, before the first key, so that typing
    // remaps nothing; false, and nothing borrowed, when they do not.
    bool lend_all(std::u32string_view text);
    // The keycode that types `keysym` now, without lending anything.
    std::optional<Keycode> holder(Keysym keysym) const;
    // The key the poster holds for the Shift level; none when no key is bound to Shift.
    std::optional<Keycode> shift_key() const { return shift_key_; }
    // Keycodes borrowed at least once, ascending.
    std::vector<Keycode> lent() const { return pool_.lent(); }
    // Puts back the user's locks. Key events already sent keep the state they had.
    void put_back_locks() { locks_.put_back(); }
    // Maps every borrowed keycode back to no symbol, then drops the record; nothing
    // else is touched.
    void give_back();

private:
    std::optional<Key> from_layout(Keysym keysym) const;
    void enter(Keycode keycode, Keysym keysym);
    void map_both_levels(Keycode keycode, Keysym keysym);

    Display* display_;
    LocksAside locks_;
    Layout layout_;
    std::optional<Keycode> shift_key_;
    bool plain_;
    KeycodePool pool_;
    std::vector<BorrowedKey> recorded_;  // what the record on the root window holds
};

}  // namespace vantorel::receiver::x11
