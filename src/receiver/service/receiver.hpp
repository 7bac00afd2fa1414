#pragma once
// The receiver service: TLS listener, phone connections, at-most-once delivery. The
// façade the window and the start-up use, over three parts: the admission of accepted
// connections, the session of each phone, and the delivery of its events.
//
// Threads: the owner's thread (window or headless loop) calls set_armed, set_suffix,
// start and close; one accept thread; one handler thread per admitted connection (at
// most four phones, and the admission's waiting room before the hello). close() ends the accept thread and every handler and joins them: once it
// has returned, none of them runs. armed and suffix are safe to read from any thread at
// any time. Event processing is serialised across connections by the delivery's input
// lock; set_armed and close wait for it, so they take effect after the event in
// progress has been typed and answered. Lock order: the input lock, then the ledger's.
#include "common/errors.hpp"
#include "protocol/constants.hpp"
#include "protocol/ledger.hpp"
#include "receiver/identity/identity.hpp"
#include "receiver/net/socket.hpp"
#include "receiver/service/admission.hpp"
#include "receiver/service/delivery.hpp"
#include "receiver/service/injector.hpp"
#include "receiver/service/notice_queue.hpp"
#include "receiver/service/presence.hpp"
#include "receiver/service/thread_group.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::receiver {

namespace tls {
class ServerContext;
}  // namespace tls

// The receiver's waits, with the defaults of the product; tests shorten them.
struct ReceiverTimeouts {
    std::chrono::milliseconds io{8000};           // accept to accepted hello in all, then each later wait
    std::chrono::milliseconds close_join{2000};   // how long close() waits for each kind of thread
    // An address whose connections keep ending before a proven hello gets one new
    // connection per pause, doubling from the first to the slowest; failing addresses
    // together are held to AdmissionLimits::failing_per_second (0: never slowed,
    // neither alone nor together).
    std::chrono::milliseconds failing_pause{100};
    std::chrono::milliseconds slowest_pause{1000};
    // How long a connection before its hello keeps its place against newer ones from
    // its own address (AdmissionLimits::outstayed).
    std::chrono::milliseconds outstayed{500};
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
    // How texts are typed now, as the window shows it; empty where there is one way.
    // Any thread.
    std::string typing_route();
    // Opens the listener and starts the accept thread. IoFailure when the port is
    // taken or the key does not match the certificate; RuntimeRefusal when already
    // started or closed; a plain Failure for a port outside 0-65535.
    void start();
    // Stops accepting (wakes the accept thread, which closes the listener as it ends)
    // and waits up to close_join for that thread; closes the ledger under the input
    // lock; then ends every connection (its waits are woken, it closes its socket) and
    // waits up to close_join for the handlers. Each of these threads ends promptly once
    // woken, so the limits only matter if one is stuck outside the receiver's own
    // waits: it is then joined by the destructor. Idempotent.
    void close();

    // A notice for each text that was being typed when the last run ended (and so may
    // have been cut off, its suffix too), then they are forgotten: told once, by the
    // first window to open. Nothing is typed again. Owner's thread, before close().
    void report_interrupted();

    int port() const;                        // after start(): the bound port
    const std::string& fingerprint() const;
    const std::string& token() const;
    bool armed() const;
    Suffix suffix() const;
    void set_suffix(Suffix suffix);
    // Whether a scan that finds the receiver disarmed is told on the notice queue: it
    // is unless turned off, before start().
    void set_unarmed_notices(bool enabled);
    NoticeQueue& ui_events();

private:
    // The accept thread's body; it closes the listener when it ends.
    void accept_loop(net::Socket listener) noexcept;
    // A handler thread's body: handshake, session, then the notice of how it ended.
    void handle(net::Socket raw, Admission::Ticket ticket) noexcept;

    const ReceiverTimeouts timeouts_;
    const std::filesystem::path ledger_path_;
    // Opened before the identity is made: see open_ledger().
    protocol::Ledger ledger_;  // closed by close(), through the delivery
    const Identity identity_;
    // What the last run left being typed, until report_interrupted(); owner's thread.
    std::vector<protocol::Ledger::Unfinished> interrupted_;
    const AcceptConnection accept_;
    std::atomic<int> port_;
    NoticeQueue ui_events_;
    Presence presence_{ui_events_};
    Admission admission_;
    Delivery delivery_;
    std::atomic<bool> closed_{false};
    bool started_ = false;  // owner's thread only

    // Made by start() before the accept thread exists; read-only afterwards.
    std::unique_ptr<tls::ServerContext> context_;
    std::unique_ptr<net::Wakeup> accept_wakeup_;    // ends the accept thread's wait
    std::unique_ptr<net::Wakeup> handler_wakeup_;   // ends every wait of every handler

    // Last, so that their threads are joined before anything they use is destroyed.
    ThreadGroup handlers_;
    ThreadGroup accept_thread_;
};

// The refusal of a port outside 0-65535, naming the value as it was given (a command
// line may give one that no integer holds).
Failure port_out_of_range(std::string_view given);

}  // namespace vantorel::receiver
