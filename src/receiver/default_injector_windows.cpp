/*
 * Makes a new WindowsKeyPoster over the native key platform on each call.
 */
#include "receiver/injector.hpp"
#include "receiver/windows_key_poster.hpp"

namespace vantorel::receiver {

std::shared_ptr<Injector> default_injector() {
    return std::make_shared<WindowsKeyPoster>(native_windows_key_platform());
}

}  // namespace vantorel::receiver
