#pragma once
// The Wi-Fi step of address discovery and the process runner it asks, for the
// pairing room's own files and their tests; the rest of the program uses pairing.hpp.
// Everything here is stateless and safe to call from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::receiver {

// What a child process left: its exit status (non-zero as well when a signal ended
// it) and its standard output.
struct CommandResult {
    int exit_status = 0;
    std::string output;
};

// Runs a program (argv[0] is its full path) to its end, with no time-out, capturing
// its standard output. IoFailure when the program cannot be started.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::vector<std::string>& argv) = 0;
};

// The interface names of the "Hardware Port: Wi-Fi" sections of
// `networksetup -listallhardwareports` output, in order of appearance.
std::vector<std::string> wifi_devices(std::string_view listing);

// Whether `address`, an IPv4 or IPv6 address in text form, lies in a private or
// otherwise non-global block; nullopt when the text is no address.
std::optional<bool> is_private_address(std::string_view address);

// The Wi-Fi step of discovery: the first private address of a Wi-Fi interface, or
// nullopt when the step finds none or gives up.
std::optional<std::string> wifi_address(CommandRunner& runner);

// local_ip() with `wifi_runner` for the Wi-Fi step; null skips that step.
std::string local_ip(CommandRunner* wifi_runner);

}  // namespace vantorel::receiver
