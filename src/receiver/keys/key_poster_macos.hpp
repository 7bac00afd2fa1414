#pragma once
// macOS only: the Quartz event behind one of the native binding's key events, so its
// tests can read back what the binding built without posting it.
#include "receiver/keys/key_poster.hpp"

#include <ApplicationServices/ApplicationServices.h>

namespace vantorel::receiver {

// The event that `event` holds, still owned by it; null when `event` is not one of
// this binding's events.
CGEventRef quartz_event(const KeyEvent& event);

}  // namespace vantorel::receiver
