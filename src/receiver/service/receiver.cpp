// The receiver service: listener, accept loop and the phone connection handler.
#include "receiver/service/receiver.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "protocol/ledger.hpp"
#include "protocol/wire.hpp"
#include "receiver/identity/identity.hpp"
#include "receiver/net/socket.hpp"
#include "receiver/net/tls.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

namespace vantorel::receiver {

using localization::t;
using Clock = std::chrono::steady_clock;

void NoticeQueue::push(std::string text) {
    std::lock_guard guard(lock_);
    items_.push_back(std::move(text));
    while (capacity_ > 0 && items_.size() > capacity_) items_.pop_front();
}

std::optional<std::string> NoticeQueue::try_pop() {
    std::lock_guard guard(lock_);
    if (items_.empty()) return std::nullopt;
    std::string text = std::move(items_.front());
    items_.pop_front();
    return text;
}

std::size_t NoticeQueue::size() const {
    std::lock_guard guard(lock_);
    return items_.size();
}

void NoticeQueue::set_capacity(std::size_t capacity) {
    std::lock_guard guard(lock_);
    capacity_ = capacity;
    while (capacity_ > 0 && items_.size() > capacity_) items_.pop_front();
}

namespace {

constexpr int BACKLOG = 4;
constexpr int MAX_CLIENTS = 4;
// Connections from one address that have not yet proven the token. More would let one
// peer that never proves itself keep every phone out, by taking each slot the moment
// it is given back.
constexpr int MAX_UNPROVEN_PER_ADDRESS = 2;
constexpr std::size_t MAX_DEVICE_NAME = 80;  // characters
constexpr auto TRANSIENT_ACCEPT_PAUSE = std::chrono::milliseconds(100);

enum class Suffix : unsigned char { none, enter, tab };

std::string_view suffix_text(Suffix suffix) {
    switch (suffix) {
        case Suffix::enter:
            return "enter";
        case Suffix::tab:
            return "tab";
        case Suffix::none:
            break;
    }
    return "none";
}

// Detached handler threads may still run while the process exits: OpenSSL is told to
// leave its global state alone (the system reclaims it). The catalog chain is never
// destroyed, so message lookups stay safe too.
void prepare_for_process_exit() {
    static const bool done = OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)done;
}

}  // namespace

struct Receiver::Shared {
    Shared(const std::filesystem::path& home, std::shared_ptr<Injector> given, int requested_port,
           ReceiverTimeouts waits, AcceptConnection given_accept)
        : timeouts(waits),
          identity(ensure_identity(home)),
          ledger(home / "events.sqlite"),
          injector(given ? std::move(given) : throw Failure("The receiver needs an injector.")),
          accept(given_accept ? std::move(given_accept)
                              : AcceptConnection([](const net::Socket& listener, const net::Wakeup& wakeup) {
                                    return net::accept_connection(listener, wakeup);
                                })),
          port(requested_port) {}

    const ReceiverTimeouts timeouts;
    const Identity identity;
    protocol::Ledger ledger;  // closed by close() under input_lock
    const std::shared_ptr<Injector> injector;
    const AcceptConnection accept;
    std::atomic<int> port;
    std::atomic<bool> armed{false};
    std::atomic<Suffix> suffix{Suffix::none};
    NoticeQueue ui_events;
    std::atomic<bool> stop_event{false};
    std::atomic<bool> closed{false};

    // Serialises event processing across connections, arming and closing the ledger.
    // Taken before the ledger's own lock, never while holding it.
    std::mutex input_lock;

    // Connection slots; taken by the accept thread without waiting, given back by the
    // handler thread. A plain counter: no semaphore or atomic wait (lost wake-ups on
    // one of our tool chains).
    std::mutex clients_lock;
    int clients = 0;                              // guarded by clients_lock
    std::map<std::uint32_t, int> unproven;        // by peer address; guarded by clients_lock

    // Written by start() before the accept thread exists; read-only afterwards.
    std::unique_ptr<tls::ServerContext> context;
    // Ends the accept thread's wait, so that it never wakes just to look at stop_event.
    std::unique_ptr<net::Wakeup> accept_wakeup;

