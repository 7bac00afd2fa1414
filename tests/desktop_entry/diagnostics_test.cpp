// Whole diagnostics runs in this process on the offscreen platform, with a fake input probe.
#include "desktop_entry/diagnostics.hpp"

#include "catalog_fixture.hpp"
#include "common/errors.hpp"
#include "desktop_entry/platform_info.hpp"
#include "support/environment.hpp"

#include <QtGlobal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace vantorel::desktop_entry {
namespace {

namespace fs = std::filesystem;
using fixtures::good_entries;
using fixtures::MoEntries;
using test::TempDir;
using test::write_file;

// Binary mode keeps the bytes as they are on disk, with no line-end translation. A file that
// cannot be opened reads as an empty string, so a missing report shows up as a failed comparison
// or parse.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives bare names, so they compare without the temporary path. The iterator promises no order,
// which is harmless while callers expect one name or none.
std::vector<fs::path> listing(const fs::path& directory) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
    return names;
}

// Googletest builds a new fixture for each test, so the output directory starts empty and the
// probe count at zero. Within one test both carry over from case to case.
class Diagnostics : public ::testing::Test {
protected:
    // The runs rebuild the catalog chain from their data directory and the environment.
    void TearDown() override {
        // LANGUAGE has to be back at "en" before initialize runs, or the chain would be rebuilt
        // from whatever language the test left behind.
        test::set_environment("LANGUAGE", "en");
        localization::initialize(VANTOREL_TEST_DATA_DIR);
    }

    // A setup whose probe answers `answer` and counts its calls.
    DiagnosticsSetup setup(const fs::path& data_directory, bool answer = true) {
        // The lambda holds the fixture's address, so a setup must not outlive its test; `answer`
        // is copied. Setups made in one test share the same counter.
        return {data_directory, [this, answer] {
                    ++probe_calls_;
                    return answer;
                }};
    }
    // The ordered variant keeps members as the file has them. Plain nlohmann::json would sort them
    // by key, and the order checks would then prove nothing.
    static nlohmann::ordered_json read_report(const fs::path& file) { return nlohmann::ordered_json::parse(read_bytes(file)); }

    static void expect_every_language_counted(const nlohmann::ordered_json& report) {
        std::vector<std::string> codes;
        for (const auto& [code, count] : report.at("languages").items()) {
            codes.push_back(code);
            EXPECT_EQ(count, CATALOG_ENTRIES) << code;
        }
        // The loop passes on an empty object, so this comparison is what catches a language that
        // is absent, added or out of order.
        EXPECT_THAT(codes, testing::ElementsAreArray(localization::SUPPORTED));
    }

    TempDir out_;
    int probe_calls_ = 0;
};

TEST_F(Diagnostics, WritesEveryMemberInOrderFromTheFacilitiesInUse) {
    const fs::path output = out_.path() / "report.json";
    // A probe that answers false is a result to report, not a failure: the run must still complete
    // and write the file.
    diagnostics(output, setup(VANTOREL_TEST_DATA_DIR, false));
    const auto report = read_report(output);

    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    EXPECT_THAT(keys, testing::ElementsAre("version", "runtime", "architecture", "os", "openssl", "sqlite", "tk",
                                           "languages", "effective_language", "input_permission", "frozen",
                                           "system_input_performed"));
    EXPECT_EQ(report["version"], "0.1.0");
    EXPECT_EQ(report["runtime"], runtime_version());
    EXPECT_EQ(report["architecture"], platform_information().architecture);
    EXPECT_EQ(report["os"], platform_information().os);
    // These calls return the versions of the libraries loaded at run time, not those of the
    // headers. The diagnostics run in this same process, so both sides ask the same libraries.
    EXPECT_EQ(report["openssl"], OpenSSL_version(OPENSSL_VERSION));
    EXPECT_EQ(report["sqlite"], sqlite3_libversion());
    EXPECT_EQ(report["tk"], qVersion());
    expect_every_language_counted(report);
    EXPECT_EQ(report["effective_language"], "en");
    EXPECT_EQ(report["input_permission"], false);  // the probe's answer
    EXPECT_EQ(report["frozen"], false);            // the build tree is not the packaged layout
    EXPECT_EQ(report["system_input_performed"], false);
    EXPECT_EQ(probe_calls_, 1);
}

TEST_F(Diagnostics, EffectiveLanguageFollowsTheLanguageVariable) {
    // Set before the run, which builds its catalog chain from the environment. The report names
    // the catalog chosen, so pt_PT comes out as "pt-BR", not as the value given.
    test::set_environment("LANGUAGE", "pt_PT");
    const fs::path output = out_.path() / "report.json";
    diagnostics(output, setup(VANTOREL_TEST_DATA_DIR));
    EXPECT_EQ(read_report(output)["effective_language"], "pt-BR");
}

