#pragma once
// The address offered to the phone and the pairing URI, which starts with the
// protocol's PAIRING_PREFIX. Everything here is stateless and safe to call from any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::receiver {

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

}  // namespace vantorel::receiver
