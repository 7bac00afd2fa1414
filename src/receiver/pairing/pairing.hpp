#pragma once
// The address offered to the phone and the pairing URI.
// Everything here is stateless and safe to call from any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::receiver {

inline constexpr std::string_view PAIRING_PREFIX = "vantorel://pair?";

// Strict dotted-decimal IPv4: four fields 0-255, no leading zeros, nothing else.
// InvalidInput otherwise.
std::array<std::uint8_t, 4> parse_ipv4(std::string_view text);

// An address of this computer to offer to the phone; "127.0.0.1" at worst. Never fails.
std::string local_ip();

// InvalidInput when `host` is not a usable IPv4 address.
std::string pairing_uri(std::string_view host, int port, std::string_view fingerprint, std::string_view token);

// Form encoding of one query value: A-Z a-z 0-9 _ . - ~ kept, space as "+",
// every other byte as %XX in upper case.
std::string form_encode(std::string_view value);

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
