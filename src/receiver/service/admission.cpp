#include "receiver/service/admission.hpp"

#include <algorithm>
#include <utility>

namespace vantorel::receiver {

Admission::Admission(AdmissionLimits limits, std::function<Clock::time_point()> now)
    : limits_(limits), now_(std::move(now)) {}

std::optional<Admission::Ticket> Admission::admit(std::uint32_t peer, Clock::time_point now) {
    MutexLock guard(lock_);
    // A fifth connection, closed before any TLS.
    if (phones_ >= limits_.phones) return std::nullopt;
    if (!peers_.contains(peer) && peers_.size() >= limits_.remembered) forget_idle_peers(now);
    Peer& from = peers_[peer];
    const bool slowed = from.failures >= limits_.free_failures;
    const bool failing = !from.known && from.failures > 0 && limits_.failing_per_second > 0;
    const auto spacing = failing ? std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                                       limits_.failing_per_second
                                 : Clock::duration::zero();
    const bool admitted = !(slowed && now < from.next_admission) &&
                          !(failing && now < failing_due_ - spacing * limits_.failing_burst) &&
                          (from.waiting >= limits_.unproven_per_address ? make_room_at(peer, now) : make_room());
    if (!admitted) {
        forget_if_clear(peer);
        return std::nullopt;
    }
    if (slowed) from.next_admission = now + pause_after(from.failures);
    if (failing) failing_due_ = std::max(failing_due_, now) + spacing;
    ++from.waiting;
    ++from.in_room;
    ++waiting_;
    const Number number = next_number_++;
    room_.emplace(number, Waiting{peer, now, nullptr, false});
    return Ticket(*this, number, now + limits_.hello_within);
}

// The room is full: the oldest connection of the address with the most places in it
// gives way, so one address cannot push out another that holds fewer, and a phone, with
// its one connection, is pushed out only when every address holds as few. False when
// too many that gave way are still ending.
bool Admission::make_room() {
    if (waiting_ < limits_.waiting) return true;
    if (static_cast<int>(room_.size()) - waiting_ >= limits_.waiting) return false;
    // Among addresses that hold as many, one that has failed and never proven the token
    // goes first and a known one last, so that a phone is pushed out only when the room
    // holds nothing but phones.
    Waiting* victim = nullptr;
    int most = 0;
    for (auto& [number, place] : room_) {
        if (place.gave_way) continue;
        const Peer* from = peer_of(place);
        const int held = from == nullptr ? 0 : from->waiting;
        const int standing = from == nullptr || from->known ? 0 : from->failures > 0 ? 2 : 1;
        const int rank = 3 * held + standing;
        if (rank > most) {
            most = rank;
            victim = &place;
        }
    }
    if (victim == nullptr) return false;
    give_way(*victim);
    return true;
}

// `peer` holds all the places one address may: its oldest connection gives way to the
// new one once it has had its time to prove itself. Whoever shares the address, the
// newest connection always gets that time, and a flood from it only pushes out itself.
bool Admission::make_room_at(std::uint32_t peer, Clock::time_point now) {
    if (static_cast<int>(room_.size()) - waiting_ >= limits_.waiting) return false;
    for (auto& [number, place] : room_) {
        if (place.peer != peer || place.gave_way) continue;
        if (now - place.accepted < limits_.outstayed) return false;
        give_way(place);
        return true;
    }
    return false;
}

void Admission::give_way(Waiting& leaving) {
    leaving.gave_way = true;
    if (Peer* from = peer_of(leaving)) --from->waiting;
    --waiting_;
    if (leaving.shut) leaving.shut();
}

void Admission::forget_idle_peers(Clock::time_point now) {
    // Only those with nothing in the room: first those neither slowed nor known, then
    // those being slowed (they start over), then known ones, until there is room.
    for (int pass = 0; pass < 3 && peers_.size() >= limits_.remembered; ++pass) {
        for (auto entry = peers_.begin(); entry != peers_.end();) {
            const Peer& peer = entry->second;
            const bool forget = peer.in_room == 0 && (pass == 2 || (!peer.known && (pass == 1 || peer.next_admission <= now)));
            entry = forget ? peers_.erase(entry) : std::next(entry);
        }
    }
}

void Admission::forget_if_clear(std::uint32_t peer) {
    const auto found = peers_.find(peer);
    if (found != peers_.end() && found->second.in_room == 0 && found->second.failures == 0 && !found->second.known) {
        peers_.erase(found);
    }
}

// Never none while the place is in the room; a lookup that cannot throw all the same,
// since a ticket's end reaches here from a destructor.
Admission::Peer* Admission::peer_of(const Waiting& place) {
    const auto found = peers_.find(place.peer);
    return found == peers_.end() ? nullptr : &found->second;
}

std::chrono::milliseconds Admission::pause_after(int failures) const {
    const int doublings = std::clamp(failures - limits_.free_failures, 0, 30);
    return std::min(limits_.first_pause * (std::int64_t{1} << doublings), limits_.slowest);
}

bool Admission::prove(Number number) {
    MutexLock guard(lock_);
    const auto place = room_.find(number);
    if (place == room_.end()) return false;
    const bool gave_way = place->second.gave_way;
    const std::uint32_t peer = place->second.peer;
    if (Peer* from = peer_of(place->second)) {
        if (!gave_way) --from->waiting;
        --from->in_room;
        // A phone that proves itself is never slowed by what its address did before.
        from->failures = 0;
        from->next_admission = {};
        from->known = true;
    }
    if (!gave_way) --waiting_;
    room_.erase(place);
    forget_if_clear(peer);
    if (gave_way || phones_ >= limits_.phones) return false;
    ++phones_;
    return true;
}

bool Admission::gave_way(Number number) const {
    MutexLock guard(lock_);
    const auto place = room_.find(number);
    return place != room_.end() && place->second.gave_way;
}

void Admission::expose(Number number, std::function<void()> shut) {
    MutexLock guard(lock_);
    const auto place = room_.find(number);
    if (place == room_.end()) return;
    if (place->second.gave_way) {
        shut();
    } else {
        place->second.shut = std::move(shut);
    }
}

void Admission::withdraw(Number number) {
    MutexLock guard(lock_);
    const auto place = room_.find(number);
    if (place != room_.end()) place->second.shut = nullptr;
}

void Admission::leave(Number number, bool proven) noexcept {
    MutexLock guard(lock_);
    if (proven) {
        --phones_;
        return;
    }
    const auto place = room_.find(number);
    if (place == room_.end()) return;  // proven, but a phone's place was not free
    const std::uint32_t peer = place->second.peer;
    const bool gave_way = place->second.gave_way;
    room_.erase(place);
    const auto found = peers_.find(peer);
    if (!gave_way) --waiting_;
    if (found == peers_.end()) return;
    Peer* from = &found->second;
    --from->in_room;
    if (!gave_way) {
        --from->waiting;
    } else if (from->known) {
        return;  // the room's doing, not the phone's
    }
    ++from->failures;
    if (from->failures >= limits_.free_failures) {
        from->next_admission = std::max(from->next_admission, now_() + pause_after(from->failures));
    }
}

int Admission::phones() const {
    MutexLock guard(lock_);
    return phones_;
}

int Admission::waiting() const {
    MutexLock guard(lock_);
    return waiting_;
}

int Admission::unproven(std::uint32_t peer) const {
    MutexLock guard(lock_);
    const auto found = peers_.find(peer);
    return found == peers_.end() ? 0 : found->second.waiting;
}

int Admission::leaving() const {
    MutexLock guard(lock_);
    return static_cast<int>(room_.size()) - waiting_;
}

std::size_t Admission::remembered() const {
    MutexLock guard(lock_);
    return peers_.size();
}

std::optional<std::string> Admission::inconsistency() const {
    MutexLock guard(lock_);
    struct Count {
        int waiting = 0;
        int in_room = 0;
    };
    std::map<std::uint32_t, Count> counted;
    int waiting = 0;
    for (const auto& [number, place] : room_) {
        Count& count = counted[place.peer];
        ++count.in_room;
        if (!place.gave_way) {
            ++count.waiting;
            ++waiting;
        }
    }
    const auto address = [](std::uint32_t peer) { return "address " + std::to_string(peer) + ": "; };
    if (waiting != waiting_) return "waiting " + std::to_string(waiting_) + ", room holds " + std::to_string(waiting);
    if (waiting_ > limits_.waiting) return "waiting above its limit: " + std::to_string(waiting_);
    if (static_cast<int>(room_.size()) - waiting_ > limits_.waiting) return "too many that gave way: " + std::to_string(room_.size());
    if (phones_ < 0 || phones_ > limits_.phones) return "phones " + std::to_string(phones_);
    for (const auto& [peer, count] : counted) {
        const auto found = peers_.find(peer);
        if (found == peers_.end()) return address(peer) + "in the room without a record";
        if (found->second.waiting != count.waiting || found->second.in_room != count.in_room) {
            return address(peer) + "record says " + std::to_string(found->second.waiting) + " waiting of " +
                   std::to_string(found->second.in_room) + ", room holds " + std::to_string(count.waiting) + " of " +
                   std::to_string(count.in_room);
        }
        if (count.waiting > limits_.unproven_per_address) return address(peer) + "above its limit";
    }
    for (const auto& [peer, record] : peers_) {
        if (counted.contains(peer)) continue;
        if (record.waiting != 0 || record.in_room != 0) return address(peer) + "record counts what the room lacks";
        if (record.failures <= 0 && !record.known) return address(peer) + "a record with nothing to remember";
    }
    if (peers_.size() > std::max(limits_.remembered, 2 * static_cast<std::size_t>(std::max(limits_.waiting, 0)) + 1)) {
        return "remembers " + std::to_string(peers_.size()) + " addresses";
    }
    return std::nullopt;
}

Admission::Ticket::Ticket(Admission& admission, Number number, Clock::time_point hello_deadline)
    : admission_(&admission), number_(number), hello_deadline_(hello_deadline) {}

Admission::Ticket::Ticket(Ticket&& other) noexcept
    : admission_(std::exchange(other.admission_, nullptr)), number_(other.number_),
      hello_deadline_(other.hello_deadline_), proven_(other.proven_) {}

Admission::Ticket& Admission::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        if (admission_ != nullptr) admission_->leave(number_, proven_);
        admission_ = std::exchange(other.admission_, nullptr);
        number_ = other.number_;
        hello_deadline_ = other.hello_deadline_;
        proven_ = other.proven_;
    }
    return *this;
}

Admission::Ticket::~Ticket() {
    if (admission_ != nullptr) admission_->leave(number_, proven_);
}

bool Admission::Ticket::proven() {
    if (admission_ == nullptr) return false;
    if (!proven_) proven_ = admission_->prove(number_);
    return proven_;
}

bool Admission::Ticket::gave_way() const { return admission_ != nullptr && admission_->gave_way(number_); }

Admission::Exposure Admission::Ticket::expose(std::function<void()> shut) {
    admission_->expose(number_, std::move(shut));
    return Exposure(*admission_, number_);
}

Admission::Exposure::~Exposure() {
    if (admission_ != nullptr) admission_->withdraw(number_);
}

}  // namespace vantorel::receiver
