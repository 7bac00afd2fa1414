#include "receiver/pairing/pairing.hpp"
#include "receiver/startup/startup.hpp"

#include "localization/localization.hpp"
#include "support/child_process.hpp"
#include "support/test_phone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <signal.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;
using vantorel::localization::t;
using vantorel::receiver::CommandLine;
using vantorel::receiver::parse_command_line;
using vantorel::receiver::UsageError;

namespace {

CommandLine parse(std::vector<std::string> args) { return parse_command_line(args, "/default"); }

TEST(CommandLine, AcceptsLongOptionsPrefixesAndLastOccurrence) {
    struct Case {
        std::vector<std::string> args;
        std::string state_dir;
        bool no_ui;
        long long port;
        std::optional<std::string> host;
    };
    const Case cases[] = {
        {{}, "/default", false, 48241, std::nullopt},
        {{"--state-dir", "~/x y"}, "~/x y", false, 48241, std::nullopt},
        {{"--st=rel/dir", "--no"}, "rel/dir", true, 48241, std::nullopt},
        {{"--po", "0"}, "/default", false, 0, std::nullopt},
        {{"--state-dir="}, ".", false, 48241, std::nullopt},
        {{"--port=1", "--port", "2"}, "/default", false, 2, std::nullopt},
        {{"--port", " 7 "}, "/default", false, 7, std::nullopt},
        {{"--ho", "10.0.0.2", "--host="}, "/default", false, 48241, std::string()},
        {{"--no-ui", "--host", "192.168.1.20"}, "/default", true, 48241, std::string("192.168.1.20")},
    };
    for (const auto& c : cases) {
        const auto line = parse(c.args);
        EXPECT_EQ(line.state_dir, fs::path(c.state_dir)) << testing::PrintToString(c.args);
        EXPECT_EQ(line.no_ui, c.no_ui) << testing::PrintToString(c.args);
        EXPECT_EQ(line.port, c.port) << testing::PrintToString(c.args);
        EXPECT_EQ(line.host, c.host) << testing::PrintToString(c.args);
        EXPECT_FALSE(line.help);
    }
    EXPECT_TRUE(parse({"-h"}).help);
    EXPECT_TRUE(parse({"--help"}).help);
}

// The usage line and the parser come from one list: whatever the line offers is taken.
TEST(CommandLine, AcceptsEveryOptionTheUsageLineOffers) {
    const std::string usage = vantorel::receiver::usage_line();
    std::size_t offered = 0;
    for (auto open = usage.find('['); open != std::string::npos; open = usage.find('[', open + 1)) {
        std::istringstream words(usage.substr(open + 1, usage.find(']', open) - open - 1));
        std::vector<std::string> args;
        for (std::string word; words >> word;) args.push_back(args.empty() ? word : "1");
        EXPECT_NO_THROW(parse(args)) << testing::PrintToString(args);
        ++offered;
    }
    EXPECT_EQ(offered, 5u) << usage;
}

TEST(CommandLine, RefusesWhatItDoesNotKnow) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},          {"--h"},           {"--port"},        {"--port", "abc"}, {"--port=4.5"},
        {"--port="},          {"stray"},         {"--diagnostics"}, {"--diagnostics=out.json"},
        {"--diagnostics", "a", "b"},             {"--no-ui=1"},     {"-x"},
    };
    for (const auto& args : bad) {
        EXPECT_THROW(parse(args), UsageError) << testing::PrintToString(args);
    }
}

TEST(CommandLine, HelpShowsTheOptionTexts) {
    const auto help = vantorel::receiver::help_text();
    EXPECT_THAT(help, StartsWith("usage: vantorel-receiver"));
    EXPECT_THAT(help, HasSubstr("--no-ui               " + t("T1070")));
    EXPECT_THAT(help, HasSubstr("--host HOST           " + t("T1071")));
}

TEST(CommandLine, DefaultStateDirectoryIsUnderHome) {
    const char* saved = std::getenv("HOME");
    const std::string previous = saved ? saved : "";
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(vantorel::receiver::default_state_directory(),
              fs::path("/home/someone/Library/Application Support/Vantorel Receiver"));
    if (saved) setenv("HOME", previous.c_str(), 1); else unsetenv("HOME");
}

// The program run as a user would run it.
class Program : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        template_dir_ = new fs::path(fs::temp_directory_path() / ("vantorel-startup-" + std::to_string(getpid())));
        fs::remove_all(*template_dir_);
        // One key generation for the whole suite; it fails afterwards on the loopback host.
        const auto made = run({"--no-ui", "--port", "0", "--host", "127.0.0.1", "--state-dir", template_dir_->string()});
        ASSERT_NE(made.status, 0) << made.err;
        ASSERT_TRUE(fs::exists(*template_dir_ / "receiver.key")) << made.err;
    }
    static void TearDownTestSuite() {
        fs::remove_all(*template_dir_);
        delete template_dir_;
    }
    void SetUp() override {
        state_ = fs::temp_directory_path() /
                 ("vantorel-startup-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(state_);
        fs::copy(*template_dir_, state_, fs::copy_options::recursive);
    }
    void TearDown() override { fs::remove_all(state_); }

    static std::vector<std::string> environment() { return {"LANGUAGE=en"}; }
    static vantorel::testing::Completed run(const std::vector<std::string>& args) {
        return vantorel::testing::run_to_end(VANTOREL_EXECUTABLE, args, environment());
    }

    static fs::path* template_dir_;
    fs::path state_;
};
fs::path* Program::template_dir_ = nullptr;

