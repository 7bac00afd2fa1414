#pragma once
// The one accept call that differs between POSIX systems: Linux hands the connection
// over already non-blocking and closed on exec in the same call, others need more.
#include <netinet/in.h>

namespace vantorel::receiver::net::detail {

// Accepts one connection from `listener` (a descriptor), non-blocking, closed on exec
// and without SIGPIPE, its peer in `peer`. The descriptor, or -1 with errno set as
// accept() sets it. One definition per platform.
int accept_prepared(int listener, sockaddr_in& peer);

}  // namespace vantorel::receiver::net::detail
