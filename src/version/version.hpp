#pragma once
#include <string_view>

namespace vantorel {

inline constexpr std::string_view VERSION = "0.1.0";
// Reverse-domain identifier of the application bundle; nothing reads it at run time.
inline constexpr std::string_view BUNDLE_IDENTIFIER = "com.vantorel.receiver";

}  // namespace vantorel
