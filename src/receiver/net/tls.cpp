// TLS over the socket layer: a BIO of our own moves the bytes, so the platform's
// socket calls (and their SIGPIPE and handle-type quirks) stay in the socket layer.
#include "receiver/net/tls.hpp"

#include "common/digest.hpp"
#include "common/errors.hpp"
#include "common/owned.hpp"
#include "common/read_file.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string>

namespace vantorel::receiver::tls {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* TLS12_CIPHERS =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305";

Owned<BIO, BIO_free> memory_bio(const std::string& bytes) {
    Owned<BIO, BIO_free> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) throw IoFailure(crypto_failure_text("Cannot buffer a PEM file"));
    return bio;
}

// The key's text goes from the file straight into secure memory, which is wiped when
// it is freed: the stream reads unbuffered, and the one chunk on the stack is wiped here.
Owned<BIO, BIO_free> read_secret(const std::filesystem::path& path) {
    Owned<BIO, BIO_free> bio(BIO_new(BIO_s_secmem()));
    if (!bio) throw IoFailure(crypto_failure_text("Cannot buffer a PEM file"));
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(path, std::ios::binary);
    if (!in) throw IoFailure("Cannot read " + path.string());
    std::array<char, 4096> chunk{};
    bool buffered = true;
    while (buffered && (in.read(chunk.data(), chunk.size()) || in.gcount() > 0)) {
        const auto got = static_cast<int>(in.gcount());
        buffered = BIO_write(bio.get(), chunk.data(), got) == got;
    }
    OPENSSL_cleanse(chunk.data(), chunk.size());
    if (!buffered) throw IoFailure(crypto_failure_text("Cannot buffer a PEM file"));
    if (in.bad()) throw IoFailure("Cannot read " + path.string());
    return bio;
}

// Never prompts for a pass phrase: the key file is not encrypted.
int no_pass_phrase(char*, int, int, void*) { return -1; }

Connection::Link& link_of(BIO* bio) { return *static_cast<Connection::Link*>(BIO_get_data(bio)); }

int bio_read(BIO* bio, char* data, size_t size, size_t* done) {
    BIO_clear_retry_flags(bio);
    auto& link = link_of(bio);
    auto transfer = net::receive_some(link.socket, data, size);
    switch (transfer.state) {
        case net::Transfer::State::done:
            *done = transfer.bytes;
            return 1;
        case net::Transfer::State::would_block:
            BIO_set_retry_read(bio);
            return 0;
        case net::Transfer::State::closed:
            link.end_of_stream = true;
            return 0;
        case net::Transfer::State::failed:
            link.error = transfer.error;
            return 0;
    }
    return 0;
}

int bio_write(BIO* bio, const char* data, size_t size, size_t* done) {
    BIO_clear_retry_flags(bio);
    auto& link = link_of(bio);
    auto transfer = net::send_some(link.socket, data, size);
    switch (transfer.state) {
        case net::Transfer::State::done:
            *done = transfer.bytes;
            return 1;
        case net::Transfer::State::would_block:
            BIO_set_retry_write(bio);
            return 0;
        case net::Transfer::State::closed:
        case net::Transfer::State::failed:
            link.error = transfer.error;
            return 0;
    }
    return 0;
}

long bio_ctrl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;  // every write goes straight to the socket
        case BIO_CTRL_EOF:
            return link_of(bio).end_of_stream ? 1 : 0;
        default:
            return 0;
    }
}

int bio_create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

// Made once, shared by every connection, and kept for the life of the process.
BIO_METHOD* socket_bio_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vantorel socket");
        if (made == nullptr || BIO_meth_set_read_ex(made, bio_read) != 1 ||
            BIO_meth_set_write_ex(made, bio_write) != 1 || BIO_meth_set_ctrl(made, bio_ctrl) != 1 ||
            BIO_meth_set_create(made, bio_create) != 1) {
            throw IoFailure(crypto_failure_text("Cannot set up TLS over the socket"));
        }
        return made;
    }();
    return method;
}

}  // namespace

namespace detail {
void free_context(ssl_ctx_st* context) noexcept { SSL_CTX_free(context); }
void free_connection(ssl_st* ssl) noexcept { SSL_free(ssl); }
}  // namespace detail

