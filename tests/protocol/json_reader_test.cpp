/*
 * Pins down parse_json_strict in three ways: fixed texts with their exact values, fixed bad texts
 * with their exact messages and byte offsets, and random texts whose outcome must match nlohmann's
 * parser. JsonTextGenerator writes valid JSON and damages about a third of it, so the comparison
 * covers both acceptance and refusal. The one permitted difference is lone surrogate escapes,
 * which only the strict reader takes. Separate tests cover the global locale and the nesting
 * limit.
 */
#include "protocol/json_reader.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "support/same_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <optional>
#include <random>
#include <string>

using namespace vantorel;
using protocol::parse_json_strict;
using Json = nlohmann::json;

namespace {

// Gives the message of a refusal, or a marker that matches no expected message, so a text accepted
// by mistake fails the comparison. Exceptions other than InvalidInput pass through.
std::string failure_of(std::string_view text) {
    try {
        parse_json_strict(text);
    } catch (const InvalidInput& e) {
        return e.what();
    }
    return "(accepted)";
}

}  // namespace

TEST(JsonReader, AcceptsStandardJsonWithTheProtocolsRules) {
    struct Case {
        std::string text;
        Json expected;
    };
    const Case cases[] = {
        {" \t\r\n{ \"a\" : [ 1 , true , false , null , \"x\" , { } , [ ] ] }\r\n",
         Json{{"a", Json::array({1u, true, false, nullptr, "x", Json::object(), Json::array()})}}},
        {R"({"text":"first","n":1,"text":"second"})", Json{{"text", "second"}, {"n", 1u}}},
        {R"({"a":{"b":1},"a":{"c":2}})", Json{{"a", Json{{"c", 2u}}}}},
        {R"("\"\\\/\b\f\n\r\t")", Json("\"\\/\b\f\n\r\t")},
        {R"("\u0041\u00e9\u20AC\u0000")", Json(std::string("A\xC3\xA9\xE2\x82\xAC\0", 7))},
        {"\"raw \xC3\xA9 \xF0\x9F\x98\x80\"", Json("raw \xC3\xA9 \xF0\x9F\x98\x80")},
        // Surrogate escapes: a valid pair is one character, anything else stays a lone code point.
        {R"("\ud83d\ude00")", Json("\xF0\x9F\x98\x80")},
        {R"("\uD83D\uDE00")", Json("\xF0\x9F\x98\x80")},
        {R"("a\ud800b")", Json("a\xED\xA0\x80" "b")},
        {R"("\udc00")", Json("\xED\xB0\x80")},
        {R"("\ude00\ud83d")", Json("\xED\xB8\x80\xED\xA0\xBD")},
        {R"("\ud800\u0041")", Json("\xED\xA0\x80" "A")},
        {R"("\ud800\ud83d\ude00")", Json("\xED\xA0\x80\xF0\x9F\x98\x80")},
        {R"({"\ud800":1})", Json{{"\xED\xA0\x80", 1u}}},
        // Numbers keep the general-purpose library's types.
        {"0", Json(0u)},
        {"-0", Json(std::int64_t{0})},
        {"-5", Json(std::int64_t{-5})},
        {"18446744073709551615", Json(std::uint64_t{18446744073709551615u})},
        {"18446744073709551616", Json(18446744073709551616.0)},
        {"-9223372036854775808", Json(std::int64_t{INT64_MIN})},
        {"-9223372036854775809", Json(-9223372036854775809.0)},
        {"1.5", Json(1.5)},
        {"1E2", Json(100.0)},
        {"-2.5e-3", Json(-0.0025)},
        {"1e+2", Json(100.0)},
        {"1.7976931348623157e308", Json(1.7976931348623157e308)},
        {"1e-400", Json(0.0)},
        {"-1e-400", Json(-0.0)},
        {"0.000000000000000000000000000000000000000000000001e-300", Json(0.0)},
        {"10000000000e-334", Json(0.0)},
        {"0.0000000001e318", Json(1e308)},
        {"4.9406564584124654e-324", Json(4.9406564584124654e-324)},
        {"-2.2250738585072009e-308", Json(-2.2250738585072009e-308)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Json parsed;
        ASSERT_NO_THROW(parsed = parse_json_strict(c.text));
        // The library's own == treats 1, 1u and 1.0 as equal, so it could not show a wrong number
        // type.
        EXPECT_TRUE(vantorel::test::same_json(parsed, c.expected)) << parsed.dump() << " vs " << c.expected.dump();
    }
}

