// The strict IPv4 parser against the system's inet_pton, and the pairing URI built
// on what it accepts.
#include "common/errors.hpp"
#include "protocol/constants.hpp"
#include "receiver/pairing/pairing.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantorel::receiver;
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::optional<std::array<std::uint8_t, 4>> ours;
    try {
        ours = parse_ipv4(text);
    } catch (const vantorel::InvalidInput&) {
    }
    // inet_pton reads a C string: an embedded NUL would cut the text short for it.
    std::array<std::uint8_t, 4> theirs{};
    const bool system_accepts =
        text.find('\0') == std::string::npos && ::inet_pton(AF_INET, text.c_str(), theirs.data()) == 1;
    if (ours.has_value() != system_accepts || (ours && *ours != theirs)) {
        std::fprintf(stderr, "parsers disagree on '%s'\n", text.c_str());
        std::abort();
    }

    if (ours) {
        try {
            const std::string uri = pairing_uri(text, 48241, std::string(64, 'a'), "token-" + std::string(37, 'x'));
            if (!uri.starts_with(vantorel::protocol::PAIRING_PREFIX)) std::abort();
        } catch (const vantorel::InvalidInput&) {
            // refused for pairing (loopback, link-local and the like); never a crash
        }
    }
    return 0;
}
