#include "desktop_entry/input_probe.hpp"

#include "desktop_entry/xtest_probe.hpp"
#include "receiver/keys/remote_desktop.hpp"
#include "receiver/keys/virtual_keyboard.hpp"

namespace vantorel::desktop_entry {

// The key poster types through the compositor's virtual keyboard or its remote-desktop
// interface where the Wayland session offers one (the offer is read from the registry
// or the session bus; nothing is made), through XTEST otherwise.
bool probe_input_permission() {
    if (receiver::native_virtual_keyboard_platform()->offered()) return true;
    if (receiver::native_remote_desktop_platform()->offered()) return true;
    return probe_xtest_permission();
}

}  // namespace vantorel::desktop_entry
