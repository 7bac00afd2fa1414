#include "receiver/startup/default_injector.hpp"
#include "receiver/keys/unicode_key_poster.hpp"

namespace vantorel::receiver {

std::shared_ptr<Injector> default_injector(std::chrono::milliseconds key_delay) {
    return std::make_shared<UnicodeKeyPoster>(native_windows_key_platform(), key_delay);
}

}  // namespace vantorel::receiver
