#pragma once
// The network and process calls of address discovery that differ between platforms.
// One implementation file per platform, picked by CMake. Stateless; safe from any thread.
#include "receiver/pairing/wifi_discovery.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::receiver::platform {

// The 16 bytes of an IPv6 address in text form; nullopt when it is none.
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);

// The local IPv4 address the system picks for a datagram socket connected to
// `destination` (dotted) and `port`; connecting sends nothing. nullopt on any failure.
std::optional<std::string> datagram_local_ipv4(const char* destination, std::uint16_t port);

// The runner for the Wi-Fi step where the platform has that step (macOS); null elsewhere.
std::unique_ptr<CommandRunner> wifi_command_runner();

}  // namespace vantorel::receiver::platform
