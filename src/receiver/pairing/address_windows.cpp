/*
 * Does the IPv6 parsing and the local address lookup through Winsock. Each function opens its own
 * WinsockSession first and gives up with nullopt when that fails. The session is the first local,
 * so it is the last one destroyed, after the calls that depend on it.
 */
#include "receiver/pairing/pairing_platform.hpp"

#include "receiver/net/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace vantorel::receiver::platform {
namespace {

// Winsock counts its users: every call here brackets its work with its own start-up.
class WinsockSession {
public:
    WinsockSession() {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    // Only a successful WSAStartup may be matched by a WSACleanup; an unmatched one would take
    // away a start-up that belongs to other code in the process.
    ~WinsockSession() {
        if (started_) WSACleanup();
    }
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool started() const { return started_; }

private:
    bool started_ = false;
};

}  // namespace

std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text) {
    const WinsockSession session;
    if (!session.started()) return std::nullopt;
    const std::string terminated(text);
    IN6_ADDR address{};
    if (inet_pton(AF_INET6, terminated.c_str(), &address) != 1) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = address.s6_addr[i];
    return bytes;
}

std::optional<std::string> datagram_local_ipv4(const char* destination, std::uint16_t port) {
    const WinsockSession session;
    if (!session.started()) return std::nullopt;
    // Declared after the session, so the socket is released before WSACleanup runs.
    const net::Socket owner(static_cast<net::NativeSocket>(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)));
    if (!owner.valid()) return std::nullopt;
    const auto socket = static_cast<SOCKET>(owner.get());
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    if (inet_pton(AF_INET, destination, &remote.sin_addr) != 1) return std::nullopt;
    // Sets the peer without any traffic; the system binds the socket to the source address of the
    // chosen route, which getsockname then returns.
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) return std::nullopt;
    sockaddr_in local{};
    int size = sizeof local;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) {
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    return std::string(text);
}

}  // namespace vantorel::receiver::platform
