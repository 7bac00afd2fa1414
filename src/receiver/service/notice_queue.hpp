#pragma once
// The UI notice queue: what the connections report, from connection threads to the
// window. A notice is a fact (a message ID and its values, the protocol's own words
// kept as they are on the wire); only its consumers put it into words (notice_words.hpp).
//
// Thread-safe: any number of producers (handler threads) and one consumer (the window),
// every operation under the queue's own lock. The consumer is woken when a notice comes
// rather than looking every so often, so an idle window sleeps. Unbounded by default;
// with a capacity, the oldest notice is dropped when full (headless mode, where nobody
// reads it).
#include "common/errors.hpp"
#include "common/mutex.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::receiver {

// What a notice does to the window's two status lines: the status line, and under it
// the reason of the last failure, kept until the next news.
enum class NoticeKind {
    status,  // the status line's new text; a reason shown under it stays
    news,    // the status line's new text, and the reason under it goes: a phone came, a text was typed
    reason,  // why a text failed while typing, or a phone's connection ended: the line under the status line
};

// One named value of a notice.
struct NoticeValue {
    enum class Type : unsigned char {
        text,          // shown as it is: a device name, a path, a failure's own text
        count,         // a number that also picks the plural form of the text
        event_kind,    // "scan" or "test", as on the wire
        event_status,  // "input_sent" or "input_failed", as in the ledger
        phone_name,    // a device name, shown as the unnamed phone's name when empty
        failure,       // why something failed: its reason, or its fixed text
    };
    Type type = Type::text;
    std::string text;  // every type but count; a failure's fixed text
    std::uint64_t count = 0;
    std::optional<Reason> reason;  // a failure's, when it has one
    bool operator==(const NoticeValue&) const = default;

    static NoticeValue of(std::string text) { return {Type::text, std::move(text), 0, {}}; }
    static NoticeValue counted(std::uint64_t n) { return {Type::count, {}, n, {}}; }
    static NoticeValue kind_of_event(std::string kind) { return {Type::event_kind, std::move(kind), 0, {}}; }
    static NoticeValue status_of_event(std::string status) { return {Type::event_status, std::move(status), 0, {}}; }
    static NoticeValue phone(std::string name) { return {Type::phone_name, std::move(name), 0, {}}; }
    static NoticeValue failed(const std::exception& failure);
};

struct Notice {
    // The message ID; empty when the notice is its "text" value alone.
    std::string message;
    std::vector<std::pair<std::string, NoticeValue>> values;
    NoticeKind kind = NoticeKind::status;
    bool operator==(const Notice&) const = default;

    // The value of that name; null when the notice has none.
    const NoticeValue* value(std::string_view name) const;
    // A text shown unchanged.
    static Notice plain(std::string words, NoticeKind kind = NoticeKind::status);
    // A failure by itself: its reason, or its fixed text.
    static Notice failed(const std::exception& failure, NoticeKind kind = NoticeKind::status);
};

class NoticeQueue {
public:
    void push(Notice notice) EXCLUDES(lock_);
    std::optional<Notice> try_pop_notice() EXCLUDES(lock_);
    // The next notice in words of the active language (notice_words), for consumers
    // that show nothing else. Finding the queue empty lets the next push wake.
    std::optional<std::string> try_pop() EXCLUDES(lock_);
    std::size_t size() const EXCLUDES(lock_);
    void set_capacity(std::size_t capacity) EXCLUDES(lock_);
    // Also hands each notice to `listener` as it is pushed, on the pushing thread and
    // outside the queue's lock (the start-up's --verbose). Set before the receiver starts.
    void set_listener(std::function<void(const Notice&)> listener);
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
    std::function<void(const Notice&)> listener_;  // set before any push, then only read
};

}  // namespace vantorel::receiver
