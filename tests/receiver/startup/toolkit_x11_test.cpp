// The program where its window toolkit cannot open: every such start ends with a text
// that names the real cause and status 1, never the toolkit's abort, in window mode
// and in the diagnostics alike. Some rows need a working X display: the one of
// scripts/run-x11-tests.sh. The program runs as a copy whose toolkit finds only the
// platform plugins a row gives it, so that no row depends on what the machine has.
#include "common/descriptor_posix.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using vantorel::test::TempDir;

// Every variable the toolkit's choice of platform reads, unset, then `set` on top.
std::vector<std::string> environment_args(const std::vector<std::string>& set) {
    std::vector<std::string> args = {"-u", "DISPLAY", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY",
                                      "-u", "XDG_SESSION_TYPE", "-u", "QT_QPA_PLATFORM_PLUGIN_PATH",
                                      "-u", "QT_PLUGIN_PATH", "LANGUAGE=en"};
    args.insert(args.end(), set.begin(), set.end());
    return args;
}

// A Unix socket that a Wayland client could connect to: the compositor is "there".
class ListeningSocket {
public:
    explicit ListeningSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_.get(), 4) != 0) {
            throw std::runtime_error("cannot listen on " + path.string());
        }
    }

private:
    vantorel::Descriptor fd_;
};

const fs::path INSTALLED_PLATFORMS = fs::path(VANTOREL_QT_PLUGIN_DIR) / "platforms";
const fs::path XCB = INSTALLED_PLATFORMS / "libqxcb.so";
const fs::path WAYLAND = INSTALLED_PLATFORMS / "libqwayland-generic.so";  // qt6-wayland

// A copy of the program beside a qt.conf that gives its toolkit a plugin folder of its
// own: every kind of plugin as installed but the platforms, which are only those given.
class PluginWorld {
public:
    explicit PluginWorld(const fs::path& root) : root_(root) {
        fs::create_directories(platforms_);
        const fs::path built = VANTOREL_EXECUTABLE;
        fs::copy_file(built, program());
        fs::create_directory_symlink(built.parent_path() / "locales", root_ / "locales");
        std::ofstream(root_ / "qt.conf") << "[Paths]\nPlugins=plugins\n";
        for (const auto& kind : fs::directory_iterator(VANTOREL_QT_PLUGIN_DIR)) {
            if (kind.path().filename() != "platforms") {
                fs::create_directory_symlink(kind.path(), root_ / "plugins" / kind.path().filename());
            }
        }
    }

    // Only these platform plugins from now on; false when one is not installed here.
    bool offer(const std::vector<fs::path>& plugins) {
        for (const auto& plugin : plugins) {
            if (!fs::exists(plugin)) return false;
        }
        fs::remove_all(platforms_);
        fs::create_directory(platforms_);
        for (const auto& plugin : plugins) fs::create_symlink(plugin, platforms_ / plugin.filename());
        return true;
    }

    fs::path program() const { return root_ / "vantorel-receiver"; }

private:
    fs::path root_;
    fs::path platforms_ = root_ / "plugins" / "platforms";
};

class ToolkitPlatforms : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("VANTOREL_X11_DISPLAY");
        if (display == nullptr) GTEST_SKIP() << "VANTOREL_X11_DISPLAY is not set";
        display_ = display;
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all);
    }

    TempDir temp_;
    fs::path runtime_ = temp_.path() / "runtime";
    PluginWorld world_{temp_.path() / "world"};
    std::string display_;
};