    // The accept thread's end, so close() can wait for it with a limit.
    std::mutex accept_lock;
    std::condition_variable accept_cv;
    bool accept_ended = false;  // guarded by accept_lock

    // Owner thread only.
    std::thread accept_thread;
    bool started = false;

    // A slot for a connection from `peer`, counted as unproven until its hello passes.
    bool take_slot(std::uint32_t peer) {
        std::lock_guard guard(clients_lock);
        if (clients >= MAX_CLIENTS) return false;
        int& from_peer = unproven[peer];
        if (from_peer >= MAX_UNPROVEN_PER_ADDRESS) return false;
        ++from_peer;
        ++clients;
        return true;
    }

    void proven(std::uint32_t peer) {
        std::lock_guard guard(clients_lock);
        if (--unproven[peer] <= 0) unproven.erase(peer);
    }

    void give_back_slot() {
        std::lock_guard guard(clients_lock);
        --clients;
    }

    void notice(std::string text) { ui_events.push(std::move(text)); }

    // The accept thread's body; it closes the listener when it ends.
    static void accept_loop(std::shared_ptr<Shared> owner, net::Socket listener) noexcept;
    // A handler thread's body: handshake, serve, then the notice of how it ended.
    static void handle_connection(std::shared_ptr<Shared> owner, net::Socket raw, std::uint32_t peer,
                                  Clock::time_point accepted_at) noexcept;
    // Counts a connection as unproven until release(), or its end.
    class Unproven;
    void serve(tls::Connection& connection, Clock::time_point hello_deadline, Unproven& unproven);
    bool deliver(protocol::ByteWriter& out, const protocol::Event& event);
};

class Receiver::Shared::Unproven {
public:
    Unproven(Shared& shared, std::uint32_t peer) : shared_(shared), peer_(peer) {}
    ~Unproven() { release(); }
    Unproven(const Unproven&) = delete;
    Unproven& operator=(const Unproven&) = delete;
    void release() {
        if (held_) shared_.proven(peer_);
        held_ = false;
    }

private:
    Shared& shared_;
    std::uint32_t peer_;
    bool held_ = true;
};

