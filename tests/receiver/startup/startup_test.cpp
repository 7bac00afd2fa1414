#include "receiver/pairing/pairing.hpp"
#include "receiver/startup/startup.hpp"
#include "receiver/startup/window_instance.hpp"

#include "localization/localization.hpp"
#include "localization/mo_catalog.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/socket.h>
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

// "/default" is the fallback state directory; a result that still shows it means the arguments did
// not set one.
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
        // An empty value is no value, as for --host: never the working directory.
        {{"--state-dir="}, "/default", false, 48241, std::nullopt},
        {{"--state-dir", "", "--no"}, "/default", true, 48241, std::nullopt},
        {{"--state-dir", "d", "--state-dir="}, "/default", false, 48241, std::nullopt},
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
    EXPECT_TRUE(parse({"--version"}).version);
    EXPECT_FALSE(parse({}).version);
    EXPECT_TRUE(parse({"--verb"}).verbose);
    EXPECT_FALSE(parse({"--no-ui"}).verbose);
}

// A port no integer holds stays outside the range, and its text is kept for the refusal.
TEST(CommandLine, KeepsThePortAsGiven) {
    const struct {
        std::string given;
        long long port;
        std::string text;
    } cases[] = {
        {"0", 0, "0"},
        {" 7 ", 7, "7"},
        {"70000", 70000, "70000"},
        {"99999999999999999999", 65536, "99999999999999999999"},
        {"-99999999999999999999", -1, "-99999999999999999999"},
    };
    for (const auto& c : cases) {
        const auto line = parse({"--port", c.given});
        EXPECT_EQ(line.port, c.port) << c.given;
        EXPECT_EQ(line.port_text, c.text) << c.given;
    }
    EXPECT_EQ(parse({}).port_text, "48241");
}

// Each usage error says what is wrong with what the user typed, in one spelling.
TEST(CommandLine, UsageErrorsNameWhatWasGiven) {
    const struct {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"--bogus"}, "unrecognised option “--bogus”"},
        {{"-x"}, "unrecognised option “-x”"},
        {{"stray"}, "unrecognised argument “stray”"},
        {{"--port", "abc"}, "option “--port” takes a whole number, not “abc”"},
        {{"--port=4.5"}, "option “--port” takes a whole number, not “4.5”"},
        {{"--key-delay", "2000"}, "option “--key-delay” takes a whole number of milliseconds from 0 to 1000, not “2000”"},
        {{"--ver"}, "“--ver” is ambiguous: it could be --version, --verbose"},
        {{"--port"}, "option “--port” needs a value"},
        {{"--no-ui=1"}, "option “--no-ui” takes no value"},
    };
    for (const auto& c : cases) {
        try {
            parse(c.args);
            ADD_FAILURE() << "accepted " << testing::PrintToString(c.args);
        } catch (const UsageError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.text)) << testing::PrintToString(c.args);
            EXPECT_THAT(error.what(), testing::Not(HasSubstr("unrecognized")));
        }
    }
}

// The time of a --verbose notice in the local zone, with its offset, to the millisecond.
TEST(CommandLine, VerboseNoticesCarryTheLocalTime) {
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    const auto at = std::chrono::system_clock::from_time_t(86400 * 365 + 3661) + std::chrono::milliseconds(42);
    const struct {
        const char* zone;
        std::string stamp;
    } cases[] = {
        {"UTC0", "1971-01-01T01:01:01.042+00:00"},
        {"CET-1", "1971-01-01T02:01:01.042+01:00"},
        {"NST+3:30", "1970-12-31T21:31:01.042-03:30"},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(vantorel::receiver::timed_notice(at, "Phone connected: A"), c.stamp + " Phone connected: A\n") << c.zone;
    }
    if (saved) setenv("TZ", previous.c_str(), 1); else unsetenv("TZ");
    tzset();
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
    EXPECT_EQ(offered, 8u) << usage;
}

TEST(CommandLine, KeyDelayIsWholeMillisecondsUpToOneSecond) {
    using std::chrono::milliseconds;
    const struct {
        std::vector<std::string> args;
        milliseconds delay;
    } taken[] = {
        {{}, milliseconds(0)},
        {{"--key-delay", "20"}, milliseconds(20)},
        {{"--key=0"}, milliseconds(0)},
        {{"--key-delay", " 1000 "}, milliseconds(1000)},
        {{"--key-delay", "5", "--key-delay=007"}, milliseconds(7)},
    };
    for (const auto& c : taken) {
        EXPECT_EQ(parse(c.args).key_delay, c.delay) << testing::PrintToString(c.args);
    }
    for (const char* value : {"1001", "-1", "+5", "2.5", "20ms", "", " ", "99999999999999999999"}) {
        try {
            parse({"--key-delay", value});
            ADD_FAILURE() << "took '" << value << "'";
        } catch (const UsageError& error) {
            EXPECT_THAT(error.what(), HasSubstr("“" + std::string(value) + "”"));
            EXPECT_THAT(error.what(), HasSubstr("0 to 1000"));
        }
    }
    EXPECT_THROW(parse({"--key-delay"}), UsageError);
}

