#pragma once
// The keycodes a receiver has borrowed, written on the root window before it
// remaps them and removed once it has given them back. A receiver that is killed
// mid-text leaves the record behind, and the next one to type gives those keycodes
// back first: a kill costs at most the text in progress, never the keyboard map.
// Stateless; safe on any thread with a connection of the caller's own.
#include "receiver/keys/keymap_x11.hpp"

#include <X11/Xlib.h>

#include <optional>
#include <utility>
#include <vector>

namespace vantorel::receiver::x11 {

using BorrowedKey = std::pair<Keycode, Keysym>;  // a keycode and the keysym put on it
// A borrowed keycode that had symbols of its own: what it goes back to.
using OriginalKey = std::pair<Keycode, std::vector<Keysym>>;

// Replaces the record with `borrowed`, kept by process `pid`, `originals`, the
// symbols of those that had any, and `repeating`, those whose auto-repeat was on
// before they were lent. Queued, not flushed: the server takes it before any
// remapping the caller sends after it.
void write_borrow_record(Display* display, long pid, const std::vector<BorrowedKey>& borrowed,
                         const std::vector<OriginalKey>& originals = {},
                         const std::vector<Keycode>& repeating = {});
void clear_borrow_record(Display* display);

// The keycodes that process `pid` may press while it types one text, written before
// its first key and cleared once it has released them all, so that the next receiver
// can release what a killed one left down. Queued, not flushed.
void write_held_record(Display* display, long pid, const std::vector<Keycode>& keycodes);
void clear_held_record(Display* display);

// Of `keycodes`, those whose per-key auto-repeat is on (one round trip).
std::vector<Keycode> repeating_keys(Display* display, const std::vector<Keycode>& keycodes);
// Turns the per-key auto-repeat of `keycodes` on or off. Queued, not flushed.
void set_key_repeat(Display* display, const std::vector<Keycode>& keycodes, bool on);

// What the record holds.
struct BorrowRecord {
    long owner = 0;
    std::vector<BorrowedKey> borrowed;
    std::vector<OriginalKey> originals;
    std::vector<Keycode> repeating;
};
// None when there is no record.
std::optional<BorrowRecord> read_borrow_record(Display* display);

// Gives back what a receiver that is no longer running left borrowed: first every
// key its held record names that the server has down is released; then each recorded
// keycode that still holds only one of the keysyms recorded for it goes back to its
// recorded symbols, or to no symbol, with its auto-repeat as it was, and the records
// go. A keycode may appear with several keysyms. A record of a live process other
// than `own_pid` is left alone, as it is still typing, and so is one of `own_pid`
// unless `own_too`. Returns the keycodes given back.
std::vector<Keycode> restore_left_over(Display* display, long own_pid, bool own_too = true);

}  // namespace vantorel::receiver::x11
