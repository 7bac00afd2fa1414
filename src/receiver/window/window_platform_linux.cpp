// X11 and every other platform that is neither Windows nor macOS.
#include "receiver/window/window_platform.hpp"

#include "localization/localization.hpp"
#include "localization/messages.hpp"

namespace vantorel::receiver::window {

std::string_view help_platform() { return "linux"; }

std::string computer_word() { return "Mac"; }

WheelRule wheel_rule() { return WheelRule::notches; }

int wheel_delta(int angle) { return angle; }

std::string arming_refused_text() { return localization::t(localization::messages::ARMING_REFUSED); }

}  // namespace vantorel::receiver::window
