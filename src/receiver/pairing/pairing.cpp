/*
 * Chooses the IPv4 address a phone should connect to and packs it with port, fingerprint and token
 * into the pairing URI. Discovery tries a private address of a Wi-Fi interface first, then the
 * source address the system would use for outgoing datagrams, then loopback. Addresses are parsed
 * strictly and compared as 32-bit numbers against prefix blocks, both to judge whether one is
 * private and to refuse those a phone cannot reach.
 */
#include "receiver/pairing/pairing.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "protocol/constants.hpp"
#include "receiver/pairing/pairing_platform.hpp"
#include "receiver/pairing/wifi_discovery.hpp"

#include <algorithm>
#include <cstdint>

namespace vantorel::receiver {
namespace {

constexpr std::string_view UNREACHABLE = "Phone pairing requires a reachable computer IPv4 address";

std::uint32_t as_number(const std::array<std::uint8_t, 4>& a) {
    return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
}

// An IPv4 prefix block. The bits of base below the prefix must be zero, because contains compares
// the masked address with base as it stands.
struct Block {
    std::uint32_t base;
    int prefix;
    bool contains(std::uint32_t address) const {
        const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
        return (address & mask) == base;
    }
};

constexpr std::uint32_t ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d;
}

// Private and special-purpose IPv4 blocks. 100.64.0.0/10 (shared address space)
// is deliberately absent: a carrier-grade NAT address is no use to a phone on the LAN.
constexpr Block PRIVATE_V4[] = {
    {ip(0, 0, 0, 0), 8},         {ip(10, 0, 0, 0), 8},       {ip(127, 0, 0, 0), 8},
    {ip(169, 254, 0, 0), 16},    {ip(172, 16, 0, 0), 12},    {ip(192, 0, 0, 0), 24},
    {ip(192, 0, 0, 170), 31},    {ip(192, 0, 2, 0), 24},     {ip(192, 168, 0, 0), 16},
    {ip(198, 18, 0, 0), 15},     {ip(198, 51, 100, 0), 24},  {ip(203, 0, 113, 0), 24},
    {ip(240, 0, 0, 0), 4},       {ip(255, 255, 255, 255), 32},
};
// Globally reachable anycast addresses inside 192.0.0.0/24.
constexpr std::uint32_t GLOBAL_IN_PRIVATE_V4[] = {ip(192, 0, 0, 9), ip(192, 0, 0, 10)};

bool is_private_v4(std::uint32_t address) {
    if (std::ranges::find(GLOBAL_IN_PRIVATE_V4, address) != std::end(GLOBAL_IN_PRIVATE_V4)) return false;
    return std::ranges::any_of(PRIVATE_V4, [address](const Block& block) { return block.contains(address); });
}

// The usual non-global IPv6 ranges: unspecified, loopback, unique local fc00::/7,
// link-local fe80::/10, documentation 2001:db8::/32, discard-only 100::/64, the IETF
// protocol block 2001::/23 as a whole, and IPv4-mapped addresses of private IPv4 ones.
bool is_private_v6(const std::array<std::uint8_t, 16>& a) {
    // True when the bytes from `from` up to but not including `to` are all zero.
    const auto zero = [&a](std::size_t from, std::size_t to) {
        return std::all_of(a.begin() + static_cast<std::ptrdiff_t>(from), a.begin() + static_cast<std::ptrdiff_t>(to),
                           [](std::uint8_t b) { return b == 0; });
    };
    if (zero(0, 15) && (a[15] == 0 || a[15] == 1)) return true;
    if ((a[0] & 0xFE) == 0xFC) return true;
    // A /10 prefix takes in the top two bits of the second byte, so fe80 to febf match and fec0
    // does not.
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;
    if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) return true;
    if (a[0] == 0x01 && a[1] == 0x00 && zero(2, 8)) return true;
    if (a[0] == 0x20 && a[1] == 0x01 && (a[2] & 0xFE) == 0x00) return true;
    if (zero(0, 10) && a[10] == 0xFF && a[11] == 0xFF) return is_private_v4(ip(a[12], a[13], a[14], a[15]));
    return false;
}

}  // namespace

