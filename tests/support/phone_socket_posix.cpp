/*
 * Implements the phone's connection with POSIX sockets. Connecting is done while the socket still
 * blocks; after that, receive and send return at once, and a caller uses wait to sleep until the
 * socket is ready or a deadline passes.
 */
#include "support/phone_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <stdexcept>

namespace vantorel::test {

PhoneSocket PhoneSocket::connect_loopback(int port) {
    // A receiver that ends the connection while we write must fail the write, not the test.
    static std::once_flag once;
    // The signal setting holds for the whole process, so one call covers all later connections.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
    const int made = ::socket(AF_INET, SOCK_STREAM, 0);
    if (made < 0) throw std::runtime_error("socket failed");
    PhoneSocket socket(receiver::net::Socket(static_cast<receiver::net::NativeSocket>(made)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = made;
    // Made before O_NONBLOCK is set; a non-blocking connect could return EINPROGRESS, which this
    // test would take for a failure.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect failed");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    return socket;
}

bool PhoneSocket::wait(Direction direction, std::chrono::steady_clock::time_point deadline) const {
    for (;;) {
        // Worked out afresh on each round, so a signal that interrupts poll doesn't extend the
        // deadline. The cast drops fractions: with 0.4 ms left the value is 0, and poll checks
        // once without sleeping.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left < 0) return false;
        pollfd entry{static_cast<int>(socket_.get()), static_cast<short>(direction == Direction::read ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        // An error or hang-up also counts as ready; the next receive or send then meets it.
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

long PhoneSocket::receive(char* buffer, std::size_t size) {
    const ssize_t got = ::recv(static_cast<int>(socket_.get()), buffer, size, 0);
    if (got > 0) return static_cast<long>(got);
    // An interrupted read counts as nothing there yet, so the caller may simply try again.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return -1;
    return 0;
}

void PhoneSocket::send(std::string_view bytes) {
    if (!bytes.empty()) (void)::send(static_cast<int>(socket_.get()), bytes.data(), bytes.size(), 0);
}

void PhoneSocket::shutdown_write() { ::shutdown(static_cast<int>(socket_.get()), SHUT_WR); }

void PhoneSocket::reset() {
    // Lingering switched on with a time of zero makes the close drop unsent data and send a reset
    // instead of the normal ending. It has to be set before the socket is closed.
    linger option{1, 0};
    ::setsockopt(static_cast<int>(socket_.get()), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    socket_.reset();
}

}  // namespace vantorel::test
