// X11 and every other platform that is neither Windows nor macOS.
#include "receiver/window/window_platform.hpp"

#include "localization/localization.hpp"

namespace vantorel::receiver::window {

std::string computer_word() { return "Mac"; }

WheelRule wheel_rule() { return WheelRule::notches; }

int wheel_delta(int angle) { return angle; }

std::string arming_refused_text() { return localization::t("T1062"); }

}  // namespace vantorel::receiver::window
