#pragma once
// The X11 binding of KeyPoster, through the XTEST extension. Every call opens a
// display connection of its own (never the window toolkit's), so the binding keeps
// no state between calls and any thread may use it; KeyPoster calls it under the
// receiver's input lock, which keeps two texts from interleaving.
//
// A character that the layout has on an unshifted key is typed on that key.
// Any other character is typed on a spare keycode (one without symbols) that is
// remapped to it for the duration of one post() and restored to no symbol when the
// event source ends. A client re-reads the keyboard map only when it reaches the
// change in its event queue, so a keycode is remapped again only after the
// receiving window has read its last press: it answers a _NET_WM_PING sent after
// that press. Windows that do not answer pings get time-based pacing.
#include "receiver/keys/key_poster.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace vantorel::receiver {

struct X11Pacing {
    // A ping goes to the receiving window after this many key presses; 0: never.
    std::uint64_t ping_every = 4;
    // How long to wait for a ping's answer before falling back to the pauses below.
    std::chrono::milliseconds ping_timeout{2000};
    // For windows that do not answer pings, which no pause makes certain (a busy
    // client may lag further than any of them): pause after each character typed on
    // a freshly remapped keycode,
    std::chrono::microseconds remap_pause{12000};
    // least time between a press of a spare keycode and its next remapping,
    std::chrono::microseconds reuse_interval{250000};
    // wait after the last press of a spare keycode before the map is restored.
    std::chrono::microseconds settle{250000};
};

std::shared_ptr<KeyPosterPlatform> x11_key_poster_platform(X11Pacing pacing = {});

}  // namespace vantorel::receiver
