#pragma once
// The UI notice queue: display texts from connection threads to the window.
//
// Thread-safe: any number of producers (handler threads) and one consumer (the window),
// every operation under the queue's own lock. The consumer is woken when a notice comes
// rather than looking every so often, so an idle window sleeps. Unbounded by default;
// with a capacity, the oldest notice is dropped when full (headless mode, where nobody
// reads it).
#include "common/mutex.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace vantorel::receiver {

// What a notice does to the window's two status lines: the status line, and under it
// the reason of the last failure, kept until the next news.
enum class NoticeKind {
    status,  // the status line's new text; a reason shown under it stays
    news,    // the status line's new text, and the reason under it goes: a phone came, a text was typed
    reason,  // why a text failed while typing, or a phone's connection ended: the line under the status line
};

struct Notice {
    std::string text;
    NoticeKind kind = NoticeKind::status;
    bool operator==(const Notice&) const = default;
};

class NoticeQueue {
public:
    void push(std::string text, NoticeKind kind = NoticeKind::status) EXCLUDES(lock_);
    std::optional<Notice> try_pop_notice() EXCLUDES(lock_);
    // The next notice's text alone. Finding the queue empty lets the next push wake.
    std::optional<std::string> try_pop() EXCLUDES(lock_);
    std::size_t size() const EXCLUDES(lock_);
    void set_capacity(std::size_t capacity) EXCLUDES(lock_);
    // Also hands each text to `listener` as it is pushed, on the pushing thread and
    // outside the queue's lock (the start-up's --verbose). Set before the receiver starts.
    void set_listener(std::function<void(const std::string&)> listener);
    // Calls `wake` when a notice comes to a queue that its consumer has found empty
    // since the last call, and at once if notices wait already: several notices
    // pushed between two takes make one call, and the consumer takes them all. Called
    // on the pushing thread under the queue's lock, so it must only post (never block
    // or push), and once set_waker({}) has returned no call is under way.
    void set_waker(std::function<void()> wake) EXCLUDES(lock_);

private:
    void drop_over_capacity() REQUIRES(lock_);
    void wake() REQUIRES(lock_);

    mutable Mutex lock_;
    std::deque<Notice> items_ GUARDED_BY(lock_);
    std::size_t capacity_ GUARDED_BY(lock_) = 0;  // 0: unbounded
    std::function<void()> waker_ GUARDED_BY(lock_);
    bool woken_ GUARDED_BY(lock_) = false;  // called, and the queue not yet found empty
    std::function<void(const std::string&)> listener_;  // set before any push, then only read
};

}  // namespace vantorel::receiver
