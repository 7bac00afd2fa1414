#pragma once
// Presence: the phones as the window hears of them. News when a phone comes, with the
// count once there are two or more; the count that stays when one goes, or
// WAITING_FOR_PHONE again once the last one has gone; and a phone refused for a
// pairing that is no longer valid.
//
// Thread-safe: handler threads call arrived(), left() and refused(). The count and the
// notices it decides are under one lock, so that a phone coming while the last one
// goes never leaves "waiting" on screen with a phone connected, and the counts shown
// follow each other as the phones came and went. Lock order: the presence lock, then
// the notice queue's.
#include "common/mutex.hpp"
#include "receiver/service/notice_queue.hpp"

#include <optional>
#include <string>

namespace vantorel::receiver {

class Presence {
public:
    explicit Presence(NoticeQueue& notices);
    Presence(const Presence&) = delete;
    Presence& operator=(const Presence&) = delete;

    // A phone proved itself; `name` is the device name it gave, none when it gave no
    // usable one (the window then calls it the unnamed phone).
    void arrived(const std::optional<std::string>& name) EXCLUDES(lock_);
    // That phone's connection ended, for `reason` (CONNECTION_ENDED) or quietly; the
    // reason goes to the window first, then how many phones stay.
    void left(const std::optional<std::string>& name, std::optional<Notice> reason) EXCLUDES(lock_);
    // A hello carried a token of another pairing; `name` is the device name it gave, if any.
    void refused(const std::optional<std::string>& name);

    int phones() const EXCLUDES(lock_);

private:
    NoticeQueue& notices_;
    mutable Mutex lock_;
    int phones_ GUARDED_BY(lock_) = 0;
};

}  // namespace vantorel::receiver
