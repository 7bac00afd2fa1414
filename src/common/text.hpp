#pragma once
// Text helpers: Unicode forms, hexadecimal, trimming. Event texts travel as std::u32string (one element per code point),
// which makes the key posters' code-point and UTF-16 cuts direct. A text decoded from
// a JSON \u escape may hold a lone surrogate; inside JSON values such strings are kept
// as "generalized UTF-8" (surrogates encoded like any other 3-byte code point), and
// only the strict encoders refuse them.
#include <string>
#include <string_view>

namespace vantorel::text {

// Strict UTF-8: refuses overlong forms, surrogates, values above U+10FFFF and
// truncated sequences with an InvalidInput naming the byte offset.
std::u32string decode_utf8(std::string_view bytes);

// Like decode_utf8, but accepts encoded surrogate code points (generalized UTF-8).
std::u32string decode_wtf8(std::string_view bytes);

// Strict UTF-8 encoding; a surrogate or a value above U+10FFFF is an InvalidInput.
std::string encode_utf8(std::u32string_view text);

// Encodes surrogates like other code points; never fails for values up to U+10FFFF.
std::string encode_wtf8(std::u32string_view text);

// UTF-16 code units, high surrogate first for code points above the BMP.
// Lone surrogates pass through as single units.
std::u16string encode_utf16(std::u32string_view text);

// The inverse of encode_utf16: a high surrogate followed by a low one is one code
// point; any other surrogate passes through as it is.
std::u32string decode_utf16(std::u16string_view units);

// Appends one code point in generalized UTF-8.
void append_wtf8(std::string& out, char32_t code_point);

// Number of code points in a generalized UTF-8 string (assumed well formed).
std::size_t count_code_points(std::string_view wtf8);

enum class HexLetters { lower, upper };

// Two hexadecimal digits per byte, high nibble first.
std::string hex(std::string_view bytes, HexLetters letters = HexLetters::lower);

// `text` without the ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view trim(std::string_view text);

}  // namespace vantorel::text
