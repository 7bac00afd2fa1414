#pragma once
// What the window does differently per platform; one file per platform, picked by
// the build. Window thread only.
#include "receiver/window/window_rules.hpp"

#include <string>
#include <string_view>

namespace vantorel::receiver::window {

// The platform whose sections the help shows: "linux", "macos" or "windows".
std::string_view help_platform();

// The word PAIRING_INTRODUCTION and ADDRESS_CAPTION take as `computer`: "Windows" or "Mac".
std::string computer_word();

// How this platform's wheel deltas become scroll units, and the delta of a wheel
// event whose vertical angle delta (eighths of a degree, 120 a notch) is `angle`.
WheelRule wheel_rule();
int wheel_delta(int angle);

// The status line's text when arming is refused because the injector is not trusted.
std::string arming_refused_text();

}  // namespace vantorel::receiver::window
