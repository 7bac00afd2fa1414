#pragma once
// Admission: which accepted connections get a handler, decided on the accept thread
// before any TLS. Connections that have not proven the pairing token yet wait in a
// room of their own, apart from the phones' places, so that peers that never prove
// themselves cannot keep a phone out:
// - at most `phones` connections that have proven themselves; while they are all
//   taken, a new connection is closed at once;
// - at most `waiting` connections before their hello; when the room is full, the
//   oldest connection of the address with the most places in it gives way, and of
//   addresses holding as many, one that has failed first and a known one last;
// - at most `unproven_per_address` of them from one address; when an address holds
//   that many, its new connection takes the place of its oldest one that has waited
//   `outstayed` already, and is closed at once when none has: a device behind the
//   same router as the phone cannot keep the phone out by holding connections, and a
//   flood from one address only pushes out its own;
// - an address whose connections keep ending without proving themselves (a wrong
//   token, a failed handshake, a reset, no hello in time) gets one new connection per
//   pause, the pause doubling with each further failure up to `slowest`: each of its
//   handshakes costs the receiver real work, and the token cannot be guessed anyway.
//   Its first proven hello clears it. Giving way is no failure of an address that has
//   proven the token before, so a phone pushed out by a flood is never slowed for it;
//   for any other address it is one, or a flood whose connections are pushed out in
//   the middle of their handshakes would cost those handshakes without end;
// - addresses that have failed and never proven the token get `failing_per_second`
//   new connections together, in bursts of at most `failing_burst`: one slowed
//   address costs little, but a flood from a thousand of them would still take
//   a core's worth of handshakes a second. A phone's address, known, or new and
//   not failing yet, is not held to it.
// An admitted connection must have its hello accepted by one deadline, counted from the
// accept, for the handshake and the hello line together.
//
// Every connection in the room, given way or not, keeps its address's record alive
// until its ticket ends, so that the end never looks up a record that is gone.
//
// Thread-safe: admit() runs on the accept thread, each ticket is used on its handler
// thread; all state sits under the admission's own lock, which is held while nothing
// else is locked, and while a connection that gives way is shut down.
#include "common/mutex.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vantorel::receiver {

struct AdmissionLimits {
    int phones = 4;
    int waiting = 32;
    int unproven_per_address = 2;
    // How long a connection keeps its place against newer ones from its own address:
    // long enough for a phone's handshake and hello on a slow network.
    std::chrono::milliseconds outstayed{500};
    std::chrono::milliseconds hello_within{8000};
    int free_failures = 3;                      // failures in a row before an address is slowed
    std::chrono::milliseconds first_pause{100};
    std::chrono::milliseconds slowest{1000};
    int failing_per_second = 50;                // 0: no limit
    int failing_burst = 5;
    std::size_t remembered = 4096;              // addresses; see forget_idle_peers()
};

class Admission {
public:
    using Clock = std::chrono::steady_clock;
    class Ticket;
    class Exposure;

    // `now` tells the time for what happens after the accept (tests give their own).
    explicit Admission(AdmissionLimits limits = {}, std::function<Clock::time_point()> now = &Clock::now);
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // A place for a connection from `peer` (IPv4, host byte order) accepted at `now`;
    // none when the connection must be closed at once.
    std::optional<Ticket> admit(std::uint32_t peer, Clock::time_point now) EXCLUDES(lock_);

    int phones() const EXCLUDES(lock_);                      // proven connections now
    int waiting() const EXCLUDES(lock_);                     // connections in the room now
    int unproven(std::uint32_t peer) const EXCLUDES(lock_);  // of them, from `peer`
    int leaving() const EXCLUDES(lock_);                     // gave way, their handlers not ended yet
    std::size_t remembered() const EXCLUDES(lock_);          // addresses with a record
    // What is wrong with the bookkeeping, recounted from the room; none when it holds.
    std::optional<std::string> inconsistency() const EXCLUDES(lock_);

private:
    using Number = std::uint64_t;  // of a connection, in the order of admission
    struct Waiting {
        std::uint32_t peer;
        Clock::time_point accepted;
        std::function<void()> shut;  // while exposed
        bool gave_way = false;
    };
    struct Peer {
        int waiting = 0;   // in the room, not given way
        int in_room = 0;   // in the room, given way or not: the record lives while any is
        int failures = 0;  // in a row, since the last proven hello
        Clock::time_point next_admission{};
        bool known = false;  // it has proven the token; remembered for as long as room allows
    };

    bool make_room() REQUIRES(lock_);
    bool make_room_at(std::uint32_t peer, Clock::time_point now) REQUIRES(lock_);
    void give_way(Waiting& leaving) REQUIRES(lock_);
    void forget_idle_peers(Clock::time_point now) REQUIRES(lock_);
    void forget_if_clear(std::uint32_t peer) REQUIRES(lock_);
    Peer* peer_of(const Waiting& place) REQUIRES(lock_);
    std::chrono::milliseconds pause_after(int failures) const;

    bool prove(Number number) EXCLUDES(lock_);
    bool gave_way(Number number) const EXCLUDES(lock_);
    void expose(Number number, std::function<void()> shut) EXCLUDES(lock_);
    void withdraw(Number number) EXCLUDES(lock_);
    void leave(Number number, bool proven) noexcept EXCLUDES(lock_);

    const AdmissionLimits limits_;
    const std::function<Clock::time_point()> now_;
    mutable Mutex lock_;
    int phones_ GUARDED_BY(lock_) = 0;
    int waiting_ GUARDED_BY(lock_) = 0;  // in the room and not given way
    Number next_number_ GUARDED_BY(lock_) = 0;
    Clock::time_point failing_due_ GUARDED_BY(lock_){};  // when the failing ones' allowance is spent
    std::map<Number, Waiting> room_ GUARDED_BY(lock_);     // oldest first
    std::map<std::uint32_t, Peer> peers_ GUARDED_BY(lock_);
};

// One admitted connection's place, given back when the ticket ends. An end before the
// hello was proven counts as a failure of its address, unless it gave way and the
// address is known. Movable,
// used by one thread at a time.
class Admission::Ticket {
public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    ~Ticket();

    // By when the hello must be accepted.
    Clock::time_point hello_deadline() const { return hello_deadline_; }
    // The hello passed: the connection takes a phone's place, and its address is clear.
    // False when the phones took every place meanwhile, or it gave way: the connection
    // must then end. Idempotent.
    bool proven();
    bool was_proven() const { return proven_; }
    // Whether it was shut down to make room for a newer connection.
    bool gave_way() const;
    // While the returned exposure lives, `shut` may be called from the accept thread
    // to end the connection, once, if it must give way. `shut` must not throw.
    [[nodiscard]] Exposure expose(std::function<void()> shut);

private:
    friend class Admission;
    Ticket(Admission& admission, Number number, Clock::time_point hello_deadline);

    Admission* admission_;  // null once moved from
    Number number_;
    Clock::time_point hello_deadline_;
    bool proven_ = false;
};

// See Ticket::expose. Movable; withdraws `shut` when it ends.
class Admission::Exposure {
public:
    Exposure(Exposure&& other) noexcept
        : admission_(std::exchange(other.admission_, nullptr)), number_(other.number_) {}
    Exposure& operator=(Exposure&&) = delete;
    Exposure(const Exposure&) = delete;
    ~Exposure();

private:
    friend class Ticket;
    Exposure(Admission& admission, Number number) : admission_(&admission), number_(number) {}
    Admission* admission_;  // null once moved from
    Number number_;
};

}  // namespace vantorel::receiver
