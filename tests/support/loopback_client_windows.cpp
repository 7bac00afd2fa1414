/*
 * Makes one blocking IPv4 connection to the loopback address and returns it in the receiver's
 * Socket. Winsock must be started before the first socket call, so that step comes first, and
 * failures are read from WSAGetLastError.
 */
#include "support/loopback_client.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

namespace vantorel::test {

receiver::net::Socket connect_loopback(int port) {
    // Started for good: the test process ends soon enough.
    static const bool started = [] {
        WSADATA data;
        // Runs on the first call only; the result is kept, so after a failed start each later call
        // throws too.
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup failed");
    receiver::net::Socket socket(static_cast<receiver::net::NativeSocket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!socket.valid()) throw std::runtime_error("socket: " + std::to_string(::WSAGetLastError()));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (::connect(static_cast<SOCKET>(socket.get()), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect: " + std::to_string(::WSAGetLastError()));
    }
    return socket;
}

}  // namespace vantorel::test
