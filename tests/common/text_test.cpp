#include "common/errors.hpp"
#include "common/text.hpp"

#include <gtest/gtest.h>

using namespace vantorel;

TEST(Utf8, StrictDecoderRefusesMalformedSequences) {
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
