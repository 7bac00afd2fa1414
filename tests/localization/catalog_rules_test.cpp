// Holds the shipped catalogs and desktop copy, as the build installs them, to the
// rules every language must keep: the same message IDs and placeholders as English,
// real translations, and a quiet-ending text that no read failure can match.
#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "localization/mo_catalog.hpp"
#include "protocol/constants.hpp"
#include "protocol/wire.hpp"
#include "support/environment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vantorel::localization::catalog_path;
using vantorel::localization::MoCatalog;
using vantorel::localization::SUPPORTED;

const std::filesystem::path DATA_DIR{VANTOREL_TEST_DATA_DIR};

// Every catalog holds exactly these IDs, with exactly these placeholders: the named
// parameters the code passes (and the four IDs no code looks up, which take none).
// T1054 and T1055 are passed a platform word ("Mac", "Windows") but use none: the
// program also runs where neither word is right.
const std::map<std::string, std::set<std::string>>& expected_placeholders() {
    static const auto table = [] {
        std::map<std::string, std::set<std::string>> ids{{"T0002", {}}};
        for (int n = 1037; n <= 1084; ++n) ids["T" + std::to_string(n)] = {};
        for (int n = 1090; n <= 1091; ++n) ids["T" + std::to_string(n)] = {};
        for (int n = 1096; n <= 1103; ++n) ids["T" + std::to_string(n)] = {};
        for (int n = 1150; n <= 1155; ++n) ids["T" + std::to_string(n)] = {};
        for (int n = 1110; n <= 1113; ++n) ids["T" + std::to_string(n)] = {};
        ids["T1087"] = {};
        ids["T1160"] = {};
        for (int n = 1130; n <= 1149; ++n) ids["T" + std::to_string(n)] = {};
        ids["T1044"] = {"name"};
        ids["T1046"] = {"error"};
        ids["T1047"] = {"kind", "status", "value"};
        ids["T1048"] = {"error"};
        ids["T1056"] = {"value"};
        ids["T1074"] = {"kind", "value"};
        for (const char* id : {"T1075", "T1076", "T1077", "T1078"}) ids[id] = {"path"};
        ids["T1079"] = {"path", "owner", "permissions"};
        ids["T1081"] = {"name"};
        ids["T1083"] = {"name", "value"};
        ids["T1084"] = {"name", "value"};
        ids["T1097"] = {"value"};
        ids["T1098"] = {"path", "error"};
        ids["T1099"] = {"path", "error"};
        ids["T1102"] = {"old", "new"};  // the installer's versions
        ids["T1170"] = {};
        ids["T1171"] = {};
        ids["T1172"] = {"error"};  // what differs, in the database's terms
        ids["T1150"] = {"value"};
        ids["T1132"] = {"path"};        // the default state directory
        ids["T1133"] = {"value"};       // the default port
        for (const char* id : {"T1140", "T1141", "T1145", "T1146"}) ids[id] = {"value"};  // as the user gave it
        ids["T1142"] = {"value", "name"};
        for (const char* id : {"T1143", "T1144"}) ids[id] = {"name"};
        ids["T1147"] = {"error"};
        ids["T1148"] = {"error"};
        return ids;
    }();
    return table;
}

// Texts a language writes exactly as English does, each for a stated reason. Any
// other text equal to English is an untranslated one.
const std::map<std::string, std::set<std::string>> SAME_AS_ENGLISH = {
    // The window title is the product's name.
    {"T1049", {"ru", "es", "fr", "pt-BR", "it", "tr", "pl", "de", "nl"}},
    // "port" is the word in French, Polish and Turkish.
    {"T1056", {"fr", "pl", "tr"}},
    // A scan is "scan" in Dutch too.
    {"T1110", {"nl"}},
    // "error" is the Spanish word too.
    {"T1147", {"es"}},
    // The key names as the suffix chooser shows them, fixed in every language.
    {"T1067", {"ru", "es", "fr", "pt-BR", "it", "tr", "pl", "de", "nl"}},
    {"T1068", {"ru", "es", "fr", "pt-BR", "it", "tr", "pl", "de", "nl"}},
};

