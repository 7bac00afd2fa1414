#pragma once
// Delivery: one event's transaction, at most once, under the input lock. Ready, reserve
// in the ledger, answer "received", type with the suffix, record the outcome, the
// notices for the window, the final answer. The lock serialises this across all
// connections, so texts and answers from two phones never interleave; arming and
// closing take it too.
//
// Thread-safe. deliver() runs on handler threads; set_armed, set_suffix, stop and close
// on the owner's thread. armed() and suffix() may be read from any thread at any time.
// Lock order: the input lock, then the ledger's own lock; the input lock is never
// taken while the ledger's is held.
#include "common/mutex.hpp"
#include "receiver/service/injector.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace vantorel::protocol {
class Ledger;
struct Event;
}  // namespace vantorel::protocol

namespace vantorel::receiver {

class NoticeQueue;

// Where an event's status answers go, in order; a failed answer throws.
class StatusReplies {
public:
    virtual ~StatusReplies() = default;
    virtual void send(const std::string& id, std::string_view status) = 0;
};

class Delivery {
public:
    enum class Result {
        answered,  // every answer for the event was sent
        stopping,  // the receiver is closing: nothing was sent, the connection ends
    };

    Delivery(protocol::Ledger& ledger, std::shared_ptr<Injector> injector, NoticeQueue& notices);
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    // Not armed, or not ready: one answer ("not_armed", "not_ready"), nothing recorded.
    // A repeated ID: one answer, its recorded status. A fresh one: "received", typed,
    // the outcome recorded, then answered. Failures of the ledger and of an answer travel
    // out; the ledger's own transactions leave each row whole.
    Result deliver(const protocol::Event& event, StatusReplies& replies) EXCLUDES(input_lock_);

    // False when arming and the injector is not trusted (asked outside the lock); once
    // stopped, arming leaves the receiver disarmed.
    bool set_armed(bool enabled, bool prompt = false) EXCLUDES(input_lock_);
    // The injector's route(), asked outside the lock.
    std::string typing_route() { return injector_->route(); }
    bool armed() const { return armed_; }
    void set_suffix(Suffix suffix) { suffix_ = suffix; }
    // Whether an event that finds the receiver disarmed is told to the window (it is
    // unless turned off, before the receiver starts).
    void set_unarmed_notices(bool enabled) { unarmed_notices_ = enabled; }
    Suffix suffix() const { return suffix_; }

    // No event is delivered from now on, and the receiver stays disarmed. Does not wait.
    void stop();
    // Waits for the event in progress, if any, to be typed and answered, then closes the
    // ledger. After stop() only.
    void close() EXCLUDES(input_lock_);

private:
    Mutex input_lock_;
    protocol::Ledger* const ledger_ PT_GUARDED_BY(input_lock_);
    const std::shared_ptr<Injector> injector_;  // trusted() is asked outside the lock
    NoticeQueue& notices_;
    std::atomic<bool> armed_{false};  // written under input_lock_, and by stop() without it
    std::atomic<Suffix> suffix_{Suffix::none};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> unarmed_notices_{true};
};

}  // namespace vantorel::receiver
