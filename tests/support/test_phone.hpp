#pragma once
// A phone for tests: a TLS client on loopback that pins the receiver's certificate by
// its SHA-256 fingerprint, sends raw bytes or JSON lines and reads reply lines with a
// time-out. One thread at a time per phone.
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ssl_st;

namespace vantorel::test {

struct PhoneRead {
    enum class Kind { line, closed, timed_out };
    Kind kind = Kind::timed_out;
    std::string line;  // with its line feed, for Kind::line
};

// What a phone offers in its handshake; by default what OpenSSL's client offers.
struct TlsOffer {
    int max_version = 0;       // e.g. TLS1_2_VERSION; 0: the newest
    std::string ciphers_tls12; // OpenSSL's cipher-list syntax for TLS 1.2; empty: the default
};

class TestPhone {
public:
    static constexpr std::chrono::milliseconds WAIT{4000};

    // Connects to 127.0.0.1:`port` and completes the TLS handshake within `wait`.
    // std::runtime_error when either fails or the certificate's fingerprint differs.
    TestPhone(int port, const std::string& fingerprint, std::chrono::milliseconds wait = WAIT,
              const TlsOffer& offer = {});
    ~TestPhone();
    TestPhone(TestPhone&&) noexcept;
    TestPhone& operator=(TestPhone&&) noexcept;

    // Each call goes out as its own TLS record. False when the connection is gone.
    bool send_raw(std::string_view bytes);
    bool send_json(const nlohmann::json& message);  // compact, with a line feed

    PhoneRead read_line(std::chrono::milliseconds wait = WAIT);
    // The next line, or "" when the connection ended or nothing came in time.
    std::string reply(std::chrono::milliseconds wait = WAIT);
    // True when the receiver ends the connection within `wait` without sending more.
    bool closed_by_receiver(std::chrono::milliseconds wait = WAIT);

    // Ends the connection at once with a TCP reset.
    void reset();
    // Ends this side's stream (close notification, then a TCP half-close) and keeps
    // reading, so the receiver's reaction stays observable.
    void end_stream();

    // The protocol version and cipher the handshake settled on ("TLSv1.2", "ECDHE-RSA-…").
    std::string protocol() const;
    std::string cipher() const;

    // Sends hello with `token` (and `device` when given) and returns the reply line.
    std::string hello(const std::string& token, std::optional<nlohmann::json> device = std::nullopt);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Opens a plain TCP connection, sends `bytes` (possibly none) and reads until the
// receiver ends it: closed (with whatever bytes came, in `line`) or timed_out.
PhoneRead plain_tcp_probe(int port, std::string_view bytes, std::chrono::milliseconds wait = TestPhone::WAIT);

// Whether a plain TCP connection to 127.0.0.1:`port` is accepted by the system.
bool tcp_port_open(int port);

}  // namespace vantorel::test
