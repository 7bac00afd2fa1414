// The receiver service: listener, accept loop and the connection handler around a
// session; the parts are admission, session and delivery.
#include "receiver/service/receiver.hpp"

#include "common/errors.hpp"
#include "localization/messages.hpp"
#include "receiver/net/tls.hpp"
#include "receiver/service/session.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace vantorel::receiver {

namespace {

using Clock = std::chrono::steady_clock;
namespace messages = localization::messages;

// Connections the system holds until the accept thread takes them. Under a flood a
// small queue is full at any moment the accept thread is not running, and the system
// then drops a phone's opening packet, which costs the phone a one-second resend: 128
// dropped hundreds a run from 1,000 addresses, 1,024 none.
constexpr int BACKLOG = 1024;
constexpr auto TRANSIENT_ACCEPT_PAUSE = std::chrono::milliseconds(100);

std::shared_ptr<Injector> required(std::shared_ptr<Injector> injector) {
    if (!injector) throw Failure("The receiver needs an injector.");
    return injector;
}

std::filesystem::path ledger_file(const std::filesystem::path& home) { return home / "events.sqlite"; }

std::string display(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The ledger is opened before the identity is made: a first start that ends between
// the two leaves a ledger without an identity, which the next start takes as new,
// never an identity beside an empty ledger file, which it would take for a damaged one.
protocol::Ledger open_ledger(const std::filesystem::path& home) {
    prepare_state_directory(home);
    // SQLite refuses a linked database file itself, but would follow a link standing
    // at a companion file's name.
    for (const char* name : {"events.sqlite", "events.sqlite-wal", "events.sqlite-shm", "events.sqlite-journal"}) {
        check_state_file(home / name);
    }
    const auto history = holds_identity(home) ? protocol::LedgerHistory::expected : protocol::LedgerHistory::may_be_new;
    return protocol::Ledger(ledger_file(home), std::chrono::seconds(5), history);
}

}  // namespace

Receiver::Receiver(const std::filesystem::path& home, std::shared_ptr<Injector> injector, int port,
                   ReceiverTimeouts timeouts, AcceptConnection accept)
    : timeouts_(timeouts),
      ledger_path_(ledger_file(home)),
      ledger_(open_ledger(home)),
      identity_(ensure_identity(home)),
      interrupted_(ledger_.unfinished()),
      accept_(accept ? std::move(accept) : AcceptConnection([](const net::Socket& listener, const net::Wakeup& wakeup) {
          return net::accept_connection(listener, wakeup);
      })),
      port_(port),
      admission_(AdmissionLimits{.outstayed = timeouts.outstayed,
                                 .hello_within = timeouts.io,
                                 .first_pause = timeouts.failing_pause,
                                 .slowest = timeouts.slowest_pause,
                                 .failing_per_second = timeouts.failing_pause.count() == 0
                                                           ? 0
                                                           : AdmissionLimits{}.failing_per_second}),
      delivery_(ledger_, required(std::move(injector)), ui_events_) {}

Receiver::~Receiver() {
    try {
        close();
    } catch (...) {
        // A destructor cannot report; the ledger's own transactions are already complete.
    }
}

void Receiver::handle(net::Socket raw, Admission::Ticket ticket) noexcept {
    // Kept open until the notice is on the queue, so the notice comes before the close.
    std::unique_ptr<tls::Connection> connection;
    std::optional<Session> session;  // after the connection, which it talks on
    try {
        std::optional<Notice> ended;  // why, when the window hears of it
        bool disk_full = false;
        try {
            connection = std::make_unique<tls::Connection>(*context_, std::move(raw), timeouts_.io,
                                                           handler_wakeup_.get());
            // Until the hello, a newer connection may need this one's place in the
            // waiting room: it is then shut down from the accept thread.
            const Admission::Exposure exposure =
                ticket.expose([&waiting = *connection] { waiting.shut_down(); });
            // One deadline for everything before the hello is accepted: the handshake
            // and the hello line together.
            connection->handshake(ticket.hello_deadline());
            session.emplace(*connection, identity_.token, delivery_, presence_);
            session->run(ticket);
        } catch (const DatabaseFull&) {
            // The event got no answer, as with any failure of the ledger; but the user
            // can do something about this one.
            disk_full = true;
        } catch (const std::exception& failure) {
            // One that gave way ends without a word: it is the room's doing, not the peer's.
            if (ends_with_notice(failure) && !ticket.gave_way()) {
                ended = Notice{std::string(messages::CONNECTION_ENDED),
                               {{"error", NoticeValue::failed(failure)}},
                               NoticeKind::reason};
            }
        }
        if (ticket.was_proven()) {
            presence_.left(session->device(), std::move(ended));
        } else if (ended) {
            ui_events_.push(std::move(*ended));
        }
        // After the presence's own notice, so that "waiting for a phone" does not hide it.
        if (disk_full) {
            ui_events_.push({std::string(messages::LEDGER_DISK_FULL), {{"path", NoticeValue::of(display(ledger_path_))}}});
        }
    } catch (...) {
        // Nothing may escape a thread: it would end the whole process.
    }
    session.reset();
    connection.reset();
}

void Receiver::accept_loop(net::Socket listener) noexcept {
    try {
        bool draining = false;
        while (!closed_) {
            net::Accepted accepted;
            try {
                // After a connection the next is often waiting already: it is taken
                // without a wait, so that the queue empties as fast as it fills.
                accepted = draining ? net::accept_waiting(listener) : accept_(listener, *accept_wakeup_);
            } catch (const IoFailure&) {
                accepted.outcome = net::Accepted::Outcome::transient;  // the new socket could not be set up
            }
            draining = accepted.outcome == net::Accepted::Outcome::connection;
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
            // Closed here, before any TLS, when admission refuses it.
            std::optional<Admission::Ticket> admitted = admission_.admit(accepted.peer_address, Clock::now());
            if (!admitted) continue;
            try {
                handlers_.start([this, socket = std::move(accepted.socket), ticket = std::move(*admitted)]() mutable {
                    handle(std::move(socket), std::move(ticket));
                });
            } catch (const std::system_error&) {
                // No thread: the connection closes unanswered and its slot is given back.
            }
        }
    } catch (...) {
        // Nothing may escape the thread; accepting simply ends.
    }
    listener.close();
}

bool Receiver::set_armed(bool enabled, bool prompt) { return delivery_.set_armed(enabled, prompt); }
std::string Receiver::typing_route() { return delivery_.typing_route(); }

void Receiver::start() {
    if (closed_) throw RuntimeRefusal("The receiver is closed");
    if (started_) throw RuntimeRefusal("The receiver is already started");
    const int requested = port_;
    if (requested < 0 || requested > 65535) {
        throw port_out_of_range(std::to_string(requested));
    }
    context_ = std::make_unique<tls::ServerContext>(identity_.certificate, identity_.key);
    accept_wakeup_ = std::make_unique<net::Wakeup>();
    handler_wakeup_ = std::make_unique<net::Wakeup>();
    net::Socket listener = net::listen_tcp4(requested, BACKLOG);
    port_ = net::local_port(listener);
    accept_thread_.start([this, listener = std::move(listener)]() mutable { accept_loop(std::move(listener)); });
    started_ = true;
}

void Receiver::close() {
    if (closed_.exchange(true)) return;
    delivery_.stop();
    // The accept thread closes the listener itself once it is woken, so no descriptor
    // is closed while another thread waits on it.
    if (accept_wakeup_) accept_wakeup_->wake();
    accept_thread_.join_for(timeouts_.close_join);
    // The event in progress is typed, recorded and answered before the ledger closes;
    // none is delivered after it.
    delivery_.close();
    if (handler_wakeup_) handler_wakeup_->wake();
    handlers_.join_for(timeouts_.close_join);
}

void Receiver::report_interrupted() {
    for (const auto& event : interrupted_) {
        ui_events_.push({std::string(messages::TYPING_CUT_OFF),
                         {{"kind", NoticeValue::kind_of_event(event.kind)},
                          {"value", NoticeValue::counted(static_cast<std::uint64_t>(event.length))}}});
        ledger_.forget_unfinished(event.id);
    }
    interrupted_.clear();
}

int Receiver::port() const { return port_; }
const std::string& Receiver::fingerprint() const { return identity_.fingerprint; }
const std::string& Receiver::token() const { return identity_.token; }
bool Receiver::armed() const { return delivery_.armed(); }

Suffix Receiver::suffix() const { return delivery_.suffix(); }
void Receiver::set_suffix(Suffix suffix) { delivery_.set_suffix(suffix); }
void Receiver::set_unarmed_notices(bool enabled) { delivery_.set_unarmed_notices(enabled); }

NoticeQueue& Receiver::ui_events() { return ui_events_; }

Failure port_out_of_range(std::string_view given) {
    return Failure("The port must be between 0 and 65535, not " + std::string(given));
}

}  // namespace vantorel::receiver
