// The socket layer over POSIX sockets (Linux, macOS).
#include "receiver/net/socket.hpp"

#include "common/errors.hpp"
#include "receiver/net/accept_posix.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace vantorel::receiver::net {

namespace {

// Wraps the POSIX calls of an IPv4 TCP server: opening a listener, accepting under a timeout or a
// wake-up, waiting for readiness and moving bytes. The listener and both wake-up ends are
// non-blocking, so the waiting happens in poll(). Setup and readiness waits throw on failure,
// while accepts and transfers hand their result back as a value. A Wakeup adds a second descriptor
// to a poll, through which another thread can end the wait early. TLS moves its bytes through
// receive_some and send_some and calls wait_ready when they would block.
int fd_of(const Socket& socket) { return static_cast<int>(socket.get()); }

// errno is copied before the message is built, because allocating the string may overwrite it.
// Call this straight after the failed call, with nothing between them that could change errno.
[[noreturn]] void fail(const char* what) {
    int code = errno;
    throw IoFailure(std::string(what) + ": " + error_text(code));
}

// The current flags are read first so that O_NONBLOCK is added to them; setting it alone would
// clear the others.
void set_nonblocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) fail("Cannot make the socket non-blocking");
}

void suppress_sigpipe([[maybe_unused]] int fd) {
#ifdef SO_NOSIGPIPE
    // macOS has no MSG_NOSIGNAL; the socket option does the same.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

#ifdef MSG_NOSIGNAL
// Sending to a peer that has closed then fails with EPIPE instead of raising SIGPIPE, which by
// default ends the process.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif

// poll() takes a negative timeout as no limit, so a deadline already passed has to become 0: -5 ms
// gives 0, an immediate check, while 250 ms stays 250.
int poll_timeout(std::chrono::milliseconds timeout) {
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, timeout.count()));
}

}  // namespace

namespace detail {
// True tells take_connection that the listener can be used again. Running out of descriptors
// (EMFILE, ENFILE) counts as transient because it ends once others are closed. EAGAIN is absent
// since take_connection handles it before asking.
bool is_transient_accept_error(int code) {
    switch (code) {
        case ECONNABORTED:
        case ECONNRESET:
        case EINTR:
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        // A firewall rule refused this one connection (Linux).
        case EPERM:
        // Linux hands a new connection's pending network error to accept() itself;
        // such a failure belongs to that one connection, not to the listener. Its
        // manual names these for TCP, to be treated like EAGAIN...
        case EPROTO:
        case ENOPROTOOPT:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
#ifdef ENONET  // Linux only
        case ENONET:
#endif
        // ...and says some kernels return these as well.
        case ENOSR:
        case ESOCKTNOSUPPORT:
        case EPROTONOSUPPORT:
        case ETIMEDOUT:
            return true;
        default:
            return false;
    }
}

// EINTR must not lead to a second close: Linux has released the number by then, and another thread
// may already have it.
int close_socket(NativeSocket socket) noexcept { return ::close(static_cast<int>(socket)); }
}  // namespace detail

Socket listen_tcp4(int port, int backlog) {
    Socket socket(static_cast<NativeSocket>(::socket(AF_INET, SOCK_STREAM, 0)));
    if (!socket.valid()) fail("Cannot create the listening socket");
    int fd = fd_of(socket);
    int on = 1;
    // Has to come before bind(). It lets a restarted process take the port while connections of
    // the previous run are still in TIME_WAIT.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) fail("Cannot allow address reuse");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The cast keeps the low 16 bits, so the port must be within 0 to 65535. With 0 the system
    // picks a free port, which local_port then reports.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        const int code = errno;
        // A separate type lets a caller tell a taken port from other bind failures. On the other
        // path errno is still unchanged when fail() reads it.
        if (code == EADDRINUSE) throw PortInUse(port, "Cannot bind the listener: " + error_text(code));
        fail("Cannot bind the listener");
    }
    if (::listen(fd, backlog) < 0) fail("Cannot listen");
    // A connection that poll() reported can be gone before accept() runs; on a blocking listener
    // that accept would hang past the timeout and miss a wake-up.
    set_nonblocking(fd);
    return socket;
}

int local_port(const Socket& socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &size) < 0) {
        fail("Cannot read the bound address");
    }
    return ntohs(address.sin_port);
}

