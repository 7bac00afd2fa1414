#include "receiver/window/window_platform.hpp"

#include "localization/localization.hpp"

namespace vantorel::receiver::window {

std::string_view help_platform() { return "macos"; }

std::string computer_word() { return "Mac"; }

// The viewport is scrolled by the toolkit's own units there, one per reported step.
WheelRule wheel_rule() { return WheelRule::units; }

// The toolkit reports angles in eighths of a degree here too (a trackpad's pixels
// count two each); the platform's own delta counts steps, never none for a movement.
int wheel_delta(int angle) { return coarse_steps(angle); }

// The permission is the Accessibility one; the desktop copy says where to grant it.
std::string arming_refused_text() { return localization::desktop("access"); }

}  // namespace vantorel::receiver::window