// The window toolkit takes the locale from the environment; a decimal comma there must
// not change how the wire's numbers read.
TEST(JsonReader, NumbersReadTheSameUnderADecimalCommaLocale) {
    // Also groups digits in threes with a point, so a reader that followed this locale could
    // misread both marks.
    struct DecimalComma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale takes over the facet and deletes it with its last user, so the bare new needs no
    // delete. global returns the locale it replaces, which is kept for restoring.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    Json parsed;
    // An ASSERT would leave the function on failure and skip the restore below, so later tests
    // would run under this locale.
    EXPECT_NO_THROW(parsed = parse_json_strict("[1.5,-2.25e1,1000.5]"));
    // Restored before the comparison, so that dump and the test output do not run under the comma
    // locale.
    std::locale::global(previous);
    EXPECT_TRUE(vantorel::test::same_json(parsed, Json::array({1.5, -22.5, 1000.5}))) << parsed.dump();
}

TEST(JsonReader, RefusalsNameTheProblemAndItsOffset) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF{}", "JSON parse error at byte 0: byte-order mark is not allowed"},
        {"", "JSON parse error at byte 0: unexpected end of input"},
        {"\n", "JSON parse error at byte 1: unexpected end of input"},
        {"{\"a\" 1}", "JSON parse error at byte 5: expected ':'"},
        {"{\"a\":1 \"b\":2}", "JSON parse error at byte 7: expected ',' or '}'"},
        {"{\"a\":1,}", "JSON parse error at byte 7: expected a member name"},
        {"{a:1}", "JSON parse error at byte 1: expected a member name"},
        {"{\"a\":", "JSON parse error at byte 5: unexpected end of input"},
        {"[1,]", "JSON parse error at byte 3: expected a value"},
        {"[1 2]", "JSON parse error at byte 3: expected ',' or ']'"},
        {"[1", "JSON parse error at byte 2: unexpected end of input"},
        {"{} {}", "JSON parse error at byte 3: unexpected character after the value"},
        {"01", "JSON parse error at byte 1: unexpected character after the value"},
        {"+1", "JSON parse error at byte 0: expected a value"},
        {"NaN", "JSON parse error at byte 0: expected a value"},
        {"'a'", "JSON parse error at byte 0: expected a value"},
        {"[-]", "JSON parse error at byte 1: invalid number"},
        {"1.", "JSON parse error at byte 0: invalid number"},
        {"1.e5", "JSON parse error at byte 0: invalid number"},
        {"1e", "JSON parse error at byte 0: invalid number"},
        {"1e+", "JSON parse error at byte 0: invalid number"},
        {"1e400", "JSON parse error at byte 0: number out of range"},
        {"[-1.8e308]", "JSON parse error at byte 1: number out of range"},
        {"100e307", "JSON parse error at byte 0: number out of range"},
        {"0.01e99999999999999999999", "JSON parse error at byte 0: number out of range"},
        {"tru", "JSON parse error at byte 0: invalid literal"},
        {"nulll", "JSON parse error at byte 4: unexpected character after the value"},
        // Found by the fuzzer: the general-purpose parser stops at a NUL byte and accepts.
        {std::string("1\0\0\0 \"", 6), "JSON parse error at byte 1: unexpected character after the value"},
        {"True", "JSON parse error at byte 0: expected a value"},
        {"\"abc", "JSON parse error at byte 0: unterminated string"},
        {"\"a\x01\"", "JSON parse error at byte 2: raw control character in string"},
        {"\"a\tb\"", "JSON parse error at byte 2: raw control character in string"},
        {"\"a\nb\"", "JSON parse error at byte 2: raw control character in string"},
        {"\"\\x\"", "JSON parse error at byte 1: invalid escape"},
        {"\"\\u12\"", "JSON parse error at byte 1: invalid \\u escape"},
        {"\"\\u12g4\"", "JSON parse error at byte 1: invalid \\u escape"},
        {"\"\\ud800\\u12\"", "JSON parse error at byte 7: invalid \\u escape"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure_of(c.text), c.expected) << c.text;
    }
}

