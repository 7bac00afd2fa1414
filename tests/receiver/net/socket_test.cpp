/*
 * Exercises the socket layer over real loopback connections: listening, accepting with a time
 * limit or a wake-up, and non-blocking transfers. The fixture opens a listener on a free port for
 * each test, and its connect step yields both ends of one accepted connection. Transfers pair a
 * readiness wait with a send or receive that may move only part of the data, so the two helpers
 * loop until the wanted amount has passed.
 */
#include "receiver/net/socket.hpp"

#include "common/errors.hpp"
#include "support/loopback_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using vantorel::receiver::net::Accepted;
using vantorel::receiver::net::Direction;
using vantorel::receiver::net::Socket;
using vantorel::receiver::net::Transfer;
namespace net = vantorel::receiver::net;

namespace {

// Generous: these only guard against a hang.
constexpr auto PATIENCE = 10s;

// Returns what has arrived so far when a wait times out, the peer closes or a receive fails, so
// the caller's comparison shows the shortfall. It may also return more than the size asked for, as
// a receive takes up to 256 bytes.
std::string receive_all(const Socket& socket, std::size_t size) {
    std::string got;
    char buffer[256];
    while (got.size() < size) {
        if (!net::wait_ready(socket, Direction::read, PATIENCE)) break;
        const Transfer t = net::receive_some(socket, buffer, sizeof buffer);
        // Readiness is only a hint: a receive may still find nothing, which means wait again, not
        // give up.
        if (t.state == Transfer::State::would_block) continue;
        if (t.state != Transfer::State::done) break;
        got.append(buffer, t.bytes);
    }
    return got;
}

// A fatal assertion leaves only this helper, not the test that called it, and needs the void
// return type.
void send_all(const Socket& socket, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ASSERT_TRUE(net::wait_ready(socket, Direction::write, PATIENCE));
        const Transfer t = net::send_some(socket, data.data() + sent, data.size() - sent);
        if (t.state == Transfer::State::would_block) continue;
        ASSERT_EQ(t.state, Transfer::State::done) << net::error_text(t.error);
        // A send may take only part of the data; the next round starts after the bytes taken.
        sent += t.bytes;
    }
}

class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        listener = net::listen_tcp4(0, 4);
        port = net::local_port(listener);
    }

    // A client and the server side of its connection, as the listener accepted it.
    std::pair<Socket, Socket> connect() {
        // Connecting before accepting works on one thread because the system completes the
        // connection into the listener's backlog.
        Socket client = vantorel::test::connect_loopback(port);
        Accepted accepted = net::accept_connection(listener, PATIENCE);
        EXPECT_EQ(accepted.outcome, Accepted::Outcome::connection) << accepted.error;
        return {std::move(client), std::move(accepted.socket)};
    }

    Socket listener;
    int port = 0;
};

TEST_F(Loopback, PortZeroBindsAFreePortThatAnotherListenerCannotTake) {
    EXPECT_GT(port, 0);
    EXPECT_LT(port, 65536);
    EXPECT_THROW(net::listen_tcp4(port, 4), vantorel::IoFailure);
}

TEST_F(Loopback, AcceptWaitsOutItsTimeoutWhenNobodyConnects) {
    const auto begun = std::chrono::steady_clock::now();
    const Accepted accepted = net::accept_connection(listener, 100ms);
    EXPECT_EQ(accepted.outcome, Accepted::Outcome::timed_out) << accepted.error;
    EXPECT_FALSE(accepted.socket.valid());
    // The bound is 90 ms for a 100 ms wait, which leaves room for timer granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 90ms);
}

