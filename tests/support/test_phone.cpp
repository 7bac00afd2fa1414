/*
 * Runs a TLS client whose handshake, writes and reads all go through drive(), which repeats an
 * OpenSSL call and waits on the socket in between until it succeeds, the connection ends or the
 * deadline passes. The constructor connects, shakes hands and compares the certificate's digest,
 * so a phone is constructed only when all three succeed. Later calls share the State: `pending`
 * holds received bytes not yet returned as lines, and `ended` stops further reads and writes. The
 * two free functions at the end use a bare socket without TLS.
 */
#include "test_phone.hpp"

#include "common/owned.hpp"
#include "support/phone_socket.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

namespace vantorel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Lower case without separators, the form a fingerprint must have to match: bytes 0x0a 0xff give
// "0aff".
std::string hex(const unsigned char* bytes, unsigned size) {
    std::string out;
    char digits[3];
    for (unsigned i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        out += digits;
    }
    return out;
}

}  // namespace

// Members are destroyed in reverse order, so `ssl` goes before `context` and the socket goes last.
struct TestPhone::State {
    PhoneSocket fd;
    vantorel::Owned<SSL_CTX, SSL_CTX_free> context;
    vantorel::Owned<SSL, SSL_free> ssl;
    std::string pending;
    bool ended = false;

    // One SSL call retried through WANT_READ/WANT_WRITE until `deadline`.
    // Returns the call's positive result, 0 at the end of the connection, -1 on time-out.
    template <typename Call>
    int drive(Call call, Clock::time_point deadline) {
        for (;;) {
            // SSL_get_error also looks at this thread's error queue, where a stale entry would
            // turn a retryable result into a failure.
            ERR_clear_error();
            int result = call();
            if (result > 0) return result;
            int error = SSL_get_error(ssl.get(), result);
            if (error == SSL_ERROR_WANT_READ) {
                // A time-out leaves `ended` false, so a later call may still use the connection.
                if (!fd.wait(PhoneSocket::Direction::read, deadline)) return -1;
            } else if (error == SSL_ERROR_WANT_WRITE) {
                if (!fd.wait(PhoneSocket::Direction::write, deadline)) return -1;
            } else {
                // An orderly close and a fatal error both end here; callers cannot tell them
                // apart.
                ERR_clear_error();
                ended = true;
                return 0;
            }
        }
    }
};

TestPhone::TestPhone(int port, const std::string& fingerprint, std::chrono::milliseconds wait, const TlsOffer& offer)
    : state_(std::make_unique<State>()) {
    state_->fd = PhoneSocket::connect_loopback(port);
    state_->context.reset(SSL_CTX_new(TLS_client_method()));
    if (!state_->context) throw std::runtime_error("SSL_CTX_new failed");
    // Trust comes from the pinned fingerprint, not from a certificate authority.
    SSL_CTX_set_verify(state_->context.get(), SSL_VERIFY_NONE, nullptr);
    if (offer.max_version != 0 || !offer.ciphers_tls12.empty()) {
        // An old or weak offer is what is being tried: the client's own floor is lifted.
        SSL_CTX_set_security_level(state_->context.get(), 0);
        SSL_CTX_set_min_proto_version(state_->context.get(), 0);
        if (offer.max_version != 0) SSL_CTX_set_max_proto_version(state_->context.get(), offer.max_version);
        // This list does not govern TLS 1.3 suites, so forcing one of its ciphers also needs
        // max_version at TLS 1.2 or lower.
        if (!offer.ciphers_tls12.empty() &&
            SSL_CTX_set_cipher_list(state_->context.get(), offer.ciphers_tls12.c_str()) != 1) {
            throw std::runtime_error("the client knows no cipher " + offer.ciphers_tls12);
        }
    }
    state_->ssl.reset(SSL_new(state_->context.get()));
    SSL_set_fd(state_->ssl.get(), state_->fd.ssl_fd());
    SSL_set_connect_state(state_->ssl.get());
    int result = state_->drive([&] { return SSL_do_handshake(state_->ssl.get()); }, Clock::now() + wait);
    if (result != 1) throw std::runtime_error(result < 0 ? "handshake timed out" : "handshake failed");

    vantorel::Owned<X509, X509_free> certificate(SSL_get1_peer_certificate(state_->ssl.get()));
    if (!certificate) throw std::runtime_error("no server certificate");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    X509_digest(certificate.get(), EVP_sha256(), digest, &size);
    if (hex(digest, size) != fingerprint) throw std::runtime_error("certificate fingerprint differs");
}

