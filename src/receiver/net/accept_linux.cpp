// Linux: accept4 sets the flags in the same system call, which matters when the
// accept loop has to refuse connections as fast as a flood brings them.
#include "receiver/net/accept_posix.hpp"

#include <sys/socket.h>

namespace vantorel::receiver::net::detail {

int accept_prepared(int listener, sockaddr_in& peer) {
    socklen_t size = sizeof peer;
    return ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

}  // namespace vantorel::receiver::net::detail
