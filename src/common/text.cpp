#include "common/text.hpp"

#include "common/errors.hpp"

#include <cstdint>

namespace vantorel::text {
namespace {

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

[[noreturn]] void invalid_byte(std::string_view bytes, std::size_t at) {
    throw InvalidInput("Invalid UTF-8 byte 0x" + hex(bytes.substr(at, 1)) + " at position " + std::to_string(at));
}

std::u32string decode(std::string_view bytes, bool allow_surrogates) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp;
        char32_t min;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            invalid_byte(bytes, i);
        }
        for (std::size_t k = 1; k < len; ++k) {
            if (i + k >= bytes.size()) {
                throw InvalidInput("Truncated UTF-8 sequence at position " + std::to_string(i));
            }
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) invalid_byte(bytes, i + k);
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (!allow_surrogates && is_surrogate(cp))) invalid_byte(bytes, i);
        out.push_back(cp);
        i += len;
    }
    return out;
}

}  // namespace

std::u32string decode_utf8(std::string_view bytes) { return decode(bytes, false); }

std::u32string decode_wtf8(std::string_view bytes) { return decode(bytes, true); }

// Does not check the range; the caller must keep the value at or below U+10FFFF, as encode_wtf8()
// does.
void append_wtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode_wtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c > 0x10FFFF) throw InvalidInput("Code point out of range");
        append_wtf8(out, c);
    }
    return out;
}

// The whole text is scanned before anything is encoded; the upper limit is left to encode_wtf8().
std::string encode_utf8(std::u32string_view text) {
    for (char32_t c : text) {
        if (is_surrogate(c)) throw InvalidInput("Text holds an unpaired surrogate and cannot be encoded as UTF-8");
    }
    return encode_wtf8(text);
}

std::u16string encode_utf16(std::u32string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D (0xD800 + 0x3D) and DE00 (0xDC00 +
            // 0x200).
            const char32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::size_t count_code_points(std::string_view wtf8) {
    std::size_t n = 0;
    for (char ch : wtf8) {
        // Counts every byte that is not a continuation byte: E2 82 AC 61 counts as 2.
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::u32string decode_utf16(std::u16string_view units) {
    std::u32string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        // The length test comes before the look at the next unit, so a high surrogate at the end
        // passes through alone.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((unit - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
            ++i;
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

std::string hex(std::string_view bytes, HexLetters letters) {
    const char* digits = letters == HexLetters::lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const char c : bytes) {
        // Where char is signed, a byte from 0x80 up would otherwise give a negative index.
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view WHITE_SPACE = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(WHITE_SPACE);
    // Empty or all white space. Past this point a last character exists too, so its search needs
    // no check.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(WHITE_SPACE);
    return text.substr(first, last - first + 1);
}

}  // namespace vantorel::text
