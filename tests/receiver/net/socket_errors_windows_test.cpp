/*
 * Pins which Winsock error codes let accepting go on and which end it, one table row per code.
 */
#include "receiver/net/socket.hpp"

#include <gtest/gtest.h>

#include <winsock2.h>

namespace {

TEST(AcceptErrors, OnlyPassingRefusalsAreWorthAnotherTry) {
    // WSAENETDOWN and WSAEOPNOTSUPP are final here, unlike their POSIX counterparts; 0, no error,
    // is not transient either.
    const struct {
        int code;
        bool transient;
    } cases[] = {
        {WSAECONNABORTED, true}, {WSAECONNRESET, true}, {WSAEINTR, true},      {WSAEMFILE, true},
        {WSAENOBUFS, true},      {WSAENOTSOCK, false},  {WSAEINVAL, false},    {WSAEBADF, false},
        {WSAENETDOWN, false},    {WSAEFAULT, false},    {WSAEOPNOTSUPP, false}, {0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vantorel::receiver::net::detail::is_transient_accept_error(c.code), c.transient) << c.code;
    }
}

}  // namespace
