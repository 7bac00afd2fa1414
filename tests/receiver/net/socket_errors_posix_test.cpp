#include "receiver/net/socket.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(AcceptErrors, OnlyPassingRefusalsAreWorthAnotherTry) {
    const struct {
        int code;
        bool transient;
    } cases[] = {
        {ECONNABORTED, true}, {ECONNRESET, true}, {EINTR, true},     {EMFILE, true},   {ENFILE, true},
        {ENOBUFS, true},      {ENOMEM, true},     {EPROTO, true},    {EBADF, false},   {EINVAL, false},
        {ENOTSOCK, false},    {EOPNOTSUPP, false}, {EFAULT, false},  {0, false},
        // A new connection's pending network error, which Linux reports from accept().
        {ENETDOWN, true},     {ENETUNREACH, true}, {EHOSTDOWN, true}, {EHOSTUNREACH, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vantorel::receiver::net::detail::is_transient_accept_error(c.code), c.transient) << c.code;
    }
}

}  // namespace