TEST(JsonReader, NestingIsLimited) {
    const std::size_t limit = protocol::MAX_JSON_DEPTH;
    // Exactly limit levels, the deepest nesting still accepted.
    const std::string deepest_allowed = std::string(limit, '[') + std::string(limit, ']');
    EXPECT_NO_THROW(parse_json_strict(deepest_allowed));

    std::string mixed;
    // Objects on even levels and arrays on odd ones, so both kinds must count towards the same
    // limit.
    for (std::size_t i = 0; i < limit; ++i) mixed += (i % 2 == 0) ? "{\"k\":" : "[";
    std::string closing;
    // Closes from the innermost level outwards. The decrement inside the condition lets an
    // unsigned index reach 0 without wrapping first. For a limit of 3 the text is {"k":[{"k":1}]}.
    for (std::size_t i = limit; i-- > 0;) closing += (i % 2 == 0) ? "}" : "]";
    EXPECT_NO_THROW(parse_json_strict(mixed + "1" + closing));

    // The allowed brackets fill bytes 0 to limit - 1, so the first one too many is at byte limit.
    const std::string expected = "JSON parse error at byte " + std::to_string(limit) + ": nesting deeper than " +
                                 std::to_string(limit) + " levels";
    EXPECT_EQ(failure_of(std::string(limit + 1, '[') + std::string(limit + 1, ']')), expected);
    // Far deeper input must be refused, not overflow the stack.
    EXPECT_EQ(failure_of(std::string(1'000'000, '[')), expected);
}

namespace {

// Random JSON texts without lone surrogate escapes, some of them broken by small edits.
class JsonTextGenerator {
public:
    explicit JsonTextGenerator(std::uint64_t seed) : rng_(seed) {}

    // value(0) builds a valid text. One text in three then gets one or two random edits, which may
    // or may not break it.
    std::string next() {
        std::string text = space() + value(0) + space();
        if (pick(3) == 0) {
            const int edits = 1 + pick(2);
            for (int i = 0; i < edits; ++i) mutate(text);
        }
        return text;
    }

private:
    // Returns 0 to n - 1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string space() {
        // Three of the seven choices are empty, so compact texts stay common.
        static const char* const choices[] = {"", "", "", " ", "\t", "\r\n", "\n  "};
        return choices[pick(7)];
    }

    std::string value(int depth) {
        // From depth 6 on only kinds 3 to 6 are drawn: strings, numbers and literals. That ends
        // the recursion, with at most six containers inside one another.
        const int kind = depth >= 6 ? 3 + pick(4) : pick(8);
        switch (kind) {
        case 0:
        case 1: return object(depth + 1);
        case 2: return array(depth + 1);
        case 3: return string_literal();
        case 4:
        case 5: return number();
        default: {
            static const char* const literals[] = {"true", "false", "null"};
            return literals[pick(3)];
        }
        }
    }

    std::string object(int depth) {
        std::string out = "{" + space();
        const int members = pick(5);
        for (int i = 0; i < members; ++i) {
            if (i > 0) out += "," + space();
            // Short names so that duplicates happen.
            out += (pick(2) == 0 ? "\"" + std::string(1, static_cast<char>('a' + pick(3))) + "\"" : string_literal());
            out += space() + ":" + space() + value(depth) + space();
        }
        return out + "}";
    }

    std::string array(int depth) {
        std::string out = "[" + space();
        const int elements = pick(5);
        for (int i = 0; i < elements; ++i) {
            if (i > 0) out += "," + space();
            out += value(depth) + space();
        }
        return out + "]";
    }

    // The buffer holds four digits and the closing NUL, so value must not exceed 0xFFFF or its
    // last digits are cut off.
    static std::string hex4(unsigned value, bool upper) {
        char buffer[5];
        std::snprintf(buffer, sizeof buffer, upper ? "%04X" : "%04x", value);
        return buffer;
    }

    char32_t random_scalar() {
        switch (pick(3)) {
        case 0: return static_cast<char32_t>(0x20 + pick(0x60));
        case 1: {
            // Covers 0x80 to 0xFFFF, which includes the surrogates.
            char32_t c = static_cast<char32_t>(0x80 + pick(0xFF80));
            // Moves a surrogate down by 0x800, to D000 to D7FF, because the texts must hold no
            // lone surrogates before they are edited.
            return (c >= 0xD800 && c <= 0xDFFF) ? c - 0x800 : c;
        }
        // Covers 0x10000 to 0x10FFFF, the characters that need a surrogate pair when escaped.
        default: return static_cast<char32_t>(0x10000 + pick(0x100000));
        }
    }