const std::map<std::string, std::set<std::string>> COPY_SAME_AS_ENGLISH = {
    // Dutch programs call their help "Help".
    {"help_label", {"nl"}},
};

const std::set<std::string> COPY_KEYS = {"access", "help_label", "help"};

// Placeholder names in a catalog text. "{{" and "}}" are literal braces; a lone
// brace is reported as the pseudo-name "<lone brace>" so that it shows as a mismatch.
std::set<std::string> placeholders_in(std::string_view text) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "{{") == 0 || text.compare(i, 2, "}}") == 0) {
            ++i;
        } else if (text[i] == '{') {
            const auto close = text.find('}', i);
            if (close == std::string_view::npos) {
                names.insert("<lone brace>");
                break;
            }
            names.insert(std::string(text.substr(i + 1, close - i - 1)));
            i = close;
        } else if (text[i] == '}') {
            names.insert("<lone brace>");
        }
    }
    return names;
}

std::map<std::string, MoCatalog> load_all_catalogs() {
    std::map<std::string, MoCatalog> catalogs;
    for (const auto code : SUPPORTED) {
        const auto file = catalog_path(DATA_DIR, code);
        if (!std::filesystem::exists(file)) {
            ADD_FAILURE() << "no catalog for " << code << " at " << file;
            continue;
        }
        catalogs.emplace(std::string(code), MoCatalog::load(file));
    }
    return catalogs;
}

// Every shipped catalog, read once for the whole suite.
class ShippedCatalogs : public ::testing::Test {
protected:
    static const std::map<std::string, MoCatalog>& catalogs() {
        static const auto all = load_all_catalogs();
        return all;
    }
    static const MoCatalog& english() { return catalogs().at("en"); }
};

TEST_F(ShippedCatalogs, EveryLanguageHoldsExactlyTheMessageIds) {
    ASSERT_EQ(catalogs().size(), SUPPORTED.size());
    std::set<std::string> expected;
    for (const auto& [id, names] : expected_placeholders()) expected.insert(id);
    ASSERT_EQ(expected.size(), 94u) << "the count the diagnostics hold every catalog to";
    for (const auto& [code, catalog] : catalogs()) {
        std::vector<std::string> missing, extra;
        for (const auto& id : expected) {
            if (!catalog.find(id)) missing.push_back(id);
        }
        for (const auto& [id, text] : catalog.entries()) {
            if (expected.count(id) == 0) extra.push_back(id);
        }
        EXPECT_THAT(missing, ::testing::IsEmpty()) << code << " lacks these IDs";
        EXPECT_THAT(extra, ::testing::IsEmpty()) << code << " holds IDs no catalog may hold";
    }
}

// A plural entry's texts: every form; any other entry's: its one text.
std::vector<std::string> texts_of(const MoCatalog& catalog, const std::string& id) {
    const auto& forms = catalog.forms(id);
    if (!forms.empty()) return forms;
    const auto text = catalog.find(id);
    return text ? std::vector<std::string>{std::string(*text)} : std::vector<std::string>{};
}

TEST_F(ShippedCatalogs, TextsAreNonEmptyAndNeverStartLikeAnId) {
    for (const auto& [code, catalog] : catalogs()) {
        for (const auto& [id, first] : catalog.entries()) {
            for (const auto& text : texts_of(catalog, id)) {
                EXPECT_FALSE(text.empty()) << code << " " << id;
                EXPECT_NE(text.rfind("T10", 0), 0u) << code << " " << id << ": " << text;
            }
        }
    }
}

TEST_F(ShippedCatalogs, EachTextUsesExactlyThePlaceholdersOfItsMessage) {
    for (const auto& [code, catalog] : catalogs()) {
        for (const auto& [id, expected] : expected_placeholders()) {
          for (const auto& form : texts_of(catalog, id)) {
            const std::optional<std::string_view> text = form;
            EXPECT_EQ(placeholders_in(*text), expected) << code << " " << id << ": " << *text;

            // The real formatter must fill the text without a failure or a brace left;
            // parameters a text does not use are ignored.
            try {
                const auto filled = vantorel::localization::format_message(
                    *text, {{"name", "x"}, {"error", "x"}, {"kind", "x"}, {"status", "x"}, {"value", 1}, {"computer", "x"},
                            {"path", "x"}, {"owner", "x"}, {"permissions", "x"}, {"old", "x"}, {"new", "x"}});
                EXPECT_EQ(filled.find_first_of("{}"), std::string::npos) << code << " " << id << ": " << filled;
            } catch (const vantorel::Failure& failure) {
                ADD_FAILURE() << code << " " << id << " cannot be filled: " << failure.what();
            }
          }
        }
    }
}

