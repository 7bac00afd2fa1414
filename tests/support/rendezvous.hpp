#pragma once
// Lets a fixed number of threads meet, round after round, so that they start each round
// together. Used instead of std::barrier: the mingw-w64 GCC 12 library implements the
// C++20 waits (barrier, latch, semaphores, atomic wait) without a futex and notifies
// without the waiters' mutex, so a wake-up that falls between a waiter's last look and
// its sleep is lost and both threads sleep for ever (seen under Wine, more often on
// two CPUs). A condition variable whose state changes under its mutex loses none.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vantorel::test {

class Rendezvous {
public:
    explicit Rendezvous(int parties) : parties_(parties) {}
    Rendezvous(const Rendezvous&) = delete;
    Rendezvous& operator=(const Rendezvous&) = delete;

    // Returns once all parties of this round have arrived.
    void arrive_and_wait() {
        std::unique_lock lock{mutex_};
        const std::uint64_t round = round_;
        if (++arrived_ == parties_) {
            arrived_ = 0;
            ++round_;
            cv_.notify_all();
            return;
        }
        cv_.wait(lock, [&] { return round_ != round; });
    }

private:
    const int parties_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int arrived_ = 0;          // guarded by mutex_
    std::uint64_t round_ = 0;  // guarded by mutex_
};

}  // namespace vantorel::test
