// The menu entry and the AppStream metainfo as the build writes them: the texts of
// packaging/desktop-texts.json in every supported language, under the locale names
// that desktop environments look up; and the table's own rules.
#include "localization/localization.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QFile>
#include <QXmlStreamReader>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vantorel::localization::SUPPORTED;

// The expected texts come from the source tree, while the two outputs under test are opened
// through macros of their own, so a mistake in writing them cannot also change what they are
// compared with.
const fs::path TABLE = fs::path(VANTOREL_SOURCE_DIR) / "packaging" / "desktop-texts.json";

// Binary mode keeps the bytes as stored, with no line-end translation. A file that cannot be
// opened throws, which GoogleTest reports as a failure of the running test. An empty file gives an
// empty string.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The table is parsed afresh on each call and returned by value. The tests keep it in a local
// because the rows they take are references into it. Malformed JSON throws.
nlohmann::json table() { return nlohmann::json::parse(read(TABLE)); }

// "pt-BR" is pt_BR in both files; the source language has no locale of its own.
std::string locale_of(std::string code) {
    // The empty result does double duty: it means a key without brackets in the menu entry, and it
    // equals what a missing xml:lang attribute reads as in the metainfo.
    if (code == "en") return "";
    for (char& c : code) c = c == '-' ? '_' : c;
    return code;
}

// Each word is followed by a semicolon, the last one too, as desktop entry lists are written:
// ["scan","text"] becomes "scan;text;". An empty list gives an empty string.
std::string joined(const nlohmann::json& words) {
    std::string list;
    for (const auto& word : words) list += word.get<std::string>() + ";";
    return list;
}

TEST(DesktopFiles, MenuEntryHoldsEveryLanguageOfTheTable) {
    // Keys of the whole file share one map. Group headers hold no equals sign and are skipped, so
    // a key that stands in two groups is reported as a duplicate.
    std::map<std::string, std::string> entry;
    std::istringstream lines(read(VANTOREL_DESKTOP_FILE));
    for (std::string line; std::getline(lines, line);) {
        // The first equals sign splits the line, so a value may contain more of them:
        // "Comment=a=b" gives the key "Comment" and the value "a=b".
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        EXPECT_TRUE(entry.emplace(line.substr(0, equals), line.substr(equals + 1)).second) << "twice: " << line;
    }
    const auto texts = table();
    for (const auto code : SUPPORTED) {
        SCOPED_TRACE(code);
        const auto& row = texts.at(std::string(code));
        const auto locale = locale_of(std::string(code));
        // With the locale "pt_BR" the name "Comment" becomes "Comment[pt_BR]"; for English it
        // stays bare.
        const auto key = [&](const std::string& name) { return locale.empty() ? name : name + "[" + locale + "]"; };
        for (const auto name : {"Name", "GenericName", "Comment"}) {
            // A missing key reads as an empty string, because operator[] inserts one, and so fails
            // against the table's text. The inserted key is also in the set built below, so it is
            // not reported a second time there.
            EXPECT_EQ(entry[key(name)], row.at(name).get<std::string>()) << name;
        }
        EXPECT_EQ(entry[key("Keywords")], joined(row.at("Keywords")));
    }
    // The opposite direction: the bracketed keys that the table accounts for. It catches a
    // translation in the entry whose language or field the table does not have.
    std::set<std::string> localized;
    for (const auto code : SUPPORTED) {
        const auto locale = locale_of(std::string(code));
        if (locale.empty()) continue;
        // The inner parentheses make a std::string first; without them two plain character
        // pointers would be added, which does not compile.
        for (const auto name : {"Name", "GenericName", "Comment", "Keywords"}) localized.insert(name + ("[" + locale + "]"));
    }
    for (const auto& [key, value] : entry) {
        if (key.find('[') == std::string::npos) continue;
        EXPECT_EQ(localized.count(key), 1u) << "not from the table: " << key;
    }
}