TEST(CommandLine, RefusesWhatItDoesNotKnow) {
    // "--h" is refused because it begins both --help and --host, while "--ho" is long enough to be
    // accepted. An empty value is an error for --port, which needs a whole number, though --host
    // and --state-dir take one. "--no-ui=1" fails because the flag takes no value.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},          {"--h"},           {"--port"},        {"--port", "abc"}, {"--port=4.5"},
        {"--port="},          {"stray"},         {"--diagnostics"}, {"--diagnostics=out.json"},
        {"--diagnostics", "a", "b"},             {"--no-ui=1"},     {"-x"},
    };
    for (const auto& args : bad) {
        EXPECT_THROW(parse(args), UsageError) << testing::PrintToString(args);
    }
}

// The help names every option the parser takes, each with its own text where it has
// one, and names nothing the parser refuses.
TEST(CommandLine, HelpListsWhatTheParserTakes) {
    const auto help = vantorel::receiver::help_text();
    EXPECT_THAT(help, StartsWith("usage: vantorel-receiver"));
    std::vector<std::string> lines;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The line that names `option` and the indented lines its text wraps onto, joined
    // by single blanks.
    auto entry = [&](const std::string& option) -> std::optional<std::string> {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::istringstream words(lines[i]);
            for (std::string word; words >> word;) {
                if (word == option || word == option + ",") {
                    std::string joined = lines[i];
                    for (std::size_t k = i + 1; k < lines.size() && lines[k].starts_with("      "); ++k) {
                        joined += " " + lines[k].substr(lines[k].find_first_not_of(' '));
                    }
                    return joined;
                }
            }
        }
        return std::nullopt;
    };
    const struct {
        std::vector<std::string> args;
        const char* text;  // message ID of its help text, or none
    } options[] = {
        {{"--help"}, "T1130"},   {{"-h"}, "T1130"},          {{"--state-dir", "d"}, nullptr},
        {{"--no-ui"}, "T1070"},  {{"--port", "1"}, nullptr},  {{"--host", "10.0.0.2"}, "T1071"},
        {{"--version"}, "T1131"}, {{"--verbose"}, "T1135"},
        {{"--key-delay", "20"}, "T1134"},
    };
    std::vector<std::string> named;
    for (const auto& option : options) {
        const std::string& name = option.args.front();
        SCOPED_TRACE(name);
        named.push_back(name);
        EXPECT_NO_THROW(parse(option.args));
        const auto found = entry(name);
        ASSERT_TRUE(found.has_value()) << help;
        if (option.text) {
            EXPECT_THAT(*found, HasSubstr(t(option.text)));
        }
    }
    // The diagnostics, which the entry runs before any parsing, in their only form.
    EXPECT_THAT(help, HasSubstr("\n  vantorel-receiver --diagnostics REPORT\n"));
    named.emplace_back("--diagnostics");
    // Every option word in the help and its usage line ("[--port PORT]") is one of those.
    std::istringstream words(help);
    for (std::string word; words >> word;) {
        std::erase_if(word, [](char c) { return c == '[' || c == ']' || c == ','; });
        if (!word.starts_with("-") || word == "-") continue;
        EXPECT_THAT(named, testing::Contains(word)) << "the help names an option the parser does not take";
    }
}

TEST(CommandLine, DefaultStateDirectoryIsUnderHome) {
    const char* saved = std::getenv("HOME");
    // Copied before setenv runs, because changing the variable may invalidate the pointer getenv
    // returned. The check below is an EXPECT, not an ASSERT, so a mismatch still reaches the line
    // that restores HOME, or removes it if it was unset before.
    const std::string previous = saved ? saved : "";
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(vantorel::receiver::default_state_directory(),
              fs::path("/home/someone/Library/Application Support/Vantorel Receiver"));
    if (saved) setenv("HOME", previous.c_str(), 1); else unsetenv("HOME");
}

// The program run as a user would run it.
class Program : public ::testing::Test {
protected:
    // The build's test identity: generating a key in every case would take seconds.
    void SetUp() override { vantorel::test::copy_test_identity(state_); }

    // Asks the child for English, since the cases compare its output with English text.
    static std::vector<std::string> environment() { return {"LANGUAGE=en"}; }
    // For runs that end by themselves. Cases that must read output or send a signal while the
    // program is alive use ChildProcess directly.
    static vantorel::test::Completed run(const std::vector<std::string>& args) {
        return vantorel::test::run_to_end(VANTOREL_EXECUTABLE, args, environment());
    }

