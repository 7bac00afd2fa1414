#include "receiver/startup/default_injector.hpp"
#include "receiver/keys/key_poster.hpp"

namespace vantorel::receiver {

std::shared_ptr<Injector> default_injector(std::chrono::milliseconds key_delay) {
    return std::make_shared<KeyPoster>(native_key_poster_platform(key_delay));
}

}  // namespace vantorel::receiver
