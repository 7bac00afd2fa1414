// The program run as a user would run it: which arguments reach the diagnostics, and
// a run with no display at all.
#include "support/mo_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/child_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using vantorel::test::TempDir;

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EntryDispatch, OnlyDiagnosticsWithExactlyOnePathRunsThem) {
    TempDir directory;
    const fs::path home = directory.path() / "home";
    fs::create_directory(home);
    const std::string report = (directory.path() / "report.json").string();
    const std::vector<std::vector<std::string>> cases = {
        {"--diagnostics"},
        {"--diagnostics=" + report},
        {"--diagnostics", report, "extra"},
        {"--diag", report},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto run = vantorel::test::run_to_end(VANTOREL_EXECUTABLE, args, {"LANGUAGE=en", "HOME=" + home.string()});
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.err, StartsWith("usage: vantorel-receiver"));
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(report));
        EXPECT_TRUE(fs::is_empty(home));
    }
}

// Off X11 (and neither on macOS nor Windows) there is nothing to type with: the run
// gets through the toolkit on the offscreen platform and stops at the input probe.
TEST(DiagnosticsProgram, WithoutAnyDisplayFailsAtTheProbeAndWritesNothing) {
    TempDir directory;
    const fs::path report = directory.path() / "report.json";
    std::ofstream(report, std::ios::binary) << "earlier";
    const auto run = vantorel::test::run_to_end(
        "/usr/bin/env", {"-u", "DISPLAY", "QT_QPA_PLATFORM=offscreen", "LANGUAGE=en", VANTOREL_EXECUTABLE,
                         "--diagnostics", report.string()});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr("DISPLAY is not set"));
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_bytes(report), "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

// With no display and no platform named, the toolkit would abort the process; the run
// ends at the toolkit step with a failure of its own instead, and writes nothing.
TEST(DiagnosticsProgram, WithoutAToolkitDisplayFailsWithItsOwnText) {
    TempDir directory;
    const fs::path report = directory.path() / "report.json";
    std::ofstream(report, std::ios::binary) << "earlier";
    const auto run = vantorel::test::run_to_end(
        "/usr/bin/env", {"-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY", "LANGUAGE=en",
                         VANTOREL_EXECUTABLE, "--diagnostics", report.string()});
    EXPECT_NE(run.status, 0);
    EXPECT_LT(run.status, 128) << "ended by a signal: " << run.err;
    EXPECT_THAT(run.err, StartsWith("The window toolkit cannot start: no X display"));
    EXPECT_THAT(run.err, testing::Not(HasSubstr("--no-ui"))) << "the diagnostics have no such option";
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_bytes(report), "earlier");
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 1);
}

}  // namespace
