// The admission's bookkeeping under any sequence of admits, proofs, ends, exposures,
// moves and waits: after every step it is recounted, what is visible from outside is
// checked against a shadow of the connections, and whoever gives way must be the one
// the rules pick. In the end every place is given back.
//
// Bytes: six for the limits, then one per step, the low three bits the step and the
// rest its argument.
#include "receiver/service/admission.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vantorel::receiver::Admission;
using vantorel::receiver::AdmissionLimits;
using Clock = Admission::Clock;

// Step arguments run from 0 to 31, so four of them fall on each address.
constexpr int ADDRESSES = 8;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "admission: %s\n", what.c_str());
    std::abort();
}

void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

struct Connection {
    std::optional<Admission::Ticket> ticket;
    std::unique_ptr<Admission::Exposure> exposure;
    // Shared with the callback, so the count stays reachable when the vector moves this connection
    // or a new exposure replaces the counter.
    std::shared_ptr<int> shuts = std::make_shared<int>(0);  // of its latest exposure
    int address = 0;
    bool in_room = true;  // until a proof that fails takes it out
};

std::uint32_t address_of(int n) { return 0x7F000002u + static_cast<std::uint32_t>(n); }

class Run {
public:
    // Reads data[0] to data[5], so the caller must have checked the size. The remainders keep the
    // limits small enough for short inputs to reach them: a first byte of 7 gives 1 + 7 % 4 = 4
    // phones. The clock handed to the admission reads now_ through this, so a Run must stay where
    // it was built.
    explicit Run(const std::uint8_t* data)
        : limits_{.phones = 1 + data[0] % 4,
                  .waiting = 1 + data[1] % 6,
                  .unproven_per_address = 1 + data[2] % 3,
                  .outstayed = 100ms * (data[3] % 4),
                  .hello_within = 1s,
                  .free_failures = data[4] % 4,
                  .first_pause = 100ms,
                  .slowest = 400ms,
                  .remembered = static_cast<std::size_t>(1 + data[5] % 6)},
          admission_(limits_, [this] { return now_; }) {}

    // Byte 43 is step 3 with argument 5. Steps that find no suitable connection do nothing, but
    // the audit still runs.
    void step(std::uint8_t byte) {
        const int argument = byte >> 3;
        switch (byte & 7) {
        case 0:
        case 1:
            admit(argument % ADDRESSES);
            break;
        case 2:
            if (Connection* connection = pick(argument)) prove(*connection);
            break;
        case 3:
            // Erasing from the middle move-assigns the later connections down one place, so this
            // also exercises moving live tickets.
            if (!connections_.empty()) connections_.erase(connections_.begin() + argument % static_cast<int>(connections_.size()));
            break;
        case 4:
            // A connection holds one exposure at a time. One that has already given way may still
            // be exposed here, and the audit then expects its callback to have run by the end of
            // this step.
            if (Connection* connection = pick(argument); connection && !connection->exposure) {
                connection->shuts = std::make_shared<int>(0);  // counted per exposure
                connection->exposure = std::make_unique<Admission::Exposure>(
                    connection->ticket->expose([shuts = connection->shuts] { ++*shuts; }));
            }
            break;
        case 5:
            if (Connection* connection = pick(argument)) connection->exposure.reset();
            break;
        case 6:
            // Time moves only here, by 0 to 775 ms.
            now_ += 25ms * argument;
            break;
        case 7:
            if (connections_.size() >= 2) {
                // One connection's ticket taken over by another's place: the first ends.
                const std::size_t to = static_cast<std::size_t>(argument) % connections_.size();
                // With three connections, argument 10 gives to = 1 and from = (1 + 1 + 1) % 3 = 0.
                // The sum can also come back to the same index, as with two connections and
                // argument 8, and then nothing is moved.
                const std::size_t from = (to + 1 + static_cast<std::size_t>(argument / 8)) % connections_.size();
                if (from != to) {
                    connections_[to] = std::move(connections_[from]);
                    // The moved-from entry has lost its counter, which the audit dereferences, so
                    // it must go before then.
                    connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(from));
                }
            }
            break;
        }
        audit();
    }

    void finish() {
        connections_.clear();
        check(admission_.phones() == 0, "a phone's place not given back");
        check(admission_.waiting() == 0, "a place in the room not given back");
        check(admission_.leaving() == 0, "one that gave way still in the room");
        audit();
    }

