#pragma once
// A strict JSON reader for wire lines (RFC 8259 plus the protocol's own rules).
// Written by hand because the general-purpose JSON library refuses lone surrogate
// escapes and skips a byte-order mark, both of which the protocol defines otherwise.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace vantorel::protocol {

inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// Parses one JSON text. `text` must already be valid UTF-8. Rules beyond RFC 8259:
// the last of duplicate member names wins; a leading byte-order mark is refused;
// raw control characters in strings are refused; a \u escape of an unpaired surrogate
// yields that code point (kept in generalized UTF-8), a valid escaped pair one
// character; nesting deeper than MAX_JSON_DEPTH is refused. Failures are InvalidInput
// with a text that names the problem and its byte offset from 0,
// e.g. "JSON parse error at byte 12: expected ':'". Numbers come out as the
// general-purpose library's parser gives them: integers that fit as number_unsigned
// (not negative) or number_integer, every other number as number_float; a number too
// large for a double is refused. Thread-safe (no shared state).
nlohmann::json parse_json_strict(std::string_view text);

}  // namespace vantorel::protocol