    vantorel::test::TempDir scratch_;
    // Must stay below scratch_: members are initialised in declaration order, and this one reads
    // the path of the temporary directory.
    fs::path state_ = scratch_.path() / "state";
};

TEST_F(Program, HelpVersionAndUsageErrors) {
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr(t("T1070")));
    EXPECT_EQ(help.err, "");
    // As Windows programs are asked.
    const auto windows_help = run({"/?"});
    EXPECT_EQ(windows_help.status, 0);
    EXPECT_EQ(windows_help.out, help.out);

    for (const char* spelling : {"--version", "--vers"}) {
        const auto version = run({spelling});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "vantorel-receiver 0.1.0\n");
        EXPECT_EQ(version.err, "");
    }

    for (const auto& args : {std::vector<std::string>{"--port", "x"}, {"--diagnostics"}, {"--bogus"}}) {
        const auto bad = run(args);
        EXPECT_EQ(bad.status, 2) << testing::PrintToString(args);
        EXPECT_THAT(bad.err, StartsWith("usage: vantorel-receiver")) << testing::PrintToString(args);
        EXPECT_EQ(bad.out, "");
    }
}

// --help in each language, as a user of that language reads it: every option's entry
// (its wrapped lines joined again) holds that language's own text, never English.
TEST(ProgramHelp, EveryOptionIsDescribedInTheActiveLanguage) {
    using vantorel::localization::MoCatalog;
    const struct {
        const char* option;  // as the entry's first line names it
        const char* id;      // its help text
    } entries[] = {
        {"--help", "T1130"},      {"--version", "T1131"}, {"--state-dir", "T1132"}, {"--no-ui", "T1070"},
        {"--port", "T1133"},      {"--host", "T1071"},    {"--key-delay", "T1134"}, {"--verbose", "T1135"},
        {"--diagnostics", "T1136"},
    };
    const std::string home = "/home/someone";
    const auto english = MoCatalog::load(vantorel::localization::catalog_path(VANTOREL_TEST_DATA_DIR, "en"));
    for (const auto code : vantorel::localization::SUPPORTED) {
        SCOPED_TRACE(code);
        const auto catalog = MoCatalog::load(vantorel::localization::catalog_path(VANTOREL_TEST_DATA_DIR, code));
        const auto text = [&](const MoCatalog& from, const char* id) {
            const auto found = from.find(id);
            EXPECT_TRUE(found.has_value()) << id;
            return vantorel::localization::format_message(
                found.value_or(id), {{"path", home + "/Library/Application Support/Vantorel Receiver"}, {"value", 48241}});
        };
        const auto help = vantorel::test::run_to_end(VANTOREL_EXECUTABLE, {"--help"},
                                                     {"LANGUAGE=" + std::string(code), "HOME=" + home});
        ASSERT_EQ(help.status, 0) << help.err;
        EXPECT_THAT(help.out, StartsWith(text(catalog, "T1137") + " vantorel-receiver "));
        EXPECT_THAT(help.out, HasSubstr("\n" + text(catalog, "T1138") + "\n"));
        EXPECT_THAT(help.out, HasSubstr("\n" + text(catalog, "T1139") + "\n"));
        // Entries start two blanks in; their help text goes on in lines indented further.
        std::map<std::string, std::string> entry;
        std::string current;
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("    ") && !current.empty()) {
                entry[current] += " " + line.substr(line.find_first_not_of(' '));
                continue;
            }
            current.clear();
            if (!line.starts_with("  ")) continue;
            std::istringstream words(line);
            for (std::string word; words >> word;) {
                if (word.starts_with("--")) {
                    current = word.substr(0, word.find(','));
                    break;
                }
            }
            entry[current] = line;
        }
        for (const auto& [option, id] : entries) {
            SCOPED_TRACE(option);
            ASSERT_EQ(entry.count(option), 1u) << help.out;
            // Wrapped only at blanks: the entry holds the whole text with its blanks.
            std::string joined = entry[option];
            EXPECT_THAT(joined, HasSubstr(text(catalog, id)));
            if (std::string_view(code) != "en") {
                EXPECT_THAT(joined, testing::Not(HasSubstr(text(english, id))));
            }
        }
        // Nothing wider than a terminal's 80 columns, counted in characters.
        std::istringstream again(help.out);
        for (std::string line; std::getline(again, line);) {
            const auto width = std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
            EXPECT_LE(width, 80) << line;
        }
    }
}