namespace {

// One accept of a connection that is waiting: timed_out when none is.
Accepted take_connection(const Socket& listener) {
    Accepted result;
    sockaddr_in peer{};
    const int fd = detail::accept_prepared(fd_of(listener), peer);
    if (fd < 0) {
        const int code = errno;
        if (code == EAGAIN || code == EWOULDBLOCK) return result;  // none, or taken back by the peer meanwhile
        result.outcome = detail::is_transient_accept_error(code) ? Accepted::Outcome::transient : Accepted::Outcome::failed;
        result.error = error_text(code);
        return result;
    }
    result.socket = Socket(static_cast<NativeSocket>(fd));
    result.peer_address = ntohl(peer.sin_addr.s_addr);
    result.outcome = Accepted::Outcome::connection;
    return result;
}

// The wait behind both accept_connection forms; `timeout` -1 waits without a limit.
Accepted accept_after_wait(const Socket& listener, const Wakeup* wakeup, int timeout) {
    Accepted result;
    // poll() skips negative descriptors, so without this check an invalid listener would look like
    // one on which nobody connects.
    if (!listener.valid()) {
        result.outcome = Accepted::Outcome::failed;
        result.error = error_text(EBADF);
        return result;
    }
    pollfd entries[2] = {{fd_of(listener), POLLIN, 0}, {-1, POLLIN, 0}};
    if (wakeup != nullptr) entries[1].fd = fd_of(wakeup->waitable());
    int ready = ::poll(entries, wakeup != nullptr ? 2 : 1, timeout);
    if (ready == 0) return result;
    if (ready < 0) {
        int code = errno;
        // An interrupted wait is not resumed here; the caller decides whether to call again, and a
        // new call gets its full timeout.
        result.outcome = code == EINTR ? Accepted::Outcome::transient : Accepted::Outcome::failed;
        result.error = error_text(code);
        return result;
    }
    // Tested before the listener, so the wake-up wins when both are ready; the connection stays
    // queued and accept_waiting can still take it. Without a wakeup poll() sees one entry, and
    // this revents keeps its initial 0.
    if (entries[1].revents != 0) {
        result.outcome = Accepted::Outcome::woken;
        return result;
    }
    return take_connection(listener);
}

}  // namespace

Wakeup::Wakeup() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) fail("Cannot create the accept wake-up");
    // Both descriptors get an owner before set_nonblocking, which can throw.
    wait_end_ = Socket(static_cast<NativeSocket>(ends[0]));
    wake_end_ = Socket(static_cast<NativeSocket>(ends[1]));
    set_nonblocking(ends[0]);
    set_nonblocking(ends[1]);
    suppress_sigpipe(ends[1]);
}

void Wakeup::wake() noexcept {
    // The byte is never read back, so the wait end stays readable; a full buffer
    // already says the same.
    const char byte = 1;
    [[maybe_unused]] const ssize_t sent = ::send(fd_of(wake_end_), &byte, 1, SEND_FLAGS);
}

Accepted accept_connection(const Socket& listener, std::chrono::milliseconds timeout) {
    return accept_after_wait(listener, nullptr, poll_timeout(timeout));
}

Accepted accept_connection(const Socket& listener, const Wakeup& wakeup) {
    // The -1 bypasses poll_timeout, which would turn it into 0 and return at once.
    return accept_after_wait(listener, &wakeup, -1);
}

// Skips poll() and relies on the listener being non-blocking. Repeated calls can empty the queue,
// until one returns timed_out.
Accepted accept_waiting(const Socket& listener) {
    if (!listener.valid()) {
        Accepted result;
        result.outcome = Accepted::Outcome::failed;
        result.error = error_text(EBADF);
        return result;
    }
    return take_connection(listener);
}

void send_at_once(const Socket& socket) noexcept {
    int on = 1;
    ::setsockopt(fd_of(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

namespace {

Waited wait_for(const Socket& socket, Direction direction, std::chrono::milliseconds timeout, const Wakeup* wakeup) {
    // A fixed deadline keeps signals from stretching the wait: with a timeout of 500 ms and an
    // interruption after 200, the next poll() gets 300.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd entries[2] = {{fd_of(socket), static_cast<short>(direction == Direction::read ? POLLIN : POLLOUT), 0},
                         {-1, POLLIN, 0}};
    if (wakeup != nullptr) entries[1].fd = fd_of(wakeup->waitable());
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int ready = ::poll(entries, wakeup != nullptr ? 2 : 1, poll_timeout(left));
        if (ready > 0) {
            // POLLERR and POLLHUP on the socket too: the transfer reports them.
            return entries[1].revents != 0 ? Waited::woken : Waited::ready;
        }
        if (ready == 0) return Waited::timed_out;
        if (errno != EINTR) fail("Waiting on the connection failed");
    }
}

}  // namespace

// False means that the time ran out: without a Wakeup there is no woken result, and a failed
// poll() throws.
bool wait_ready(const Socket& socket, Direction direction, std::chrono::milliseconds timeout) {
    return wait_for(socket, direction, timeout, nullptr) == Waited::ready;
}

Waited wait_ready(const Socket& socket, Direction direction, std::chrono::milliseconds timeout,
                  const Wakeup& wakeup) {
    return wait_for(socket, direction, timeout, &wakeup);
}

// The size must be above 0, because a zero-length recv() also returns 0 and would be reported as
// closed.
Transfer receive_some(const Socket& socket, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd_of(socket), buffer, size, 0);
        if (n > 0) return {Transfer::State::done, static_cast<std::size_t>(n), 0};
        if (n == 0) return {Transfer::State::closed, 0, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Transfer::State::would_block, 0, 0};
        return {Transfer::State::failed, 0, errno};
    }
}

// A send can be partial: of 300 bytes the kernel may take 100, and the caller then has to offer
// the other 200.
Transfer send_some(const Socket& socket, const void* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::send(fd_of(socket), data, size, SEND_FLAGS);
        if (n >= 0) return {Transfer::State::done, static_cast<std::size_t>(n), 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Transfer::State::would_block, 0, 0};
        return {Transfer::State::failed, 0, errno};
    }
}

// The descriptor stays open, so its number cannot be reused while another thread still waits on
// it; that thread's poll() becomes ready instead.
void shut_down(const Socket& socket) noexcept { ::shutdown(fd_of(socket), SHUT_RDWR); }

std::string error_text(int code) { return std::generic_category().message(code); }

}  // namespace vantorel::receiver::net
