#include "receiver/service/presence.hpp"

#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/service/notice_queue.hpp"

#include <utility>

namespace vantorel::receiver {

Presence::Presence(NoticeQueue& notices) : notices_(notices) {}

void Presence::arrived(std::string news) {
    MutexLock guard(lock_);
    ++phones_;
    notices_.push(std::move(news), NoticeKind::news);
}

void Presence::left(std::optional<std::string> reason) {
    MutexLock guard(lock_);
    if (reason) notices_.push(std::move(*reason), NoticeKind::reason);
    if (phones_ > 0 && --phones_ == 0) {
        notices_.push(localization::t(localization::messages::WAITING_FOR_PHONE), NoticeKind::status);
    }
}

int Presence::phones() const {
    MutexLock guard(lock_);
    return phones_;
}

}  // namespace vantorel::receiver