TEST_F(ShippedCatalogs, TranslationsDifferFromEnglishExceptListedSameWords) {
    for (const auto& [code, catalog] : catalogs()) {
        if (code == "en") continue;
        for (const auto& [id, english_text] : english().entries()) {
            const auto text = catalog.find(id);
            if (!text) continue;
            const auto listed = SAME_AS_ENGLISH.find(id);
            const bool allowed = listed != SAME_AS_ENGLISH.end() && listed->second.count(code) != 0;
            if (allowed) {
                // A stale exception would hide the next untranslated text.
                EXPECT_EQ(*text, english_text) << code << " " << id << " is listed as same as English but is not";
            } else {
                EXPECT_NE(*text, english_text) << code << " " << id << " is left in English";
            }
        }
    }
}

TEST_F(ShippedCatalogs, HeadersDeclareUtf8TheLanguageAndItsPluralForms) {
    for (const auto& [code, catalog] : catalogs()) {
        std::string gettext_code = code;
        if (const auto dash = gettext_code.find('-'); dash != std::string::npos) gettext_code[dash] = '_';
        const auto& header = catalog.header();
        EXPECT_NE(header.find("Content-Type: text/plain; charset=UTF-8\n"), std::string::npos) << code;
        EXPECT_NE(header.find("Language: " + gettext_code + "\n"), std::string::npos) << code;
        EXPECT_NE(header.find("Plural-Forms: nplurals="), std::string::npos) << code;
    }
}

// The texts that show a count are plural entries with every form their language's
// rule names, and the rule itself parses: a broken one would quietly fall back to
// English's one-against-many.
const std::vector<std::string> COUNTED = {"T1047", "T1074", "T1083", "T1084"};

TEST_F(ShippedCatalogs, CountedTextsHoldEveryPluralFormOfTheirLanguage) {
    for (const auto& [code, catalog] : catalogs()) {
        ASSERT_TRUE(catalog.plural_forms().parsed()) << code;
        for (const auto& id : COUNTED) {
            EXPECT_EQ(catalog.forms(id).size(), catalog.plural_forms().count()) << code << " " << id;
        }
    }
}

// What a person reads for a count, in the languages whose nouns change with it: the
// counted noun as it stands after the number (1 символ, 2 символа, 5 символов).
TEST_F(ShippedCatalogs, CountsReadWithTheRightNounForm) {
    struct Case {
        std::string code;
        std::string id;
        std::vector<std::pair<std::uint64_t, std::string>> reads;  // count, what follows "{count} "
    };
    const std::vector<Case> cases = {
        {"ru", "T1047", {{1, "символ."}, {2, "символа."}, {5, "символов."}, {11, "символов."}, {12, "символов."},
                         {21, "символ."}, {22, "символа."}, {25, "символов."}, {101, "символ."}, {111, "символов."}}},
        {"ru", "T1084", {{1, "телефон."}, {3, "телефона."}, {14, "телефонов."}}},
        {"pl", "T1047", {{1, "znak."}, {2, "znaki."}, {5, "znaków."}, {12, "znaków."}, {21, "znaków."},
                         {22, "znaki."}, {101, "znaków."}, {111, "znaków."}}},
        {"pl", "T1083", {{2, "telefony."}, {5, "telefonów."}, {22, "telefony."}}},
        {"fr", "T1047", {{0, "caractère."}, {1, "caractère."}, {2, "caractères."}}},
        {"en", "T1047", {{0, "characters."}, {1, "character."}, {2, "characters."}, {21, "characters."}}},
        {"en", "T1084", {{1, "phone is still connected."}, {2, "phones are still connected."}}},
    };
    for (const auto& [code, id, reads] : cases) {
        for (const auto& [n, after] : reads) {
            const auto text = catalogs().at(code).find(id, n);
            ASSERT_TRUE(text) << code << " " << id;
            const auto filled = vantorel::localization::format_message(
                *text, {{"kind", "K"}, {"status", "S"}, {"name", "N"}, {"value", n}});
            EXPECT_NE(filled.find(std::to_string(n) + " " + after), std::string::npos) << code << " n=" << n << ": " << filled;
        }
    }
}