// What the program says when it cannot start, in each language: a usage error after
// the usage line, and window mode where no window can open.
TEST(ProgramHelp, StartupRefusalsAreInTheActiveLanguage) {
    using vantorel::localization::MoCatalog;
    vantorel::test::TempDir scratch;
    for (const auto code : vantorel::localization::SUPPORTED) {
        SCOPED_TRACE(code);
        const auto catalog = MoCatalog::load(vantorel::localization::catalog_path(VANTOREL_TEST_DATA_DIR, code));
        const auto text = [&](const char* id, vantorel::localization::Params params) {
            return vantorel::localization::format_message(catalog.find(id).value_or(id), params);
        };
        const std::string language = "LANGUAGE=" + std::string(code);

        const auto bogus = vantorel::test::run_to_end(VANTOREL_EXECUTABLE, {"--bogus"}, {language});
        EXPECT_EQ(bogus.status, 2);
        EXPECT_THAT(bogus.err, StartsWith(text("T1137", {}) + " vantorel-receiver "));
        EXPECT_THAT(bogus.err, HasSubstr("vantorel-receiver: " +
                                         text("T1147", {{"error", text("T1140", {{"value", "--bogus"}})}}) + "\n"));

        const auto no_display = vantorel::test::run_to_end(
            VANTOREL_EXECUTABLE, {"--port", "0", "--host", "10.0.0.2", "--state-dir", (scratch.path() / "state").string()},
            {language, "QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
        EXPECT_NE(no_display.status, 0);
        // The sentence around the toolkit check's reason.
        const std::string sentence = text("T1148", {{"error", "\x01"}});
        for (const auto& part : {sentence.substr(0, sentence.find('\x01')), sentence.substr(sentence.find('\x01') + 1)}) {
            EXPECT_THAT(no_display.err, HasSubstr(part));
        }
    }
}

// Ctrl-C, a termination (logout, kill, a service manager) and a hang-up alike.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

TEST_F(Program, HeadlessPrintsOneUriLineAndEndsQuietlyOnInterrupt) {
    for (const int signal : ENDING_SIGNALS) {
        SCOPED_TRACE(strsignal(signal));
        vantorel::test::ChildProcess child(VANTOREL_EXECUTABLE,
                                           {"--no-ui", "--port", "0", "--state-dir", state_.string()}, environment());
        // Waiting for the line also sets the order of events: the signal goes out after the
        // receiver has announced itself, so this covers an interrupt of a running program. One
        // that arrives during start-up has its own case.
        const auto line = child.read_stdout_line(30s);
        ASSERT_TRUE(line.has_value()) << child.stderr_text();
        EXPECT_THAT(*line, StartsWith("vantorel://pair?v=1&host="));
        // "--port 0" lets the system choose, and the URI has to carry the port really bound; a
        // phone could not connect to 0.
        EXPECT_THAT(*line, testing::Not(HasSubstr("&port=0&")));
        EXPECT_THAT(*line, HasSubstr("&port="));

        child.send_signal(signal);
        const auto status = child.wait(10s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0);
        // Tells a program that caught the signal and left through its normal exit from one that
        // the signal's default action killed.
        EXPECT_FALSE(child.signalled());
        EXPECT_EQ(child.stdout_text(), *line + "\n");
        EXPECT_EQ(child.stderr_text(), "");
    }
}

// Splits what follows the '?' at each '&', and each piece at its first '=', so "v=1&port=5000"
// gives {v: 1, port: 5000}. Values are kept as written, without percent-decoding, and a repeated
// key keeps its last value.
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
    vantorel::test::ChildProcess child(VANTOREL_EXECUTABLE, {"--no-ui", "--port", "0", "--state-dir", state_.string()},
                                          environment());
    const auto uri = child.read_stdout_line(30s);
    ASSERT_TRUE(uri.has_value()) << child.stderr_text();
    // The port, the fp value and the token used below come from the printed line alone, so the
    // case also shows that the URI holds enough to pair. A missing key makes at() throw, which
    // fails the test.
    const auto query = uri_query(*uri);

    vantorel::test::TestPhone phone(std::stoi(query.at("port")), query.at("fp"));
    EXPECT_EQ(phone.hello(query.at("token"), "test phone"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "ping"}}));
    EXPECT_EQ(phone.reply(), "{\"v\":1,\"type\":\"pong\"}\n");
    const std::string id = "0b7e2a4c-3f61-4d8e-9a0b-5c6d7e8f9a01";
    ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", "4006381333931"}}));
    // The headless receiver answers the scan instead of dropping it: the reply repeats the phone's
    // id and reports not_armed. The comparison is exact, down to the newline that ends the
    // message.
    EXPECT_EQ(phone.reply(), "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"not_armed\"}\n");

    child.send_signal(SIGINT);
    const auto status = child.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(child.stdout_text(), *uri + "\n");
}

