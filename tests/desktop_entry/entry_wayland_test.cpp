// The diagnostics program in a Wayland session without XWayland, whose compositor offers
// a virtual keyboard. Runs from scripts/run-wayland-tests.sh.
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

TEST(DiagnosticsOnWayland, TypingIsPossibleThroughTheVirtualKeyboardWithNoXDisplay) {
    // Without the variable the test is skipped, but once it is set an X display is a failure:
    // typing might then be possible through X, and a true answer would say nothing about the
    // virtual keyboard.
    if (std::getenv("VANTOREL_WAYLAND_TESTS") == nullptr) GTEST_SKIP() << "VANTOREL_WAYLAND_TESTS is not set";
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "the session has an X display";
    vantorel::test::TempDir directory;
    const fs::path home = directory.path() / "home";
    fs::create_directory(home);
    const fs::path output = directory.path() / "report.json";

    const auto run = vantorel::test::run_to_end(VANTOREL_EXECUTABLE, {"--diagnostics", output.string()},
                                                {"QT_QPA_PLATFORM=wayland", "HOME=" + home.string(), "LANGUAGE=en"});
    // Fatal on purpose, since after a failed run there may be no report to parse; the program's
    // error text is shown instead.
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream in(output, std::ios::binary);
    const auto report =
        nlohmann::ordered_json::parse(std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    EXPECT_EQ(report.at("input_permission"), true);
    // Looking for the top directory covers anything that might be made beneath it.
    EXPECT_FALSE(fs::exists(home / "Library")) << "the diagnostics made a state directory";
}