TEST_F(Loopback, AcceptedConnectionCarriesDataBothWaysAndSeesTheEnd) {
    auto [client, server] = connect();
    ASSERT_TRUE(server.valid());

    // Non-blocking: nothing has arrived, so a receive returns at once and a wait times out.
    char byte = 0;
    EXPECT_EQ(net::receive_some(server, &byte, 1).state, Transfer::State::would_block);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(net::wait_ready(server, Direction::read, 100ms));
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 90ms);

    send_all(client, "hello from the phone\n");
    // The sizes are the exact message lengths with the newline: 21 here and 16 for the reply.
    EXPECT_EQ(receive_all(server, 21), "hello from the phone\n");
    send_all(server, "{\"type\":\"pong\"}\n");
    EXPECT_EQ(receive_all(client, 16), "{\"type\":\"pong\"}\n");

    client.close();
    // The end of the stream counts as readable; the receive after it reports closed, not an empty
    // success.
    ASSERT_TRUE(net::wait_ready(server, Direction::read, PATIENCE));
    EXPECT_EQ(net::receive_some(server, &byte, 1).state, Transfer::State::closed);
}

TEST_F(Loopback, WriteWaitTimesOutWhileThePeerReadsNothing) {
    auto [client, server] = connect();
    ASSERT_TRUE(server.valid());
    EXPECT_TRUE(net::wait_ready(server, Direction::write, PATIENCE));

    const std::vector<char> chunk(64 * 1024, 'x');
    Transfer t;
    // Fills the buffers of both ends until a send would block. The bound of 10000 chunks of 64
    // KiB, about 625 MiB, keeps the loop finite should that not happen.
    for (int i = 0; i < 10000; ++i) {
        t = net::send_some(server, chunk.data(), chunk.size());
        if (t.state != Transfer::State::done) break;
    }
    ASSERT_EQ(t.state, Transfer::State::would_block) << net::error_text(t.error);
    EXPECT_FALSE(net::wait_ready(server, Direction::write, 100ms));
}

// The wait without a time limit ends for a wake-up from another thread (once woken,
// every later wait too) and otherwise for a connection. Should the wake-up not arrive,
// a late client ends the wait so that the test fails instead of hanging.
TEST_F(Loopback, WakeupEndsAnAcceptWaitThatHasNoTimeLimit) {
    net::Wakeup wakeup;
    Socket client = vantorel::test::connect_loopback(port);
    // A wake-up object that has not been woken must not keep a waiting connection from being
    // accepted.
    const Accepted first = net::accept_connection(listener, wakeup);
    EXPECT_EQ(first.outcome, Accepted::Outcome::connection) << first.error;

    std::atomic<bool> returned{false};
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        wakeup.wake();
        const auto give_up = std::chrono::steady_clock::now() + PATIENCE;
        while (!returned && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
        if (!returned) Socket rescue = vantorel::test::connect_loopback(port);  // ends the wait
    });
    const Accepted woken = net::accept_connection(listener, wakeup);
    // Must be set before the join: the waker sleeps until it sees this flag or its patience runs
    // out, and would then open a rescue connection.
    returned = true;
    waker.join();
    EXPECT_EQ(woken.outcome, Accepted::Outcome::woken) << woken.error;
    EXPECT_FALSE(woken.socket.valid());

    wakeup.wake();  // more than once is harmless
    Socket late = vantorel::test::connect_loopback(port);
    // A client is already waiting here, yet the result is woken: the wake-up takes precedence and
    // stays set.
    EXPECT_EQ(net::accept_connection(listener, wakeup).outcome, Accepted::Outcome::woken);
}

// A socket that is no listener (here a connection with data waiting) ends accepting.
TEST_F(Loopback, AcceptOnAConnectionRatherThanAListenerFails) {
    auto [client, server] = connect();
    ASSERT_TRUE(server.valid());
    send_all(client, "x");
    const Accepted accepted = net::accept_connection(server, PATIENCE);
    EXPECT_EQ(accepted.outcome, Accepted::Outcome::failed) << accepted.error;
    EXPECT_FALSE(accepted.error.empty());
}

// A closed listener is reported as an outcome with an error text, not as an exception or a
// timeout.
TEST(Accept, OnAClosedListenerFails) {
    Socket listener = net::listen_tcp4(0, 4);
    listener.close();
    const Accepted accepted = net::accept_connection(listener, 10ms);
    EXPECT_EQ(accepted.outcome, Accepted::Outcome::failed);
    EXPECT_FALSE(accepted.error.empty());
}

}  // namespace
