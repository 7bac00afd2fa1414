#include "receiver/startup/default_injector.hpp"
#include "receiver/keys/key_poster.hpp"
#include "receiver/keys/key_poster_x11.hpp"
#include "receiver/keys/virtual_keyboard.hpp"
#include "receiver/keys/wayland_key_poster.hpp"

namespace vantorel::receiver {

// X11 for the X11 windows (XWayland's among them), the compositor's virtual keyboard
// for the rest where it offers one.
std::shared_ptr<Injector> default_injector(std::chrono::milliseconds key_delay) {
    X11Pacing x11_pacing;
    x11_pacing.key_delay = key_delay;
    VirtualKeyPacing virtual_pacing;
    virtual_pacing.key_delay = key_delay;
    return std::make_shared<KeyPoster>(desktop_key_poster_platform(
        x11_key_poster_platform(x11_pacing),
        virtual_key_poster_platform(native_virtual_keyboard_platform(), own_window_focus(), virtual_pacing)));
}

}  // namespace vantorel::receiver
