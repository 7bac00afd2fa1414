#pragma once
// The keycodes a receiver has borrowed, written on the root window before it
// remaps them and removed once it has given them back. A receiver that is killed
// mid-text leaves the record behind, and the next one to type gives those keycodes
// back first: a kill costs at most the text in progress, never the keyboard map.
// Stateless; safe on any thread with a connection of the caller's own.
#include "receiver/keys/keymap_x11.hpp"

#include <X11/Xlib.h>

#include <utility>
#include <vector>

namespace vantorel::receiver::x11 {

using BorrowedKey = std::pair<Keycode, Keysym>;  // a keycode and the keysym put on it
// A borrowed keycode that had symbols of its own: what it goes back to.
using OriginalKey = std::pair<Keycode, std::vector<Keysym>>;

// Replaces the record with `borrowed`, kept by process `pid`, and `originals`, the
// symbols of those that had any. Queued, not flushed: the server takes it before any
// remapping the caller sends after it.
void write_borrow_record(Display* display, long pid, const std::vector<BorrowedKey>& borrowed,
                         const std::vector<OriginalKey>& originals = {});
void clear_borrow_record(Display* display);

// Gives back what a receiver that is no longer running left borrowed: each recorded
// keycode that still holds only one of the keysyms recorded for it goes back to its
// recorded symbols, or to no symbol, and the record goes. A keycode may appear with several keysyms. A record of a live process other than `own_pid` is left alone, as it
// is still typing. Returns the keycodes given back.
std::vector<Keycode> restore_left_over(Display* display, long own_pid);

}  // namespace vantorel::receiver::x11
