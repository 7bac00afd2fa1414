#include "receiver/startup/startup.hpp"

#include "common/mutex.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "protocol/constants.hpp"
#include "receiver/identity/identity.hpp"
#include "receiver/net/socket.hpp"
#include "receiver/pairing/pairing.hpp"
#include "receiver/service/notice_words.hpp"
#include "receiver/service/receiver.hpp"
#include "receiver/startup/default_injector.hpp"
#include "receiver/startup/error_box.hpp"
#include "receiver/startup/event_loop_interrupt.hpp"
#include "receiver/startup/toolkit.hpp"
#include "receiver/startup/window_instance.hpp"
#include "receiver/window/run_gui.hpp"
#include "version/version.hpp"

#include <boost/program_options.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <ostream>
#include <string_view>
#include <tuple>
#include <utility>

namespace vantorel::receiver {
namespace po = boost::program_options;
using localization::t;
namespace messages = localization::messages;

namespace {

constexpr const char* PROGRAM = "vantorel-receiver";
constexpr int FAILURE_STATUS = 1;
// Headless nobody reads the notices; keep only the latest few.
constexpr std::size_t HEADLESS_NOTICE_CAPACITY = 64;

// The one list of options: the parser is built from it and the usage and help texts
// are written from it.
struct Option {
    std::string_view name;
    char short_name;              // '\0': none
    std::string_view value_name;  // empty: a switch, without a value
    std::string_view help;        // message ID of its help text; looked up only when help is shown
};

constexpr std::array<Option, 8> OPTIONS{{
    {"help", 'h', "", messages::HELP_OPTION_HELP},
    {"version", '\0', "", messages::VERSION_OPTION_HELP},
    {"state-dir", '\0', "STATE_DIR", messages::STATE_DIR_OPTION_HELP},
    {"no-ui", '\0', "", messages::NO_UI_OPTION_HELP},
    {"port", '\0', "PORT", messages::PORT_OPTION_HELP},
    {"host", '\0', "HOST", messages::HOST_OPTION_HELP},
    {"key-delay", '\0', "MS", messages::KEY_DELAY_OPTION_HELP},
    {"verbose", '\0', "", messages::VERBOSE_OPTION_HELP},
}};

// Help texts start in this column, or on a line of their own when the option is wider,
// and wrap before this width.
constexpr std::size_t HELP_COLUMN = 24;
constexpr std::size_t HELP_WIDTH = 80;

// Code points, so that Cyrillic and accented texts are measured as they look.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// `text` broken at blanks into lines of `width` characters at most (a longer word
// stands alone), the second line on indented by `indent` blanks.
std::string wrapped(std::string_view text, std::size_t first_column, std::size_t indent, std::size_t width) {
    std::string out;
    std::size_t column = first_column;
    bool line_start = true;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        const std::string_view word = text.substr(0, blank);
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
        if (word.empty()) continue;
        if (!line_start && column + 1 + characters(word) > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            line_start = true;
        }
        if (!line_start) {
            out += ' ';
            ++column;
        }
        out += word;
        column += characters(word);
        line_start = false;
    }
    return out;
}

// An option's help text, with the defaults it may name.
std::string option_help(const Option& option) {
    return t(option.help, {{"path", default_state_directory().string()}, {"value", protocol::PORT}});
}

po::options_description option_table() {
    po::options_description options;
    for (const Option& option : OPTIONS) {
        std::string names(option.name);
        if (option.short_name != '\0') names += std::string(",") + option.short_name;
        if (option.value_name.empty()) {
            options.add_options()(names.c_str(), "");
        } else {
            options.add_options()(names.c_str(), po::value<std::string>()->value_name(std::string(option.value_name)),
                                  "");
        }
    }
    return options;
}

// "--port PORT", "-h": how a person writes the option, short form first.
std::string spelling(const Option& option, bool short_form) {
    std::string text = short_form ? std::string("-") + option.short_name : "--" + std::string(option.name);
    if (!option.value_name.empty()) text += " " + std::string(option.value_name);
    return text;
}

// A whole number in decimal, surrounding white space allowed, as a person would type it.
// The text goes along, trimmed, so that a refusal can name the value as given.
std::pair<long long, std::string> parse_port(const std::string& value) {
    const auto refuse = [&value] { return UsageError(t(messages::USAGE_PORT_NOT_NUMBER, {{"value", value}})); };
    std::size_t begin = value.find_first_not_of(" \t");
    std::size_t end = value.find_last_not_of(" \t");
    if (begin == std::string::npos) throw refuse();
    std::string digits = value.substr(begin, end - begin + 1);
    std::size_t i = (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
    if (i == digits.size()) throw refuse();
    for (std::size_t k = i; k < digits.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(digits[k]))) throw refuse();
    }
    try {
        return {std::stoll(digits), digits};
    } catch (const std::out_of_range&) {
        return {digits[0] == '-' ? -1 : 65536, digits};  // outside the port range either way
    }
}