// After a typed scan the status line names the kind and the outcome in the language's
// own words, never as the wire and the ledger spell them.
TEST_F(ShippedCatalogs, TheStatusLineNamesNoProtocolWord) {
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    for (const auto& [code, catalog] : catalogs()) {
        for (const auto& [kind, status] : {std::pair{"T1110", "T1112"}, {"T1111", "T1113"}}) {
            const auto filled = lower(vantorel::localization::format_message(
                *catalog.find("T1047", 14),
                {{"kind", std::string(*catalog.find(kind))}, {"status", std::string(*catalog.find(status))}, {"value", 14}}));
            for (const char* word : {"input_sent", "input_failed", "status", "{"}) {
                EXPECT_EQ(filled.find(word), std::string::npos) << code << ": " << filled;
            }
            // English and Dutch call a scan a scan; the rest have words of their own
            // (which may start alike: "escaneo", "scanné").
            if (code == "en" || code == "nl") continue;
            const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || (c & 0x80) != 0; };
            for (auto at = filled.find("scan"); at != std::string::npos; at = filled.find("scan", at + 1)) {
                const bool word_begins = at == 0 || !letter(filled[at - 1]);
                const bool word_ends = at + 4 == filled.size() || !letter(filled[at + 4]);
                EXPECT_FALSE(word_begins && word_ends) << code << ": " << filled;
            }
        }
    }
}

bool is_letter(char32_t c) {
    if (c < 0x80) return std::isalpha(static_cast<unsigned char>(c)) != 0;
    // Latin-1 signs, general punctuation, arrows and symbols are not letters.
    return c >= 0xC0 && c != 0xD7 && c != 0xF7 && !(c >= 0x2000 && c <= 0x2BFF);
}

// A phone may send an empty device name; the notice must still read as a sentence:
// it starts with a word, and the missing name leaves no blank before punctuation
// and no doubled blank.
TEST_F(ShippedCatalogs, ConnectedNoticeReadsWithAnEmptyName) {
    for (const auto& [code, catalog] : catalogs()) {
        const auto text = catalog.find("T1044");
        ASSERT_TRUE(text) << code;
        const auto filled = vantorel::localization::format_message(*text, {{"name", ""}});
        const auto points = vantorel::text::decode_utf8(filled);
        ASSERT_FALSE(points.empty()) << code;
        EXPECT_TRUE(is_letter(points.front())) << code << " starts with a sign: \"" << filled << "\"";
        EXPECT_EQ(filled.find("  "), std::string::npos) << code << ": \"" << filled << "\"";
        for (const char sign : {'.', ',', ';', ':', '!', '?'}) {
            EXPECT_EQ(filled.find(std::string(" ") + sign), std::string::npos) << code << ": \"" << filled << "\"";
        }
        const auto named = vantorel::localization::format_message(*text, {{"name", "Pixel 8"}});
        EXPECT_NE(named.find("Pixel 8"), std::string::npos) << code << " drops the name";
    }
}

// The window names no platform: the introduction and the address caption read the
// same whatever word the code passes, and hold no system's name.
TEST_F(ShippedCatalogs, IntroductionAndAddressCaptionNameNoPlatform) {
    for (const auto& [code, catalog] : catalogs()) {
        for (const auto id : {"T1054", "T1055"}) {
            const auto text = catalog.find(id);
            ASSERT_TRUE(text) << code << " " << id;
            const auto as_mac = vantorel::localization::format_message(*text, {{"computer", "Mac"}});
            const auto as_windows = vantorel::localization::format_message(*text, {{"computer", "Windows"}});
            EXPECT_EQ(as_mac, as_windows) << code << " " << id << " changes with the platform word";
            for (const auto word : {"Mac", "Windows", "Linux", "X11"}) {
                EXPECT_EQ(as_mac.find(word), std::string::npos) << code << " " << id << " names " << word << ": " << as_mac;
            }
        }
    }
}

