#include "receiver/net/socket.hpp"

#include "support/loopback_client.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

namespace net = vantorel::receiver::net;
using namespace std::chrono_literals;

namespace {

// Out of descriptors is a passing refusal: the connection waits in the backlog and is
// accepted once a descriptor is free again.
TEST(AcceptErrors, OutOfDescriptorsIsTransientAndTheConnectionIsTakenLater) {
    const net::Socket listener = net::listen_tcp4(0, 4);
    const net::Socket client = vantorel::test::connect_loopback(net::local_port(listener));

    // dup() takes the lowest free number; a limit at that number leaves none free.
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const net::Accepted refused = net::accept_connection(listener, 10s);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(refused.outcome, net::Accepted::Outcome::transient) << refused.error;
    EXPECT_FALSE(refused.error.empty());
    EXPECT_FALSE(refused.socket.valid());
    const net::Accepted accepted = net::accept_connection(listener, 10s);
    EXPECT_EQ(accepted.outcome, net::Accepted::Outcome::connection) << accepted.error;
}

// Per the Linux accept(2) manual: errors of the one new connection (its pending network
// error, a firewall rule, resources for now) are worth another try; errors that say the
// listener itself is unusable end accepting.
TEST(AcceptErrors, ConnectionErrorsAreTransientListenerErrorsAreFinal) {
    for (const int code : {ECONNABORTED, EINTR, EMFILE, ENFILE, ENOBUFS, ENOMEM, EPERM, EPROTO, ENOPROTOOPT,
                           ENETDOWN, ENETUNREACH, EHOSTDOWN, EHOSTUNREACH, EOPNOTSUPP, ENOSR, ESOCKTNOSUPPORT,
                           EPROTONOSUPPORT, ETIMEDOUT}) {
        EXPECT_TRUE(net::detail::is_transient_accept_error(code)) << code << " " << std::strerror(code);
    }
#ifdef ENONET
    EXPECT_TRUE(net::detail::is_transient_accept_error(ENONET));
#endif
    for (const int code : {EBADF, EINVAL, ENOTSOCK, EFAULT}) {
        EXPECT_FALSE(net::detail::is_transient_accept_error(code)) << code << " " << std::strerror(code);
    }
}

}  // namespace