// Writes notices from any thread, one whole line each, until stopped.
class NoticeEcho {
public:
    explicit NoticeEcho(std::ostream& out) : out_(&out) {}
    void write(std::string_view text) {
        const std::string line = timed_notice(std::chrono::system_clock::now(), text);
        MutexLock guard(lock_);
        if (out_ == nullptr) return;
        *out_ << line;
        out_->flush();
    }
    void stop() {
        MutexLock guard(lock_);
        out_ = nullptr;
    }

private:
    Mutex lock_;
    std::ostream* out_ GUARDED_BY(lock_);
};

// Milliseconds from 0 to MAX_KEY_DELAY_MS in decimal, blanks around allowed.
std::chrono::milliseconds parse_key_delay(const std::string& value) {
    const std::size_t begin = value.find_first_not_of(" \t");
    const std::size_t end = value.find_last_not_of(" \t");
    const std::string digits = begin == std::string::npos ? std::string() : value.substr(begin, end - begin + 1);
    const bool whole = !digits.empty() && digits.size() <= 4 &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!whole || std::stoll(digits) > MAX_KEY_DELAY_MS) {
        throw UsageError(t(messages::USAGE_KEY_DELAY, {{"value", value}}));
    }
    return std::chrono::milliseconds(std::stoll(digits));
}

}  // namespace

std::string usage_line() {
    std::string line = t(messages::USAGE_WORD) + " " + PROGRAM;
    // Options that do not fit go on in lines under the first option, each kept whole.
    const std::size_t indent = characters(line) + 1;
    std::size_t column = indent - 1;
    for (const Option& option : OPTIONS) {
        const std::string piece = "[" + spelling(option, option.short_name != '\0') + "]";
        if (column > indent && column + 1 + piece.size() > HELP_WIDTH) {
            line += "\n" + std::string(indent - 1, ' ');
            column = indent - 1;
        }
        line += " " + piece;
        column += 1 + piece.size();
    }
    return line;
}

std::string version_text() { return std::string(PROGRAM) + " " + std::string(VERSION) + "\n"; }

std::string timed_notice(std::chrono::system_clock::time_point when, std::string_view text) {
    using namespace std::chrono;
    const LocalTime local = local_time(system_clock::to_time_t(when));
    const long long milliseconds = duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local.fields);
    const long offset_minutes = std::abs(local.utc_offset) / 60;
    char fraction_and_offset[64];
    std::snprintf(fraction_and_offset, sizeof fraction_and_offset, ".%03lld%c%02ld:%02ld",
                  (milliseconds + 1000) % 1000, local.utc_offset < 0 ? '-' : '+', offset_minutes / 60,
                  offset_minutes % 60);
    return std::string(stamp) + fraction_and_offset + " " + std::string(text) + "\n";
}