    std::string string_literal() {
        std::string out = "\"";
        const int length = pick(8);
        for (int i = 0; i < length; ++i) {
            const char32_t c = random_scalar();
            switch (pick(4)) {
            case 0: {
                static const char* const escapes[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t"};
                out += escapes[pick(8)];
                break;
            }
            case 1:
                if (c >= 0x10000) {
                    // Splits the 20 bits above 0x10000 into two halves. U+1F600 gives v = 0xF600,
                    // so the halves are D800 + 3D = D83D and DC00 + 200 = DE00. Each half picks
                    // its own letter case.
                    const unsigned v = static_cast<unsigned>(c - 0x10000);
                    out += "\\u" + hex4(0xD800 + (v >> 10), pick(2) == 0) + "\\u" + hex4(0xDC00 + (v & 0x3FF), pick(2) == 0);
                } else {
                    out += "\\u" + hex4(static_cast<unsigned>(c), pick(2) == 0);
                }
                break;
            default:
                // These two would end the string or start an escape if written raw. Control
                // characters need no such check, as random_scalar starts at 0x20.
                if (c == '"' || c == '\\') {
                    out += 'x';
                } else {
                    text::append_wtf8(out, c);
                }
            }
        }
        return out + "\"";
    }

    std::string digits(int count, bool leading_nonzero) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            // With leading_nonzero the first digit is 1 to 9, since JSON allows no leading zero.
            // Fractions pass false, where zeros in front are fine.
            out.push_back(static_cast<char>((i == 0 && leading_nonzero ? '1' + pick(9) : '0' + pick(10))));
        }
        return out;
    }

    std::string number() {
        std::string out = pick(3) == 0 ? "-" : "";
        // One number in four may have up to 25 digits, enough to leave the 64-bit integers, which
        // end at 20 digits, and be read as a double.
        const int length = pick(4) == 0 ? 1 + pick(25) : 1 + pick(4);
        out += pick(6) == 0 ? "0" : digits(length, true);
        if (pick(3) == 0) out += "." + digits(1 + pick(20), false);
        if (pick(3) == 0) {
            static const char* const marks[] = {"e", "E", "e+", "e-", "E-"};
            // Exponents mostly stay below 30, but one in four goes up to 499, past the range of a
            // double on both sides, so overflow and underflow get compared too.
            out += marks[pick(5)] + std::to_string(pick(4) == 0 ? pick(500) : pick(30));
        }
        return out;
    }

    void mutate(std::string& text) {
        // Mostly characters with a meaning in JSON, so an edit tends to hit the grammar; the last
        // one is a control character that strings must not hold raw.
        static const std::string alphabet = "{}[]\",:.-+0123456789eEtrufalsn \t\n\\/x\x01";
        // pick needs at least one choice, so an empty text uses position 0. Inserting works there;
        // erasing and replacing are skipped.
        const std::size_t at = text.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(text.size())));
        const char c = alphabet[static_cast<std::size_t>(pick(static_cast<int>(alphabet.size())))];
        switch (pick(3)) {
        case 0:
            if (!text.empty()) text.erase(at, 1);
            break;
        case 1: text.insert(at, 1, c); break;
        default:
            if (!text.empty()) text[at] = c;
        }
    }

    std::mt19937_64 rng_;
};

// The decoded result is dropped; only whether decode_utf8 throws matters.
bool valid_utf8(const std::string& text) {
    try {
        text::decode_utf8(text);
        return true;
    } catch (const InvalidInput&) {
        return false;
    }
}

}  // namespace

TEST(JsonReader, AgreesWithTheGeneralPurposeParserOnRandomTexts) {
    // The fixed seed makes a failure repeat on the next run of the same build.
    JsonTextGenerator generator(20240611);
    int accepted = 0;
    int refused = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = generator.next();
        // An edit may cut a multi-byte sequence; callers pass valid UTF-8 only.
        if (!valid_utf8(text)) continue;

        // Stays empty when its parser refuses the text, so has_value() records the verdict.
        std::optional<Json> ours;
        std::optional<Json> theirs;
        std::string their_failure;
        try {
            // Only InvalidInput counts as a refusal; any other exception escapes and fails the
            // test.
            ours = parse_json_strict(text);
        } catch (const InvalidInput&) {
        }
        try {
            theirs = Json::parse(text);
        } catch (const Json::exception& e) {
            // Kept for the surrogate check below and for the failure message.
            their_failure = e.what();
        }
        // An edit that breaks up an escaped pair leaves a lone surrogate escape,
        // which only our reader accepts, on purpose.
        if (ours && !theirs && their_failure.find("surrogate") != std::string::npos) continue;

        // Stops at the first disagreement and prints the text that caused it.
        ASSERT_EQ(ours.has_value(), theirs.has_value()) << "text: " << text << "\nlibrary: " << their_failure;
        if (ours) {
            ++accepted;
            ASSERT_TRUE(vantorel::test::same_json(*ours, *theirs)) << "text: " << text << "\nours: " << ours->dump()
                                              << "\nlibrary: " << theirs->dump();
        } else {
            ++refused;
        }
    }
    // Both outcomes must be well represented, or the comparison proves little.
    EXPECT_GT(accepted, 2000);
    EXPECT_GT(refused, 500);
}
