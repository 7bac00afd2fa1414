#pragma once
// The receiver service: TLS listener, phone connections, at-most-once delivery.
//
// Threads: the owner's thread (window or headless loop) calls set_armed, set_suffix,
// start and close; one accept thread; one detached handler thread per admitted
// connection (at most four). Handler threads may outlive close() and the Receiver
// object itself: everything they touch is held through shared ownership.
// armed and suffix are atomics, safe to read from any thread at any time. The input
// lock serialises event processing across connections; set_armed and close wait for
// it, so they take effect after the event in progress has been typed and answered.
// Lock order: the input lock, then the ledger's own lock.
#include "protocol/constants.hpp"
#include "receiver/net/socket.hpp"
#include "receiver/service/injector.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::receiver {

// Thread-safe FIFO of display texts from connection threads to the window.
// Unbounded by default; with a capacity, the oldest notice is dropped when full
// (headless mode, where nobody reads it).
class NoticeQueue {
public:
    void push(std::string text);
    std::optional<std::string> try_pop();
    std::size_t size() const;
    void set_capacity(std::size_t capacity);

private:
    mutable std::mutex lock_;
    std::deque<std::string> items_;      // guarded by lock_
    std::size_t capacity_ = 0;           // 0: unbounded; guarded by lock_
};

// The receiver's waits, with the defaults of the product; tests shorten them.
struct ReceiverTimeouts {
    std::chrono::milliseconds io{8000};           // accept to accepted hello in all, then each later wait
    std::chrono::milliseconds close_join{2000};   // how long close() waits for the accept thread
};

// How the accept loop takes one connection off its listener, waiting until one comes or
// the wake-up is woken (by close()): net::accept_connection in the program; tests hand
// in one that fails on purpose. Called on the accept thread only.
using AcceptConnection = std::function<net::Accepted(const net::Socket& listener, const net::Wakeup& wakeup)>;

class Receiver {
public:
    // Loads or creates the identity in `home` and opens the ledger there. The start-up
    // hands in the platform's key poster (default_injector); tests hand in a fake.
    // An empty `accept` stands for net::accept_connection.
    Receiver(const std::filesystem::path& home, std::shared_ptr<Injector> injector,
             int port = protocol::PORT, ReceiverTimeouts timeouts = {}, AcceptConnection accept = {});
    ~Receiver();  // close()
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // False when arming and the injector is not trusted; nothing changes then.
    bool set_armed(bool enabled, bool prompt = false);
    // Opens the listener and starts the accept thread. IoFailure when the port is
    // taken or the key does not match the certificate; RuntimeRefusal when already
    // started or closed; a plain Failure for a port outside 0-65535.
    void start();
    // Stops accepting (wakes the accept thread, which closes the listener as it ends),
    // waits up to close_join for that thread, then closes the ledger under the input
    // lock. Open connections end at their next event. Idempotent.
    void close();

    int port() const;                        // after start(): the bound port
    const std::string& fingerprint() const;
    const std::string& token() const;
    bool armed() const;
    std::string suffix() const;              // "none", "enter" or "tab"
    void set_suffix(std::string_view value); // one of the three
    NoticeQueue& ui_events();

private:
    struct Shared;  // state shared with the accept and handler threads
    std::shared_ptr<Shared> shared_;
};

}  // namespace vantorel::receiver