TEST_F(Program, HelpAndUsageErrors) {
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr(t("T1070")));
    EXPECT_EQ(help.err, "");

    for (const auto& args : {std::vector<std::string>{"--port", "x"}, {"--diagnostics"}, {"--bogus"}}) {
        const auto bad = run(args);
        EXPECT_EQ(bad.status, 2) << testing::PrintToString(args);
        EXPECT_THAT(bad.err, StartsWith("usage: vantorel-receiver")) << testing::PrintToString(args);
        EXPECT_EQ(bad.out, "");
    }
}

TEST_F(Program, HeadlessPrintsOneUriLineAndEndsQuietlyOnInterrupt) {
    vantorel::testing::ChildProcess child(VANTOREL_EXECUTABLE, {"--no-ui", "--port", "0", "--state-dir", state_.string()},
                                          environment());
    const auto line = child.read_stdout_line(30s);
    ASSERT_TRUE(line.has_value()) << child.stderr_text();
    EXPECT_THAT(*line, StartsWith("vantorel://pair?v=1&host="));
    EXPECT_THAT(*line, testing::Not(HasSubstr("&port=0&")));
    EXPECT_THAT(*line, HasSubstr("&port="));

    child.send_signal(SIGINT);
    const auto status = child.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(child.signalled());
    EXPECT_EQ(child.stdout_text(), *line + "\n");
    EXPECT_EQ(child.stderr_text(), "");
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

TEST_F(Program, HeadlessReceiverPairsAPhoneAndNeverTypes) {
    vantorel::testing::ChildProcess child(VANTOREL_EXECUTABLE, {"--no-ui", "--port", "0", "--state-dir", state_.string()},
                                          environment());
    const auto uri = child.read_stdout_line(30s);
    ASSERT_TRUE(uri.has_value()) << child.stderr_text();
    const auto query = uri_query(*uri);

    vantorel::testing::TestPhone phone(std::stoi(query.at("port")), query.at("fp"));
    EXPECT_EQ(phone.hello(query.at("token"), "test phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "ping"}}));
    EXPECT_EQ(phone.reply(), "{\"v\":1,\"type\":\"pong\"}\n");
    const std::string id = "0b7e2a4c-3f61-4d8e-9a0b-5c6d7e8f9a01";
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", "4006381333931"}}));
    EXPECT_EQ(phone.reply(), "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"not_armed\"}\n");

    child.send_signal(SIGINT);
    const auto status = child.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(child.stdout_text(), *uri + "\n");
}

TEST_F(Program, StartupFailuresEndWithTheirTextOnStandardError) {
    struct Case {
        std::vector<std::string> extra_args;
        std::function<void(const fs::path&)> prepare;
        std::string expected;
    };
    const Case cases[] = {
        {{"--host", "127.0.0.1"}, nullptr, "Phone pairing requires a reachable computer IPv4 address"},
        {{"--host", "localhost"}, nullptr, "localhost"},
        {{"--host", " 10.0.0.2"}, nullptr, "10.0.0.2"},
        {{"--host", "10.0.0.2"}, [](const fs::path& d) { fs::remove(d / "receiver.crt"); }, t("T1037")},
        {{"--host", "10.0.0.2"}, [](const fs::path& d) { std::ofstream(d / "pair-token") << "short"; }, t("T1038")},
        {{"--host", "10.0.0.2", "--port", "70000"}, nullptr, "The port must be between 0 and 65535, not 70000"},
    };
    for (const auto& c : cases) {
        fs::remove_all(state_);
        fs::copy(*template_dir_, state_, fs::copy_options::recursive);
        if (c.prepare) c.prepare(state_);
        std::vector<std::string> args{"--no-ui", "--port", "0", "--state-dir", state_.string()};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        const auto result = run(args);
        EXPECT_NE(result.status, 0) << testing::PrintToString(c.extra_args);
        EXPECT_NE(result.status, 2) << testing::PrintToString(c.extra_args);
        EXPECT_THAT(result.err, HasSubstr(c.expected)) << testing::PrintToString(c.extra_args);
        EXPECT_EQ(result.out, "") << testing::PrintToString(c.extra_args);
    }
}

// SIGINT is held back while the receiver is built (key generation takes seconds); one
// that came meanwhile must still end the run quietly: no URI, no failure, status 0.
TEST_F(Program, InterruptDuringStartUpEndsQuietlyWithNothingPrinted) {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigset_t previous;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &interrupt, &previous), 0);
    for (const char* host : {"10.0.0.2", "localhost"}) {
        SCOPED_TRACE(host);
        ASSERT_EQ(raise(SIGINT), 0);  // pending until the program looks for it
        std::ostringstream out;
        std::ostringstream err;
        int status = -1;
        EXPECT_NO_THROW(status = vantorel::receiver::main(
                            {"--no-ui", "--port", "0", "--host", host, "--state-dir", state_.string()}, out, err));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), "");
        // An interrupt the program left pending would end this test binary once unblocked.
        const timespec no_wait{0, 0};
        while (sigtimedwait(&interrupt, nullptr, &no_wait) == SIGINT) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TEST_F(Program, HostIsCheckedAfterTheIdentityExists) {
    const fs::path fresh = state_ / "fresh";
    const auto result = run({"--no-ui", "--port", "0", "--host", "not-an-address", "--state-dir", fresh.string()});
    EXPECT_NE(result.status, 0);
    EXPECT_TRUE(fs::exists(fresh / "receiver.crt"));
    EXPECT_TRUE(fs::exists(fresh / "events.sqlite"));
}

}  // namespace
