#pragma once
// The program's command line and start-up: builds and starts the Receiver, then runs
// headless (printing the pairing URI) or with the window, and closes the receiver on
// every way out. Everything here runs on the main thread.
#include "common/errors.hpp"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::receiver {

// A command-line error; its text is the parser's message. Ends the program with
// status 2 after the usage line.
class UsageError : public Failure {
public:
    using Failure::Failure;
};

struct CommandLine {
    std::filesystem::path state_dir;
    bool no_ui = false;
    long long port = 0;
    std::optional<std::string> host;
    bool help = false;
};

// Long options only, value next or after "=", unambiguous prefixes, last occurrence
// wins. UsageError for anything else.
CommandLine parse_command_line(const std::vector<std::string>& args, const std::filesystem::path& default_state_dir);

std::string usage_line();
// The usage line and every option with its help text (T1070, T1071 looked up now).
std::string help_text();

// Windows: %LOCALAPPDATA% (or the home directory) / "Vantorel Receiver";
// elsewhere: home / "Library/Application Support/Vantorel Receiver".
std::filesystem::path default_state_directory();

// Runs the receiver for `args` (without the program name). Returns the exit status
// for help (0), usage errors (2, message on `err`), a normal end and an interrupt (0).
// Failures of start-up travel out after the receiver has been closed.
int main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Standard output takes the bytes as written, so the headless pairing line ends with a
// line feed alone (the Windows C runtime's text mode would send CR LF). Call before
// anything is written to it.
void plain_standard_output();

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
