#pragma once
// Borrowed keycodes that go back later, on a thread of their own. A window that
// answers no ping gives no sign of having read its keys, so the keycodes lent for a
// text may change again only once the slowest client served would be done with it;
// that wait holds up no text: post() returns once the keys are sent, and the record
// on the root window (which names this process) is given back when the time comes
// and no text is being typed, as a killed receiver's would be. The next text does
// not wait for it: it holds the give-back, types on what is still lent as it is,
// and hands the give-back on with a time that covers its own keys.
// Safe to use from any thread.
#include "common/mutex.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace vantorel::receiver::x11 {

class GiveBack {
public:
    using Clock = std::chrono::steady_clock;

    // `give_back` gives back what the record on the root window names; it is run on
    // the thread of its own, and a Failure it throws means there is nothing to give back.
    explicit GiveBack(std::function<void()> give_back) : give_back_(std::move(give_back)) {}
    // Gives back what is pending when its time comes, but waits no longer than
    // `LAST_WAIT` for it: an ending receiver does not hang on a slow client.
    ~GiveBack();
    GiveBack(const GiveBack&) = delete;
    GiveBack& operator=(const GiveBack&) = delete;

    static constexpr std::chrono::seconds LAST_WAIT{10};

    // Nothing is given back until at() or resume(); a give-back under way is waited
    // for. Returns when the pending one is due; none when nothing is pending.
    std::optional<Clock::time_point> hold();
    // Ends a hold; the record goes back at `due`, or at the time already set if later.
    void at(Clock::time_point due);
    // Ends a hold, leaving what is pending as it was.
    void resume();
    // The holder's own give-back is done: nothing is pending any more.
    void given_back();

private:
    void run() EXCLUDES(lock_);

    const std::function<void()> give_back_;
    Mutex lock_;
    std::condition_variable_any changed_;
    std::optional<Clock::time_point> due_ GUARDED_BY(lock_);
    bool held_ GUARDED_BY(lock_) = false;
    bool running_ GUARDED_BY(lock_) = false;  // a give-back is under way
    bool ending_ GUARDED_BY(lock_) = false;
    std::thread thread_;                    // started with the first give-back
};

}  // namespace vantorel::receiver::x11
