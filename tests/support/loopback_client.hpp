#pragma once
// A plain TCP client for the socket-layer tests: connects to 127.0.0.1:`port` and
// hands the connection over to the layer's own Socket, so reads and writes go through
// the code under test. Blocking; one implementation per platform.
#include "receiver/net/socket.hpp"

namespace vantorel::test {

// Throws std::runtime_error when the connection cannot be made.
receiver::net::Socket connect_loopback(int port);

}  // namespace vantorel::test
