// The window program's start-up as a user meets it on the X display of
// scripts/run-x11-tests.sh (Xvfb with icewm): a failed start shows a box under the
// product's name that says why, and a second copy brings the first one's window to the
// front instead of starting. Windows are found and read from outside, with xdotool
// and xprop, as the window manager sees them.
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using vantorel::test::ChildProcess;
using vantorel::test::TempDir;

class StartupOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("VANTOREL_X11_DISPLAY");
        if (display == nullptr) GTEST_SKIP() << "VANTOREL_X11_DISPLAY is not set";
        display_ = display;
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
        vantorel::test::copy_test_identity(state_);
    }

    std::vector<std::string> environment() const {
        return {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", "LANGUAGE=en", "XDG_RUNTIME_DIR=" + runtime_.string()};
    }

    // What an X tool prints, or nothing when it fails.
    std::optional<std::string> x_tool(const std::string& program, const std::vector<std::string>& args) const {
        const auto run = vantorel::test::run_to_end(program, args, {"DISPLAY=" + display_}, 10s);
        if (run.status != 0) return std::nullopt;
        return run.out;
    }

    // The first window of process `pid` whose title matches `pattern` (a regular
    // expression), waiting for it to be mapped.
    std::optional<unsigned long> window_of(int pid, const std::string& pattern) const {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const auto found = x_tool("/usr/bin/xdotool",
                                          {"search", "--onlyvisible", "--pid", std::to_string(pid), "--name", pattern})) {
                std::istringstream ids(*found);
                unsigned long id = 0;
                if (ids >> id) return id;
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    std::string property(unsigned long window, const std::string& name) const {
        return x_tool("/usr/bin/xprop", {"-id", std::to_string(window), name}).value_or("");
    }

    // _NET_ACTIVE_WINDOW, which icewm keeps up to date.
    unsigned long active_window() const {
        const std::string line = x_tool("/usr/bin/xprop", {"-root", "_NET_ACTIVE_WINDOW"}).value_or("");
        const auto at = line.find("0x");
        return at == std::string::npos ? 0 : std::stoul(line.substr(at), nullptr, 16);
    }

    // As a user does: the box gets the focus, then Escape; again while the program goes on.
    std::optional<int> dismiss(unsigned long window, ChildProcess& program) const {
        for (int attempt = 0; attempt < 20; ++attempt) {
            x_tool("/usr/bin/xdotool", {"windowactivate", "--sync", std::to_string(window)});
            if (active_window() == window) x_tool("/usr/bin/xdotool", {"key", "--clearmodifiers", "Escape"});
            if (const auto status = program.wait(500ms)) return status;
        }
        return std::nullopt;
    }

    TempDir temp_;
    fs::path state_ = temp_.path() / "state";
    fs::path runtime_ = temp_.path() / "runtime";
    std::string display_;
};

// The program copied with its data, less what `leave_out` names, as a broken install.
fs::path install_without(const fs::path& folder, const std::string& leave_out) {
    const fs::path program(VANTOREL_EXECUTABLE);
    fs::create_directories(folder);
    fs::copy_file(program, folder / program.filename());
    for (const char* data : {"locales", "desktop-copy.json"}) {
        if (data != leave_out) fs::copy(program.parent_path() / data, folder / data, fs::copy_options::recursive);
    }
    return folder / program.filename();
}

TEST_F(StartupOnX11, AFailedStartShowsItsCauseUnderTheProductsNameAndEndsWithStatusOne) {
    struct Case {
        std::string name;
        std::string program;
        std::function<void()> prepare;
        std::string cause;
    };
    const std::string ledger = (state_ / "events.sqlite").string();
    const std::vector<Case> cases = {
        {"no catalogs", install_without(temp_.path() / "no-locales", "locales"), nullptr, "No catalog"},
        {"no desktop copy", install_without(temp_.path() / "no-copy", "desktop-copy.json"), nullptr, "desktop-copy.json"},
        {"ledger that is no database", VANTOREL_EXECUTABLE,
         [&] { std::ofstream(ledger, std::ios::binary) << std::string(4096, 'x'); }, ledger},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare) c.prepare();
        ChildProcess child(c.program, {"--port", "0", "--host", "10.0.0.2", "--state-dir", state_.string()}, environment());
        const auto box = window_of(child.pid(), "^Vantorel Receiver$");
        ASSERT_TRUE(box.has_value()) << child.stderr_text();
        EXPECT_THAT(property(*box, "_NET_WM_NAME"), HasSubstr("= \"Vantorel Receiver\""));
        EXPECT_FALSE(child.wait(200ms).has_value()) << "the box waits for the user";
        const auto status = dismiss(*box, child);
        ASSERT_TRUE(status.has_value()) << "Escape did not end the box";
        EXPECT_EQ(*status, 1);
        EXPECT_THAT(child.stderr_text(), HasSubstr(c.cause));
        EXPECT_EQ(child.stdout_text(), "");
        fs::remove_all(state_);
        vantorel::test::copy_test_identity(state_);
    }
}

TEST_F(StartupOnX11, ASecondCopyBringsTheFirstOnesWindowToTheFrontAndEnds) {
    const std::vector<std::string> args{"--port", "0", "--host", "10.0.0.2", "--state-dir", state_.string()};
    ChildProcess first(VANTOREL_EXECUTABLE, args, environment());
    const auto window = window_of(first.pid(), "^Vantorel Receiver ");
    ASSERT_TRUE(window.has_value()) << first.stderr_text();
    x_tool("/usr/bin/xdotool", {"windowminimize", "--sync", std::to_string(*window)});
    ASSERT_THAT(property(*window, "WM_STATE"), HasSubstr("Iconic"));

    const auto started = std::chrono::steady_clock::now();
    const auto second = vantorel::test::run_to_end(VANTOREL_EXECUTABLE, args, environment(), 30s);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((property(*window, "WM_STATE").find("Normal") == std::string::npos || active_window() != *window) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_THAT(property(*window, "WM_STATE"), HasSubstr("Normal"));
    EXPECT_EQ(active_window(), *window);
    EXPECT_FALSE(first.wait(100ms).has_value()) << "the first copy goes on: " << first.stderr_text();

    first.send_signal(SIGINT);
    EXPECT_EQ(first.wait(10s), 0);
}

}  // namespace
