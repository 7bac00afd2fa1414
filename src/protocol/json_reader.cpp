/*
 * Parses one strict JSON text into an nlohmann::json value by recursive descent and throws
 * InvalidInput with a byte offset at the first error. parse_document() calls parse_value(), which
 * picks a method by the first character; objects and arrays call parse_value() again for their
 * contents. The methods share one cursor, pos_: each value's method starts with it on the value's
 * first character and leaves it just past the last. Whitespace is skipped by the caller around a
 * value, not by parse_value().
 */
#include "protocol/json_reader.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <utility>

namespace vantorel::protocol {
namespace {

using Json = nlohmann::json;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Recursive descent over one JSON text; recursion is bounded by MAX_JSON_DEPTH.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Json parse_document() {
        // Tested before anything else so that the error names the mark; otherwise it would surface
        // as a vague "expected a value".
        if (s_.starts_with("\xEF\xBB\xBF")) fail(0, "byte-order mark is not allowed");
        skip_whitespace();
        Json value = parse_value(0);
        skip_whitespace();
        // One value must fill the whole text: "1 2" fails here at byte 2.
        if (pos_ != s_.size()) fail(pos_, "unexpected character after the value");
        return value;
    }

private:
    [[noreturn]] static void fail(std::size_t at, std::string_view problem) {
        throw InvalidInput("JSON parse error at byte " + std::to_string(at) + ": " + std::string(problem));
    }

    [[noreturn]] void fail_here(std::string_view problem) const {
        // At the end of the input the given problem is replaced, which is why callers that have
        // already tested at_end() pass an empty one.
        fail(pos_, pos_ == s_.size() ? std::string_view("unexpected end of input") : problem);
    }

    bool at_end() const { return pos_ == s_.size(); }
    // Has no bounds check of its own; test at_end() before calling it.
    char peek() const { return s_[pos_]; }

