#include "receiver/startup/default_injector.hpp"
#include "receiver/keys/key_poster.hpp"
#include "receiver/keys/key_poster_x11.hpp"
#include "receiver/keys/remote_desktop.hpp"
#include "receiver/keys/virtual_keyboard.hpp"
#include "receiver/keys/wayland_key_poster.hpp"

namespace vantorel::receiver {

// X11 for the X11 windows (XWayland's among them); for the rest, the compositor's
// virtual keyboard where it offers one (it types any character), else its
// remote-desktop interface (only the layout's characters).
std::shared_ptr<Injector> default_injector(std::chrono::milliseconds key_delay) {
    X11Pacing x11_pacing;
    x11_pacing.key_delay = key_delay;
    VirtualKeyPacing virtual_pacing;
    virtual_pacing.key_delay = key_delay;
    return std::make_shared<KeyPoster>(desktop_key_poster_platform(
        x11_key_poster_platform(x11_pacing),
        first_offered_key_poster_platform(
            {virtual_key_poster_platform(native_virtual_keyboard_platform(), own_window_focus(), virtual_pacing),
             remote_desktop_key_poster_platform(native_remote_desktop_platform(), own_window_focus())})));
}

}  // namespace vantorel::receiver