TEST_F(ToolkitPlatforms, EveryPlatformThatCannotOpenEndsWithItsOwnTextAndStatusOne) {
    const std::string fake_plugins = "QT_QPA_PLATFORM_PLUGIN_PATH=" + std::string(VANTOREL_FAKE_PLATFORM_DIR);
    const std::string runtime = "XDG_RUNTIME_DIR=" + runtime_.string();
    const struct Row {
        const char* name;
        std::vector<fs::path> plugins;
        std::vector<std::string> environment;
        std::string text;
        std::string not_said;
    } rows[] = {
        {"a missing plugin", {XCB}, {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-0", runtime},
         "QT_QPA_PLATFORM names \"wayland\", but the toolkit's Wayland platform plugin is not installed", "X display"},
        {"a bogus name", {XCB}, {"QT_QPA_PLATFORM=bogus", "DISPLAY=" + display_},
         "QT_QPA_PLATFORM names \"bogus\", a platform the toolkit does not have (it has: xcb)", "X display"},
        {"wayland with DISPLAY set", {XCB}, {"QT_QPA_PLATFORM=wayland", "DISPLAY=" + display_},
         "unset QT_QPA_PLATFORM or set it to xcb to use the X display (DISPLAY is \"" + display_ + "\")",
         "no X display could be reached"},
        {"no DISPLAY", {XCB}, {}, "no X display could be reached (DISPLAY is not set)", "Wayland"},
        {"a DISPLAY nobody answers", {XCB}, {"DISPLAY=:9999"}, "no X display could be reached (DISPLAY is \":9999\")",
         "Wayland"},
        {"a Wayland session without the plugin nor DISPLAY", {XCB}, {"XDG_SESSION_TYPE=wayland", runtime},
         "this is a Wayland session, but the toolkit's Wayland platform plugin is not installed (Debian: qt6-wayland), "
         "and no X display could be reached (DISPLAY is not set)",
         "QT_QPA_PLATFORM names"},
        {"a Wayland session with the plugin but no compositor nor DISPLAY", {XCB, WAYLAND},
         {"XDG_SESSION_TYPE=wayland", runtime},
         "no Wayland compositor could be reached (WAYLAND_DISPLAY is not set), "
         "and no X display could be reached (DISPLAY is not set)",
         "not installed"},
        {"the installed plugin with no compositor", {XCB, WAYLAND},
         {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-test", runtime},
         "no Wayland compositor could be reached (WAYLAND_DISPLAY is \"wayland-test\")", "not installed"},
        {"a plugin of its own with no compositor", {XCB},
         {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-test", fake_plugins, runtime},
         "no Wayland compositor could be reached (WAYLAND_DISPLAY is \"wayland-test\")", "not installed"},
        {"a plugin that fails once loaded", {XCB},
         {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-up", fake_plugins, runtime},
         "none of the toolkit's platforms could open (QT_QPA_PLATFORM is \"wayland\")", "compositor"},
    };
    const ListeningSocket compositor(runtime_ / "wayland-up");
    const struct Mode {
        const char* name;
        std::string prefix;
        std::vector<std::string> args;
    } modes[] = {
        {"window", "The window cannot open: ",
         {"--port", "0", "--host", "10.0.0.2", "--state-dir", (temp_.path() / "state").string()}},
        {"diagnostics", "The window toolkit cannot start: ", {"--diagnostics", (temp_.path() / "report.json").string()}},
    };
    std::string not_run;
    for (const Row& row : rows) {
        if (!world_.offer(row.plugins)) {
            not_run += std::string(not_run.empty() ? "" : ", ") + row.name;
            continue;
        }
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(row.name) + ", " + mode.name);
            std::vector<std::string> args = environment_args(row.environment);
            args.push_back(world_.program().string());
            args.insert(args.end(), mode.args.begin(), mode.args.end());
            const auto run = vantorel::test::run_to_end("/usr/bin/env", args);
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_THAT(run.err, HasSubstr(mode.prefix));
            EXPECT_THAT(run.err, HasSubstr(row.text));
            EXPECT_THAT(run.err, Not(HasSubstr(row.not_said)));
            EXPECT_THAT(run.err, Not(HasSubstr("Reinstalling")));
            EXPECT_EQ(run.out, "");
            // Nothing was made before the toolkit failed: no identity, no report.
            EXPECT_FALSE(fs::exists(temp_.path() / "state"));
            EXPECT_FALSE(fs::exists(temp_.path() / "report.json"));
        }
    }
    if (!not_run.empty()) GTEST_SKIP() << WAYLAND << " is not installed (qt6-wayland); not run: " << not_run;
}

// A Wayland session whose Wayland the toolkit cannot use (no plugin, or no compositor)
// opens through XWayland (an X display), and the toolkit is not left to warn about it.
TEST_F(ToolkitPlatforms, AWaylandSessionThatCannotUseWaylandUsesTheXDisplayQuietly) {
    const struct World {
        const char* name;
        std::vector<fs::path> plugins;
    } worlds[] = {{"without the Wayland plugin", {XCB}}, {"with the Wayland plugin", {XCB, WAYLAND}}};
    for (const World& world : worlds) {
        SCOPED_TRACE(world.name);
        if (!world_.offer(world.plugins)) GTEST_SKIP() << WAYLAND << " is not installed (qt6-wayland)";
        std::vector<std::string> args =
            environment_args({"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=wayland-0", "DISPLAY=" + display_,
                              "XDG_RUNTIME_DIR=" + runtime_.string(), "HOME=" + temp_.path().string()});
        const fs::path report = temp_.path() / "report.json";
        fs::remove(report);
        args.insert(args.end(), {world_.program().string(), "--diagnostics", report.string()});
        const auto run = vantorel::test::run_to_end("/usr/bin/env", args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fs::exists(report));
    }
}

}  // namespace