TEST(DesktopFiles, MetainfoHoldsEveryLanguageOfTheTable) {
    QFile file(QString::fromStdString(VANTOREL_METAINFO_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    // Texts of the component's own name, summary, description and keywords, by locale.
    std::map<std::string, std::string> names, summaries;
    std::map<std::string, std::vector<std::string>> keywords, paragraphs;
    // Number of elements open at this point: the root is at 1 and its children at 2.
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) --depth;
        if (token != QXmlStreamReader::StartElement) continue;
        ++depth;
        const auto tag = xml.name().toString().toStdString();
        // Text without xml:lang lands under the empty locale, the one locale_of gives for "en".
        const auto locale = xml.attributes().value(QStringLiteral("xml:lang")).toString().toStdString();
        // Elements of the same tag can sit deeper in a component, such as a developer's name, and
        // must not count as the component's own.
        const bool component_child = depth == 2;
        if (tag == "name" && component_child) {
            EXPECT_TRUE(names.emplace(locale, xml.readElementText().toStdString()).second) << "two names for " << locale;
            // readElementText consumes the closing tag as well, so the loop does not see that
            // EndElement. Without this step the next sibling would seem one level deeper and be
            // passed over.
            --depth;
        } else if (tag == "summary" && component_child) {
            EXPECT_TRUE(summaries.emplace(locale, xml.readElementText().toStdString()).second) << locale;
            --depth;
        } else if (tag == "keyword") {
            // The locale is that of the keyword element itself, not of its parent. Document order
            // is kept, and the comparison below depends on it.
            keywords[locale].push_back(xml.readElementText().toStdString());
            --depth;
        } else if (tag == "p" && depth == 3) {
            // Depth 3 is a paragraph directly inside a child of the root; deeper ones, such as
            // those in release notes, are left out.
            paragraphs[locale].push_back(xml.readElementText().toStdString());
            --depth;
        }
    }
    // atEnd is also true after a parse error, so a truncated file would end the loop quietly. This
    // has to come before the collected texts are judged.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    const auto texts = table();
    for (const auto code : SUPPORTED) {
        SCOPED_TRACE(code);
        const auto& row = texts.at(std::string(code));
        const auto locale = locale_of(std::string(code));
        EXPECT_EQ(names[locale], row.at("Name").get<std::string>());
        EXPECT_EQ(summaries[locale], row.at("Comment").get<std::string>());
        EXPECT_EQ(keywords[locale], row.at("Keywords").get<std::vector<std::string>>());
        EXPECT_EQ(paragraphs[locale], row.at("Description").get<std::vector<std::string>>());
    }
    // The lookups above have added an entry for each supported locale that was missing, so a
    // differing size here means a locale that the table does not account for.
    EXPECT_EQ(paragraphs.size(), SUPPORTED.size());
    EXPECT_EQ(names.size(), SUPPORTED.size());
    EXPECT_EQ(summaries.size(), SUPPORTED.size());
    EXPECT_EQ(keywords.size(), SUPPORTED.size());
}

// Every supported language, translated: the product's name stays, the descriptive
// texts are the language's own, typographic apostrophes as in the catalogs.
TEST(DesktopFiles, TableTranslatesEveryLanguage) {
    const auto texts = table();
    std::set<std::string> languages;
    for (const auto& [code, row] : texts.items()) languages.insert(code);
    // Comparing whole sets catches both a supported language without a row and a row for a
    // language that is not supported.
    EXPECT_EQ(languages, std::set<std::string>(SUPPORTED.begin(), SUPPORTED.end()));
    const auto& english = texts.at("en");
    for (const auto& [code, row] : texts.items()) {
        SCOPED_TRACE(code);
        std::set<std::string> fields;
        for (const auto& [field, value] : row.items()) fields.insert(field);
        // The exact set, so a misspelled or additional field fails as well as a missing one.
        EXPECT_EQ(fields, (std::set<std::string>{"Name", "GenericName", "Comment", "Keywords", "Description"}));
        EXPECT_EQ(row.value("Name", ""), "Vantorel Receiver");
        ASSERT_TRUE(row.contains("Keywords") && row.at("Keywords").is_array());
        EXPECT_FALSE(row.at("Keywords").empty());
        for (const auto field : {"GenericName", "Comment"}) {
            const auto text = row.value(field, "");
            EXPECT_FALSE(text.empty()) << field;
            // The straight apostrophe is refused in English too; only the comparison with the
            // English text leaves English out.
            EXPECT_EQ(text.find('\''), std::string::npos) << field << ": " << text;
            if (code != "en") {
                EXPECT_NE(text, english.value(field, "")) << field << " is left in English";
            }
        }
    }
    // The description paragraph by paragraph, each the language's own.
    const auto english_paragraphs = english.value("Description", std::vector<std::string>{});
    EXPECT_FALSE(english_paragraphs.empty());
    for (const auto& [code, row] : texts.items()) {
        SCOPED_TRACE(code);
        const auto paragraphs = row.value("Description", std::vector<std::string>{});
        // Both lists are indexed with the same i below, so a difference in length has to stop the
        // test here.
        ASSERT_EQ(paragraphs.size(), english_paragraphs.size());
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            EXPECT_FALSE(paragraphs[i].empty());
            EXPECT_EQ(paragraphs[i].find('\''), std::string::npos) << paragraphs[i];
            if (code != "en") {
                EXPECT_NE(paragraphs[i], english_paragraphs[i]) << "left in English";
            }
        }
    }
    // What a phone scans are texts; "codes" would promise barcodes only.
    EXPECT_THAT(english.value("Comment", ""), ::testing::HasSubstr("texts"));
}

}  // namespace
