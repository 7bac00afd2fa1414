#pragma once
// The X11 binding of KeyPoster, through the XTEST extension. It keeps one display
// connection of its own (never the window toolkit's) for its life, opened when it is
// made and again after the server went away, shared by every thread; KeyPoster calls
// it under the receiver's input lock, which keeps two texts from interleaving.
// Between calls it keeps that connection and the thread that gives back keycodes
// still lent (below).
//
// The user's locks (Caps Lock, Shift Lock, Num Lock, a locked group) are set aside
// for the text and put back after it. A character that the layout has is typed on
// its key, with Shift held for the Shift level. Any other character is typed on a
// borrowed keycode remapped to it: one without symbols or, when a text needs more,
// one whose key this keyboard does not have, never one another client has grabbed.
// When they are enough, all of a text's borrowed characters are mapped before its
// first key. Each goes back to what it held after the text; a record on the root
// window lets the next receiver give back what a killed one left borrowed.
//
// A client translates a press with the keyboard map it holds when it reaches the
// press, and Xlib fetches that map as soon as it has read a change notice, which may
// be long before; so the map changes again only once the receiving window has
// reached every press so far. A window that answers _NET_WM_PING says so: it answers
// a ping sent after the last press. For a window that does not, the poster assumes
// a client that needs `busy_press` for every key press; keycodes lent for it go back
// on a thread of their own once that client would be done and no text is being
// typed, and post() returns when the keys are sent. The next text types on what is
// still lent as it is and does not wait for the give-back, unless what is still lent
// leaves too few keycodes for its letters.
#include "receiver/keys/key_poster.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace vantorel::receiver {

struct X11Pacing {
    // A ping goes to the receiving window after this many key presses; 0: never.
    std::uint64_t ping_every = 4;
    // How long at least to wait for a ping's answer before treating the window as one
    // that does not answer; longer while a busy client could still be at its keys.
    std::chrono::milliseconds ping_timeout{2000};
    // For windows that do not answer pings, which give no sign of having reached a
    // press: the time the slowest client served needs for one key press (20 ms, with
    // room), and what is added for the system's own delays.
    std::chrono::microseconds busy_press{25000};
    std::chrono::microseconds busy_margin{50000};
    // At least this long, in the server's own time, between a key's release and the
    // next key's press, for targets that lose keys sent at full speed; 0: no pause.
    // A release always follows its press at once.
    std::chrono::milliseconds key_delay{0};
    // At least this long, in the server's time, before the press of a character beyond
    // the Basic Multilingual Plane: a GTK 3 word processor puts such a character in by
    // another way than the keys before it, and at full speed in front of some of them
    // (25 ms kept 150 of 150 in order, 10 ms lost 2 of 100, 1 ms 14 of 50; waiting for
    // the window's ping answer instead made it worse: the answer comes before the keys
    // are in).
    std::chrono::milliseconds astral_gap{25};
};

std::shared_ptr<KeyPosterPlatform> x11_key_poster_platform(X11Pacing pacing = {});

}  // namespace vantorel::receiver