std::string TestPhone::protocol() const { return SSL_get_version(state_->ssl.get()); }
std::string TestPhone::cipher() const { return SSL_get_cipher_name(state_->ssl.get()); }

// Defaulted here because unique_ptr needs the complete State to delete it.
TestPhone::~TestPhone() = default;
TestPhone::TestPhone(TestPhone&&) noexcept = default;
TestPhone& TestPhone::operator=(TestPhone&&) noexcept = default;

bool TestPhone::send_raw(std::string_view bytes) {
    if (state_->ended) return false;
    std::size_t written = 0;
    // Partial writes are not enabled, so success means all bytes were written and `written` needs
    // no check.
    int result = state_->drive(
        [&] { return SSL_write_ex(state_->ssl.get(), bytes.data(), bytes.size(), &written); },
        Clock::now() + WAIT);
    return result > 0;
}

// dump() escapes line feeds inside strings, so the one added here is the only one.
bool TestPhone::send_json(const nlohmann::json& message) { return send_raw(message.dump() + "\n"); }

PhoneRead TestPhone::read_line(std::chrono::milliseconds wait) {
    // One deadline covers the whole line; bytes trickling in do not extend it.
    auto deadline = Clock::now() + wait;
    for (;;) {
        // Buffered lines come first, even after the connection ended. With "a\nb" pending, this
        // returns "a\n" and keeps "b".
        auto end = state_->pending.find('\n');
        if (end != std::string::npos) {
            PhoneRead read{PhoneRead::Kind::line, state_->pending.substr(0, end + 1)};
            state_->pending.erase(0, end + 1);
            return read;
        }
        if (state_->ended) return {PhoneRead::Kind::closed, {}};
        char buffer[4096];
        std::size_t got = 0;
        int result = state_->drive([&] { return SSL_read_ex(state_->ssl.get(), buffer, sizeof buffer, &got); },
                                   deadline);
        if (result < 0) return {PhoneRead::Kind::timed_out, {}};
        // On 0, drive() has set `ended`, and the next pass returns closed.
        if (result > 0) state_->pending.append(buffer, got);
    }
}

std::string TestPhone::reply(std::chrono::milliseconds wait) {
    PhoneRead read = read_line(wait);
    return read.kind == PhoneRead::Kind::line ? read.line : std::string();
}

bool TestPhone::closed_by_receiver(std::chrono::milliseconds wait) {
    // A line that arrives first, or is still buffered, gives false and is consumed.
    return read_line(wait).kind == PhoneRead::Kind::closed;
}

void TestPhone::reset() {
    state_->fd.reset();
    // Set by hand, so later calls never touch the closed socket.
    state_->ended = true;
}

void TestPhone::end_stream() {
    // The close notification must precede the half-close, after which nothing can be sent. `ended`
    // stays false so that read_line() keeps reading.
    SSL_shutdown(state_->ssl.get());
    state_->fd.shutdown_write();
}

std::string TestPhone::hello(const std::string& token, std::optional<nlohmann::json> device) {
    nlohmann::json message = {{"v", 1}, {"type", "hello"}, {"token", token}};
    if (device) message["device"] = *device;
    send_json(message);
    return reply();
}

PhoneRead plain_tcp_probe(int port, std::string_view bytes, std::chrono::milliseconds wait) {
    PhoneSocket socket = PhoneSocket::connect_loopback(port);
    socket.send(bytes);
    auto deadline = Clock::now() + wait;
    std::string received;
    for (;;) {
        if (!socket.wait(PhoneSocket::Direction::read, deadline)) return {PhoneRead::Kind::timed_out, received};
        char buffer[256];
        const long got = socket.receive(buffer, sizeof buffer);
        if (got > 0) {
            received.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return {PhoneRead::Kind::closed, received};
        }
    }
}

bool tcp_port_open(int port) {
    try {
        // The temporary socket is destroyed at the end of this statement.
        PhoneSocket::connect_loopback(port);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace vantorel::test
