// The socket layer over Winsock 2.
#include "receiver/net/socket.hpp"

#include "common/errors.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <system_error>

namespace vantorel::receiver::net {

namespace {

// Provides the IPv4 listener, accepts, readiness waits and byte transfers over Winsock, with
// WSAPoll doing the waiting for non-blocking sockets. listen_tcp4 and the Wakeup constructor start
// Winsock first; the other calls take sockets that exist already and rely on that start. Errors
// come from WSAGetLastError, not errno, and have to be fetched before another Winsock call
// replaces them. Transfers return a state with the error code, and accepts an outcome with the
// error text. A Wakeup's datagram makes a second polled socket readable, which ends an accept or a
// transfer wait early.
SOCKET handle_of(const Socket& socket) { return static_cast<SOCKET>(socket.get()); }

// Winsock is started once and never cleaned up: every socket stays usable until the
// process ends.
void start_winsock() {
    static std::once_flag once;
    // Concurrent first callers wait here until the start has finished. If the lambda throws, the
    // flag stays unset and the next call tries again.
    std::call_once(once, [] {
        WSADATA data;
        // WSAStartup returns its error code directly; WSAGetLastError cannot be relied on before
        // Winsock has started, so fail() is not used here.
        int code = ::WSAStartup(MAKEWORD(2, 2), &data);
        if (code != 0) throw IoFailure("Cannot start Winsock: " + error_text(code));
    });
}

// The code is fetched before the message is built, so that nothing done for the text can replace
// it.
[[noreturn]] void fail(const char* what) {
    int code = ::WSAGetLastError();
    throw IoFailure(std::string(what) + ": " + error_text(code));
}

void set_nonblocking(SOCKET handle) {
    u_long on = 1;
    if (::ioctlsocket(handle, FIONBIO, &on) != 0) fail("Cannot make the socket non-blocking");
}

// WSAPoll treats a negative timeout as no limit, so negative values are raised to 0, which checks
// once and returns.
INT poll_timeout(std::chrono::milliseconds timeout) {
    return static_cast<INT>(std::max<std::chrono::milliseconds::rep>(0, timeout.count()));
}

}  // namespace

namespace detail {
// Serves failed accepts and failed WSAPoll calls alike: true becomes the transient outcome, false
// the failed one. WSAEWOULDBLOCK is not listed because take_connection has already returned
// timed_out for it.
bool is_transient_accept_error(int code) {
    switch (code) {
        case WSAECONNABORTED:
        case WSAECONNRESET:
        case WSAEINTR:
        case WSAEMFILE:
        case WSAENOBUFS:
        // Another blocking call of this thread is in progress, or the network
        // subsystem is down for now (Linux's ENETDOWN): the listener itself is sound.
        case WSAEINPROGRESS:
        case WSAENETDOWN:
            return true;
        default:
            return false;
    }
}

// A Winsock handle is not a C runtime file descriptor, so it has to go to closesocket rather than
// close.
int close_socket(NativeSocket socket) noexcept { return ::closesocket(static_cast<SOCKET>(socket)); }
}  // namespace detail

Socket listen_tcp4(int port, int backlog) {
    // Without a started Winsock the socket call below would fail with WSANOTINITIALISED.
    start_winsock();
    Socket socket(static_cast<NativeSocket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!socket.valid()) fail("Cannot create the listening socket");
    SOCKET handle = handle_of(socket);
    // On Windows SO_REUSEADDR would let another process bind the same port and take
    // phone connections; exclusive use is the safe form of address reuse there.
    BOOL on = TRUE;
    // The option only has an effect on the bind if it is set before it.
    if (::setsockopt(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
        fail("Cannot claim the address");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<u_short>(port));
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // This copy serves the comparison and the PortInUse text; on the other path fail() fetches
        // the same code again, as no Winsock call comes between.
        const int code = ::WSAGetLastError();
        if (code == WSAEADDRINUSE) throw PortInUse(port, "Cannot bind the listener: " + error_text(code));
        fail("Cannot bind the listener");
    }
    if (::listen(handle, backlog) != 0) fail("Cannot listen");
    // Readiness seen by WSAPoll is only a hint: if the peer withdraws before accept runs, a
    // non-blocking listener gives WSAEWOULDBLOCK, where a blocking one would stall.
    set_nonblocking(handle);
    return socket;
}

// Gives the real port after a bind to port 0, where the system made the choice. The address is
// read as IPv4, which matches the sockets made by listen_tcp4.
int local_port(const Socket& socket) {
    sockaddr_in address{};
    int size = sizeof address;
    if (::getsockname(handle_of(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        fail("Cannot read the bound address");
    }
    return ntohs(address.sin_port);
}

namespace {

// One accept of a connection that is waiting: timed_out when none is.
Accepted take_connection(const Socket& listener) {
    Accepted result;
    sockaddr_in peer{};
    int peer_size = sizeof peer;
    SOCKET handle = ::accept(handle_of(listener), reinterpret_cast<sockaddr*>(&peer), &peer_size);
    // SOCKET is unsigned, so a test for a negative value would never succeed; the comparison has
    // to be with INVALID_SOCKET.
    if (handle == INVALID_SOCKET) {
        int code = ::WSAGetLastError();
        if (code == WSAEWOULDBLOCK) return result;
        result.outcome = detail::is_transient_accept_error(code) ? Accepted::Outcome::transient : Accepted::Outcome::failed;
        result.error = error_text(code);
        return result;
    }
    // The handle gets its owner before set_nonblocking, which can throw IoFailure out of this
    // accept.
    result.socket = Socket(static_cast<NativeSocket>(handle));
    result.peer_address = ntohl(peer.sin_addr.s_addr);
    set_nonblocking(handle);
    result.outcome = Accepted::Outcome::connection;
    return result;
}

// The wait behind both accept_connection forms; `timeout` -1 waits without a limit.
Accepted accept_after_wait(const Socket& listener, const Wakeup* wakeup, INT timeout) {
    Accepted result;
    if (!listener.valid()) {
        result.outcome = Accepted::Outcome::failed;
        result.error = error_text(WSAENOTSOCK);
        return result;
    }
    // The second entry is a placeholder. Without a wakeup WSAPoll is told of one entry only, so
    // the placeholder's revents stays 0 and the test for woken below is false.
    WSAPOLLFD entries[2] = {{handle_of(listener), POLLRDNORM, 0}, {INVALID_SOCKET, POLLRDNORM, 0}};
    if (wakeup != nullptr) entries[1].fd = handle_of(wakeup->waitable());
    int ready = ::WSAPoll(entries, wakeup != nullptr ? 2 : 1, timeout);
    if (ready == 0) return result;
    if (ready == SOCKET_ERROR) {
        int code = ::WSAGetLastError();
        result.outcome = detail::is_transient_accept_error(code) ? Accepted::Outcome::transient : Accepted::Outcome::failed;
        result.error = error_text(code);
        return result;
    }
    // The wake-up goes first when both sockets are ready, so a steady stream of connections cannot
    // hold it back. The waiting connection is left in the queue.
    if (entries[1].revents != 0) {
        result.outcome = Accepted::Outcome::woken;
        return result;
    }
    return take_connection(listener);
}

}  // namespace

// Winsock has no socket pair: a datagram socket on loopback to wait on, and a second
// one connected to it to send the wake-up.
Wakeup::Wakeup() {
    // A Wakeup may be constructed before any listener, so it cannot count on listen_tcp4 having
    // started Winsock.
    start_winsock();
    wait_end_ = Socket(static_cast<NativeSocket>(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)));
    if (!wait_end_.valid()) fail("Cannot create the accept wake-up");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int size = sizeof address;
    // Port 0 lets the system pick a free port, and getsockname writes the choice back into
    // address, which the connect below needs. If the system picks 50123, address holds 50123
    // afterwards. A failed bind skips getsockname, so fail() reports the bind's own error.
    if (::bind(handle_of(wait_end_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(handle_of(wait_end_), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        fail("Cannot bind the accept wake-up");
    }
    wake_end_ = Socket(static_cast<NativeSocket>(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)));
    if (!wake_end_.valid()) fail("Cannot create the accept wake-up");
    // Connecting a datagram socket exchanges no packets; it fixes the destination, so wake() can
    // use a plain send without an address.
    if (::connect(handle_of(wake_end_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("Cannot connect the accept wake-up");
    }
    set_nonblocking(handle_of(wait_end_));
    set_nonblocking(handle_of(wake_end_));
}

// One call is enough for good: later waits with this Wakeup return woken at once too, so it cannot
// be reused for a second round.
void Wakeup::wake() noexcept {
    // The datagram is never read back, so the wait end stays readable.
    const char byte = 1;
    ::send(handle_of(wake_end_), &byte, 1, 0);
}

Accepted accept_connection(const Socket& listener, std::chrono::milliseconds timeout) {
    return accept_after_wait(listener, nullptr, poll_timeout(timeout));
}

Accepted accept_connection(const Socket& listener, const Wakeup& wakeup) {
    return accept_after_wait(listener, &wakeup, -1);
}

// Goes straight to accept, without a wait: an empty queue gives timed_out at once.
Accepted accept_waiting(const Socket& listener) {
    if (!listener.valid()) {
        Accepted result;
        result.outcome = Accepted::Outcome::failed;
        result.error = error_text(WSAENOTSOCK);
        return result;
    }
    return take_connection(listener);
}

// Turns off Nagle's algorithm, so a small write does not wait for earlier data to be acknowledged.
// The result is ignored because a failure costs only delay.
void send_at_once(const Socket& socket) noexcept {
    BOOL on = TRUE;
    ::setsockopt(handle_of(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

namespace {

// Waits once for the whole timeout, and every WSAPoll failure throws; there is no retry that would
// need a deadline.
Waited wait_for(const Socket& socket, Direction direction, std::chrono::milliseconds timeout, const Wakeup* wakeup) {
    WSAPOLLFD entries[2] = {
        {handle_of(socket), static_cast<SHORT>(direction == Direction::read ? POLLRDNORM : POLLWRNORM), 0},
        {INVALID_SOCKET, POLLRDNORM, 0}};
    if (wakeup != nullptr) entries[1].fd = handle_of(wakeup->waitable());
    int ready = ::WSAPoll(entries, wakeup != nullptr ? 2 : 1, poll_timeout(timeout));
    if (ready == SOCKET_ERROR) fail("Waiting on the connection failed");
    if (ready == 0) return Waited::timed_out;
    // POLLERR and POLLHUP on the socket too: the transfer reports them.
    return entries[1].revents != 0 ? Waited::woken : Waited::ready;
}

}  // namespace

bool wait_ready(const Socket& socket, Direction direction, std::chrono::milliseconds timeout) {
    return wait_for(socket, direction, timeout, nullptr) == Waited::ready;
}

Waited wait_ready(const Socket& socket, Direction direction, std::chrono::milliseconds timeout,
                  const Wakeup& wakeup) {
    return wait_for(socket, direction, timeout, &wakeup);
}

Transfer receive_some(const Socket& socket, void* buffer, std::size_t size) {
    // Winsock takes the length as an int, so a larger size is cut to 1 << 30: a request for
    // 3221225472 bytes asks for 1073741824. The caller learns the real count from the result.
    int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    int n = ::recv(handle_of(socket), static_cast<char*>(buffer), chunk, 0);
    if (n > 0) return {Transfer::State::done, static_cast<std::size_t>(n), 0};
    if (n == 0) return {Transfer::State::closed, 0, 0};
    int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return {Transfer::State::would_block, 0, 0};
    return {Transfer::State::failed, 0, code};
}

Transfer send_some(const Socket& socket, const void* data, std::size_t size) {
    // The same cut makes a very large send partial even when the socket takes all it is offered,
    // so callers must go on from the returned count.
    int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
    int n = ::send(handle_of(socket), static_cast<const char*>(data), chunk, 0);
    if (n >= 0) return {Transfer::State::done, static_cast<std::size_t>(n), 0};
    int code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return {Transfer::State::would_block, 0, 0};
    return {Transfer::State::failed, 0, code};
}

// Ends both directions but keeps the handle open, so a thread waiting on it is released while the
// handle is still valid.
void shut_down(const Socket& socket) noexcept { ::shutdown(handle_of(socket), SD_BOTH); }

// Winsock codes are Windows system error codes, hence system_category; generic_category would read
// them as errno values and give the wrong text.
std::string error_text(int code) { return std::system_category().message(code); }

}  // namespace vantorel::receiver::net
