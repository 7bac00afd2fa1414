#pragma once
// A small TCP socket layer for the receiver: one owner per socket handle, non-blocking
// I/O and bounded waits. One implementation file per platform (POSIX, Winsock); the
// connection logic above it never sees the platform's own calls or error codes.
//
// Functions are thread-safe as far as the platform's socket calls are; one Socket is
// used by one thread at a time.
#include "common/errors.hpp"
#include "common/owned.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantorel::receiver::net {

// Wide enough for a POSIX descriptor and a Winsock SOCKET alike.
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket NO_SOCKET = ~NativeSocket{0};

namespace detail {
// The platform's close for a socket: close() or closesocket(). One definition per platform.
int close_socket(NativeSocket socket) noexcept;
}  // namespace detail

// Owns one socket handle and closes it on destruction. Movable, not copyable.
using Socket = OwnedValue<NativeSocket, NO_SOCKET, detail::close_socket>;

// The listener's port is held by another socket (of this or another program): start-up
// tells the user which port, in words of its own.
class PortInUse : public IoFailure {
public:
    PortInUse(int port, const std::string& text) : IoFailure(text), port_(port) {}
    int port() const { return port_; }

private:
    int port_;
};

// An IPv4 TCP listener on 0.0.0.0:`port`, address reuse allowed, non-blocking.
// PortInUse when another socket holds the port; IoFailure with the system's text when
// the socket cannot be made, bound or listened on otherwise.
Socket listen_tcp4(int port, int backlog);

// The local port a socket is bound to. IoFailure.
int local_port(const Socket& socket);

struct Accepted {
    enum class Outcome {
        connection,  // `socket` holds the new connection, already non-blocking
        timed_out,   // nothing arrived within the wait
        transient,   // the system refused this once (aborted connection, out of descriptors
                     // or memory, interrupted): worth trying again after a pause
        failed,      // the listener is unusable (closed, invalid): accepting is over
        woken,       // the Wakeup given to the wait was woken
    };
    Outcome outcome = Outcome::timed_out;
    Socket socket;
    std::uint32_t peer_address = 0;  // for connection: the peer's IPv4 address, host byte order
    std::string error;               // the system's text for transient and failed
};

// Ends waits (accept_connection, wait_ready) from another thread, so the waiting thread
// needs no periodic look at a stop flag: a socket pair on POSIX, a loopback datagram
// socket and its sender on Windows. wake() is safe from any thread, any number of
// times, and stays in effect: every later wait on it returns at once too. Any number
// of threads may wait on one Wakeup at once.
class Wakeup {
public:
    Wakeup();  // IoFailure when the sockets cannot be made
    void wake() noexcept;
    const Socket& waitable() const { return wait_end_; }

private:
    Socket wait_end_;
    Socket wake_end_;
};

// Waits up to `timeout` for a connection on a non-blocking listener and accepts it.
// The connection comes non-blocking; see send_at_once for the rest.
Accepted accept_connection(const Socket& listener, std::chrono::milliseconds timeout);
// The same without a time limit: waits until a connection arrives or `wakeup` is woken.
Accepted accept_connection(const Socket& listener, const Wakeup& wakeup);
// Takes a connection that is already waiting, without any wait (timed_out when none
// is): an accept loop under a stream of connections drains the queue before it waits
// again, one system call for each.
Accepted accept_waiting(const Socket& listener);

// Small writes go out at once instead of waiting for the peer's acknowledgement of the
// last one: a fresh event is answered with two short lines, and with Nagle's algorithm
// the second would wait for the phone's delayed acknowledgement (about 40 ms). Left to
// the connection's own thread, so that refusing a connection costs the accept loop
// nothing more. Failures are ignored.
void send_at_once(const Socket& socket) noexcept;

enum class Direction { read, write };

// Waits until `socket` can be read or written (or has failed, which the next transfer
// reports). False when `timeout` passed first. IoFailure when the wait itself fails.
bool wait_ready(const Socket& socket, Direction direction, std::chrono::milliseconds timeout);

enum class Waited { ready, timed_out, woken };
// The same, ended early when `wakeup` is woken (woken wins over ready).
Waited wait_ready(const Socket& socket, Direction direction, std::chrono::milliseconds timeout,
                  const Wakeup& wakeup);

struct Transfer {
    enum class State { done, would_block, closed, failed };
    State state = State::failed;
    std::size_t bytes = 0;  // for done
    int error = 0;          // platform error code, for failed
};

// One non-blocking receive or send. A send never raises SIGPIPE.
Transfer receive_some(const Socket& socket, void* buffer, std::size_t size);
Transfer send_some(const Socket& socket, const void* data, std::size_t size);

// Ends both directions of a connection while its owner may be waiting on it in another
// thread: the owner's waits end and its reads see the end of the stream. The socket
// stays open until its owner closes it. Failures (a connection already gone) are ignored.
void shut_down(const Socket& socket) noexcept;

// The system's text for an error code from Transfer::error.
std::string error_text(int code);

namespace detail {
// Whether a platform error code from accepting (or from waiting on the listener) is
// worth another try rather than the end of accepting. One definition per platform.
bool is_transient_accept_error(int code);
}  // namespace detail

}  // namespace vantorel::receiver::net
