// The program's diagnostics on the X display of scripts/run-x11-tests.sh, under a
// home where the receiver never ran.
#include "desktop_entry/catalog_rule.hpp"
#include "localization/localization.hpp"
#include "support/mo_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/child_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vantorel::test::TempDir;

TEST(DiagnosticsOnX11, WritesTheReportAndLeavesNoStateDirectory) {
    const char* display = std::getenv("VANTOREL_X11_DISPLAY");
    if (display == nullptr) GTEST_SKIP() << "VANTOREL_X11_DISPLAY is not set";
    TempDir directory;
    const fs::path home = directory.path() / "home";
    // The home exists but is empty, so a state directory found after the run can only come from
    // the run itself.
    fs::create_directory(home);
    const fs::path output = directory.path() / "report.json";

    // The display comes from the script's own variable and is handed to the child as DISPLAY.
    // Naming xcb makes Qt use X11 rather than choose a platform for itself.
    const auto run = vantorel::test::run_to_end(
        VANTOREL_EXECUTABLE, {"--diagnostics", output.string()},
        {"DISPLAY=" + std::string(display), "QT_QPA_PLATFORM=xcb", "HOME=" + home.string(), "LANGUAGE=en"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // Even a warning from the toolkit fails the test: a successful run is silent on both streams.
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(home / "Library" / "Application Support" / "Vantorel Receiver"));

    std::ifstream in(output, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The raw bytes are compared before parsing, because parsing would hide the indentation, the
    // line ends and the final newline. These two checks also fix the first and the last member.
    EXPECT_THAT(bytes, testing::StartsWith("{\n  \"version\": \"0.1.0\",\n"));
    EXPECT_THAT(bytes, testing::EndsWith("\n  \"system_input_performed\": false\n}\n"));
    const auto report = nlohmann::ordered_json::parse(bytes);
    std::vector<std::string> codes;
    for (const auto& [code, count] : report.at("languages").items()) {
        codes.push_back(code);
        EXPECT_EQ(count, vantorel::desktop_entry::CATALOG_ENTRIES) << code;
    }
    // The counts alone would pass with a language left out; this comparison requires the full list
    // in its order.
    EXPECT_THAT(codes, testing::ElementsAreArray(vantorel::localization::SUPPORTED));
    EXPECT_EQ(report.at("input_permission"), true);  // Xvfb has XTEST
    EXPECT_EQ(report.at("effective_language"), "en");
}

}  // namespace
