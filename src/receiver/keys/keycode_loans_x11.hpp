#pragma once
// The keycodes one event source types through: a key of the layout as it stands when
// the keyboard is in its plain state and the layout has the character unshifted,
// otherwise a spare keycode borrowed from the pool and remapped. Every borrowed
// keycode goes back to no symbol in give_back(). Not thread-safe; used by one event
// source on its connection's thread.
#include "receiver/keys/keymap_x11.hpp"

#include <X11/Xlib.h>

#include <optional>
#include <vector>

namespace vantorel::receiver::x11 {

class KeycodeLoans {
public:
    // Reads the keyboard map, the modifier keys and the keyboard state.
    explicit KeycodeLoans(Display* display);

    // The keycode to type `keysym` on; `remap` when it must be remapped first (see
    // remap()). RuntimeRefusal when a keycode would have to be borrowed and the map
    // has no spare one.
    KeycodePool::Loan lend(Keysym keysym);
    // Maps a borrowed keycode to `keysym`, on both levels.
    void remap(Keycode keycode, Keysym keysym);
    // The keycode that types `keysym` now, without lending anything.
    std::optional<Keycode> holder(Keysym keysym) const;
    // Keycodes borrowed at least once, ascending.
    std::vector<Keycode> lent() const { return pool_.lent(); }
    // Maps every borrowed keycode back to no symbol; nothing else is touched.
    void give_back();

private:
    Display* display_;
    Layout layout_;
    bool plain_;  // no modifier in effect and the first group active
    KeycodePool pool_;
};

}  // namespace vantorel::receiver::x11