std::string help_text() {
    std::string text = usage_line() + "\n\n" + t(messages::HELP_OPTIONS_HEADING) + "\n";
    const auto entry_with = [](std::string entry, std::string_view help) {
        entry += entry.size() + 2 <= HELP_COLUMN ? std::string(HELP_COLUMN - entry.size(), ' ')
                                                 : "\n" + std::string(HELP_COLUMN, ' ');
        return entry + wrapped(help, HELP_COLUMN, HELP_COLUMN, HELP_WIDTH) + "\n";
    };
    for (const Option& option : OPTIONS) {
        std::string entry = "  ";
        if (option.short_name != '\0') entry += spelling(option, true) + ", ";
        entry += spelling(option, false);
        text += entry_with(entry, option_help(option));
    }
    // Run by the entry, before the options are parsed, and only in exactly this form.
    text += "\n" + t(messages::HELP_DIAGNOSTICS_HEADING) + "\n";
    text += entry_with("  " + std::string(PROGRAM) + " --diagnostics REPORT", t(messages::DIAGNOSTICS_OPTION_HELP));
    return text;
}

CommandLine parse_command_line(const std::vector<std::string>& args, const std::filesystem::path& default_state_dir) {
    const auto options = option_table();
    // The parser refuses "--name=" with nothing after the sign; an empty value is a
    // value all the same ("--host=" means no host), so hand it over as the next token.
    std::vector<std::string> tokens;
    for (const auto& arg : args) {
        // How Windows programs are asked for their help.
        if (arg == "/?") {
            tokens.emplace_back("--help");
            continue;
        }
        if (arg.size() > 3 && arg.starts_with("--") && arg.back() == '=' && arg.find('=') == arg.size() - 1) {
            tokens.push_back(arg.substr(0, arg.size() - 1));
            tokens.emplace_back();
        } else {
            tokens.push_back(arg);
        }
    }
    po::parsed_options parsed(&options);
    try {
        parsed = po::command_line_parser(tokens)
                     .options(options)
                     .style(po::command_line_style::allow_long | po::command_line_style::long_allow_adjacent |
                            po::command_line_style::long_allow_next | po::command_line_style::allow_guessing |
                            po::command_line_style::allow_short | po::command_line_style::short_allow_next |
                            po::command_line_style::allow_dash_for_short)
                     .run();
    } catch (const po::unknown_option& error) {
        throw UsageError(t(messages::USAGE_UNKNOWN_OPTION, {{"value", error.get_option_name()}}));
    } catch (const po::ambiguous_option& error) {
        std::string alternatives;
        for (const auto& name : error.alternatives()) alternatives += (alternatives.empty() ? "--" : ", --") + name;
        throw UsageError(
            t(messages::USAGE_AMBIGUOUS_OPTION, {{"value", error.get_option_name()}, {"name", alternatives}}));
    } catch (const po::invalid_command_line_syntax& error) {
        if (error.kind() == po::invalid_syntax::missing_parameter) {
            throw UsageError(t(messages::USAGE_MISSING_VALUE, {{"name", error.get_option_name()}}));
        }
        if (error.kind() == po::invalid_syntax::extra_parameter) {
            throw UsageError(t(messages::USAGE_UNEXPECTED_VALUE, {{"name", error.get_option_name()}}));
        }
        throw UsageError(error.what());
    } catch (const po::error& error) {
        // The parser's other refusals, in its own (English) words: none is known to
        // arise from these options and this style.
        throw UsageError(error.what());
    }

    CommandLine line;
    line.state_dir = default_state_dir;
    line.port = protocol::PORT;
    line.port_text = std::to_string(protocol::PORT);
    // Walk the options in order rather than store() them, so the last occurrence wins.
    for (const auto& option : parsed.options) {
        if (option.unregistered || option.string_key.empty()) {
            throw UsageError(t(messages::USAGE_STRAY_ARGUMENT,
                               {{"value", option.original_tokens.empty() ? std::string() : option.original_tokens.front()}}));
        }
        const std::string& key = option.string_key;
        const std::string value = option.value.empty() ? std::string() : option.value.back();
        if (key == "help") {
            line.help = true;
        } else if (key == "version") {
            line.version = true;
        } else if (key == "verbose") {
            line.verbose = true;
        } else if (key == "no-ui") {
            line.no_ui = true;
        } else if (key == "state-dir") {
            // An empty value is no value (as for --host): taken as a path it would name
            // the working directory, which would then be restricted and get the key.
            line.state_dir = value.empty() ? default_state_dir : std::filesystem::path(value);
        } else if (key == "port") {
            std::tie(line.port, line.port_text) = parse_port(value);
        } else if (key == "host") {
            line.host = value;
        } else if (key == "key-delay") {
            line.key_delay = parse_key_delay(value);
        }
    }
    return line;
}

