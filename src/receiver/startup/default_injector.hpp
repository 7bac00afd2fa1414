#pragma once
// The composition root's choice of key poster for this platform.
#include "receiver/service/injector.hpp"

#include <memory>

namespace vantorel::receiver {

// WindowsKeyPoster on Windows, KeyPoster with the native binding elsewhere.
std::shared_ptr<Injector> default_injector();

}  // namespace vantorel::receiver
