#pragma once
// KeyPoster's platform for a Wayland session: a virtual keyboard where the compositor
// offers one, and the X11 binding for windows that run through XWayland.
#include "receiver/keys/key_poster.hpp"
#include "receiver/keys/own_window_focus.hpp"
#include "receiver/keys/virtual_keyboard.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace vantorel::receiver {

struct VirtualKeyPacing {
    // Key presses sent at full speed at the start of a text: a barcode never waits.
    std::size_t burst = 200;
    // After the burst, the pause after each key press and release. A compositor ends the
    // connection of a target that falls too far behind (GTK on sway at about 3,000 keys
    // sent at once), and nothing tells us how far behind it is: 500 keys a second stays
    // below what a busy GTK window on two loaded cores takes.
    std::chrono::microseconds pause{2000};
    // At least this long between one key event and the next, for targets that lose
    // keys sent at full speed; 0: no pause.
    std::chrono::milliseconds key_delay{0};
};

// Types through `keyboards`. Trusted while the compositor offers a virtual keyboard.
// The frontmost process is this one while `focus` says so, else some other (0). Every
// keymap of a text is checked before its first key, so a text goes whole or not at all.
std::shared_ptr<KeyPosterPlatform> virtual_key_poster_platform(std::shared_ptr<VirtualKeyboardPlatform> keyboards,
                                                               const OwnWindowFocus& focus,
                                                               VirtualKeyPacing pacing = {});

// Of `routes`, the first that the compositor offers (is trusted) answers each call;
// none offered: the last answers. Routes ordered by what they can type.
std::shared_ptr<KeyPosterPlatform> first_offered_key_poster_platform(
    std::vector<std::shared_ptr<KeyPosterPlatform>> routes);

// Chooses per call between `x11` (an X11 window is active: an XWayland window in a
// Wayland session, any window in an X11 session) and `virtual_keys` (no X11 window is
// active and the compositor offers a virtual keyboard). Neither: `x11` answers.
std::shared_ptr<KeyPosterPlatform> desktop_key_poster_platform(std::shared_ptr<KeyPosterPlatform> x11,
                                                               std::shared_ptr<KeyPosterPlatform> virtual_keys);

}  // namespace vantorel::receiver