// The chooser and the help say Enter and Tab in every language; the catalogs' key
// names must not tell another story.
TEST_F(ShippedCatalogs, KeyNamesAreTheChoosersFixedWords) {
    for (const auto& [code, catalog] : catalogs()) {
        EXPECT_EQ(std::string(catalog.find("T1067").value_or("")), "Enter") << code;
        EXPECT_EQ(std::string(catalog.find("T1068").value_or("")), "Tab") << code;
    }
}

// After a toggle the status line stands beside the label under the button: it says
// what was done, not the label's words once more.
TEST_F(ShippedCatalogs, ToggleNoticesDoNotRepeatTheStateLabel) {
    const auto bare = [](std::string_view text) {
        while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.remove_suffix(1);
        return text;
    };
    for (const auto& [code, catalog] : catalogs()) {
        for (const auto& [notice, label] : {std::pair{"T1060", "T1051"}, {"T1065", "T1063"}}) {
            const auto notice_text = catalog.find(notice);
            const auto label_text = catalog.find(label);
            ASSERT_TRUE(notice_text && label_text) << code;
            EXPECT_NE(bare(*notice_text), bare(*label_text)) << code << " " << notice << " repeats " << label;
        }
    }
}

// Every language writes the apostrophe as ’ (U+2019), never the typewriter '.
TEST_F(ShippedCatalogs, ApostrophesAreTypographic) {
    for (const auto& [code, catalog] : catalogs()) {
        for (const auto& [id, text] : catalog.entries()) {
            EXPECT_EQ(text.find('\''), std::string::npos) << code << " " << id << ": " << text;
        }
    }
}

