// Another thread ends a connection its owner waits on: the wait returns at once, the
// owner reads the end of the stream, and the peer sees it too. (Under Wine the Winsock
// wait does not return for a shutdown made by another thread, so this is POSIX only.)
#include "receiver/net/socket.hpp"

#include "support/loopback_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace net = vantorel::receiver::net;
using net::Direction;
using net::Transfer;

TEST(ShutDown, FromAnotherThreadItEndsTheOwnersWait) {
    const net::Socket listener = net::listen_tcp4(0, 4);
    const net::Socket client = vantorel::test::connect_loopback(net::local_port(listener));
    net::Accepted accepted = net::accept_connection(listener, 10s);
    ASSERT_EQ(accepted.outcome, net::Accepted::Outcome::connection) << accepted.error;
    const net::Socket& server = accepted.socket;

    std::thread other([&server] {
        std::this_thread::sleep_for(100ms);
        net::shut_down(server);
    });
    const auto begun = std::chrono::steady_clock::now();
    const bool ready = net::wait_ready(server, Direction::read, 10s);
    const auto waited = std::chrono::steady_clock::now() - begun;
    other.join();
    EXPECT_TRUE(ready);
    EXPECT_LT(waited, 5s);
    char byte = 0;
    EXPECT_NE(net::receive_some(server, &byte, 1).state, Transfer::State::done);
    ASSERT_TRUE(net::wait_ready(client, Direction::read, 10s));
    EXPECT_NE(net::receive_some(client, &byte, 1).state, Transfer::State::done);
    net::shut_down(server);  // again, on a connection already shut: nothing happens
}

}  // namespace
