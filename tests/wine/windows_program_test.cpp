// The Windows program under Wine, driven from Linux as a person would use it: started
// headless with no state directory of its own, paired by a phone running natively on
// this machine over loopback, ended with Ctrl-C. The script that runs these tests
// names the Windows build (VANTOREL_WINDOWS_BUILD) and the Wine prefix (WINEPREFIX).
#include "support/child_process.hpp"
#include "support/test_phone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using vantorel::test::ChildProcess;
using vantorel::test::TestPhone;

namespace {

// Runs the Windows executable through Wine and checks it from outside, by its output, exit status,
// the files it leaves and its replies to a phone on loopback. Two of the tests start the program,
// take the pairing URI from its first line of output, and split that into the port, token and fp a
// phone needs. They finish through one shared Ctrl-C check, which compares the whole output with
// that URI. The fixture deletes the state directory before and after each test, so every test
// begins with no stored identity. The last test instead runs the program to its end with arguments
// it must refuse.
constexpr const char* WINE = "/usr/lib/wine/wine64";

// An empty variable counts as unset, so a blank value cannot turn into a relative path further on.
std::string required_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) + " is not set; run scripts/run-windows-tests.sh");
    }
    return value;
}

fs::path program() { return fs::path(required_environment("VANTOREL_WINDOWS_BUILD")) / "vantorel-receiver.exe"; }

// Where Wine keeps LOCALAPPDATA for this Unix user.
fs::path local_app_data() {
    const passwd* user = getpwuid(getuid());
    if (user == nullptr) throw std::runtime_error("no user name");
    return fs::path(required_environment("WINEPREFIX")) / "drive_c" / "users" / user->pw_name / "AppData" / "Local";
}

// Splits at '&', then at the first '=' of each pair, so "?v=1&port=5000" gives v→"1" and
// port→"5000". Values stay as written, with no percent-decoding.
std::map<std::string, std::string> uri_query(const std::string& uri) {
    std::map<std::string, std::string> query;
    std::stringstream rest(uri.substr(uri.find('?') + 1));
    for (std::string pair; std::getline(rest, pair, '&');) {
        const auto eq = pair.find('=');
        query[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    return query;
}

// A file that cannot be opened reads as an empty string, not an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class WindowsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = local_app_data() / "Vantorel Receiver";
        // A directory that does not exist is no error here, so the first run on a fresh prefix
        // passes.
        fs::remove_all(state_);
    }
    void TearDown() override { fs::remove_all(state_); }

    // The program as a person starts it: no --state-dir, so LOCALAPPDATA decides.
    static ChildProcess start() {
        // Port 0 leaves the choice of port to the system, so the real one is known only from the
        // printed URI.
        return ChildProcess(WINE, {program().string(), "--no-ui", "--port", "0"}, {"LANGUAGE=en"});
    }
    // Ctrl-C: Wine hands SIGINT to the program as the console's CTRL_C_EVENT.
    static void interrupt(ChildProcess& child, const std::string& uri) {
        child.send_signal(SIGINT);
        // A failed ASSERT returns from this helper only, not from the test that called it.
        const auto status = child.wait(20s);
        ASSERT_TRUE(status.has_value()) << "still running after Ctrl-C";
        EXPECT_FALSE(child.signalled());
        EXPECT_EQ(*status, 0) << child.stderr_text();
        // stdout_text() still holds the line already read, so this proves the URI was the only
        // thing printed during the whole run.
        EXPECT_EQ(child.stdout_text(), uri + "\n");
        EXPECT_EQ(child.stderr_text(), "");
    }

    fs::path state_;
};

TEST_F(WindowsProgram, PairsANativePhoneAnswersNotArmedAndEndsOnCtrlC) {
    ChildProcess child = start();
    const auto uri = child.read_stdout_line(60s);
    ASSERT_TRUE(uri.has_value()) << child.stderr_text();
    EXPECT_THAT(*uri, StartsWith("vantorel://pair?v=1&host="));
    const auto query = uri_query(*uri);
    // The URI must carry the port actually bound, not the 0 that was asked for.
    ASSERT_NE(query.at("port"), "0");

    TestPhone phone(std::stoi(query.at("port")), query.at("fp"));
    EXPECT_EQ(phone.hello(query.at("token"), "native phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "ping"}}));
    EXPECT_EQ(phone.reply(), "{\"v\":1,\"type\":\"pong\"}\n");
    const std::string id = "6f1d2c3b-4a59-4e87-9d6c-5b4a39281706";
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", "4006381333931"}}));
    EXPECT_EQ(phone.reply(), "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"not_armed\"}\n");

    interrupt(child, *uri);
}

TEST_F(WindowsProgram, KeepsItsIdentityAndLedgerInLocalAppDataAcrossARestart) {
    // Declared outside the block because it must outlive the first process, which has ended before
    // the second one starts on the same state directory.
    std::map<std::string, std::string> first;
    {
        ChildProcess child = start();
        const auto uri = child.read_stdout_line(60s);
        ASSERT_TRUE(uri.has_value()) << child.stderr_text();
        first = uri_query(*uri);
        interrupt(child, *uri);
    }
    for (const char* name : {"receiver.crt", "receiver.key", "pair-token", "events.sqlite"}) {
        EXPECT_TRUE(fs::is_regular_file(state_ / name)) << state_ / name;
    }
    // An exact comparison: the file holds the token alone, without a trailing newline.
    EXPECT_EQ(read_file(state_ / "pair-token"), first.at("token"));

    ChildProcess child = start();
    const auto uri = child.read_stdout_line(60s);
    ASSERT_TRUE(uri.has_value()) << child.stderr_text();
    const auto second = uri_query(*uri);
    // The port is left out of the comparison, since each start may be given a different one.
    EXPECT_EQ(second.at("fp"), first.at("fp"));
    EXPECT_EQ(second.at("token"), first.at("token"));
    // The restarted program answers with that same identity.
    TestPhone phone(std::stoi(second.at("port")), first.at("fp"));
    EXPECT_EQ(phone.hello(first.at("token")), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    interrupt(child, *uri);
}

// This build has no window toolkit: what needs one ends at once and says why.
TEST_F(WindowsProgram, WindowModeAndDiagnosticsSayThatThisBuildHasNoWindow) {
    // The process id keeps test runs at the same time from sharing a report path.
    const fs::path report = fs::temp_directory_path() / ("vantorel-wine-report-" + std::to_string(getpid()) + ".json");
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--port", "0"}, "no window; start it with --no-ui"},
        {{"--diagnostics", report.string()}, "diagnostics are not available in this build"},
    };
    // Neither case passes --no-ui. The checks are EXPECTs, so a failure in the first case still
    // lets the second run, and the printed arguments tell which one failed.
    for (const auto& c : cases) {
        std::vector<std::string> args{program().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto run = vantorel::test::run_to_end(WINE, args, {"LANGUAGE=en"});
        EXPECT_NE(run.status, 0) << testing::PrintToString(c.args);
        EXPECT_NE(run.status, 2) << testing::PrintToString(c.args);
        EXPECT_THAT(run.err, HasSubstr(c.says)) << testing::PrintToString(c.args);
        EXPECT_EQ(run.out, "") << testing::PrintToString(c.args);
    }
    // The refusal must come without leaving even an empty report behind.
    EXPECT_FALSE(fs::exists(report));
}

}  // namespace