// --verbose: every notice on standard error as it comes, after its local time;
// standard output still holds the URI alone.
TEST_F(Program, VerboseHeadlessWritesEachNoticeWithItsTime) {
    vantorel::test::ChildProcess child(
        VANTOREL_EXECUTABLE, {"--no-ui", "--verbose", "--port", "0", "--state-dir", state_.string()}, environment());
    const auto uri = child.read_stdout_line(30s);
    ASSERT_TRUE(uri.has_value()) << child.stderr_text();
    EXPECT_EQ(child.stderr_text(), "");
    const auto query = uri_query(*uri);
    {
        vantorel::test::TestPhone phone(std::stoi(query.at("port")), query.at("fp"));
        EXPECT_EQ(phone.hello(query.at("token"), "Pixel 8"), "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n");
        // Never armed here: the scan is answered, and not told as a scan while receiving is off.
        const std::string id = "0b7e2a4c-3f61-4d8e-9a0b-5c6d7e8f9a02";
        ASSERT_TRUE(phone.send_json({{"v", 1}, {"type", "scan"}, {"id", id}, {"text", "4006381333931"}}));
        EXPECT_EQ(phone.reply(), "{\"v\":1,\"type\":\"status\",\"id\":\"" + id + "\",\"status\":\"not_armed\"}\n");
    }
    // The phone came, then went: it was the only one.
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )";
    const std::regex line(stamp + t("T1044", {{"name", "Pixel 8"}}) + "\n" + stamp + t("T1050") + "\n");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::count(child.stderr_text().begin(), child.stderr_text().end(), '\n') < 2 &&
           std::chrono::steady_clock::now() < deadline) {
        ASSERT_FALSE(child.wait(50ms).has_value());  // collects standard error meanwhile
    }
    EXPECT_TRUE(std::regex_match(child.stderr_text(), line)) << child.stderr_text();

    child.send_signal(SIGINT);
    EXPECT_EQ(child.wait(10s), 0);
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
        {{"--host", "10.0.0.2", "--port", "99999999999999999999"}, nullptr, "not 99999999999999999999"},
        {{"--host", "10.0.0.2", "--port", "-99999999999999999999"}, nullptr, "not -99999999999999999999"},
    };
    for (const auto& c : cases) {
        fs::remove_all(state_);
        vantorel::test::copy_test_identity(state_);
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

// The ending signals are held back while the receiver is built (key generation takes
// seconds); one that came meanwhile must still end the run quietly: no URI, no
// failure, status 0.
TEST_F(Program, InterruptDuringStartUpEndsQuietlyWithNothingPrinted) {
    sigset_t ending;
    sigemptyset(&ending);
    // Blocked in this thread, a raised signal stays pending instead of ending the test binary, and
    // receiver::main, called on the same thread, can find it there.
    for (const int signal : ENDING_SIGNALS) sigaddset(&ending, signal);
    sigset_t previous;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &ending, &previous), 0);
    for (const int signal : ENDING_SIGNALS) {
        // With the first host the start-up could succeed, with "localhost" it would fail. The
        // interrupt has to win over both outcomes, so neither a URI nor an error text may appear.
        for (const char* host : {"10.0.0.2", "localhost"}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", " + host);
            ASSERT_EQ(raise(signal), 0);  // pending until the program looks for it
            std::ostringstream out;
            std::ostringstream err;
            // A value main is not expected to return, so that if it throws, the status check fails
            // too.
            int status = -1;
            EXPECT_NO_THROW(status = vantorel::receiver::main(
                                {"--no-ui", "--port", "0", "--host", host, "--state-dir", state_.string()}, out, err));
            EXPECT_EQ(status, 0);
            EXPECT_EQ(out.str(), "");
            EXPECT_EQ(err.str(), "");
            // A signal the program left pending would end this test binary once unblocked.
            sigset_t pending;
            while (sigpending(&pending) == 0 && sigismember(&pending, signal) == 1) {
                int taken = 0;
                sigwait(&ending, &taken);
            }
        }
    }
    // Comes after the pending signals have been drained; restoring the mask earlier would deliver
    // them with their default action.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// The headless sleep: a step ends at its time without an interrupt, at once with one
// (also one that came before the wait), and an interrupt once seen stays seen.
TEST(InterruptWatch, EndsTheSleepAtOnceOnSigint) {
    using clock = std::chrono::steady_clock;
    vantorel::receiver::InterruptWatch watch;
    auto started = clock::now();
    // The argument counts seconds. Zero looks for an interrupt without sleeping, so the two calls
    // together take at least the one second of the second call.
    EXPECT_FALSE(watch.wait(0));
    EXPECT_FALSE(watch.wait(1));
    EXPECT_GE(clock::now() - started, 1s);

    // The signal has to come from another thread, since this one is about to block in wait. The
    // 200 ms delay gives it time to get there.
    std::thread sender([] {
        std::this_thread::sleep_for(200ms);
        kill(getpid(), SIGINT);
    });
    started = clock::now();
    const bool interrupted = watch.wait(vantorel::receiver::InterruptWatch::UNTIL_INTERRUPTED);
    const auto waited = clock::now() - started;
    sender.join();
    EXPECT_TRUE(interrupted);
    EXPECT_LT(waited, 10s) << "the sleep went on after the interrupt";
    EXPECT_TRUE(watch.wait(0));
}

