/*
 * Carries notices from the threads that push them to one consumer, in the order pushed. A push
 * appends under the lock, trims to capacity and calls the waker at most once until the consumer
 * has found the queue empty. A consumer must therefore take notices until it gets nothing back;
 * stopping earlier leaves later pushes silent.
 */
#include "receiver/service/notice_queue.hpp"

#include "receiver/service/notice_words.hpp"

#include <utility>

namespace vantorel::receiver {

// The first entry wins if a name occurs twice; the pointer is valid only while the notice's values
// stay unchanged.
const NoticeValue* Notice::value(std::string_view name) const {
    for (const auto& [key, value] : values) {
        if (key == name) return &value;
    }
    return nullptr;
}

NoticeValue NoticeValue::failed(const std::exception& failure) {
    const auto* ours = dynamic_cast<const Failure*>(&failure);
    NoticeValue value{Type::failure, failure.what(), 0, {}};
    // Copied, because the notice outlives the exception; other exception types keep only their
    // what() text.
    if (ours != nullptr && ours->reason() != nullptr) value.reason = *ours->reason();
    return value;
}

Notice Notice::failed(const std::exception& failure, NoticeKind kind) {
    return Notice{{}, {{"text", NoticeValue::failed(failure)}}, kind};
}

Notice Notice::plain(std::string words, NoticeKind kind) {
    return Notice{{}, {{"text", NoticeValue::of(std::move(words))}}, kind};
}

void NoticeQueue::drop_over_capacity() {
    while (capacity_ > 0 && items_.size() > capacity_) items_.pop_front();
}

void NoticeQueue::push(Notice notice) {
    // Runs before the lock is taken, while the notice is still whole: the push below moves it
    // away.
    if (listener_) listener_(notice);
    MutexLock guard(lock_);
    items_.push_back(std::move(notice));
    drop_over_capacity();
    wake();
}

void NoticeQueue::wake() {
    if (!waker_ || woken_) return;
    woken_ = true;
    waker_();
}

std::optional<Notice> NoticeQueue::try_pop_notice() {
    MutexLock guard(lock_);
    if (items_.empty()) {
        woken_ = false;
        return std::nullopt;
    }
    Notice notice = std::move(items_.front());
    items_.pop_front();
    return notice;
}

std::optional<std::string> NoticeQueue::try_pop() {
    auto notice = try_pop_notice();
    if (!notice) return std::nullopt;
    return words(*notice);
}

std::size_t NoticeQueue::size() const {
    MutexLock guard(lock_);
    return items_.size();
}

void NoticeQueue::set_capacity(std::size_t capacity) {
    MutexLock guard(lock_);
    capacity_ = capacity;
    drop_over_capacity();
}

void NoticeQueue::set_waker(std::function<void()> wake) {
    MutexLock guard(lock_);
    waker_ = std::move(wake);
    // A new waker has not been called yet, so an earlier waker's call must not silence it.
    woken_ = false;
    if (!items_.empty()) this->wake();
}

void NoticeQueue::set_listener(std::function<void(const Notice&)> listener) { listener_ = std::move(listener); }

}  // namespace vantorel::receiver
