// POSIX systems without accept4 (macOS): the flags one call at a time, and the socket
// option that stands in for MSG_NOSIGNAL.
#include "receiver/net/accept_posix.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantorel::receiver::net::detail {

int accept_prepared(int listener, sockaddr_in& peer) {
    socklen_t size = sizeof peer;
    const int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &size);
    if (fd < 0) return fd;
    const int flags = ::fcntl(fd, F_GETFL, 0);
    int on = 1;
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) < 0) {
        // Most often the peer is gone already: dropped like a connection aborted in the queue.
        ::close(fd);
        errno = ECONNABORTED;
        return -1;
    }
    return fd;
}

}  // namespace vantorel::receiver::net::detail