    void skip_whitespace() {
        while (!at_end()) {
            const char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    void expect(char wanted, std::string_view problem) {
        if (at_end() || peek() != wanted) fail_here(problem);
        ++pos_;
    }

    // `depth` counts the containers around this value, 0 at the top. In "[[1]]" the outer array
    // runs at depth 1, the inner at 2, and the number adds no level.
    Json parse_value(std::size_t depth) {
        if (at_end()) fail_here("");
        switch (peek()) {
        case '{': return parse_object(depth + 1);
        case '[': return parse_array(depth + 1);
        case '"': return parse_string();
        case 't': return parse_literal("true", Json(true));
        case 'f': return parse_literal("false", Json(false));
        case 'n': return parse_literal("null", Json(nullptr));
        default:
            if (peek() == '-' || is_digit(peek())) return parse_number();
            fail_here("expected a value");
        }
    }

    void check_depth(std::size_t depth) const {
        // Runs before the container's bracket is consumed, so the error points at that bracket and
        // the recursion stops before going deeper. Exactly MAX_JSON_DEPTH levels still pass.
        if (depth > MAX_JSON_DEPTH) {
            fail(pos_, "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
        }
    }

    Json parse_object(std::size_t depth) {
        check_depth(depth);
        ++pos_;
        Json result = Json::object();
        // Refers to the map inside `result`, so members go straight into the value that is
        // returned.
        auto& members = result.get_ref<Json::object_t&>();
        skip_whitespace();
        // An empty object is accepted only here. After a comma the loop insists on a name, so a
        // trailing comma as in {"a":1,} is an error.
        if (!at_end() && peek() == '}') {
            ++pos_;
            return result;
        }
        for (;;) {
            if (at_end() || peek() != '"') fail_here("expected a member name");
            std::string name = parse_raw_string();
            skip_whitespace();
            expect(':', "expected ':'");
            skip_whitespace();
            // The last of duplicate names wins.
            members.insert_or_assign(std::move(name), parse_value(depth));
            skip_whitespace();
            if (at_end()) fail_here("");
            if (peek() == ',') {
                ++pos_;
                skip_whitespace();
                continue;
            }
            expect('}', "expected ',' or '}'");
            return result;
        }
    }

    Json parse_array(std::size_t depth) {
        check_depth(depth);
        ++pos_;
        Json result = Json::array();
        auto& elements = result.get_ref<Json::array_t&>();
        skip_whitespace();
        // As with objects, "]" directly after a comma is refused: parse_value() meets it and
        // reports "expected a value".
        if (!at_end() && peek() == ']') {
            ++pos_;
            return result;
        }
        for (;;) {
            elements.push_back(parse_value(depth));
            skip_whitespace();
            if (at_end()) fail_here("");
            if (peek() == ',') {
                ++pos_;
                skip_whitespace();
                continue;
            }
            expect(']', "expected ',' or ']'");
            return result;
        }
    }

    Json parse_literal(std::string_view word, Json value) {
        // substr() shortens itself near the end of the text, so a cut-off "tru" simply compares
        // unequal. A longer word such as "truex" passes here, and the caller then rejects the "x".
        if (s_.substr(pos_, word.size()) != word) fail(pos_, "invalid literal");
        pos_ += word.size();
        return value;
    }

    Json parse_string() { return Json(parse_raw_string()); }

    // Reads four hex digits at pos_ (just after "\u").
    char32_t read_hex4(std::size_t escape_start) {
        // The subtraction cannot wrap, as pos_ never passes the end. Errors are reported at the
        // escape's backslash, not at the bad digit.
        if (s_.size() - pos_ < 4) fail(escape_start, "invalid \\u escape");
        char32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = hex_value(s_[pos_ + static_cast<std::size_t>(k)]);
            if (digit < 0) fail(escape_start, "invalid \\u escape");
            value = (value << 4) | static_cast<char32_t>(digit);
        }
        pos_ += 4;
        return value;
    }

    std::string parse_raw_string() {
        // Remembered so that an unterminated string is reported where it opened, not at the end of
        // the input.
        const std::size_t open = pos_;
        ++pos_;
        std::string out;
        for (;;) {
            // Characters up to the next quote, escape or control character are appended in one
            // piece, which may be empty. Bytes from 0x80 up are copied unchanged.
            const std::size_t run = pos_;
            while (!at_end()) {
                // Through a signed char, bytes from 0x80 up would be negative and count as control
                // characters below 0x20.
                const auto c = static_cast<unsigned char>(peek());
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++pos_;
            }
            out.append(s_.substr(run, pos_ - run));
            if (at_end()) fail(open, "unterminated string");
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) fail(pos_, "raw control character in string");
            const std::size_t escape_start = pos_;
            ++pos_;
            if (at_end()) fail(open, "unterminated string");
            const char e = peek();
            ++pos_;
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': append_unicode_escape(out, escape_start); break;
            default: fail(escape_start, "invalid escape");
            }
        }
    }

