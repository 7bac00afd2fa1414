/*
 * Builds MO catalog images in memory, parses them, and looks entries up by key and count. Valid
 * images vary byte order, revision, charset and plural rule. Damaged ones are cut short or have
 * single words of a valid image overwritten, and each must end in IoFailure rather than a partial
 * catalog. The last test takes the same images through the file system with load.
 */
#include "localization/mo_catalog.hpp"

#include "common/errors.hpp"
#include "support/mo_builder.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::localization {
namespace {

using namespace std::string_literals;

using test::build_mo;
using test::MoEntries;
using test::UTF8_HEADER;

// The damage test computes its offsets from these three pairs: a fourth would move the
// translations table from 52 to 60.
const MoEntries SAMPLE = {{"", UTF8_HEADER}, {"T0002", "Scannez"}, {"T1044", "Bonjour {name} \xc3\xa9"}};

TEST(MoCatalog, ReadsBothByteOrdersAndBothMajorRevisions) {
    for (const bool big_endian : {false, true}) {
        // The high 16 bits are the major revision, the low 16 the minor: 0x10001 is major 1, minor
        // 1.
        for (const std::uint32_t revision : {0u, 1u, 0x10001u}) {
            SCOPED_TRACE(::testing::Message() << "big_endian=" << big_endian << " revision=" << revision);
            const MoCatalog catalog = MoCatalog::parse(build_mo(SAMPLE, big_endian, revision), "sample.mo");
            // Three pairs go in, but the one under the empty key is the header and is not counted.
            EXPECT_EQ(catalog.entries().size(), 2u);
            EXPECT_EQ(catalog.find("T0002"), "Scannez");
            EXPECT_EQ(catalog.find("T1044"), "Bonjour {name} \xc3\xa9");
            EXPECT_EQ(catalog.find("T9999"), std::nullopt);
            EXPECT_EQ(catalog.header(), UTF8_HEADER);
        }
    }
}

TEST(MoCatalog, SkipsContextEntriesAndPicksPluralFormsByTheHeadersRule) {
    const std::string header = UTF8_HEADER +
        "Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\n";
    // Byte 4 separates a context from its key, and a NUL separates singular from plural and one
    // form from the next. The s suffix keeps those NULs; a plain literal would end at the first.
    const MoCatalog catalog = MoCatalog::parse(
        build_mo({{"", header},
                  {std::string("menu\x04Open"), "Ouvrir"},
                  {"file\0files"s, "one\0few\0many"s},
                  // A form the entry lacks: its last one stands in.
                  {"short\0shorts"s, "one\0few"s},
                  {"plain", "only"}}),
        "plural.mo");
    // Five pairs, less the header and the entry with a context.
    EXPECT_EQ(catalog.entries().size(), 3u);
    EXPECT_EQ(catalog.find("file"), "one");
    // 21%10 is 1 and 21%100 is not 11, so form 0. 11 fails that test and the 2-to-4 range, so it
    // gets form 2.
    EXPECT_EQ(catalog.find("file", 21), "one");
    EXPECT_EQ(catalog.find("file", 3), "few");
    EXPECT_EQ(catalog.find("file", 11), "many");
    // The rule gives form 2 for 5, but the entry holds only forms 0 and 1.
    EXPECT_EQ(catalog.find("short", 5), "few");
    EXPECT_EQ(catalog.find("plain", 5), "only");
    EXPECT_EQ(catalog.forms("file"), (std::vector<std::string>{"one", "few", "many"}));
    // An entry without plurals lists no forms, though a lookup with a count still finds its text.
    EXPECT_TRUE(catalog.forms("plain").empty());
    EXPECT_EQ(catalog.find("Open"), std::nullopt);
    EXPECT_EQ(catalog.find("Open", 2), std::nullopt);

    // A broken rule in the header is no damage: the catalog reads with one-against-many.
    const MoCatalog broken = MoCatalog::parse(
        build_mo({{"", UTF8_HEADER + "Plural-Forms: nplurals=3; plural=(n%;\n"},
                  {"file\0files"s, "one\0few\0many"s}}),
        "broken.mo");
    EXPECT_FALSE(broken.plural_forms().parsed());
    EXPECT_EQ(broken.find("file", 1), "one");
    // The fallback n != 1 gives index 1 for 5, so the third text is out of reach.
    EXPECT_EQ(broken.find("file", 5), "few");
}

TEST(MoCatalog, AcceptsUtf8AndAsciiCharsetsAndRefusesOthers) {
    struct Case {
        std::string header;
        std::string text;
        bool accepted;
    };
    // The charset name alone can refuse a catalog, even when its text is plain ASCII. An accepted
    // name still binds the text: two-byte UTF-8 fails under ASCII, and a lone E9 byte fails under
    // UTF-8.
    const Case cases[] = {
        {"Content-Type: text/plain; charset=UTF-8\n", "caf\xc3\xa9", true},
        {"Content-Type: text/plain; charset=utf-8\n", "caf\xc3\xa9", true},
        {"Content-Type: text/plain; charset=ASCII\n", "cafe", true},
        {"Content-Type: text/plain; charset=US-ASCII\n", "cafe", true},
        {"Project-Id-Version: x\n", "caf\xc3\xa9", true},  // no charset named: the texts must still be UTF-8
        {"Content-Type: text/plain; charset=ISO-8859-1\n", "cafe", false},
        {"Content-Type: text/plain; charset=KOI8-R\n", "cafe", false},
        {"Content-Type: text/plain; charset=ASCII\n", "caf\xc3\xa9", false},
        {"Content-Type: text/plain; charset=UTF-8\n", "caf\xe9", false},
        {"Content-Type: text/plain; charset=UTF-8\n", "\xed\xa0\x80", false},  // an encoded surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header + " / " + c.text);
        const std::string image = build_mo({{"", c.header}, {"T0002", c.text}});
        if (c.accepted) {
            EXPECT_EQ(MoCatalog::parse(image, "c.mo").find("T0002"), c.text);
        } else {
            EXPECT_THROW(MoCatalog::parse(image, "c.mo"), IoFailure);
        }
    }
}

TEST(MoCatalog, RefusesACharsetByName) {
    // Caught by hand because the message matters too: it must name the charset, in lower case
    // although the header has capitals.
    try {
        MoCatalog::parse(build_mo({{"", "Content-Type: text/plain; charset=ISO-8859-1\n"}}), "latin.mo");
        FAIL() << "accepted ISO-8859-1";
    } catch (const IoFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("iso-8859-1"), std::string::npos) << failure.what();
    }
}

