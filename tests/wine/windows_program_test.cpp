// The Windows program under Wine, driven from Linux as a person would use it: its
// console twin started headless with no state directory of its own, paired by a phone
// running natively on this machine over loopback, ended with Ctrl-C; the program with
// the window writing its diagnostics. The script that runs these tests names the
// Windows build (VANTOREL_WINDOWS_BUILD) and the Wine prefix (WINEPREFIX).
#include "support/child_process.hpp"
#include "support/test_phone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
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

constexpr const char* WINE = "/usr/lib/wine/wine64";

std::string required_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) + " is not set; run scripts/run-windows-tests.sh");
    }
    return value;
}

fs::path build_file(const char* name) { return fs::path(required_environment("VANTOREL_WINDOWS_BUILD")) / name; }
// What cmd and PowerShell start for "vantorel-receiver": the console program.
fs::path console_program() { return build_file("vantorel-receiver.com"); }
// What the Start menu starts: the program of the window subsystem.
fs::path window_program() { return build_file("vantorel-receiver.exe"); }

// Where Wine keeps LOCALAPPDATA for this Unix user.
fs::path local_app_data() {
    const passwd* user = getpwuid(getuid());
    if (user == nullptr) throw std::runtime_error("no user name");
    return fs::path(required_environment("WINEPREFIX")) / "drive_c" / "users" / user->pw_name / "AppData" / "Local";
}

std::map<std::string, std::string> uri_query(const std::string& uri) {
    std::map<std::string, std::string> query;
    std::stringstream rest(uri.substr(uri.find('?') + 1));
    for (std::string pair; std::getline(rest, pair, '&');) {
        const auto eq = pair.find('=');
        query[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    return query;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The subsystem field of a PE file's optional header: 2 window, 3 console.
int pe_subsystem(const fs::path& path) {
    const std::string image = read_file(path);
    const auto u32 = [&](std::size_t at) {
        if (at + 4 > image.size()) throw std::runtime_error("short PE file " + path.string());
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(image[at + i]);
        return value;
    };
    const std::size_t header = u32(0x3c);
    if (image.compare(0, 2, "MZ") != 0 || image.compare(header, 4, std::string("PE\0\0", 4)) != 0) {
        throw std::runtime_error("not a PE file: " + path.string());
    }
    return static_cast<int>(u32(header + 24 + 68) & 0xffff);
}

class WindowsProgram : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = local_app_data() / "Vantorel Receiver";
        fs::remove_all(state_);
    }
    void TearDown() override { fs::remove_all(state_); }

    // The program as a person starts it: no --state-dir, so LOCALAPPDATA decides.
    static ChildProcess start() {
        return ChildProcess(WINE, {console_program().string(), "--no-ui", "--port", "0"}, {"LANGUAGE=en"});
    }
    // Ctrl-C: Wine hands SIGINT to the program as the console's CTRL_C_EVENT.
    static void interrupt(ChildProcess& child, const std::string& uri) {
        child.send_signal(SIGINT);
        const auto status = child.wait(20s);
        ASSERT_TRUE(status.has_value()) << "still running after Ctrl-C";
        EXPECT_FALSE(child.signalled());
        EXPECT_EQ(*status, 0) << child.stderr_text();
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
    EXPECT_EQ(read_file(state_ / "pair-token"), first.at("token"));

    ChildProcess child = start();
    const auto uri = child.read_stdout_line(60s);
    ASSERT_TRUE(uri.has_value()) << child.stderr_text();
    const auto second = uri_query(*uri);
    EXPECT_EQ(second.at("fp"), first.at("fp"));
    EXPECT_EQ(second.at("token"), first.at("token"));
    // The restarted program answers with that same identity.
    TestPhone phone(std::stoi(second.at("port")), first.at("fp"));
    EXPECT_EQ(phone.hello(first.at("token")), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    interrupt(child, *uri);
}

// The Start menu's program opens no console; the console twin is one, so that a
// console waits for it and hands it Ctrl-C.
TEST_F(WindowsProgram, TheWindowProgramIsOfTheWindowSubsystemAndItsTwinAConsoleProgram) {
    EXPECT_EQ(pe_subsystem(window_program()), 2);
    EXPECT_EQ(pe_subsystem(console_program()), 3);
}

// The diagnostics of the program with the window: the toolkit opens, the QR code is
// drawn and read back, every language is there, and the state directory stays as it is.
TEST_F(WindowsProgram, DiagnosticsPassWithTheToolkitAndEveryLanguage) {
    const fs::path report = fs::temp_directory_path() / ("vantorel-wine-report-" + std::to_string(getpid()) + ".json");
    const auto run = vantorel::test::run_to_end(WINE, {window_program().string(), "--diagnostics", report.string()},
                                                {"LANGUAGE=en"}, 120s);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    const std::string text = read_file(report);
    fs::remove(report);
    // Windows line ends, none after the final brace.
    ASSERT_THAT(text, StartsWith("{\r\n"));
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.find('\n', 0) - 1, text.find('\r'));
    const auto json = nlohmann::json::parse(text);
    EXPECT_THAT(json.at("os").get<std::string>(), StartsWith("Windows "));
    EXPECT_THAT(json.at("tk").get<std::string>(), StartsWith("6."));
    EXPECT_EQ(json.at("input_permission"), true);
    EXPECT_EQ(json.at("system_input_performed"), false);
    EXPECT_EQ(json.at("effective_language"), "en");
    const auto& languages = json.at("languages");
    EXPECT_EQ(languages.size(), 10u);
    const auto english = languages.at("en").get<int>();
    EXPECT_GT(english, 30);
    for (const auto& [language, texts] : languages.items()) EXPECT_EQ(texts.get<int>(), english) << language;
    EXPECT_FALSE(fs::exists(state_));
}

}  // namespace
