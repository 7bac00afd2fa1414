#pragma once
// TLS server connections (OpenSSL 3) over the receiver's socket layer, with every wait
// bounded by a time-out instead of blocking sockets.
#include "common/owned.hpp"
#include "common/stream.hpp"
#include "receiver/net/socket.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

struct ssl_ctx_st;
struct ssl_st;

namespace vantorel::receiver::tls {

namespace detail {
// SSL_CTX_free and SSL_free, so that this header needs no OpenSSL header.
void free_context(ssl_ctx_st* context) noexcept;
void free_connection(ssl_st* ssl) noexcept;
}  // namespace detail

// The server's TLS configuration: TLS 1.2 at least, the library's defaults otherwise,
// the certificate chain and key of the identity, no client certificate. Immutable once
// made, so any number of connection threads may use it at once.
class ServerContext {
public:
    // IoFailure when a file cannot be read or parsed, or the key does not match the
    // certificate.
    ServerContext(const std::filesystem::path& certificate, const std::filesystem::path& key);
    ssl_ctx_st* native() const { return context_.get(); }

private:
    Owned<ssl_ctx_st, detail::free_context> context_;
};

// One server-side TLS connection; owns its socket. The handshake must finish within
// `io` in all; afterwards each wait for data and each write waits at most `io`, and
// reads also stop at the read deadline when one is set. Time-outs are TimeoutFailure,
// resets and TLS failures IoFailure; read_some returns 0 at the peer's end of stream
// (with or without a close notification). Every wait also ends when `interrupt` (when
// given; it must outlive the connection) is woken: the call then fails with
// Interrupted. Used by one thread at a time.
class Connection : public DeadlineStream {
public:
    Connection(const ServerContext& context, net::Socket socket, std::chrono::milliseconds io,
               const net::Wakeup* interrupt = nullptr);
    // Sends a close notification when the session is still sound, then closes the socket.
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Done within `io`, and by `deadline` when one is given.
    void handshake(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    void set_read_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) override;

    // Ends the connection from another thread, while its owner may be in any call: the
    // owner's waits end and its calls fail (under Wine a wait goes on to its own time
    // limit). The socket stays open until destruction.
    void shut_down() noexcept;

    std::size_t read_some(std::uint8_t* buffer, std::size_t max) override;
    void write_all(const std::uint8_t* data, std::size_t size) override;

    // Socket state seen by the BIO callbacks.
    struct Link {
        net::Socket socket;
        bool end_of_stream = false;
        int error = 0;  // last failed transfer's platform code
    };

private:
    enum class Step { again, done };
    // Handles a non-success result of an SSL call: waits and asks to retry, or throws.
    Step settle(int result, std::chrono::steady_clock::time_point deadline, const char* timeout_text,
                const char* failure_text);
    [[noreturn]] void fail(const char* failure_text);

    std::chrono::milliseconds io_;
    const net::Wakeup* interrupt_;
    std::optional<std::chrono::steady_clock::time_point> read_deadline_;
    std::unique_ptr<Link> link_;
    Owned<ssl_st, detail::free_connection> ssl_;  // after link_: freed before the socket closes
    bool established_ = false;
    bool broken_ = false;  // no close notification after a failure or time-out
};

}  // namespace vantorel::receiver::tls
