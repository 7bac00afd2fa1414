// A plain TLS client for bench/run: the same client times our receiver and the
// openssl peer it is compared with, so neither side gets a different client.
//
//   line_client handshake PORT COUNT [TOKEN]   connect + handshake (+ hello when a
//                                              token is given), a new connection each
//   line_client lines PORT COUNT LINE [TOKEN]  LINE and its one-line answer, over one
//                                              connection (after the hello with a token)
//
// Prints the median and the 99th percentile in microseconds. Loopback only; the
// certificate is not checked (the bench owns both ends).
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "line_client: %s\n", what.c_str());
    ERR_print_errors_fp(stderr);
    std::exit(1);
}

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

class Session {
public:
    Session(SSL_CTX* context, int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) die("socket");
        int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("connect");
        ssl_.reset(SSL_new(context));
        if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1) die("SSL_new");
        if (SSL_connect(ssl_.get()) != 1) die("handshake");
    }
    ~Session() {
        SSL_shutdown(ssl_.get());
        ssl_.reset();
        ::close(fd_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void send(const std::string& line) {
        std::size_t done = 0;
        if (SSL_write_ex(ssl_.get(), line.data(), line.size(), &done) != 1 || done != line.size()) die("write");
    }

    std::string read_line() {
        for (;;) {
            const auto lf = pending_.find('\n');
            if (lf != std::string::npos) {
                std::string line = pending_.substr(0, lf + 1);
                pending_.erase(0, lf + 1);
                return line;
            }
            char buffer[4096];
            std::size_t got = 0;
            if (SSL_read_ex(ssl_.get(), buffer, sizeof buffer, &got) != 1) die("read");
            pending_.append(buffer, got);
        }
    }

    void hello(const std::string& token) {
        send(R"({"v":1,"type":"hello","token":")" + token + R"(","device":"bench"})" "\n");
        if (read_line().find("\"ok\"") == std::string::npos) die("hello refused");
    }

private:
    int fd_ = -1;
    std::unique_ptr<SSL, SslFree> ssl_;
    std::string pending_;
};

double micros(Clock::duration elapsed) { return std::chrono::duration<double, std::micro>(elapsed).count(); }

void report(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double fraction) {
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(fraction * (samples.size() - 1) + 0.5))];
    };
    std::printf("median_us %.1f\np99_us %.1f\n", at(0.5), at(0.99));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) die("usage: line_client handshake PORT COUNT [TOKEN] | lines PORT COUNT LINE [TOKEN]");
    const std::string mode = argv[1];
    const int port = std::atoi(argv[2]);
    const int count = std::max(1, std::atoi(argv[3]));
    const int warm_up = std::max(1, count / 10);

    std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context) die("SSL_CTX_new");
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    // Each handshake in full, as a phone's first connection would be.
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);

    std::vector<double> samples;
    if (mode == "handshake") {
        const std::string token = argc > 4 ? argv[4] : "";
        for (int i = 0; i < warm_up + count; ++i) {
            const auto begin = Clock::now();
            {
                Session session(context.get(), port);
                if (!token.empty()) session.hello(token);
                if (i >= warm_up) samples.push_back(micros(Clock::now() - begin));
            }
        }
    } else if (mode == "lines" && argc > 4) {
        const std::string line = std::string(argv[4]) + "\n";
        Session session(context.get(), port);
        if (argc > 5) session.hello(argv[5]);
        for (int i = 0; i < warm_up + count; ++i) {
            const auto begin = Clock::now();
            session.send(line);
            session.read_line();
            if (i >= warm_up) samples.push_back(micros(Clock::now() - begin));
        }
    } else {
        die("unknown mode " + mode);
    }
    report(std::move(samples));
    return 0;
}
