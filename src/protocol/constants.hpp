#pragma once
// The protocol's fixed numbers and the pairing URI's prefix: what the wire code, the
// pairing URI and the command line agree on, with nothing else pulled in.
#include <cstddef>
#include <string_view>

namespace vantorel::protocol {

inline constexpr int PORT = 48241;
inline constexpr std::size_t MAX_LINE = 16384;  // bytes, terminating LF included
inline constexpr std::size_t MAX_TEXT = 2048;   // code points

// Starts every pairing URI; an event text that starts with it (in any letter case)
// is a scanned pairing code and is never typed.
inline constexpr std::string_view PAIRING_PREFIX = "vantorel://pair?";

}  // namespace vantorel::protocol
