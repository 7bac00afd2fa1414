/*
 * Checks conversions between UTF-8, UTF-16 and code points, plus hex output and trimming, against
 * literal expected values. The strict and the generalized UTF-8 functions get the same lone
 * surrogate, which one pair must refuse and the other must carry through unchanged. The tests
 * share no state, so their order doesn't matter.
 */
#include "common/errors.hpp"
#include "common/text.hpp"

#include <gtest/gtest.h>

using namespace vantorel;

TEST(Utf8, StrictDecoderRefusesMalformedSequences) {
    // In order: a stray continuation byte, overlong two-byte and three-byte forms of a slash, an
    // encoded surrogate, a value above U+10FFFF, a sequence cut short, and a byte that UTF-8 never
    // uses.
    const char* bad[] = {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xFF"};
    for (const char* s : bad) {
        EXPECT_THROW(text::decode_utf8(s), InvalidInput) << s;
    }
    EXPECT_EQ(text::decode_utf8("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), U"A\u00e9\u20ac\U0001F600");
}

TEST(Utf8, GeneralizedFormKeepsLoneSurrogatesOnly) {
    const std::u32string lone = {U'a', 0xD800, U'b'};
    const std::string wtf8 = text::encode_wtf8(lone);
    EXPECT_EQ(wtf8, "a\xED\xA0\x80" "b");
    EXPECT_EQ(text::decode_wtf8(wtf8), lone);
    EXPECT_THROW(text::decode_utf8(wtf8), InvalidInput);
    EXPECT_THROW(text::encode_utf8(lone), InvalidInput);
    EXPECT_EQ(text::count_code_points(wtf8), 3u);
}

TEST(Utf16, AstralCodePointsBecomePairsHighFirst) {
    EXPECT_EQ(text::encode_utf16(U"e\u0301\U0001F600"), (std::u16string{u'e', 0x0301, 0xD83D, 0xDE00}));
}

TEST(Utf16, DecodingJoinsPairsAndPassesLoneSurrogatesThrough) {
    const struct {
        std::u16string units;
        std::u32string expected;
    } cases[] = {
        {{u'e', 0x0301, 0xD83D, 0xDE00}, U"e\u0301\U0001F600"},
        {{0xDBFF, 0xDFFF}, U"\U0010FFFF"},
        {{0xD83D, u'x'}, {0xD83D, U'x'}},  // high without low
        {{0xDE00, 0xD83D}, {0xDE00, 0xD83D}},  // low before high, high at the end
        {{}, U""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::decode_utf16(c.units), c.expected);
        // The way back must restore the exact units, so lone surrogates may not be replaced or
        // dropped.
        EXPECT_EQ(text::encode_utf16(text::decode_utf16(c.units)), c.units);
    }
}

TEST(Hex, TwoDigitsPerByteHighNibbleFirst) {
    // The explicit length keeps the leading zero byte; without it the string would end there and
    // be empty.
    EXPECT_EQ(text::hex(std::string("\x00\x0f\xa5\xff", 4)), "000fa5ff");
    EXPECT_EQ(text::hex("\x9c/", text::HexLetters::upper), "9C2F");
    EXPECT_EQ(text::hex(""), "");
}

TEST(Trim, AsciiWhiteSpaceGoesFromBothEndsOnly) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {" \t\n\v\f\rab c\r\n", "ab c"}, {"abc", "abc"}, {" \t ", ""}, {"", ""}, {"\xC2\xA0x", "\xC2\xA0x"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}