std::string state_failure_text(const std::exception& failure, const std::filesystem::path& state_dir) {
    const std::string text = localization::describe(failure);
    switch (kind_of(failure)) {
        case FailureKind::database:
        case FailureKind::database_full: {
            const std::string ledger = (state_dir / "events.sqlite").string();
            if (text.find(ledger) != std::string::npos) return text;
            return t(messages::LEDGER_UNUSABLE, {{"path", ledger}, {"error", text}});
        }
        default: break;
    }
    // The library's own type, not one of ours: its code says more than its text.
    if (const auto* system = dynamic_cast<const std::filesystem::filesystem_error*>(&failure)) {
        return t(messages::STATE_FOLDER_UNUSABLE, {{"path", state_dir.string()}, {"error", system->code().message()}});
    }
    if (!state_dir.empty() && text.find(state_dir.string()) != std::string::npos) return text;
    return t(messages::STATE_FOLDER_UNUSABLE, {{"path", state_dir.string()}, {"error", text}});
}

int report_failure_before_start(const std::vector<std::string>& args, const std::string& text, std::ostream& err) {
    err << text << "\n";
    err.flush();
    CommandLine line;
    try {
        line = parse_command_line(args, default_state_directory());
    } catch (const UsageError&) {
        return FAILURE_STATUS;
    }
    const bool diagnostics = !args.empty() && args.front() == "--diagnostics";
    if (line.no_ui || line.help || line.version || diagnostics) return FAILURE_STATUS;
    try {
        Toolkit toolkit;
        show_startup_error(toolkit, "", text);
    } catch (const std::exception&) {
        // No window either: standard error is all there is.
    }
    return FAILURE_STATUS;
}

