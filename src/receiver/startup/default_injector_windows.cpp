/*
 * Builds a new WindowsKeyPoster per call; the POSIX file defines the same function, so a program
 * links just one.
 */
#include "receiver/startup/default_injector.hpp"
#include "receiver/keys/windows_key_poster.hpp"

namespace vantorel::receiver {

std::shared_ptr<Injector> default_injector() {
    return std::make_shared<WindowsKeyPoster>(native_windows_key_platform());
}

}  // namespace vantorel::receiver
