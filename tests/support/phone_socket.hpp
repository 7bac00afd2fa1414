#pragma once
// The test phone's TCP side, one file per platform: a connection to 127.0.0.1 that
// turns non-blocking once made, and the few socket calls the phone makes on it.
#include "receiver/net/socket.hpp"

#include <chrono>
#include <cstddef>
#include <string_view>
#include <utility>

namespace vantorel::test {

class PhoneSocket {
public:
    enum class Direction { read, write };

    // std::runtime_error when the connection cannot be made.
    static PhoneSocket connect_loopback(int port);

    PhoneSocket() = default;

    // What OpenSSL's SSL_set_fd takes on this platform.
    int ssl_fd() const { return static_cast<int>(socket_.get()); }
    // False when `deadline` passed first.
    bool wait(Direction direction, std::chrono::steady_clock::time_point deadline) const;
    // Bytes read (> 0), 0 at the end of the stream or on an error, -1 when nothing is there yet.
    long receive(char* buffer, std::size_t size);
    void send(std::string_view bytes);  // as much as the system takes at once
    void shutdown_write();
    // Ends the connection at once with a TCP reset.
    void reset();

private:
    explicit PhoneSocket(receiver::net::Socket socket) : socket_(std::move(socket)) {}
    receiver::net::Socket socket_;
};

}  // namespace vantorel::test
