#include "receiver/window/window_platform.hpp"

#include "localization/localization.hpp"

namespace vantorel::receiver::window {

std::string computer_word() { return "Mac"; }

// The viewport is scrolled by the toolkit's own units there, one per reported step.
WheelRule wheel_rule() { return WheelRule::units; }

// The toolkit reports angles in eighths of a degree here too; the platform's own
// delta counts steps.
int wheel_delta(int angle) { return angle / 120; }

// The permission is the Accessibility one; the desktop copy says where to grant it.
std::string arming_refused_text() { return localization::desktop("access"); }

}  // namespace vantorel::receiver::window