private:
    // Picks among all connections, proven and failed ones too. The pointer holds only until the
    // vector next changes.
    Connection* pick(int argument) {
        if (connections_.empty()) return nullptr;
        return &connections_[static_cast<std::size_t>(argument) % connections_.size()];
    }

    std::array<int, ADDRESSES> unproven() const {
        std::array<int, ADDRESSES> counts{};
        for (int a = 0; a < ADDRESSES; ++a) counts[a] = admission_.unproven(address_of(a));
        return counts;
    }

    // Takes the counts and the flags before admitting, because the admission may change both. The
    // newcomer is appended only after the comparison, so the indices still match.
    void admit(int address) {
        const std::array<int, ADDRESSES> before = unproven();
        std::vector<bool> gave_before;
        for (const auto& connection : connections_) gave_before.push_back(connection.in_room && connection.ticket->gave_way());

        std::optional<Admission::Ticket> ticket = admission_.admit(address_of(address), now_);
        int newly_gave_way = 0;
        for (std::size_t i = 0; i < gave_before.size(); ++i) {
            const Connection& connection = connections_[i];
            if (!connection.in_room || gave_before[i] || !connection.ticket->gave_way()) continue;
            ++newly_gave_way;
            check(ticket.has_value(), "a connection gave way to one that was refused");
            // Counts from before the admit decide who may give way. If the newcomer's address was
            // full, it must be one of its own; otherwise it must come from an address holding the
            // most, ties allowed. With counts 2 and 1 and a limit of 3, only the address holding 2
            // may lose one.
            if (before[address] >= limits_.unproven_per_address) {
                check(connection.address == address, "a full address pushed out another address's connection");
            } else {
                for (int a = 0; a < ADDRESSES; ++a) {
                    check(before[connection.address] >= before[a], "gave way though another address held more");
                }
            }
        }
        check(newly_gave_way <= 1, "more than one gave way for one newcomer");
        // A refusal is taken as it is; the loop above has checked that nobody gave way for it.
        if (!ticket) return;
        check(ticket->hello_deadline() == now_ + limits_.hello_within, "the hello's deadline is not from the accept");
        connections_.push_back(Connection{.ticket = std::move(ticket), .address = address});
    }

    void prove(Connection& connection) {
        if (!connection.in_room) {
            // Proven already, or its proof failed for good.
            const bool was = connection.ticket->was_proven();
            check(connection.ticket->proven() == was, "a second proof changed the outcome");
            return;
        }
        // Both are read before proven(), which can change the phone count. With a limit of 2, a
        // refusal is right at 2 phones, but at 1 only if the connection had given way.
        const bool gave_way = connection.ticket->gave_way();
        const int phones = admission_.phones();
        const bool proven = connection.ticket->proven();
        if (connection.ticket->was_proven() && !proven) fail("proven() and was_proven() disagree");
        if (proven && gave_way) fail("one that gave way became a phone");
        if (proven) check(admission_.phones() == phones + 1, "a proven phone took no place");
        if (!proven) check(gave_way || phones >= limits_.phones, "a proof refused with a place free");
        check(connection.ticket->proven() == proven, "proven() is not idempotent");
        // Either outcome takes it out of the room, so later proofs go through the branch at the
        // top, which expects the same answer again.
        connection.in_room = false;
    }

    // Recounts phones, room and leavers from the connections and compares them with the
    // admission's figures. The shut count is checked before the skip, so it covers connections
    // that have left the room as well.
    void audit() const {
        if (const auto wrong = admission_.inconsistency()) fail(*wrong);
        int phones = 0;
        int in_room = 0;
        int gave_way = 0;
        for (const auto& connection : connections_) {
            check(*connection.shuts <= 1, "shut more than once");
            if (connection.ticket->was_proven()) ++phones;
            if (!connection.in_room) continue;
            ++in_room;
            const bool gave = connection.ticket->gave_way();
            if (gave) ++gave_way;
            if (*connection.shuts == 1) check(gave, "shut without giving way");
            // An exposure dropped before its connection gave way may leave the count at 0, so this
            // asks only about one still held.
            if (gave && connection.exposure) check(*connection.shuts == 1, "gave way while exposed, never shut");
        }
        check(admission_.phones() == phones, "phones miscounted");
        // Those leaving still occupy the room but are counted apart from those waiting, and only
        // the waiting are held to the limit.
        check(admission_.waiting() + admission_.leaving() == in_room, "the room miscounted");
        check(admission_.leaving() == gave_way, "those that gave way miscounted");
        check(admission_.waiting() <= limits_.waiting, "the room above its limit");
        for (const int count : unproven()) check(count >= 0 && count <= limits_.unproven_per_address, "an address above its limit");
    }

    const AdmissionLimits limits_;
    // Declared before the admission, whose clock reads it, so it is set by the time the admission
    // is built.
    Clock::time_point now_ = Clock::time_point{} + 1h;
    Admission admission_;
    std::vector<Connection> connections_;  // declared last: their tickets end first
};

}  // namespace

// Shorter inputs cannot fill the limits. Exactly six bytes run no steps, only the final checks on
// an empty admission.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    Run run(data);
    for (std::size_t i = 6; i < size; ++i) run.step(data[i]);
    run.finish();
    return 0;
}
