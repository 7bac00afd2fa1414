#pragma once
// The keys one event source types through. While the keyboard is in its plain state
// (the user's locks set aside, no modifier held, the first group active) a character
// that the layout has goes on its own key, with Shift held by the poster when it is
// on the Shift level; any other character goes on a keycode borrowed from the pool
// and remapped. The pool holds the keycodes without symbols and, when a text needs
// more, those whose key this keyboard does not have, unless another client has
// taken that key for itself. Every borrowed keycode is entered in the record on the
// root window before it is remapped, and goes back to what it held in give_back().
// Not thread-safe; used by one event source on its connection's thread.
#include "receiver/keys/borrow_record_x11.hpp"
#include "receiver/keys/display_x11.hpp"
#include "receiver/keys/keyboard_locks_x11.hpp"
#include "receiver/keys/keymap_x11.hpp"

#include <X11/Xlib.h>

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace vantorel::receiver::x11 {

class KeycodeLoans {
public:
    // Sets the user's locks aside, then reads the keyboard map, the modifier keys
    // and the keyboard state. `still_lent`: this process's record of keycodes that
    // earlier texts borrowed and that have not gone back yet. Their keys are typed on
    // as they are (they hold their keysym on both levels, like a layout key), never
    // lent again, and stay in the record that this source writes.
    explicit KeycodeLoans(Connection& connection, const std::optional<BorrowRecord>& still_lent = std::nullopt);

    struct Key {
        Keycode keycode;
        bool shift;  // typed with Shift held
        bool remap;  // a borrowed keycode that must be remapped first (see remap())
    };
    // The key to type `keysym` on. RuntimeRefusal when a keycode would have to be
    // borrowed and the map has no spare one.
    Key lend(Keysym keysym);
    // For a text that borrows: the pool becomes the keycodes without symbols and, when
    // the text needs more, those whose key this keyboard does not have and that the
    // text does not type on, so that the whole text can be mapped before its first
    // key; less any another client has grabbed, whose events would go to it.
    // False when even the widened pool is too small to map the whole text first.
    bool widen(std::u32string_view text, std::optional<Keysym> suffix);
    // Fails as lend() would for some character of the text or the suffix key, and
    // InvalidInput for a character that no keysym stands for; so that nothing is
    // typed of a text that cannot be typed whole. `layout_only`: the receiving program
    // reads only the layout's own keys (see translates_keycodes()), and a text that
    // would borrow a keycode is refused.
    void check(std::u32string_view text, std::optional<Keysym> suffix, bool layout_only = false) const;
    // Enters in the record every keycode and keysym that typing the text will
    // borrow, in one write: the pool's choices are fixed by the text; and in the
    // held record every key it may press. Borrowed keycodes stop auto-repeating
    // until they are given back, so that a key left down by a killed receiver
    // types nothing more.
    void record(std::u32string_view text, std::optional<Keysym> suffix);
    // Enters the keycode in the record unless record() did, then maps it to
    // `keysym` on both levels.
    void remap(Keycode keycode, Keysym keysym);
    // When the spare keycodes suffice for every character of the text that needs
    // one, borrows and maps them all now, before the first key, so that typing
    // remaps nothing; false, and nothing borrowed, when they do not.
    // `before_change` is called once before the first keycode is remapped.
    bool lend_all(std::u32string_view text, const std::function<void()>& before_change = {});
    // The keycode that types `keysym` now, without lending anything.
    std::optional<Keycode> holder(Keysym keysym) const;
    // The key the poster holds for the Shift level; none when no key is bound to Shift.
    std::optional<Keycode> shift_key() const { return shift_key_; }
    // Keycodes borrowed at least once, ascending.
    std::vector<Keycode> lent() const { return pool_.lent(); }
    // The keycodes of the record it was made with.
    const std::vector<Keycode>& still_lent() const { return still_lent_; }
    // Puts back the user's locks. Key events already sent keep the state they had.
    void put_back_locks() { locks_.put_back(); }
    // Maps every borrowed keycode back to no symbol, its auto-repeat as it was,
    // then drops the record; nothing else is touched.
    void give_back();

private:
    std::optional<Key> from_layout(Keysym keysym) const;
    void enter(Keycode keycode, Keysym keysym);
    void map_both_levels(Keycode keycode, Keysym keysym);
    void write_record();
    // Notes which of `keycodes` repeat now, so that the record can put it back;
    // their repeat is turned off once they are mapped.
    void stop_repeat(const std::vector<Keycode>& keycodes);

    Connection& connection_;
    Display* display_;
    LocksAside locks_;
    KeyboardMap map_;
    std::vector<Keycode> modifiers_;
    std::vector<Keycode> off_keyboard_;  // keycodes whose key this keyboard does not have
    Layout layout_;
    std::optional<Keycode> shift_key_;
    bool plain_;
    KeycodePool pool_;
    std::vector<BorrowedKey> recorded_;  // what the record on the root window holds
    std::vector<OriginalKey> originals_;  // what the keycodes with symbols in the pool go back to
    std::vector<Keycode> repeat_noted_;  // borrowed keycodes whose auto-repeat was read
    std::vector<Keycode> repeating_;     // of those, the ones that repeated before
    std::vector<Keycode> still_lent_;    // by earlier texts, not given back yet
};

}  // namespace vantorel::receiver::x11
