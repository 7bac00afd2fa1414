// Peers that never prove the token, from other loopback addresses (127.0.0.2 and up,
// which Linux answers like 127.0.0.1), must not keep a paired phone out: they wait in
// a room of their own, apart from the phones' places, where the oldest of the address
// with the most places gives way when it is full; one address may have only two
// connections there at once; everything before the hello has one deadline from the
// accept; and an address that keeps failing is slowed.
#include "receiver/service/receiver.hpp"

#include "common/owned.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "support/recording_injector.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"
#include "support/test_phone.hpp"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vantorel::receiver::Receiver;
using vantorel::receiver::ReceiverTimeouts;

const std::string HELLO_OK = "{\"v\":1,\"type\":\"hello\",\"status\":\"ok\"}\n";

using Descriptor = vantorel::OwnedValue<int, -1, ::close>;

// A plain TCP connection to the receiver from `source`; invalid when refused.
Descriptor connect_from(const char* source, int port) {
    Descriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        return Descriptor();
    }
    return fd;
}

// Whether the receiver ends the connection within `wait` (nothing is ever sent on it).
bool closed_within(const Descriptor& fd, std::chrono::milliseconds wait) {
    pollfd entry{fd.get(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte;
    return ::recv(fd.get(), &byte, 1, 0) <= 0;
}

class Starvation : public ::testing::Test {
protected:
    void SetUp() override {
        vantorel::test::copy_test_identity(home_.path());
        // A write to a connection the receiver has ended must fail, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
    }

    Receiver& start(ReceiverTimeouts timeouts) {
        receiver_ = std::make_unique<Receiver>(home_.path(), std::make_shared<vantorel::test::RecordingInjector>(), 0,
                                               timeouts);
        receiver_->start();
        return *receiver_;
    }

    vantorel::test::TempDir home_;
    std::unique_ptr<Receiver> receiver_;
};

TEST_F(Starvation, APhoneIsServedAtOnceWhileEightPeersReconnectWithoutProvingThemselves) {
    // The product's 8-second wait: each attacker holds what it gets for as long as it may.
    Receiver& receiver = start({8000ms, 2000ms});
    std::atomic<bool> stop{false};
    std::vector<std::thread> attackers;
    for (int i = 0; i < 8; ++i) {
        attackers.emplace_back([&] {
            while (!stop) {
                // Reconnects the instant it is dropped, and never says a word.
                const Descriptor fd = connect_from("127.0.0.2", receiver.port());
                if (!fd.valid()) continue;
                while (!stop && !closed_within(fd, 20ms)) {
                }
            }
        });
    }
    std::this_thread::sleep_for(500ms);  // every slot an attacker can get is taken by now

    std::chrono::milliseconds slowest{0};
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto tried = Clock::now();
        std::optional<std::string> answer;
        // A phone retries every 50 ms, as a real one does when it is turned away.
        while (!answer && Clock::now() - tried < 10s) {
            try {
                vantorel::test::TestPhone phone(receiver.port(), receiver.fingerprint(), 2s);
                answer = phone.hello(receiver.token());
            } catch (const std::runtime_error&) {
                std::this_thread::sleep_for(50ms);
            }
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tried);
        slowest = std::max(slowest, took);
        EXPECT_EQ(answer.value_or("(never served)"), HELLO_OK);
        // Served at once in practice (a few ms here). Without the mend a phone waits for
        // whole 8-second holds, or more.
        EXPECT_LT(took, 1s) << "attempt " << attempt << ": " << took.count() << " ms";
    }
    std::printf("slowest of 5 phones: %lld ms\n", static_cast<long long>(slowest.count()));
    stop = true;
    for (auto& attacker : attackers) attacker.join();
}

// A phone's reconnection, retrying every 50 ms when it is turned away, as a real one
// does: how long it took to an accepted hello, or nothing within `give_up`.
std::optional<std::chrono::milliseconds> reconnect(const Receiver& receiver, std::chrono::milliseconds give_up) {
    const auto tried = Clock::now();
    while (Clock::now() - tried < give_up) {
        try {
            vantorel::test::TestPhone phone(receiver.port(), receiver.fingerprint(), 2s);
            if (phone.hello(receiver.token()) == HELLO_OK) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tried);
            }
        } catch (const std::runtime_error&) {
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// Silent peers that each hold one connection and open the next the moment it is dropped.
class SilentPeers {
public:
    SilentPeers(const std::vector<std::string>& addresses, int per_address, int port) {
        for (const auto& address : addresses) {
            for (int i = 0; i < per_address; ++i) {
                threads_.emplace_back([this, address, port] {
                    while (!stop_) {
                        const Descriptor fd = connect_from(address.c_str(), port);
                        if (!fd.valid()) continue;
                        while (!stop_ && !closed_within(fd, 20ms)) {
                        }
                    }
                });
            }
        }
    }
    ~SilentPeers() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
    }
    SilentPeers(const SilentPeers&) = delete;
    SilentPeers& operator=(const SilentPeers&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

TEST_F(Starvation, FourSilentConnectionsFromTwoAddressesNeverKeepAPhoneOut) {
    Receiver& receiver = start({});  // the product's waits: each silent one is held 8 s
    const SilentPeers peers({"127.0.0.2", "127.0.0.3"}, 2, receiver.port());
    std::this_thread::sleep_for(300ms);  // all four are waiting for their hello by now
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto took = reconnect(receiver, 10s);
        ASSERT_TRUE(took.has_value()) << "attempt " << attempt << ": never served";
        EXPECT_LT(*took, 1s) << "attempt " << attempt;
        std::printf("phone %d served in %lld ms\n", attempt, static_cast<long long>(took->count()));
    }
}

// Handshakes cost the receiver real work and the token cannot be guessed: an address
// that keeps sending wrong tokens gets fewer and fewer tries, while a phone elsewhere
// goes on being served at once.
TEST_F(Starvation, AnAddressThatKeepsGuessingIsSlowedAndThePhoneIsNot) {
    Receiver& receiver = start({});
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread guesser([&] {
        using Context = vantorel::Owned<SSL_CTX, SSL_CTX_free>;
        using Session = vantorel::Owned<SSL, SSL_free>;
        const Context context(SSL_CTX_new(TLS_client_method()));
        const std::string wrong = "{\"v\":1,\"type\":\"hello\",\"token\":\"" + std::string(43, 'A') + "\"}\n";
        while (!stop) {
            const Descriptor fd = connect_from("127.0.0.4", receiver.port());
            if (!fd.valid()) continue;
            const timeval patience{2, 0};
            ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            const Session ssl(SSL_new(context.get()));
            SSL_set_fd(ssl.get(), fd.get());
            char reply[256];
            if (SSL_connect(ssl.get()) == 1 && SSL_write(ssl.get(), wrong.data(), static_cast<int>(wrong.size())) > 0 &&
                SSL_read(ssl.get(), reply, sizeof reply) > 0) {
                ++answered;
            }
        }
    });
    const auto began = Clock::now();
    std::chrono::milliseconds slowest{0};
    while (Clock::now() - began < 3s) {
        const auto took = reconnect(receiver, 10s);
        ASSERT_TRUE(took.has_value()) << "never served";
        slowest = std::max(slowest, *took);
        std::this_thread::sleep_for(200ms);
    }
    stop = true;
    guesser.join();
    // Three tries free, then one after 0.1, 0.2, 0.4, 0.8 and every 1 s: about eight in 3 s.
    EXPECT_LE(answered, 12) << "wrong tokens answered in 3 s";
    EXPECT_LT(slowest, 1s);
    std::printf("%d wrong tokens answered in 3 s; slowest phone %lld ms\n", answered.load(),
                static_cast<long long>(slowest.count()));
}

// With every place of the waiting room taken by silent peers, each holding no more than
// its address may, a phone still comes in: the oldest connection of an address with the
// most places gives way at once, without a notice, and the rest stay.
TEST_F(Starvation, AFullWaitingRoomMakesWayForAPhone) {
    Receiver& receiver = start({});
    std::vector<Descriptor> silent;
    for (int address = 10; address < 26; ++address) {
        for (int i = 0; i < 2; ++i) {
            silent.push_back(connect_from(("127.0.0." + std::to_string(address)).c_str(), receiver.port()));
            ASSERT_TRUE(silent.back().valid());
        }
    }
    std::this_thread::sleep_for(300ms);  // all 32 are in the room
    for (const auto& fd : silent) ASSERT_FALSE(closed_within(fd, 0ms)) << "one gave way too soon";

    const auto took = reconnect(receiver, 10s);
    ASSERT_TRUE(took.has_value()) << "never served";
    EXPECT_LT(*took, 1s);
    EXPECT_TRUE(closed_within(silent.front(), 1000ms)) << "the oldest of the first address gave no way";
    for (std::size_t i = 1; i < silent.size(); ++i) EXPECT_FALSE(closed_within(silent[i], 0ms)) << i;
    // The one that gave way is no failure to report.
    const std::string ended = vantorel::localization::t(vantorel::localization::messages::CONNECTION_ENDED, {{"error", ""}});
    while (auto notice = receiver.ui_events().try_pop()) EXPECT_FALSE(notice->starts_with(ended)) << *notice;
}

// Two before their hello from one address; a third is closed at once while they are
// young, and takes the place of the older once that one has had its time.
TEST_F(Starvation, OneAddressHasAtMostTwoConnectionsBeforeTheirHello) {
    constexpr auto OUTSTAYED = 1500ms;
    Receiver& receiver = start({.io = 5000ms, .outstayed = OUTSTAYED});
    const Descriptor first = connect_from("127.0.0.2", receiver.port());
    const auto connected = Clock::now();
    const Descriptor second = connect_from("127.0.0.2", receiver.port());
    ASSERT_TRUE(first.valid() && second.valid());
    EXPECT_FALSE(closed_within(first, 300ms));
    EXPECT_FALSE(closed_within(second, 10ms));

    // A third from that address is closed at once, like a fifth connection...
    const Descriptor third = connect_from("127.0.0.2", receiver.port());
    ASSERT_TRUE(third.valid());
    EXPECT_TRUE(closed_within(third, 1000ms));
    // ...while another address is served, and a proven phone no longer counts.
    vantorel::test::TestPhone phone(receiver.port(), receiver.fingerprint());
    EXPECT_EQ(phone.hello(receiver.token()), HELLO_OK);

    // The older has had its time: a newer one from its address takes its place.
    std::this_thread::sleep_until(connected + OUTSTAYED + 100ms);
    const Descriptor fourth = connect_from("127.0.0.2", receiver.port());
    ASSERT_TRUE(fourth.valid());
    EXPECT_TRUE(closed_within(first, 1000ms)) << "the older gave no way";
    EXPECT_FALSE(closed_within(fourth, 300ms));
    EXPECT_FALSE(closed_within(second, 0ms));

    // Once one of the two has gone, the address may have another at once.
    ::shutdown(second.get(), SHUT_RDWR);
    std::this_thread::sleep_for(300ms);  // the handler sees the end and gives its place back
    const Descriptor fifth = connect_from("127.0.0.2", receiver.port());
    ASSERT_TRUE(fifth.valid());
    EXPECT_FALSE(closed_within(fifth, 500ms));
    EXPECT_FALSE(closed_within(fourth, 0ms));
}

// A device behind the same router as the phone, holding two silent connections and
// reopening each the instant it is dropped, keeps the phone out for no longer than its
// connections' time before they give way.
TEST_F(Starvation, ADeviceAtThePhonesAddressDoesNotKeepItOut) {
    Receiver& receiver = start({});  // the product's waits
    const SilentPeers device({"127.0.0.1"}, 2, receiver.port());
    std::this_thread::sleep_for(300ms);  // both are waiting for their hello by now
    std::chrono::milliseconds slowest{0};
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto took = reconnect(receiver, 10s);
        ASSERT_TRUE(took.has_value()) << "attempt " << attempt << ": never served";
        slowest = std::max(slowest, *took);
        // About the half second a connection keeps its place against newer ones from
        // its own address; refusing them all instead kept the phone out for 8 s holds.
        EXPECT_LT(*took, 2s) << "attempt " << attempt;
        std::this_thread::sleep_for(200ms);
    }
    std::printf("slowest of 5 phones sharing the address: %lld ms\n", static_cast<long long>(slowest.count()));
}

// The handshake and the hello share the one wait counted from the accept: a peer that
// spends most of it before starting TLS has only the rest for the hello.
TEST_F(Starvation, HandshakeAndHelloShareOneDeadlineFromTheAccept) {
    constexpr auto IO = 1000ms;
    Receiver& receiver = start({IO, 2000ms});
    Descriptor fd = connect_from("127.0.0.1", receiver.port());
    ASSERT_TRUE(fd.valid());
    const auto connected = Clock::now();
    std::this_thread::sleep_for(700ms);

    using Context = vantorel::Owned<SSL_CTX, SSL_CTX_free>;
    using Session = vantorel::Owned<SSL, SSL_free>;
    const Context context(SSL_CTX_new(TLS_client_method()));
    const Session ssl(SSL_new(context.get()));
    SSL_set_fd(ssl.get(), fd.get());
    ASSERT_EQ(SSL_connect(ssl.get()), 1) << "the handshake itself still fits in the wait";
    // Then the hello, a byte at a time, never finished.
    ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
    const auto tls_ended = [&] {
        pollfd entry{fd.get(), POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) return false;
        char byte;
        const int got = SSL_read(ssl.get(), &byte, 1);
        // Session tickets after the handshake are taken in and ask for more.
        return got <= 0 && SSL_get_error(ssl.get(), got) != SSL_ERROR_WANT_READ;
    };
    const std::string hello = "{\"v\":1,\"type\":\"hello\",\"token\":\"" + receiver.token() + "\"}";
    bool ended = false;
    for (std::size_t i = 0; i < hello.size() && !ended; ++i) {
        ended = SSL_write(ssl.get(), &hello[i], 1) <= 0 || tls_ended();
    }
    const auto lasted = Clock::now() - connected;
    EXPECT_TRUE(ended);
    EXPECT_LT(lasted, IO + 400ms) << "the hello got a wait of its own after the handshake";
    EXPECT_GE(lasted, IO - 100ms);
}

}  // namespace
