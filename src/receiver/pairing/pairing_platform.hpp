#pragma once
// The network calls of address discovery that differ between platforms.
// One implementation file per platform, picked by CMake. Stateless; safe from any thread.
#include "receiver/pairing/wifi_discovery.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::receiver::platform {

// The 16 bytes of an IPv6 address in text form; nullopt when it is none.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);

// The local IPv4 address the system picks for a datagram socket connected to
// `destination` (dotted) and `port`; connecting sends nothing. nullopt on any failure.
std::optional<std::string> datagram_local_ipv4(const char* destination, std::uint16_t port);

// The IPv4 addresses of the interfaces that are up, from the system's interface list
// (POSIX). IoFailure when it cannot be read.
std::vector<InterfaceAddress> interface_ipv4_addresses();

// The system's answers for the Wi-Fi step where the platform has that step (macOS);
// null elsewhere.
std::unique_ptr<WifiLookup> wifi_lookup();

}  // namespace vantorel::receiver::platform