namespace {

void reply(protocol::ByteWriter& out, const std::vector<std::pair<std::string, std::string>>& fields) {
    protocol::send_message(out, fields);
}

void reply_status(protocol::ByteWriter& out, const std::string& id, std::string status) {
    reply(out, {{"type", "status"}, {"id", id}, {"status", std::move(status)}});
}

const std::string* string_member(const protocol::Message& message, const char* name) {
    auto found = message.find(name);
    if (found == message.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

bool hello_accepted(const protocol::Message& message, const std::string& expected) {
    const std::string* type = string_member(message, "type");
    const std::string* token = string_member(message, "token");
    if (type == nullptr || *type != "hello" || token == nullptr) return false;
    return token->size() == expected.size() &&
           CRYPTO_memcmp(token->data(), expected.data(), expected.size()) == 0;
}

std::string device_name(const protocol::Message& hello) {
    const std::string* device = string_member(hello, "device");
    if (device != nullptr && text::count_code_points(*device) <= MAX_DEVICE_NAME) return *device;
    return t("T1043");
}

// Whether a failure that ends the reading of events must be reported after all: the
// catalogs decide, by giving T1045 the same text.
bool matches_t1045(const std::exception& failure) {
    return failure.what() == t("T1045");
}

}  // namespace

// Everything after the handshake. Failures that end the connection through the failure
// path travel out; quiet ends return.
void Receiver::Shared::serve(tls::Connection& connection, Clock::time_point hello_deadline, Unproven& unproven) {
    protocol::LineReader reader(connection);

    // A peer that trickles bytes must not hold a slot without ever proving itself: the
    // hello must be in by the deadline the handshake had too.
    connection.set_read_deadline(hello_deadline);
    protocol::Message hello = protocol::read_message(reader);
    connection.set_read_deadline(std::nullopt);
    if (!hello_accepted(hello, identity.token)) {
        reply(connection, {{"type", "hello"}, {"status", "rejected"}});
        return;
    }
    unproven.release();
    notice(t("T1044", {{"name", device_name(hello)}}));
    reply(connection, {{"type", "hello"}, {"status", "ok"}});

    for (;;) {
        protocol::Message message;
        try {
            message = protocol::read_message(reader);
        } catch (const TimeoutFailure& failure) {
            if (!matches_t1045(failure)) return;
            throw;
        } catch (const EndOfStream&) {
            return;  // quiet whether or not its text matches T1045
        } catch (const InvalidInput& failure) {
            if (!matches_t1045(failure)) return;
            throw;
        }

        const std::string* type = string_member(message, "type");
        if (type != nullptr && *type == "ping") {
            protocol::send_line(connection, protocol::PONG_LINE);
            continue;
        }
        if (!deliver(connection, protocol::validate_event(message))) return;
    }
}

// One event's transaction, all of it under the input lock so that texts from two
// phones never interleave: readiness, reservation, the "received" reply, typing, the
// recorded outcome, its notice and the final reply. False when the receiver is
// stopping: the connection then ends without an answer.
bool Receiver::Shared::deliver(protocol::ByteWriter& out, const protocol::Event& event) {
    std::lock_guard input(input_lock);
    if (stop_event) return false;
    if (!armed) {
        reply_status(out, event.id, "not_armed");
        return true;
    }
    try {
        injector->ready();
    } catch (const std::exception& failure) {
        // Any failure of the injector's own check means "cannot type now".
        notice(failure.what());
        reply_status(out, event.id, "not_ready");
        return true;
    }
    const protocol::Ledger::Reservation reservation = ledger.reserve(event.id, event.kind, event.text);
    reply_status(out, event.id, reservation.status);
    if (!reservation.fresh) return true;

    std::string outcome = "input_sent";
    try {
        injector->post(event.text, suffix_text(suffix));
    } catch (const std::exception& failure) {
        // The row must get an outcome whatever the injector threw.
        outcome = "input_failed";
        notice(t("T1046", {{"error", failure}}));
    }
    ledger.finish(event.id, outcome);
    notice(t("T1047", {{"kind", event.kind}, {"status", outcome}, {"value", event.text.size()}}));
    reply_status(out, event.id, outcome);
    return true;
}

void Receiver::Shared::handle_connection(std::shared_ptr<Shared> owner, net::Socket raw, std::uint32_t peer,
                                         Clock::time_point accepted_at) noexcept {
    Shared& shared = *owner;
    // Kept open until the notice is on the queue, so the notice comes before the close.
    std::unique_ptr<tls::Connection> connection;
    try {
        Unproven unproven(shared, peer);
        try {
            // One deadline for everything before the hello is accepted, counted from
            // the accept: handshake and hello line together.
            const Clock::time_point hello_deadline = accepted_at + shared.timeouts.io;
            connection = std::make_unique<tls::Connection>(*shared.context, std::move(raw), shared.timeouts.io);
            connection->handshake(hello_deadline);
            shared.serve(*connection, hello_deadline, unproven);
        } catch (const IoFailure& failure) {
            shared.notice(t("T1048", {{"error", failure}}));
        } catch (const InvalidInput& failure) {
            shared.notice(t("T1048", {{"error", failure}}));
        } catch (const std::exception&) {
            // End of stream before the hello, an event ID that is not a text, a database
            // failure: the connection ends without a reply or a notice.
        }
    } catch (...) {
        // A failure escaping a detached thread would end the whole process.
    }
    connection.reset();
    shared.give_back_slot();
}

void Receiver::Shared::accept_loop(std::shared_ptr<Shared> owner, net::Socket listener) noexcept {
    Shared& shared = *owner;
    try {
        while (!shared.stop_event) {
            net::Accepted accepted;
            try {
                accepted = shared.accept(listener, *shared.accept_wakeup);
            } catch (const IoFailure&) {
                accepted.outcome = net::Accepted::Outcome::transient;  // the new socket could not be set up
            }
            if (accepted.outcome == net::Accepted::Outcome::timed_out ||
                accepted.outcome == net::Accepted::Outcome::woken) {
                continue;  // the loop's condition decides
            }
            if (accepted.outcome == net::Accepted::Outcome::failed) break;
            if (accepted.outcome == net::Accepted::Outcome::transient) {
                // Running out of descriptors or an aborted connection must not end
                // accepting for the rest of the run.
                std::this_thread::sleep_for(TRANSIENT_ACCEPT_PAUSE);
                continue;
            }
            const Clock::time_point accepted_at = Clock::now();
            // Closed here, before any TLS, when all slots are taken or its address has
            // as many connections waiting for their hello as it may.
            if (!shared.take_slot(accepted.peer_address)) continue;
            try {
                std::thread(handle_connection, owner, std::move(accepted.socket), accepted.peer_address, accepted_at)
                    .detach();
            } catch (const std::system_error&) {
                // No thread: the connection closes unanswered.
                shared.proven(accepted.peer_address);
                shared.give_back_slot();
            }
        }
    } catch (...) {
        // Nothing may escape the thread; accepting simply ends.
    }
    listener.close();
    {
        std::lock_guard guard(shared.accept_lock);
        shared.accept_ended = true;
    }
    shared.accept_cv.notify_all();
}

Receiver::Receiver(const std::filesystem::path& home, std::shared_ptr<Injector> injector, int port,
                   ReceiverTimeouts timeouts, AcceptConnection accept) {
    prepare_for_process_exit();
    shared_ = std::make_shared<Shared>(home, std::move(injector), port, timeouts, std::move(accept));
}

Receiver::~Receiver() {
    try {
        close();
    } catch (...) {
        // A destructor cannot report; the ledger's own transactions are already complete.
    }
}

bool Receiver::set_armed(bool enabled, bool prompt) {
    Shared& shared = *shared_;
    if (enabled && !shared.injector->trusted(prompt)) return false;
    std::lock_guard input(shared.input_lock);
    shared.armed = enabled && !shared.closed;
    return true;
}

void Receiver::start() {
    Shared& shared = *shared_;
    if (shared.closed) throw RuntimeRefusal("The receiver is closed");
    if (shared.started) throw RuntimeRefusal("The receiver is already started");
    int requested = shared.port;
    if (requested < 0 || requested > 65535) {
        throw Failure("The port must be between 0 and 65535, not " + std::to_string(requested));
    }
    shared.context = std::make_unique<tls::ServerContext>(shared.identity.certificate, shared.identity.key);
    shared.accept_wakeup = std::make_unique<net::Wakeup>();
    net::Socket listener = net::listen_tcp4(requested, BACKLOG);
    shared.port = net::local_port(listener);
    shared.accept_thread = std::thread(Shared::accept_loop, shared_, std::move(listener));
    shared.started = true;
}

void Receiver::close() {
    Shared& shared = *shared_;
    if (shared.closed.exchange(true)) return;
    shared.armed = false;
    shared.stop_event = true;
    // The accept thread closes the listener itself once it sees the stop flag, so no
    // descriptor is closed while another thread waits on it.
    if (shared.accept_wakeup) shared.accept_wakeup->wake();
    if (shared.accept_thread.joinable()) {
        std::unique_lock guard(shared.accept_lock);
        bool ended = shared.accept_cv.wait_for(guard, shared.timeouts.close_join, [&] { return shared.accept_ended; });
        guard.unlock();
        if (ended) {
            shared.accept_thread.join();
        } else {
            shared.accept_thread.detach();  // it holds the shared state and ends on its own
        }
    }
    std::lock_guard input(shared.input_lock);
    shared.armed = false;
    shared.ledger.close();
}

int Receiver::port() const { return shared_->port; }
const std::string& Receiver::fingerprint() const { return shared_->identity.fingerprint; }
const std::string& Receiver::token() const { return shared_->identity.token; }
bool Receiver::armed() const { return shared_->armed; }
std::string Receiver::suffix() const { return std::string(suffix_text(shared_->suffix)); }

void Receiver::set_suffix(std::string_view value) {
    if (value == "none") {
        shared_->suffix = Suffix::none;
    } else if (value == "enter") {
        shared_->suffix = Suffix::enter;
    } else if (value == "tab") {
        shared_->suffix = Suffix::tab;
    } else {
        throw InvalidInput("Unknown suffix: " + std::string(value));
    }
}

NoticeQueue& Receiver::ui_events() { return shared_->ui_events; }

}  // namespace vantorel::receiver
