#include "desktop_entry/catalog_rule.hpp"

#include "catalog_fixture.hpp"
#include "common/errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace vantorel::desktop_entry {
namespace {

namespace fs = std::filesystem;
using fixtures::good_entries;
using fixtures::MoEntries;
using test::TempDir;

TEST(CatalogRule, CountsEntriesAndRefusesWrongCountsEmptyAndUntranslatedTexts) {
    enum Outcome { PASSES, INVALID, IO };
    const struct {
        const char* name;
        std::function<void(MoEntries&)> change;
        Outcome outcome;
    } cases[] = {
        {"every entry and a header", [](MoEntries&) {}, PASSES},
        {"no header entry", [](MoEntries& e) { e.erase(e.begin()); }, PASSES},
        {"a text that is only a message ID not starting T10", [](MoEntries& e) { e[5].second = "T0002"; }, PASSES},
        {"T10 inside a text", [](MoEntries& e) { e[5].second = "Message T1050"; }, PASSES},
        {"one entry too few", [](MoEntries& e) { e.pop_back(); }, INVALID},
        {"one entry too many", [](MoEntries& e) { e.emplace_back("T1099", "Message 99"); }, INVALID},
        {"one entry too many, header dropped", [](MoEntries& e) { e[0] = {"T1099", "Message 99"}; }, INVALID},
        {"an empty text", [](MoEntries& e) { e[CATALOG_ENTRIES].second = ""; }, INVALID},
        {"an untranslated T1050", [](MoEntries& e) { e[12].second = "T1050"; }, INVALID},
        {"a damaged catalog", nullptr, IO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        const fs::path file = localization::catalog_path(data.path(), "fr");
        if (c.change) {
            MoEntries entries = good_entries();
            c.change(entries);
            fixtures::write_catalog(data.path(), "fr", entries);
        } else {
            test::write_file(file, "not an MO file");
        }
        switch (c.outcome) {
            case PASSES: EXPECT_EQ(check_catalog(data.path(), "fr"), CATALOG_ENTRIES); break;
            case INVALID: EXPECT_THROW(check_catalog(data.path(), "fr"), InvalidInput); break;
            case IO: EXPECT_THROW(check_catalog(data.path(), "fr"), IoFailure); break;
        }
    }
}

TEST(CatalogRule, EveryLanguageStandsAloneWithoutTheEnglishFallback) {
    TempDir data;
    fixtures::write_catalogs(data.path());
    fs::remove(localization::catalog_path(data.path(), "nl"));
    // A try block instead of EXPECT_THROW, because the message must also name the missing file.
    try {
        check_catalogs(data.path());
        ADD_FAILURE() << "a missing catalog passed";
    } catch (const IoFailure& missing) {
        EXPECT_THAT(missing.what(), testing::HasSubstr(localization::catalog_path(data.path(), "nl").string()));
    }
}

TEST(CatalogRule, TheShippedCatalogsPassInTheOrderOfSupported) {
    const auto counts = check_catalogs(VANTOREL_TEST_DATA_DIR);
    // Must stop here on a mismatch, since the loop indexes SUPPORTED by the positions of `counts`.
    ASSERT_EQ(counts.size(), localization::SUPPORTED.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        EXPECT_EQ(counts[i].first, localization::SUPPORTED[i]);
        EXPECT_EQ(counts[i].second, CATALOG_ENTRIES) << counts[i].first;
    }
}

}  // namespace
}  // namespace vantorel::desktop_entry
