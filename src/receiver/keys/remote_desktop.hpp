#pragma once
// Typing through a compositor's remote-desktop interface on the session bus (mutter's):
// the compositor presses the keycodes we name on its own keyboard layout, so only that
// layout's characters can be typed, with Shift and AltGr pressed as keys of their own.
#include "receiver/keys/key_poster.hpp"
#include "receiver/keys/own_window_focus.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantorel::receiver {

// One remote-desktop session. A failure (the compositor ended the session or left the
// bus) is an IoFailure.
class RemoteDesktopSession {
public:
    virtual ~RemoteDesktopSession() = default;
    // Sends a key event without waiting for the compositor; `keycode` is xkb's (evdev
    // code + 8).
    virtual void key(std::uint32_t keycode, bool down) = 0;
    // Returns once the compositor has handled every key sent so far; fails if it
    // refused any since the last settle().
    virtual void settle() = 0;
    // Whether the compositor's keyboard has Caps Lock on now.
    virtual bool caps_lock() = 0;
    // False once a call failed or the compositor closed the session.
    virtual bool usable() const = 0;
};

// The seat's keymap as the compositor hands it to its clients (xkb text format), and
// the layout group in use.
struct SeatKeymap {
    std::string text;
    std::uint32_t group = 0;
};

class RemoteDesktopPlatform {
public:
    virtual ~RemoteDesktopPlatform() = default;
    // Whether a Wayland session's compositor serves the interface on the session bus.
    // Never blocks for long; any thread.
    virtual bool offered() = 0;
    // The session, kept from one text to the next (a session made for each text loses its
    // first keys) and made anew after a failure; null when none could be had. Called by
    // one thread at a time (the receiver's input lock), as is keymap().
    virtual RemoteDesktopSession* session() = 0;
    // The seat's keymap now; none when the compositor gave none.
    virtual std::optional<SeatKeymap> keymap() = 0;
};

struct RemoteDesktopPacing {
    // From one key event to the next: GNOME's input method mixes up keys that come
    // closer (one wrong character in 2,000 at 500 µs, none at 2 ms).
    std::chrono::microseconds pause{2000};
};

// Types through `desktop`'s session. Trusted while the interface is offered. The
// frontmost process is this one while `focus` says so, else some other (0). A text with
// a character the seat's layout has no key for is refused before its first key.
std::shared_ptr<KeyPosterPlatform> remote_desktop_key_poster_platform(std::shared_ptr<RemoteDesktopPlatform> desktop,
                                                                      const OwnWindowFocus& focus,
                                                                      RemoteDesktopPacing pacing = {});

// The binding of this build's platform: mutter's interface through sd-bus, the keymap
// from a Wayland connection of its own.
std::shared_ptr<RemoteDesktopPlatform> native_remote_desktop_platform();

}  // namespace vantorel::receiver