int main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const auto default_dir = default_state_directory();
    CommandLine line;
    try {
        line = parse_command_line(args, default_dir);
    } catch (const UsageError& error) {
        err << usage_line() << "\n" << PROGRAM << ": " << t(messages::USAGE_ERROR, {{"error", error.what()}}) << "\n";
        err.flush();
        return 2;
    }
    if (line.help || line.version) {
        out << (line.help ? help_text() : version_text());
        out.flush();
        return 0;
    }

    // --verbose: notices go to `err` until main returns; a connection thread that
    // outlives it finds the echo stopped.
    const auto echo = std::make_shared<NoticeEcho>(err);
    struct StopEcho {
        NoticeEcho& echo;
        ~StopEcho() { echo.stop(); }
    } stop_echo{*echo};

    prepare_display_threads();
    InterruptWatch interrupt;
    // Window mode only; made before the receiver so that it outlives every window.
    Toolkit toolkit;
    bool toolkit_open = false;
    std::unique_ptr<WindowInstance> instance;
    std::unique_ptr<Receiver> receiver;
    // Final close on every way out, including failures that travel on.
    struct CloseOnExit {
        std::unique_ptr<Receiver>& receiver;
        ~CloseOnExit() {
            if (receiver) receiver->close();
        }
    } close_on_exit{receiver};
    // For a session that ends while the window is open, which may not wait for the above.
    const auto final_close = [&receiver] {
        if (receiver) receiver->close();
    };

    // SIGINT is held back until wait(), so an interrupt during the slow steps (key
    // generation) is looked for here: it ends the run quietly, before anything is
    // printed and ahead of any failure that came after it.
    std::string uri;
    try {
        // A toolkit that cannot open ends the run before anything that would need closing.
        if (!line.no_ui) {
            toolkit.open();
            toolkit_open = true;
        }
        // Clamped to what an int holds, a port outside the range stays outside it.
        const int port = static_cast<int>(std::clamp<long long>(line.port, INT_MIN, INT_MAX));
        // The state directory's failures name it and say what to do.
        const auto in_state_directory = [&line](const auto& step) {
            try {
                step();
            } catch (const Failure& failure) {
                throw StartupFailure(state_failure_text(failure, line.state_dir));
            } catch (const std::filesystem::filesystem_error& failure) {
                throw StartupFailure(state_failure_text(failure, line.state_dir));
            }
        };
        if (!line.no_ui) {
            // A copy with its window open takes this start as a wish to see that window;
            // this copy then leaves the identity and the ledger alone.
            in_state_directory([&line] { prepare_state_directory(line.state_dir); });
            instance = std::make_unique<WindowInstance>(line.state_dir);
            switch (instance->claim()) {
            case WindowInstance::Claim::claimed: break;
            case WindowInstance::Claim::raised: return 0;
            case WindowInstance::Claim::unanswered: throw StartupFailure(t(messages::ALREADY_RUNNING));
            }
        }
        // The key poster's failures are its own, not the state directory's.
        auto injector = default_injector(line.key_delay);
        in_state_directory([&] { receiver = std::make_unique<Receiver>(line.state_dir, std::move(injector), port); });
        if (line.no_ui) {
            receiver->ui_events().set_capacity(HEADLESS_NOTICE_CAPACITY);
            // Never armed, a headless receiver would tell of every scan, with advice
            // to switch receiving on that nobody can follow here.
            receiver->set_unarmed_notices(false);
        }
        if (line.verbose) {
            receiver->ui_events().set_listener([echo](const Notice& notice) { echo->write(words(notice)); });
        }

        const std::string host = (line.host && !line.host->empty()) ? *line.host : local_ip();
        parse_ipv4(host);
        // The receiver refuses such a port too, but knows it only as an int.
        if (line.port < 0 || line.port > 65535) throw port_out_of_range(line.port_text);
        try {
            receiver->start();
        } catch (const net::PortInUse& failure) {
            throw StartupFailure(t(messages::PORT_HELD, {{"value", failure.port()}}));
        }

        if (!line.no_ui) {
            if (interrupt.wait(0)) return 0;
            EventLoopInterrupt loop_interrupt(interrupt, final_close);
            instance->on_raise(raise_main_window);
            window::run_gui(*receiver, host);
            return 0;
        }
        uri = pairing_uri(host, receiver->port(), receiver->fingerprint(), receiver->token());
    } catch (const std::exception& failure) {
        if (interrupt.wait(0)) return 0;
        // Headless, and where the toolkit itself cannot open, standard error is the
        // place; a window-mode start that fails says why in a box a Start-menu user sees.
        if (line.no_ui || !toolkit_open) throw;
        const std::string text = localization::describe(failure);
        try {
            // The receiver still listens while the box is open; the final close follows.
            EventLoopInterrupt loop_interrupt(interrupt, final_close);
            show_startup_error(toolkit, t(messages::STARTUP_FAILED), text);
            if (loop_interrupt.interrupted()) return 0;
        } catch (...) {
            err << text << "\n";
            throw;
        }
        if (interrupt.wait(0)) return 0;
        err << text << "\n";
        err.flush();
        return FAILURE_STATUS;
    } catch (...) {
        if (interrupt.wait(0)) return 0;
        throw;
    }
    if (interrupt.wait(0)) return 0;
    out << uri << "\n";
    out.flush();
    // No time limit: an idle headless receiver wakes for nothing but Ctrl-C and phones.
    interrupt.wait(InterruptWatch::UNTIL_INTERRUPTED);
    return 0;
}

}  // namespace vantorel::receiver