// Overwrites the 32-bit little-endian word at `at`.
std::string patched(std::string image, std::size_t at, std::uint32_t value) {
    // Low byte first: 0x20000 is stored as 00 00 02 00. The image is a copy, so the caller's stays
    // intact, and it must reach at least to at + 3, since the index is unchecked.
    for (int k = 0; k < 4; ++k) image[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
    return image;
}

TEST(MoCatalog, DamagedOrTruncatedFilesAreIoFailures) {
    const std::string good = build_mo(SAMPLE);
    // Table layout: 28-byte header, originals at 28, translations at 28 + 8 * 3 = 52.
    struct Case {
        const char* what;
        std::string image;
    };
    // Header words: magic at 0, revision at 4, entry count at 8, table offsets at 12 and 16. A
    // table slot is a length, then an offset, so 52 + 8 is the length of the second translation.
    // In the last case 0xFFFFFFFF + 1 wraps to 0 in 32 bits, which a bounds check on a 32-bit sum
    // would let through.
    const Case cases[] = {
        {"empty", ""},
        {"shorter than the header", good.substr(0, 20)},
        {"cut inside the tables", good.substr(0, 60)},
        {"cut inside the texts", good.substr(0, good.size() - 5)},
        {"wrong magic", patched(good, 0, 0x12345678)},
        {"major revision 2", patched(good, 4, 0x20000)},
        {"huge entry count", patched(good, 8, 0xFFFFFFFF)},
        {"originals table beyond the end", patched(good, 12, 0xFFFFFFF0)},
        {"translations table beyond the end", patched(good, 16, static_cast<std::uint32_t>(good.size()))},
        {"text offset beyond the end", patched(good, 52 + 8 + 4, 0xFFFFFFFF)},
        {"text length beyond the end", patched(good, 52 + 8, 0xFFFFFFFF)},
        {"key length overflowing with its offset", patched(patched(good, 28 + 8, 0xFFFFFFFF), 28 + 12, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(MoCatalog::parse(c.image, "damaged.mo"), IoFailure);
    }
}

TEST(MoCatalog, LoadReadsAFileAndReportsAMissingOne) {
    test::TempDir dir;
    const auto file = catalog_path(dir.path(), "pt-BR");
    EXPECT_EQ(file, dir.path() / "locales" / "pt-BR" / "LC_MESSAGES" / "receiver.mo");
    EXPECT_THROW(MoCatalog::load(file), IoFailure);
    // A directory takes the file's place. Removing it below leaves its parents, where the real
    // file is then written.
    std::filesystem::create_directories(file);  // opens, but cannot be read
    EXPECT_THROW(MoCatalog::load(file), IoFailure);
    std::filesystem::remove(file);
    test::write_file(file, build_mo(SAMPLE, true));
    EXPECT_EQ(MoCatalog::load(file).find("T0002"), "Scannez");
}

}  // namespace
}  // namespace vantorel::localization
