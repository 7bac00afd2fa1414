/*
 * Implements the phone's connection with Winsock. Connecting starts Winsock if needed and blocks
 * until the connection is made; only then does the socket turn non-blocking, so that receive can
 * answer "nothing yet" and wait does the sleeping.
 */
#include "support/phone_socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

namespace vantorel::test {
namespace {

SOCKET native(const receiver::net::Socket& socket) { return static_cast<SOCKET>(socket.get()); }

}  // namespace

PhoneSocket PhoneSocket::connect_loopback(int port) {
    // Started for good: the test process ends soon enough.
    static const bool started = [] {
        WSADATA data;
        // The static keeps the result, so Winsock is started once here however many phones
        // connect.
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) throw std::runtime_error("WSAStartup failed");
    const SOCKET made = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (made == INVALID_SOCKET) throw std::runtime_error("socket: " + std::to_string(::WSAGetLastError()));
    PhoneSocket socket(receiver::net::Socket(static_cast<receiver::net::NativeSocket>(made)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    // On a non-blocking socket this would report WSAEWOULDBLOCK and be taken for a failure, so the
    // mode changes afterwards.
    if (::connect(made, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect: " + std::to_string(::WSAGetLastError()));
    }
    u_long non_blocking = 1;
    ::ioctlsocket(made, FIONBIO, &non_blocking);
    return socket;
}

bool PhoneSocket::wait(Direction direction, std::chrono::steady_clock::time_point deadline) const {
    // Whole milliseconds, cut towards zero: 2.7 ms left gives a wait of 2, and less than one gives
    // a single check without sleeping.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left < 0) return false;
    WSAPOLLFD entry{native(socket_), static_cast<SHORT>(direction == Direction::read ? POLLRDNORM : POLLWRNORM), 0};
    // A timeout gives 0 and an error a negative value, so both come back as false.
    return ::WSAPoll(&entry, 1, static_cast<INT>(left)) > 0;
}

long PhoneSocket::receive(char* buffer, std::size_t size) {
    const int got = ::recv(native(socket_), buffer, static_cast<int>(size), 0);
    if (got > 0) return got;
    // Only this error means that the stream is still open with no data; other errors are reported
    // like the end of the stream.
    if (got == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) return -1;
    return 0;
}

void PhoneSocket::send(std::string_view bytes) {
    if (!bytes.empty()) (void)::send(native(socket_), bytes.data(), static_cast<int>(bytes.size()), 0);
}

// Closes the sending half only, so the phone can still read what the receiver answers.
void PhoneSocket::shutdown_write() { ::shutdown(native(socket_), SD_SEND); }

void PhoneSocket::reset() {
    // A linger time of zero turns the close below into a reset and discards data not yet sent, so
    // the option must come first.
    linger option{1, 0};
    ::setsockopt(native(socket_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    socket_.reset();
}

}  // namespace vantorel::test