std::array<std::uint8_t, 4> parse_ipv4(std::string_view text) {
    const auto refuse = [text]() {
        return InvalidInput("'" + std::string(text) + "' does not appear to be an IPv4 address");
    };
    std::array<std::uint8_t, 4> address{};
    std::size_t position = 0;
    for (std::size_t field = 0; field < 4; ++field) {
        if (field > 0) {
            if (position >= text.size() || text[position] != '.') throw refuse();
            ++position;
        }
        const std::size_t start = position;
        unsigned value = 0;
        // Stopping after three digits keeps value at 999 or less, so it cannot overflow. A fourth
        // digit is left over and refused by the next dot test or the final length test.
        while (position < text.size() && text[position] >= '0' && text[position] <= '9' && position - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[position] - '0');
            ++position;
        }
        const std::size_t digits = position - start;
        // A lone "0" passes, while "01" is refused, so an address has one accepted spelling.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) throw refuse();
        address[field] = static_cast<std::uint8_t>(value);
    }
    if (position != text.size()) throw refuse();
    return address;
}

std::string form_encode(std::string_view value) {
    std::string encoded;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '_' || byte == '.' || byte == '-' || byte == '~') {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            // Works byte by byte, so a two-byte UTF-8 character such as é becomes %C3%A9.
            encoded += '%';
            encoded += text::hex(std::string_view(&c, 1), text::HexLetters::upper);
        }
    }
    return encoded;
}

std::string pairing_uri(std::string_view host, int port, std::string_view fingerprint, std::string_view token) {
    const std::uint32_t address = as_number(parse_ipv4(host));
    if (Block{ip(127, 0, 0, 0), 8}.contains(address) || address == 0 || Block{ip(224, 0, 0, 0), 4}.contains(address) ||
        host == "255.255.255.255") {
        throw InvalidInput(std::string(UNREACHABLE));
    }
    std::string uri(protocol::PAIRING_PREFIX);
    uri += "v=" + form_encode("1");
    uri += "&host=" + form_encode(host);
    uri += "&port=" + form_encode(std::to_string(port));
    uri += "&fp=" + form_encode(fingerprint);
    uri += "&token=" + form_encode(token);
    return uri;
}

// Text that fails as IPv4 is not yet an error: it gets a second try as IPv6, and nullopt means
// that neither form fits.
std::optional<bool> is_private_address(std::string_view address) {
    try {
        return is_private_v4(as_number(parse_ipv4(address)));
    } catch (const InvalidInput&) {
    }
    if (const auto v6 = platform::parse_ipv6(address)) return is_private_v6(*v6);
    return std::nullopt;
}

std::optional<std::string> wifi_address(WifiLookup& lookup) {
    try {
        const std::vector<std::string> wifi = lookup.wifi_interfaces();
        if (wifi.empty()) return std::nullopt;
        const std::vector<InterfaceAddress> addresses = lookup.ipv4_addresses();
        for (const std::string& name : wifi) {
            // The interface's own address is its first; a down interface has none.
            const auto found = std::ranges::find(addresses, name, &InterfaceAddress::interface);
            if (found == addresses.end()) continue;
            const std::optional<bool> is_private = is_private_address(found->address);
            if (!is_private) return std::nullopt;
            if (*is_private) return found->address;
        }
    } catch (const IoFailure&) {
        // The system cannot answer; the datagram socket still may.
    }
    return std::nullopt;
}

// The order matters: the datagram route may lead through something other than Wi-Fi, such as a
// VPN, so a private Wi-Fi address is preferred when there is one.
std::string local_ip(WifiLookup* wifi) {
    if (wifi != nullptr) {
        if (auto address = wifi_address(*wifi)) return *address;
    }
    // Documentation address and the discard port: nothing is sent, the route is only looked up.
    if (auto address = platform::datagram_local_ipv4("192.0.2.1", 9)) return *address;
    return "127.0.0.1";
}

std::string local_ip() {
    // Null on a platform without the Wi-Fi step, which the overload takes as leave to skip it. The
    // pointer stays owned here until that call returns.
    const std::unique_ptr<WifiLookup> wifi = platform::wifi_lookup();
    return local_ip(wifi.get());
}

}  // namespace vantorel::receiver
