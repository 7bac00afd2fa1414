#include "receiver/keys/give_back_x11.hpp"

#include "common/errors.hpp"

#include <algorithm>
#include <utility>

namespace vantorel::receiver::x11 {

GiveBack::~GiveBack() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
        if (due_) due_ = std::min(*due_, Clock::now() + LAST_WAIT);
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void GiveBack::at(Clock::time_point due) {
    {
        std::lock_guard guard(lock_);
        due_ = due_ ? std::max(*due_, due) : due;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

void GiveBack::wait() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return !due_; });
}

void GiveBack::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return due_ || ending_; });
        if (!due_) return;
        // A later time, or the end and with it an earlier one, may come meanwhile.
        while (due_ && Clock::now() < *due_) changed_.wait_until(guard, *due_);
        guard.unlock();
        try {
            give_back_();
        } catch (const Failure&) {
            // The server is gone, and the borrowed keycodes with it.
        }
        guard.lock();
        due_.reset();
        changed_.notify_all();
        if (ending_) return;
    }
}

}  // namespace vantorel::receiver::x11