ServerContext::ServerContext(const std::filesystem::path& certificate, const std::filesystem::path& key) {
    ERR_clear_error();
    context_.reset(SSL_CTX_new(TLS_server_method()));
    if (!context_) throw IoFailure(crypto_failure_text("Cannot create the TLS context"));
    SSL_CTX* context = context_.get();
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
        throw IoFailure(crypto_failure_text("Cannot require TLS 1.2"));
    }
    // TLS 1.2 only with an ephemeral key exchange (a stolen key reads no recorded
    // session) and an AEAD cipher (no CBC with its padding oracles). The key is RSA.
    // TLS 1.3 suites are all of that kind and stay as the library has them.
    if (SSL_CTX_set_cipher_list(context, TLS12_CIPHERS) != 1) {
        throw IoFailure(crypto_failure_text("Cannot choose the TLS 1.2 ciphers"));
    }
    // One read of the socket per record instead of header and body apart; what it
    // takes beyond a record stays in the session and is read before any wait.
    SSL_CTX_set_read_ahead(context, 1);

    // Read through our own file streams, so paths that the C library cannot open by
    // name (non-ASCII on Windows) still work.
    std::string chain_pem = read_file(certificate);
    auto chain = memory_bio(chain_pem);
    Owned<X509, X509_free> leaf(PEM_read_bio_X509_AUX(chain.get(), nullptr, no_pass_phrase, nullptr));
    if (!leaf || SSL_CTX_use_certificate(context, leaf.get()) != 1) {
        throw IoFailure(crypto_failure_text("Cannot load the certificate " + certificate.string()));
    }
    while (X509* extra = PEM_read_bio_X509(chain.get(), nullptr, no_pass_phrase, nullptr)) {
        if (SSL_CTX_add0_chain_cert(context, extra) != 1) {
            X509_free(extra);
            throw IoFailure(crypto_failure_text("Cannot load the certificate chain " + certificate.string()));
        }
    }
    ERR_clear_error();  // the loop ends on "no start line"

    const auto key_bio = read_secret(key);
    Owned<EVP_PKEY, EVP_PKEY_free> private_key(
        PEM_read_bio_PrivateKey(key_bio.get(), nullptr, no_pass_phrase, nullptr));
    if (!private_key || SSL_CTX_use_PrivateKey(context, private_key.get()) != 1) {
        throw IoFailure(crypto_failure_text("Cannot load the private key " + key.string()));
    }
    if (SSL_CTX_check_private_key(context) != 1) {
        throw IoFailure(crypto_failure_text("The private key does not match the certificate"));
    }
}

Connection::Connection(const ServerContext& context, net::Socket socket, std::chrono::milliseconds io,
                       const net::Wakeup* interrupt)
    : io_(io), interrupt_(interrupt), link_(std::make_unique<Link>()) {
    link_->socket = std::move(socket);
    net::send_at_once(link_->socket);
    ERR_clear_error();
    ssl_.reset(SSL_new(context.native()));
    if (!ssl_) throw IoFailure(crypto_failure_text("Cannot create the TLS connection"));
    BIO* bio = BIO_new(socket_bio_method());
    if (bio == nullptr) throw IoFailure(crypto_failure_text("Cannot create the TLS connection"));
    BIO_set_data(bio, link_.get());
    SSL_set_bio(ssl_.get(), bio, bio);  // the SSL owns the BIO from here on
    SSL_set_accept_state(ssl_.get());
}

Connection::~Connection() {
    if (established_ && !broken_) {
        // One non-blocking attempt: the peer may be gone, and closing must not wait.
        ERR_clear_error();
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
    }
}

void Connection::fail(const char* failure_text) {
    broken_ = true;
    if (link_->error != 0) {
        ERR_clear_error();
        throw IoFailure(net::error_text(link_->error));
    }
    throw IoFailure(crypto_failure_text(failure_text));
}

Connection::Step Connection::settle(int result, Clock::time_point deadline, const char* timeout_text,
                                    const char* failure_text) {
    int error = SSL_get_error(ssl_.get(), result);
    net::Direction direction;
    if (error == SSL_ERROR_WANT_READ) {
        direction = net::Direction::read;
    } else if (error == SSL_ERROR_WANT_WRITE) {
        direction = net::Direction::write;
    } else {
        fail(failure_text);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    net::Waited waited = net::Waited::timed_out;
    if (left.count() > 0) {
        waited = interrupt_ != nullptr ? net::wait_ready(link_->socket, direction, left, *interrupt_)
                                       : (net::wait_ready(link_->socket, direction, left) ? net::Waited::ready
                                                                                          : net::Waited::timed_out);
    }
    if (waited == net::Waited::woken) throw Interrupted("The receiver is closing");
    if (waited == net::Waited::timed_out) {
        broken_ = true;
        throw TimeoutFailure(timeout_text);
    }
    return Step::again;
}

void Connection::handshake(std::optional<Clock::time_point> limit) {
    auto deadline = Clock::now() + io_;
    if (limit) deadline = std::min(deadline, *limit);
    for (;;) {
        ERR_clear_error();
        int result = SSL_do_handshake(ssl_.get());
        if (result == 1) break;
        if (link_->end_of_stream) {
            broken_ = true;
            throw IoFailure("TLS handshake failed: the peer closed the connection");
        }
        settle(result, deadline, "TLS handshake timed out", "TLS handshake failed");
    }
    established_ = true;
}

void Connection::set_read_deadline(std::optional<Clock::time_point> deadline) { read_deadline_ = deadline; }

void Connection::shut_down() noexcept { net::shut_down(link_->socket); }

std::size_t Connection::read_some(std::uint8_t* buffer, std::size_t max) {
    for (;;) {
        ERR_clear_error();
        std::size_t done = 0;
        int result = SSL_read_ex(ssl_.get(), buffer, max, &done);
        if (result == 1) return done;
        int error = SSL_get_error(ssl_.get(), result);
        // A peer that just closes the TCP connection has ended its stream as well as
        // one that sends a close notification first.
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (link_->end_of_stream && link_->error == 0) {
            broken_ = true;
            ERR_clear_error();
            return 0;
        }
        auto deadline = Clock::now() + io_;
        if (read_deadline_) deadline = std::min(deadline, *read_deadline_);
        settle(result, deadline, "Timed out waiting for data", "TLS read failed");
    }
}

void Connection::write_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ERR_clear_error();
        std::size_t done = 0;
        int result = SSL_write_ex(ssl_.get(), data, size, &done);
        if (result == 1) {
            data += done;
            size -= done;
            continue;
        }
        settle(result, Clock::now() + io_, "Timed out sending data", "TLS write failed");
    }
}

}  // namespace vantorel::receiver::tls
