/*
 * Runs a delayed callback on one background thread, steered by a due time and flags under one
 * mutex. A text takes hold(), then ends it with at() or resume(); both wake the thread, which
 * rechecks the state before calling back.
 */
#include "receiver/keys/give_back_x11.hpp"

#include "common/errors.hpp"

#include <algorithm>
#include <utility>

namespace vantorel::receiver::x11 {

GiveBack::~GiveBack() {
    {
        MutexLock guard(lock_);
        ending_ = true;
        // Can only shorten the wait: 30 seconds left become 10, 3 stay 3.
        if (due_) due_ = std::min(*due_, Clock::now() + LAST_WAIT);
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::optional<GiveBack::Clock::time_point> GiveBack::hold() {
    MutexLock guard(lock_);
    while (running_) changed_.wait(lock_);
    held_ = true;
    return due_;
}

void GiveBack::at(Clock::time_point due) {
    {
        MutexLock guard(lock_);
        held_ = false;
        // Earlier keys keep their time: with 12 seconds pending, a new 9 leaves 12.
        due_ = due_ ? std::max(*due_, due) : due;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

void GiveBack::resume() {
    {
        MutexLock guard(lock_);
        held_ = false;
    }
    changed_.notify_all();
}

void GiveBack::given_back() {
    MutexLock guard(lock_);
    due_.reset();
}

void GiveBack::run() {
    MutexLock guard(lock_);
    for (;;) {
        while (!((due_ && !held_) || ending_)) changed_.wait(lock_);
        // Ending under a hold returns without giving back.
        if (!due_ || (held_ && ending_)) return;
        // A later time, a hold, or the end and with it an earlier time may come meanwhile.
        while (due_ && !held_ && Clock::now() < *due_) changed_.wait_until(lock_, *due_);
        if (!due_ || held_) continue;
        running_ = true;
        // The callback runs unlocked; running_ keeps hold() waiting until it is done.
        guard.unlock();
        try {
            give_back_();
        } catch (const Failure&) {
            // The server is gone, and the borrowed keycodes with it.
        }
        guard.lock();
        running_ = false;
        // Cleared after a Failure too, so nothing is retried.
        due_.reset();
        changed_.notify_all();
        if (ending_) return;
    }
}

}  // namespace vantorel::receiver::x11
