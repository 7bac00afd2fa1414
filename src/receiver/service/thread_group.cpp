#include "receiver/service/thread_group.hpp"

#include <algorithm>
#include <utility>

namespace vantorel::receiver {

ThreadGroup::~ThreadGroup() {
    std::list<Member> left;
    {
        MutexLock guard(lock_);
        left = std::move(members_);
    }
    // The nodes moved, not the members: a thread still running marks its own as ended.
    for (Member& member : left) member.thread.join();
}

void ThreadGroup::finished(Member& member) {
    MutexLock guard(lock_);
    member.ended = true;
    ended_.notify_all();
}

bool ThreadGroup::join_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    MutexLock guard(lock_);
    while (!all_ended()) {
        if (ended_.wait_until(lock_, deadline) == std::cv_status::timeout) break;
    }
    join_ended();
    return members_.empty();
}

std::size_t ThreadGroup::running() const {
    MutexLock guard(lock_);
    return static_cast<std::size_t>(
        std::count_if(members_.begin(), members_.end(), [](const Member& member) { return !member.ended; }));
}

bool ThreadGroup::all_ended() const {
    return std::all_of(members_.begin(), members_.end(), [](const Member& member) { return member.ended; });
}

void ThreadGroup::join_ended() {
    // An ended member's thread has nothing left to do but return; joining it under the
    // lock is short.
    for (auto member = members_.begin(); member != members_.end();) {
        if (member->ended) {
            member->thread.join();
            member = members_.erase(member);
        } else {
            ++member;
        }
    }
}

}  // namespace vantorel::receiver