// Spoilt copies of a data directory that passes; none has a desktop copy, which the
// diagnostics never read.
TEST_F(Diagnostics, PassesOnGoodCatalogsWithoutDesktopCopy) {
    // Each change is applied to a fresh set of good catalogs. The text "T0002" looks like a
    // message ID and yet passes, while "T1050" is refused in the failing cases below. The marker
    // file is empty: its presence alone turns `frozen` to true.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool frozen;
    } cases[] = {
        {"good catalogs", [](const fs::path&) {}, false},
        {"a text T0002",
         [](const fs::path& data) {
             MoEntries entries = good_entries();
             entries[3].second = "T0002";
             fixtures::write_catalog(data, "it", entries);
         },
         false},
        {"the packaging marker", [](const fs::path& data) { write_file(data / PACKAGED_MARKER, ""); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        fixtures::write_catalogs(data.path());
        c.change(data.path());
        // All cases write to this one path, so from the second on the run also replaces a standing
        // report.
        const fs::path output = out_.path() / "report.json";
        diagnostics(output, setup(data.path()));
        const auto report = read_report(output);
        expect_every_language_counted(report);
        EXPECT_EQ(report["input_permission"], true);
        EXPECT_EQ(report["frozen"], c.frozen);
    }
}

template <class Kind>
bool is(const std::exception& failure) {
    // The pointer form yields null for another type, where the reference form would throw. Types
    // derived from Kind match too.
    return dynamic_cast<const Kind*>(&failure) != nullptr;
}

TEST_F(Diagnostics, EachFailingCheckStopsTheRunAndKeepsTheOldReport) {
    // Builds a change that rewrites one language's catalog from a fresh good list, so a case has a
    // single defect. `code` is kept as a view, which holds because callers pass string literals.
    const auto spoil = [](std::string_view code, std::function<void(MoEntries&)> change) {
        return [code, change](const fs::path& data) {
            MoEntries entries = good_entries();
            change(entries);
            fixtures::write_catalog(data, code, entries);
        };
    };
    // One entry too many and one too few are both refused, in different languages, so the count
    // must be exact and checked beyond a single catalog. Bad content is InvalidInput, an absent
    // file IoFailure. Removing "fr" must fail although English could stand in for it. The zero
    // probe counts fix the order: catalogs first, then the probe.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> change;
        bool probe_fails;
        bool (*kind)(const std::exception&);
        int probe_calls;  // 0: the run stopped before the probe
    } cases[] = {
        {"38 entries in the last language", spoil("nl", [](MoEntries& e) { e.emplace_back("T1099", "More"); }),
         false, is<InvalidInput>, 0},
        {"36 entries in the first", spoil("en", [](MoEntries& e) { e.pop_back(); }), false, is<InvalidInput>, 0},
        {"an empty text", spoil("ru", [](MoEntries& e) { e[7].second = ""; }), false, is<InvalidInput>, 0},
        {"an untranslated T1050", spoil("de", [](MoEntries& e) { e[9].second = "T1050"; }), false,
         is<InvalidInput>, 0},
        {"a missing catalog while English is present",
         [](const fs::path& data) { fs::remove(localization::catalog_path(data, "fr")); }, false, is<IoFailure>, 0},
        {"no catalogs at all", [](const fs::path& data) { fs::remove_all(data / "locales"); }, false, is<IoFailure>,
         0},
        {"the probe fails", [](const fs::path&) {}, true, is<IoFailure>, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data;
        fixtures::write_catalogs(data.path());
        c.change(data.path());
        // A directory of its own for each case, so the listing below shows only what this run
        // left.
        TempDir out;
        const fs::path output = out.path() / "report.json";
        write_file(output, "the report of an earlier run");
        // The counter belongs to the fixture and would otherwise carry over from the case before.
        probe_calls_ = 0;
        DiagnosticsSetup failing = setup(data.path());
        if (c.probe_fails) {
            // This replaces the counting probe, so it has to count for itself, and before the
            // throw. The return type is spelled out because a body without a return statement
            // would be deduced as void.
            failing.probe_input = [this]() -> bool {
                ++probe_calls_;
                throw IoFailure("no input facility");
            };
        }
        try {
            diagnostics(output, failing);
            ADD_FAILURE() << "the run passed";
        } catch (const std::exception& failure) {
            // Catching the common base lets a wrong kind be reported with its text, and the
            // remaining cases still run.
            EXPECT_TRUE(c.kind(failure)) << failure.what();
        }
        EXPECT_EQ(probe_calls_, c.probe_calls);
        EXPECT_EQ(read_bytes(output), "the report of an earlier run");
        // A single name also rules out a temporary file left beside the report.
        EXPECT_EQ(listing(out.path()), std::vector<fs::path>{"report.json"});
    }
}

TEST_F(Diagnostics, AnOutputDirectoryThatDoesNotExistFailsAfterEveryOtherCheck) {
    const fs::path output = out_.path() / "missing" / "report.json";
    EXPECT_THROW(diagnostics(output, setup(VANTOREL_TEST_DATA_DIR)), IoFailure);
    // One probe call shows that the output path is only found unusable after the probe has
    // answered; the empty listing shows that "missing" was not created on the way.
    EXPECT_EQ(probe_calls_, 1);
    EXPECT_TRUE(listing(out_.path()).empty());
}

}  // namespace
}  // namespace vantorel::desktop_entry
