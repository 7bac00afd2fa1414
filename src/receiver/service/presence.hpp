#pragma once
// Presence: how many phones are connected (their hello accepted and their connection
// not yet ended), as the window hears of it: news when a phone comes, and
// WAITING_FOR_PHONE again once the last one has gone.
//
// Thread-safe: handler threads call arrived() and left(). The count and the notices it
// decides are under one lock, so that a phone coming while the last one goes never
// leaves "waiting" on screen with a phone connected. Lock order: the presence lock,
// then the notice queue's.
#include "common/mutex.hpp"

#include <optional>
#include <string>

namespace vantorel::receiver {

class NoticeQueue;

class Presence {
public:
    explicit Presence(NoticeQueue& notices);
    Presence(const Presence&) = delete;
    Presence& operator=(const Presence&) = delete;

    // A phone proved itself; `news` (PHONE_CONNECTED) goes to the window.
    void arrived(std::string news) EXCLUDES(lock_);
    // That phone's connection ended, for `reason` (CONNECTION_ENDED) or quietly; the
    // reason goes to the window first, then WAITING_FOR_PHONE if it was the last.
    void left(std::optional<std::string> reason) EXCLUDES(lock_);

    int phones() const EXCLUDES(lock_);

private:
    NoticeQueue& notices_;
    mutable Mutex lock_;
    int phones_ GUARDED_BY(lock_) = 0;
};

}  // namespace vantorel::receiver
