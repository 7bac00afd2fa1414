#pragma once
// The test phone's TCP side, one file per platform: a connection to 127.0.0.1 that
// turns non-blocking once made, and the few socket calls the phone makes on it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantorel::test {

class PhoneSocket {
public:
    enum class Direction { read, write };

    // std::runtime_error when the connection cannot be made.
    static PhoneSocket connect_loopback(int port);

    PhoneSocket() = default;
    ~PhoneSocket();
    PhoneSocket(PhoneSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID; }
    PhoneSocket& operator=(PhoneSocket&& other) noexcept;
    PhoneSocket(const PhoneSocket&) = delete;
    PhoneSocket& operator=(const PhoneSocket&) = delete;

    // What OpenSSL's SSL_set_fd takes on this platform.
    int ssl_fd() const { return static_cast<int>(handle_); }
    // False when `deadline` passed first.
    bool wait(Direction direction, std::chrono::steady_clock::time_point deadline) const;
    // Bytes read (> 0), 0 at the end of the stream or on an error, -1 when nothing is there yet.
    long receive(char* buffer, std::size_t size);
    void send(std::string_view bytes);  // as much as the system takes at once
    void shutdown_write();
    // Ends the connection at once with a TCP reset.
    void reset();

private:
    static constexpr std::intptr_t INVALID = -1;
    explicit PhoneSocket(std::intptr_t handle) : handle_(handle) {}
    void close();
    std::intptr_t handle_ = INVALID;
};

}  // namespace vantorel::test