// Texts of failures that end the reading of events after the hello: the wire
// reader's fixed texts, what the strict UTF-8 decoder raises for broken lines, and
// the time-out texts of a stalled stream. Such an ending stays quiet only while its
// text differs from T1045.
class BytesReader : public vantorel::ByteReader {
public:
    explicit BytesReader(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t read_some(std::uint8_t* buffer, std::size_t max) override {
        const std::size_t n = std::min(max, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

std::vector<std::string> read_failure_texts() {
    // Time-out texts of the connection layer, and the system's own.
    std::vector<std::string> texts = {
        "Timed out waiting for data",
        "TLS handshake timed out",
        "Timed out sending data",
        "Connection timed out",
        std::string(std::strerror(ETIMEDOUT)),
    };
    // Whatever the real line reader says for lines that end the reading of events.
    const std::string broken_lines[] = {
        "",
        "{\"v\":1",
        std::string(vantorel::protocol::MAX_LINE + 1, 'x'),
        "[1]\n",
        "{\"v\":2}\n",
        "\n",
        "{\n",
        "{\"v\":1,}\n",
        "\xef\xbb\xbf{\"v\":1}\n",
        "{\"a\":\"\x01\"}\n",
        std::string(200, '[') + "\n",
        "\xff\n", "\xc3\n", "\xed\xa0\x80\n", "\xc0\xaf\n", "ok\xf5\n",
    };
    for (const auto& line : broken_lines) {
        BytesReader source(line);
        vantorel::protocol::LineReader reader(source);
        try {
            (void)vantorel::protocol::read_message(reader);
            ADD_FAILURE() << "the reader took a broken line";
        } catch (const vantorel::Failure& failure) {
            texts.emplace_back(failure.what());
        }
    }
    return texts;
}

TEST_F(ShippedCatalogs, QuietEndingTextMatchesNoReadFailure) {
    const auto failures = read_failure_texts();
    for (const auto& [code, catalog] : catalogs()) {
        const auto quiet = catalog.find("T1045");
        ASSERT_TRUE(quiet) << code;
        for (const auto& failure : failures) EXPECT_NE(*quiet, failure) << code << " T1045 equals a read failure";
    }
}

nlohmann::json read_desktop_copy() {
    std::ifstream in(DATA_DIR / "desktop-copy.json", std::ios::binary);
    if (!in) throw vantorel::IoFailure("desktop-copy.json is missing from the data directory");
    std::stringstream bytes;
    bytes << in.rdbuf();
    vantorel::text::decode_utf8(bytes.str());  // the reader insists on UTF-8
    return nlohmann::json::parse(bytes.str());
}

TEST(DesktopCopy, EveryLanguageHasExactlyTheFourKeysWithTexts) {
    const auto copy = read_desktop_copy();
    ASSERT_TRUE(copy.is_object());
    std::set<std::string> languages;
    for (const auto& [code, member] : copy.items()) languages.insert(code);
    EXPECT_EQ(languages, std::set<std::string>(SUPPORTED.begin(), SUPPORTED.end()));
    for (const auto& [code, member] : copy.items()) {
        ASSERT_TRUE(member.is_object()) << code;
        std::set<std::string> keys;
        for (const auto& [key, text] : member.items()) {
            keys.insert(key);
            ASSERT_TRUE(text.is_string()) << code << " " << key;
            EXPECT_FALSE(text.get<std::string>().empty()) << code << " " << key;
        }
        EXPECT_EQ(keys, COPY_KEYS) << code;
    }

    // The program's own reader, which refuses a byte-order mark and picks the language
    // the way the program does, must serve the same texts.
    for (const auto code : SUPPORTED) {
        vantorel::test::set_environment("LANGUAGE", std::string(code).c_str());
        for (const auto& key : COPY_KEYS) {
            try {
                EXPECT_EQ(vantorel::localization::desktop(key), copy.at(std::string(code)).at(key)) << code << " " << key;
            } catch (const std::exception& failure) {
                ADD_FAILURE() << code << " " << key << ": " << failure.what();
            }
        }
    }
    vantorel::test::set_environment("LANGUAGE", "en");
}

TEST(DesktopCopy, TranslationsDifferFromEnglishExceptListedSameWords) {
    const auto copy = read_desktop_copy();
    const auto& english = copy.at("en");
    for (const auto& [code, member] : copy.items()) {
        if (code == "en") continue;
        for (const auto& key : COPY_KEYS) {
            if (!member.contains(key) || !english.contains(key)) continue;
            const auto listed = COPY_SAME_AS_ENGLISH.find(key);
            const bool allowed = listed != COPY_SAME_AS_ENGLISH.end() && listed->second.count(code) != 0;
            if (allowed) {
                EXPECT_EQ(member.at(key), english.at(key)) << code << " " << key << " is listed but differs";
            } else {
                EXPECT_NE(member.at(key), english.at(key)) << code << " " << key << " is left in English";
            }
        }
    }
}

TEST(DesktopCopy, ApostrophesAreTypographic) {
    const auto copy = read_desktop_copy();
    for (const auto& [code, member] : copy.items()) {
        for (const auto& [key, text] : member.items()) {
            const auto& value = text.get_ref<const std::string&>();
            const auto at = value.find('\'');
            EXPECT_EQ(at, std::string::npos) << code << " " << key << ": …" << value.substr(at == std::string::npos ? 0 : (at < 20 ? 0 : at - 20), 40);
        }
    }
}

// The README tells what the status line says when no application can take a text:
// in the program's own words (English), whatever the line breaks.
TEST_F(ShippedCatalogs, ReadmeQuotesTheReadinessRefusals) {
    std::ifstream in(std::filesystem::path(VANTOREL_SOURCE_DIR) / "README.md", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string readme;
    for (const char c : bytes.str()) {
        const char blank = c == '\n' ? ' ' : c;
        if (blank != ' ' || readme.empty() || readme.back() != ' ') readme += blank;
    }
    for (const auto id : {"T1040", "T1041"}) {
        const auto text = english().find(id);
        ASSERT_TRUE(text) << id;
        // Its first sentence, as the README quotes it.
        const auto sentence = std::string(text->substr(0, text->find('.')));
        EXPECT_NE(readme.find("\"" + sentence), std::string::npos) << "the README does not quote " << id << ": " << sentence;
    }
}

// The help's sections in the order they come and the platform each belongs to (its
// heading's "[platform]"; empty for every platform).
std::vector<std::string> help_section_platforms(const std::string& help) {
    std::vector<std::string> platforms;
    std::istringstream lines(help);
    bool at_heading = true;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            at_heading = true;
            continue;
        }
        if (!at_heading) continue;
        at_heading = false;
        const auto close = line.find(']');
        platforms.push_back(line.starts_with('[') && close != std::string::npos ? line.substr(1, close - 1) : "");
    }
    return platforms;
}

// Every language has the same sections for the same platforms, among them Linux's own
// (X11, Wayland, the firewall with both tools and the default port), macOS's and
// Windows's (the firewall rule the installer adds).
TEST(DesktopCopy, HelpHasTheSameSectionsForTheSamePlatformsInEveryLanguage) {
    const auto copy = read_desktop_copy();
    const auto english = help_section_platforms(copy.at("en").at("help"));
    EXPECT_THAT(english, testing::Contains("linux"));
    EXPECT_THAT(english, testing::Contains("macos"));
    EXPECT_THAT(english, testing::Contains("windows"));
    for (const auto& tag : english) EXPECT_THAT((std::set<std::string>{"", "linux", "macos", "windows"}), testing::Contains(tag));
    for (const auto& [code, member] : copy.items()) {
        const std::string help = member.at("help");
        EXPECT_EQ(help_section_platforms(help), english) << code;
        const auto linux_at = help.find("[linux]");
        ASSERT_NE(linux_at, std::string::npos) << code;
        const std::string linux_section = help.substr(linux_at, help.find("\n\n", linux_at) - linux_at);
        for (const std::string word : {"X11", "Wayland", "XWayland"}) {
            EXPECT_NE(linux_section.find(word), std::string::npos) << code << " Linux help lacks " << word;
        }
        // The firewall's commands, each a line of its own, with the port in use filled in.
        for (const std::string command : {"$ sudo ufw allow {port}/tcp", "$ sudo firewall-cmd --permanent --add-port={port}/tcp",
                                           "$ sudo firewall-cmd --reload"}) {
            EXPECT_NE(("\n" + linux_section + "\n").find("\n" + command + "\n"), std::string::npos)
                << code << " Linux help lacks the line " << command;
        }
        EXPECT_EQ(help.find(std::to_string(vantorel::protocol::PORT)), std::string::npos)
            << code << " help names the default port, not the one in use";
        // The firewall rule by the name the installer gives it.
        const auto windows_at = help.find("[windows]");
        ASSERT_NE(windows_at, std::string::npos) << code;
        const std::string windows_section = help.substr(windows_at, help.find("\n\n", windows_at) - windows_at);
        EXPECT_NE(windows_section.find("Vantorel Receiver"), std::string::npos) << code << " Windows help names no rule";
    }
}

// The help explains the window in the window's own words: the suffix chooser's
// fixed entries Enter and Tab, its first entry and its caption as the catalog of the
// same language has them, and the program's name as the Accessibility list shows it.
TEST_F(ShippedCatalogs, HelpUsesTheWindowsOwnWords) {
    const auto copy = read_desktop_copy();
    for (const auto& [code, catalog] : catalogs()) {
        if (!copy.contains(code)) continue;
        const auto help = copy.at(code).value("help", std::string{});
        const auto access = copy.at(code).value("access", std::string{});
        std::vector<std::string> words = {"Enter", "Tab", "Vantorel Receiver"};
        if (const auto text = catalog.find("T1053")) words.emplace_back(*text);
        // The caption as a heading, without its colon (and the space before it).
        if (auto caption = catalog.find("T1066")) {
            for (const std::string_view end : {":", "\u00a0"}) {
                if (caption->ends_with(end)) caption->remove_suffix(end.size());
            }
            words.emplace_back(*caption);
        }
        for (const auto& word : words) EXPECT_NE(help.find(word), std::string::npos) << code << " help lacks " << word;
        EXPECT_NE(access.find("Vantorel Receiver"), std::string::npos) << code;
    }
}

}  // namespace
