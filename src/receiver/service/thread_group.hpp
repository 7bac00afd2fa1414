#pragma once
// Joinable threads that say when they have ended, so that their owner can wait for all
// of them with a limit and join them. A body may start more threads in the same group.
//
// Thread-safe: start() from any thread (the accept thread starts handlers),
// join_for() and the destructor on the owner's thread.
#include "common/mutex.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <thread>

namespace vantorel::receiver {

class ThreadGroup {
public:
    ThreadGroup() = default;
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;
    // Joins every thread, without a limit.
    ~ThreadGroup();

    // Runs `body` (callable once, must not throw) on a new thread, and joins the threads
    // that have ended meanwhile, so that a long run keeps none. std::system_error when
    // the system makes no thread; `body` is then destroyed without being run.
    template <typename Body>
    void start(Body body) EXCLUDES(lock_);

    // Waits up to `limit` for every thread to end and joins those that did. True when
    // none is left; a thread still running is joined by a later call or the destructor.
    bool join_for(std::chrono::milliseconds limit) EXCLUDES(lock_);

    std::size_t running() const EXCLUDES(lock_);

private:
    struct Member {
        std::thread thread;
        bool ended = false;
    };
    void join_ended() REQUIRES(lock_);
    bool all_ended() const REQUIRES(lock_);
    void finished(Member& member) EXCLUDES(lock_);

    mutable Mutex lock_;
    std::condition_variable_any ended_;
    std::list<Member> members_ GUARDED_BY(lock_);  // and what each holds
};

template <typename Body>
void ThreadGroup::start(Body body) {
    MutexLock guard(lock_);
    join_ended();
    Member& member = members_.emplace_back();
    try {
        // Assigned under the lock, so no one joins the thread before it is held here.
        member.thread = std::thread([this, &member, body = std::move(body)]() mutable {
            {
                // What the body holds is released before the thread counts as ended.
                Body run = std::move(body);
                run();
            }
            finished(member);
        });
    } catch (...) {
        members_.pop_back();
        throw;
    }
}

}  // namespace vantorel::receiver
