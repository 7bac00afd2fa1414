#include "receiver/service/admission.hpp"

#include <algorithm>
#include <utility>

namespace vantorel::receiver {

namespace {

// Addresses remembered at most; those with nothing waiting are forgotten first.
constexpr std::size_t MAX_PEERS = 4096;

}  // namespace

Admission::Admission(AdmissionLimits limits, std::function<Clock::time_point()> now)
    : limits_(limits), now_(std::move(now)) {}

std::optional<Admission::Ticket> Admission::admit(std::uint32_t peer, Clock::time_point now) {
    MutexLock guard(lock_);
    // The design's fifth connection, before any TLS.
    if (phones_ >= limits_.phones) return std::nullopt;
    if (!peers_.contains(peer) && peers_.size() >= MAX_PEERS) forget_idle_peers(now);
    Peer& from = peers_[peer];
    const bool slowed = from.failures >= limits_.free_failures;
    if (from.waiting >= limits_.unproven_per_address || (slowed && now < from.next_admission) || !make_room()) {
        if (from.waiting == 0 && from.failures == 0) peers_.erase(peer);
        return std::nullopt;
    }
    if (slowed) from.next_admission = now + pause_after(from.failures);
    ++from.waiting;
    ++waiting_;
    const Number number = next_number_++;
    room_.emplace(number, Waiting{peer, nullptr, false});
    return Ticket(*this, number, now + limits_.hello_within);
}

// The room is full: the oldest connection of the address with the most places in it
// gives way, so one address cannot push out another that holds fewer, and a phone, with
// its one connection, is pushed out only when every address holds as few. False when
// too many that gave way are still ending.
bool Admission::make_room() {
    if (waiting_ < limits_.waiting) return true;
    if (static_cast<int>(room_.size()) - waiting_ >= limits_.waiting) return false;
    auto victim = room_.end();
    int most = 0;
    for (auto place = room_.begin(); place != room_.end(); ++place) {
        if (place->second.gave_way) continue;
        const int held = peers_.at(place->second.peer).waiting;
        if (held > most) {
            most = held;
            victim = place;
        }
    }
    if (victim == room_.end()) return false;
    Waiting& leaving = victim->second;
    leaving.gave_way = true;
    --peers_.at(leaving.peer).waiting;
    --waiting_;
    if (leaving.shut) leaving.shut();
    return true;
}

void Admission::forget_idle_peers(Clock::time_point now) {
    // Those that are not being slowed first; if that is not enough, all without a
    // connection waiting, whose slowing is then forgotten.
    std::erase_if(peers_, [&](const auto& entry) { return entry.second.waiting == 0 && entry.second.next_admission <= now; });
    if (peers_.size() >= MAX_PEERS) std::erase_if(peers_, [](const auto& entry) { return entry.second.waiting == 0; });
}

std::chrono::milliseconds Admission::pause_after(int failures) const {
    const int doublings = std::min(failures - limits_.free_failures, 30);
    return std::min(limits_.first_pause * (std::int64_t{1} << doublings), limits_.slowest);
}

bool Admission::prove(Number number) {
    MutexLock guard(lock_);
    const auto place = room_.find(number);
    if (place == room_.end()) return false;
    const bool gave_way = place->second.gave_way;
    const std::uint32_t peer = place->second.peer;
    Peer& from = peers_.at(peer);
    if (!gave_way) {
        --from.waiting;
        --waiting_;
    }
    room_.erase(place);
    // A phone that proves itself is never slowed by what its address did before.
    from.failures = 0;
    from.next_admission = {};
    if (from.waiting == 0) peers_.erase(peer);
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

void Admission::leave(Number number, bool proven) {
    MutexLock guard(lock_);
    if (proven) {
        --phones_;
        return;
    }
    const auto place = room_.find(number);
    if (place == room_.end()) return;  // proven, but a phone's place was not free
    const Waiting& left = place->second;
    Peer& from = peers_.at(left.peer);
    if (!left.gave_way) {
        --from.waiting;
        --waiting_;
    }
    const Clock::time_point now = now_();
    ++from.failures;
    if (from.failures >= limits_.free_failures) {
        from.next_admission = std::max(from.next_admission, now + pause_after(from.failures));
    }
    room_.erase(place);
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
