#pragma once
// The Wi-Fi step of address discovery and what it asks of the system, for the
// pairing room's own files and their tests; the rest of the program uses pairing.hpp.
// Everything here is stateless and safe to call from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::receiver {

// An IPv4 address of a network interface that is up, in dotted form.
struct InterfaceAddress {
    std::string interface;  // its BSD name, "en0"
    std::string address;
};

// What the Wi-Fi step asks of the system. One implementation per platform that has
// the step (macOS), a fake in the tests.
class WifiLookup {
public:
    virtual ~WifiLookup() = default;
    // The names of the Wi-Fi interfaces, in the system's order. IoFailure when the
    // system cannot say.
    virtual std::vector<std::string> wifi_interfaces() = 0;
    // The IPv4 addresses of the interfaces that are up, each interface's in the
    // system's order. IoFailure when the system cannot list them.
    virtual std::vector<InterfaceAddress> ipv4_addresses() = 0;
};

// Whether `address`, an IPv4 or IPv6 address in text form, lies in a private or
// otherwise non-global block; nullopt when the text is no address.
std::optional<bool> is_private_address(std::string_view address);

// The Wi-Fi step of discovery: of the Wi-Fi interfaces in order, the first whose
// (first) IPv4 address is private gives it; an interface without one is passed
// over. nullopt when none qualifies or the system cannot answer.
std::optional<std::string> wifi_address(WifiLookup& lookup);

// local_ip() with `wifi` for the Wi-Fi step; null skips that step.
std::string local_ip(WifiLookup* wifi);

}  // namespace vantorel::receiver
