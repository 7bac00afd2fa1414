#pragma once
// The X11 binding of KeyPoster, through the XTEST extension. Every call opens a
// display connection of its own (never the window toolkit's), so the binding keeps
// no state between calls and any thread may use it; KeyPoster calls it under the
// receiver's input lock, which keeps two texts from interleaving.
//
// The user's locks (Caps Lock, Shift Lock, Num Lock, a locked group) are set aside
// for the text and put back after it. A character that the layout has is typed on
// its key, with Shift held for the Shift level. Any other character is typed on a
// spare keycode (one without symbols) that is remapped to it for the duration of
// one post() and restored to no symbol when the event source ends; a record on the
// root window lets the next receiver restore what a killed one left borrowed.
//
// A client translates a press with the keyboard map it holds when it reaches the
// press, and Xlib fetches that map as soon as it has read a change notice, which may
// be long before; so a borrowed keycode is remapped again only once the receiving
// window has reached its last press. A window that answers _NET_WM_PING says so:
// it answers a ping sent after that press. For a window that does not, the poster
// assumes a client that needs `busy_press` for every key press.
#include "receiver/keys/key_poster.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace vantorel::receiver {

struct X11Pacing {
    // A ping goes to the receiving window after this many key presses; 0: never.
    std::uint64_t ping_every = 4;
    // How long to wait for a ping's answer before treating the window as one that
    // does not answer.
    std::chrono::milliseconds ping_timeout{2000};
    // For windows that do not answer pings, which give no sign of having reached a
    // press: the time the slowest client served needs for one key press (20 ms, with
    // room), and what is added for the system's own delays.
    std::chrono::microseconds busy_press{25000};
    std::chrono::microseconds busy_margin{50000};
};

std::shared_ptr<KeyPosterPlatform> x11_key_poster_platform(X11Pacing pacing = {});

}  // namespace vantorel::receiver