TEST_F(Program, HostIsCheckedAfterTheIdentityExists) {
    // Unlike state_, this directory gets no copied identity, so the files found in it afterwards
    // were created by this run, before the host was refused.
    const fs::path fresh = state_ / "fresh";
    const auto result = run({"--no-ui", "--port", "0", "--host", "not-an-address", "--state-dir", fresh.string()});
    EXPECT_NE(result.status, 0);
    EXPECT_TRUE(fs::exists(fresh / "receiver.crt"));
    EXPECT_TRUE(fs::exists(fresh / "events.sqlite"));
}

// The working directory is never taken for the state directory by mistake: its mode
// and content stay, and the state goes where it goes by default.
TEST_F(Program, AnEmptyStateDirectoryMeansTheDefaultOne) {
    const fs::path home = scratch_.path() / "home";
    const fs::path default_dir = home / "Library" / "Application Support" / "Vantorel Receiver";
    fs::create_directories(default_dir.parent_path());
    vantorel::test::copy_test_identity(default_dir);
    const fs::path working = scratch_.path() / "working";
    fs::create_directories(working);
    fs::permissions(working, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    for (const std::vector<std::string>& given : {std::vector<std::string>{"--state-dir="}, {"--state-dir", ""}}) {
        SCOPED_TRACE(testing::PrintToString(given));
        std::vector<std::string> args{"-c", "cd \"$0\" && exec \"$@\"", working.string(), VANTOREL_EXECUTABLE,
                                      "--no-ui", "--port", "0", "--host", "127.0.0.1"};
        args.insert(args.end(), given.begin(), given.end());
        // Loopback cannot be paired: the run ends once the receiver has started.
        const auto result = vantorel::test::run_to_end("/bin/sh", args, {"LANGUAGE=en", "HOME=" + home.string()});
        EXPECT_THAT(result.err, HasSubstr("Phone pairing requires a reachable computer IPv4 address"));
        EXPECT_TRUE(fs::is_empty(working)) << "the working directory got the state";
        EXPECT_EQ(fs::status(working).permissions(), fs::perms::owner_all | fs::perms::group_read |
                                                         fs::perms::group_exec | fs::perms::others_read |
                                                         fs::perms::others_exec);
        EXPECT_TRUE(fs::exists(default_dir / "events.sqlite"));
    }
}

// A port nobody listens on right now: the system picks it, then it is let go.
int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The offscreen platform lets Qt open windows without a display. Qt warns on standard error when
// the runtime directory is missing or open to other users, which would break the checks for empty
// output; callers therefore pass a directory limited to its owner.
std::vector<std::string> window_environment(const fs::path& runtime) {
    return {"LANGUAGE=en", "QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime.string()};
}

// The loopback host is no pairing address, but the window opens all the same (and
// says so in its status line); Ctrl-C then ends the program quietly.
TEST_F(Program, WindowModeRunsUntilAnInterruptEndsItQuietly) {
    const fs::path runtime = state_ / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    for (const int signal : ENDING_SIGNALS) {
        SCOPED_TRACE(strsignal(signal));
        const int port = free_port();
        vantorel::test::ChildProcess child(
            VANTOREL_EXECUTABLE, {"--port", std::to_string(port), "--host", "127.0.0.1", "--state-dir", state_.string()},
            window_environment(runtime));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!vantorel::test::tcp_port_open(port) && std::chrono::steady_clock::now() < deadline) {
            // Serves as the pause between two port probes and also notices a program that ended
            // early, so such a failure is reported with its error text at once and not after the
            // 30 s deadline.
            ASSERT_FALSE(child.wait(100ms).has_value()) << child.stderr_text();
        }
        ASSERT_TRUE(vantorel::test::tcp_port_open(port));
        // The window is up once the program waits in its event loop; it does not end by itself.
        EXPECT_FALSE(child.wait(1500ms).has_value()) << child.stderr_text();

        child.send_signal(signal);
        const auto status = child.wait(10s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0);
        EXPECT_FALSE(child.signalled());
        EXPECT_EQ(child.stdout_text(), "");
        EXPECT_EQ(child.stderr_text(), "");
        EXPECT_FALSE(vantorel::test::tcp_port_open(port)) << "the final close ends the listener";
    }
}

// Ctrl-C while the error box waits for the user ends the program quietly too.
TEST_F(Program, AnInterruptWhileTheErrorBoxIsOpenEndsQuietly) {
    const fs::path runtime = state_ / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    vantorel::test::ChildProcess child(VANTOREL_EXECUTABLE,
                                       {"--port", "0", "--host", "localhost", "--state-dir", state_.string()},
                                       window_environment(runtime));
    // "localhost" is refused as a host, so the start-up has already failed. A program still alive
    // after 1.5 s is waiting in the box.
    EXPECT_FALSE(child.wait(1500ms).has_value()) << "the box waits for the user: " << child.stderr_text();

    child.send_signal(SIGINT);
    const auto status = child.wait(10s);
    ASSERT_TRUE(status.has_value());
    // The interrupt decides the status: the run ends with 0 even though the start-up had failed.
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(child.signalled());
    EXPECT_EQ(child.stdout_text(), "");
    // The offscreen platform warns about the box's size hints; the failure is not told.
    EXPECT_THAT(child.stderr_text(), testing::Not(HasSubstr("localhost")));
}

// Without a display the toolkit cannot open: a failure with its text, not an abort.
TEST_F(Program, WithoutADisplayWindowModeFailsWithItsTextAndHeadlessRuns) {
    const auto result = vantorel::test::run_to_end(
        VANTOREL_EXECUTABLE, {"--port", "0", "--host", "10.0.0.2", "--state-dir", state_.string()},
        {"LANGUAGE=en", "QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.status, 2);
    // Statuses from 128 up are taken as death by a signal, following the shell's 128 + n; an
    // abort, signal 6, would show as 134.
    EXPECT_LT(result.status, 128) << "ended by a signal: " << result.err;
    EXPECT_THAT(result.err, HasSubstr("display"));
    EXPECT_THAT(result.err, HasSubstr("--no-ui")) << "window mode says how to run without a window";
    EXPECT_EQ(result.out, "");

    // Headless never starts the toolkit, so it needs no display.
    vantorel::test::ChildProcess headless(VANTOREL_EXECUTABLE, {"--no-ui", "--port", "0", "--state-dir", state_.string()},
                                             {"LANGUAGE=en", "QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="});
    const auto line = headless.read_stdout_line(30s);
    ASSERT_TRUE(line.has_value()) << headless.stderr_text();
    EXPECT_THAT(*line, StartsWith("vantorel://pair?"));
    headless.send_signal(SIGINT);
    // wait returns an optional, so this one comparison fails on a wrong status and also on a
    // timeout, where the result is nullopt.
    EXPECT_EQ(headless.wait(10s), 0);
}

// In-process with the toolkit already there, so the test can answer the box the way
// a user would: by dismissing the active modal window. Each failure names its cause,
// and the file or folder where it lies, under the product's name; status 1.
TEST_F(Program, WindowModeStartupFailuresShowTheirCauseInTheErrorBoxAndEndWithStatusOne) {
    int argc = 1;
    char name[] = "startup_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    struct Seen {
        QString title;
        QString heading;
        QString cause;
        int boxes = 0;
    } seen;
    QTimer dismiss;
    QObject::connect(&dismiss, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen.title = box->windowTitle();
            seen.heading = box->text();
            seen.cause = box->informativeText();
            ++seen.boxes;
            box->accept();
        }
    });
    dismiss.start(20);

    // A port someone else listens on: the listener cannot be bound.
    const int taken_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in taken{};
    taken.sin_family = AF_INET;
    taken.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t taken_length = sizeof taken;
    ASSERT_EQ(bind(taken_fd, reinterpret_cast<sockaddr*>(&taken), sizeof taken), 0);
    ASSERT_EQ(listen(taken_fd, 1), 0);
    getsockname(taken_fd, reinterpret_cast<sockaddr*>(&taken), &taken_length);
    const int taken_port = ntohs(taken.sin_port);
    struct CloseTaken {
        int fd;
        ~CloseTaken() { close(fd); }
    } close_taken{taken_fd};

    const std::string ledger = (state_ / "events.sqlite").string();
    const auto write_file = [](const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    };
    struct Case {
        std::string name;
        std::vector<std::string> extra_args;
        std::function<void(const fs::path&)> prepare;
        std::vector<std::string> cause_holds;
    };
    const std::vector<Case> cases = {
        {"host name", {"--host", "localhost"}, nullptr, {"localhost"}},
        {"short token", {"--host", "10.0.0.2"}, [&](const fs::path& d) { write_file(d / "pair-token", "short"); },
         {t("T1038"), state_.string()}},
        {"half identity", {"--host", "10.0.0.2"}, [](const fs::path& d) { fs::remove(d / "receiver.crt"); },
         {t("T1037"), state_.string()}},
        {"key that is no key", {"--host", "10.0.0.2"},
         [&](const fs::path& d) { write_file(d / "receiver.key", "-----BEGIN PRIVATE KEY-----\nnot a key\n"); },
         {state_.string()}},
        {"ledger header overwritten", {"--host", "10.0.0.2"},
         [&](const fs::path& d) { write_file(d / "events.sqlite", std::string(4096, 'x')); }, {ledger}},
        {"empty ledger", {"--host", "10.0.0.2"}, [&](const fs::path& d) { write_file(d / "events.sqlite", ""); },
         {ledger}},
        {"state path is a file", {"--host", "10.0.0.2"},
         [&](const fs::path& d) {
             fs::remove_all(d);
             write_file(d, "not a folder");
         },
         {state_.string()}},
        {"port held by another program", {"--host", "10.0.0.2", "--port", std::to_string(taken_port)}, nullptr,
         {t("T1097", {{"value", taken_port}})}},
        {"port out of range", {"--port", "70000", "--host", "10.0.0.2"}, nullptr, {"70000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(state_);
        vantorel::test::copy_test_identity(state_);
        if (c.prepare) c.prepare(state_);
        std::vector<std::string> args{"--port", "0", "--state-dir", state_.string()};
        args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
        std::ostringstream out;
        std::ostringstream err;
        const int boxes_before = seen.boxes;
        int status = -1;
        EXPECT_NO_THROW(status = vantorel::receiver::main(args, out, err));
        EXPECT_EQ(status, 1);
        ASSERT_EQ(seen.boxes, boxes_before + 1);
        EXPECT_EQ(seen.title, "Vantorel Receiver");
        EXPECT_EQ(seen.heading.toStdString(), t("T1096"));
        for (const auto& part : c.cause_holds) EXPECT_THAT(seen.cause.toStdString(), HasSubstr(part));
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(err.str(), seen.cause.toStdString() + "\n") << "the cause also goes to standard error";
    }
    fs::remove_all(state_);
}

// A cause that already names the ledger or the folder is shown as it is; one that does
// not is put into the message that names it and says what to do.
TEST(StartupFailureText, NamesTheLedgerOrTheFolderOnce) {
    const fs::path state = "/home/someone/state";
    const std::string ledger = (state / "events.sqlite").string();
    struct Case {
        std::string name;
        std::function<std::string()> text;
        std::string expected;
    };
    const auto text_of = [&state](const auto& failure) { return vantorel::receiver::state_failure_text(failure, state); };
    const std::vector<Case> cases = {
        {"database text without the path", [&] { return text_of(vantorel::DatabaseFailure("file is not a database")); },
         t("T1098", {{"path", ledger}, {"error", "file is not a database"}})},
        {"database text with the path",
         [&] { return text_of(vantorel::DatabaseFailure("The event ledger " + ledger + " is damaged")); },
         "The event ledger " + ledger + " is damaged"},
        {"identity text without the folder", [&] { return text_of(vantorel::RuntimeRefusal(t("T1037"))); },
         t("T1099", {{"path", state.string()}, {"error", t("T1037")}})},
        {"text with the folder",
         [&] { return text_of(vantorel::IoFailure("cannot open '" + state.string() + "/receiver.key'")); },
         "cannot open '" + state.string() + "/receiver.key'"},
        {"file-system failure",
         [&] {
             return text_of(fs::filesystem_error("create_directories", state,
                                                 std::make_error_code(std::errc::not_a_directory)));
         },
         t("T1099", {{"path", state.string()}, {"error", std::make_error_code(std::errc::not_a_directory).message()}})},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text(), c.expected) << c.name;
}

// The window's lock: the first claim holds it until it ends; a later one reaches the
// holder with its request, or, when the holder does not listen, says so.
TEST(WindowInstance, ALaterClaimAsksTheHolderOrSaysItWasNotAnswered) {
    using vantorel::receiver::WindowInstance;
    vantorel::test::TempDir dir;
    {
        WindowInstance first(dir.path());
        EXPECT_EQ(first.claim(), WindowInstance::Claim::claimed);
        WindowInstance second(dir.path());
        EXPECT_EQ(second.claim(), WindowInstance::Claim::raised);
    }
    EXPECT_EQ(WindowInstance(dir.path()).claim(), WindowInstance::Claim::claimed) << "the lock went with its holder";

    // A holder that takes no requests (its socket is gone).
    const int held = ::open((dir.path() / "window.lock").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(WindowInstance(dir.path(), 100ms).claim(), WindowInstance::Claim::unanswered);
    ::close(held);
}

}  // namespace
