#pragma once
// The composition root's choice of key poster for this platform.
#include "receiver/service/injector.hpp"

#include <chrono>
#include <memory>

namespace vantorel::receiver {

// UnicodeKeyPoster on Windows, KeyPoster with the native binding elsewhere; either
// leaves at least `key_delay` between one key event and the next.
std::shared_ptr<Injector> default_injector(std::chrono::milliseconds key_delay);

}  // namespace vantorel::receiver
