#pragma once
// The X11 binding of KeyPoster, through the XTEST extension. Every call opens a
// display connection of its own (never the window toolkit's), so the binding keeps
// no state between calls and any thread may use it; KeyPoster calls it under the
// receiver's input lock, which keeps two texts from interleaving.
//
// A character that the layout has on an unshifted key is typed on that key.
// Any other character is typed on a spare keycode (one without symbols) that is
// remapped to it for the duration of one post() and restored to no symbol when the
// event source ends. Clients re-read the keyboard map asynchronously, so a keycode
// is never remapped again before every client can have read its last key event.
#include "receiver/key_poster.hpp"

#include <chrono>
#include <memory>

namespace vantorel::receiver {

struct X11Pacing {
    // Pause after each character typed on a freshly remapped keycode.
    std::chrono::microseconds remap_pause{5000};
    // Least time between a press of a spare keycode and its next remapping.
    std::chrono::microseconds reuse_interval{100000};
    // Wait after the last press of a spare keycode before the map is restored.
    std::chrono::microseconds settle{30000};
};

std::shared_ptr<KeyPosterPlatform> x11_key_poster_platform(X11Pacing pacing = {});

}  // namespace vantorel::receiver
