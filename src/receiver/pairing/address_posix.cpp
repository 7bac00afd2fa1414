/*
 * Answers the network questions of address discovery with POSIX socket calls: reading IPv6 text,
 * finding the local address the routing table would use towards a destination, and walking the
 * interface list. The first two report failure as nullopt, so a caller can try something else,
 * while an unreadable interface list throws IoFailure. The socket and the list sit in owning
 * wrappers, so early returns need no cleanup.
 */
#include "receiver/pairing/pairing_platform.hpp"

#include "common/descriptor_posix.hpp"
#include "common/errors.hpp"
#include "common/owned.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vantorel::receiver::platform {

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
    // inet_pton reads up to a terminating zero, which a string_view does not promise.
    const std::string terminated(text);
    in6_addr address{};
    if (::inet_pton(AF_INET6, terminated.c_str(), &address) != 1) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = address.s6_addr[i];
    return bytes;
}

std::optional<std::string> datagram_local_ipv4(const char* destination, std::uint16_t port) {
    const Descriptor socket(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!socket.valid()) return std::nullopt;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    if (::inet_pton(AF_INET, destination, &remote.sin_addr) != 1) return std::nullopt;
    // Connecting makes the kernel choose a route and with it a source address, which getsockname
    // then reads back. With no route, connect fails and there is no answer.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return std::nullopt;
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) {
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    return std::string(text);
}

std::vector<InterfaceAddress> interface_ipv4_addresses() {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        throw IoFailure(std::string("Cannot list the network interfaces: ") + std::strerror(errno));
    }
    const Owned<ifaddrs, ::freeifaddrs> list(raw);
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
        addresses.push_back({entry->ifa_name, text});
    }
    return addresses;
}

}  // namespace vantorel::receiver::platform
