#pragma once
// The program's command line and start-up: builds and starts the Receiver, then runs
// headless (printing the pairing URI) or with the window, and closes the receiver on
// every way out. Everything here runs on the main thread.
#include "common/errors.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::receiver {

// A command-line error; its text is the parser's message. Ends the program with
// status 2 after the usage line.
class UsageError : public Failure {
public:
    using Failure::Failure;
};

// A failure of start-up in the words the user reads: the cause start-up knows, with
// the file or folder and what to do about it.
class StartupFailure : public Failure {
public:
    using Failure::Failure;
};

struct CommandLine {
    std::filesystem::path state_dir;
    bool no_ui = false;
    // The value as given (trimmed) and as a number; one too large for any integer
    // is held as a number just outside the port range on its side.
    long long port = 0;
    std::string port_text;
    std::optional<std::string> host;
    bool verbose = false;
    // At least this long between one key event and the next; beyond the design.
    std::chrono::milliseconds key_delay{0};
    bool help = false;
    bool version = false;
};

// The largest --key-delay, in milliseconds.
constexpr long long MAX_KEY_DELAY_MS = 1000;

// Long options only, value next or after "=", unambiguous prefixes, last occurrence
// wins. UsageError for anything else.
CommandLine parse_command_line(const std::vector<std::string>& args, const std::filesystem::path& default_state_dir);

std::string usage_line();
// The usage line and every option with its help text (looked up now).
std::string help_text();
// "vantorel-receiver 0.1.0" and a line feed.
std::string version_text();
// A notice as --verbose writes it: the local time to the millisecond in ISO 8601 form
// with its offset from UTC, a blank, the text and a line feed.
std::string timed_notice(std::chrono::system_clock::time_point when, std::string_view text);

// The local time of `when` and its offset from UTC in seconds (east positive).
struct LocalTime {
    std::tm fields{};
    long utc_offset = 0;
};
LocalTime local_time(std::time_t when);

// Windows: %LOCALAPPDATA% (or the home directory) / "Vantorel Receiver";
// elsewhere: home / "Library/Application Support/Vantorel Receiver".
std::filesystem::path default_state_directory();

// The text of a failure met while the receiver was built on `state_dir` (its identity
// and its ledger): the failure's own text where it names the ledger file or the folder,
// and otherwise that text inside a message that names them and says what to do.
std::string state_failure_text(const std::exception& failure, const std::filesystem::path& state_dir);

// For a failure before main() could run (no catalog): in window mode, as `args` ask for
// it, the failure's text is shown in the error box as it is, since no translated text
// can be read. The text also goes to `err`. Returns the failure status, 1.
int report_failure_before_start(const std::vector<std::string>& args, const std::string& text, std::ostream& err);

// Runs the receiver for `args` (without the program name). Returns the exit status
// for help and the version (0), usage errors (2, message on `err`), a normal end, an
// interrupt and a second copy with the window that handed over to the running one (0),
// and a failure shown in the window mode's error box (1, its text also on `err`).
// With --verbose every notice also goes to `err` as it comes. Headless, failures of
// start-up travel out after the receiver has been closed.
int main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The Windows program with the window belongs to the window subsystem, so that starting
// it from the Start menu opens no console. Started from one all the same (cmd,
// PowerShell), it takes its parent's console for the standard streams that were not
// redirected and for Ctrl-C. Nothing to do elsewhere, or for a console program. Call
// first, before anything is written.
void use_parent_console();

// Waits for an interrupt (Ctrl-C). Constructed before any thread starts so that only
// the main thread takes the signal.
class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;
    // Sleeps up to `seconds` (0: only looks; UNTIL_INTERRUPTED: no limit); true as soon
    // as an interrupt arrives (also one that arrived earlier).
    bool wait(int seconds);
    static constexpr int UNTIL_INTERRUPTED = -1;
};

}  // namespace vantorel::receiver