    void append_unicode_escape(std::string& out, std::size_t escape_start) {
        char32_t cp = read_hex4(escape_start);
        if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
            const std::size_t saved = pos_;
            pos_ += 2;
            const char32_t low = read_hex4(saved);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
                // Not a pair: keep the high surrogate alone and read the next escape afresh.
                pos_ = saved;
            }
        }
        // WTF-8 can also encode a lone surrogate, which strict UTF-8 forbids, so an unpaired
        // escape is kept instead of refused.
        text::append_wtf8(out, cp);
    }

    void consume_digits() {
        while (!at_end() && is_digit(peek())) ++pos_;
    }

    // Checks the JSON grammar by hand first and converts afterwards, since the library conversions
    // accept forms that JSON does not, such as leading zeros. The recorded digit ranges serve
    // decimal_order() if the conversion fails.
    Json parse_number() {
        const std::size_t start = pos_;
        const bool negative = peek() == '-';
        if (negative) ++pos_;
        if (at_end() || !is_digit(peek())) fail(start, "invalid number");
        const std::size_t int_begin = pos_;
        // A leading zero ends the integer part, so "01" leaves the "1" behind for the caller to
        // reject.
        if (peek() == '0') {
            ++pos_;
        } else {
            consume_digits();
        }
        const std::size_t int_end = pos_;
        // Without a fraction both ends stay equal, and decimal_order() sees an empty range.
        std::size_t frac_begin = pos_;
        std::size_t frac_end = pos_;
        bool integral = true;
        if (!at_end() && peek() == '.') {
            ++pos_;
            if (at_end() || !is_digit(peek())) fail(start, "invalid number");
            frac_begin = pos_;
            consume_digits();
            frac_end = pos_;
            integral = false;
        }
        std::int64_t exponent = 0;
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            bool exponent_negative = false;
            if (!at_end() && (peek() == '+' || peek() == '-')) {
                exponent_negative = peek() == '-';
                ++pos_;
            }
            if (at_end() || !is_digit(peek())) fail(start, "invalid number");
            while (!at_end() && is_digit(peek())) {
                // Saturate: only the order of magnitude matters past this point.
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (peek() - '0');
                ++pos_;
            }
            if (exponent_negative) exponent = -exponent;
            // An exponent alone makes the value a double: "1e2" becomes 100.0, not the integer
            // 100.
            integral = false;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;

        // Like the general-purpose library: integers that fit stay integers (unsigned
        // when not negative), all others become doubles.
        if (integral) {
            // The grammar is already checked, so from_chars can fail only on range.
            // 18446744073709551615 stays an unsigned integer, and one more falls through to
            // double. "-0" becomes the integer 0 and loses its sign, while "-0.0" keeps it as a
            // double.
            if (negative) {
                std::int64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc{}) return Json(value);
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc{}) return Json(value);
            }
        }
        // A stream in the classic locale reads the decimal point as "." whatever the
        // process locale says (the window toolkit sets it from the environment); Apple's
        // standard library has no from_chars for double.
        std::istringstream digits(std::string(first, last));
        digits.imbue(std::locale::classic());
        double value = 0;
        digits >> value;
        if (digits.fail()) {
            // The text is a well-formed number, so a failure is a range error. Libraries
            // differ in what they store then: decide by the decimal order instead.
            if (decimal_order(int_begin, int_end, frac_begin, frac_end, exponent) >= 0) {
                fail(start, "number out of range");
            }
            // Underflow: keep what was rounded (a subnormal or zero), with its sign.
            if (!std::isfinite(value) || std::fabs(value) >= std::numeric_limits<double>::min()) value = 0.0;
            value = std::copysign(value, negative ? -1.0 : 1.0);
        } else if (!digits.eof()) {
            fail(start, "invalid number");
        }
        return Json(value);
    }

    // Power of ten of the leading significant digit; only called for a non-zero value
    // that does not fit a double, where overflow and underflow are hundreds of orders apart.
    std::int64_t decimal_order(std::size_t int_begin, std::size_t int_end, std::size_t frac_begin,
                               std::size_t frac_end, std::int64_t exponent) const {
        // Counts from the first non-zero digit: "123e5" gives 2 + 5 = 7, and "0.0045" gives -3.
        for (std::size_t i = int_begin; i < int_end; ++i) {
            if (s_[i] != '0') return static_cast<std::int64_t>(int_end - i - 1) + exponent;
        }
        for (std::size_t i = frac_begin; i < frac_end; ++i) {
            if (s_[i] != '0') return -static_cast<std::int64_t>(i - frac_begin + 1) + exponent;
        }
        // With no significant digit, a negative order puts the number on the underflow side, so it
        // becomes zero and not an error.
        return -1;
    }

    std::string_view s_;
    // Never exceeds s_.size(); the substr() calls and the length check in read_hex4() rely on
    // that.
    std::size_t pos_ = 0;
};

}  // namespace

// Each call has its own Parser, so calls share no state. The result owns its strings, and `text`
// need only last for the call.
nlohmann::json parse_json_strict(std::string_view text) { return Parser(text).parse_document(); }

}  // namespace vantorel::protocol
