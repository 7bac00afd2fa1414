#include "receiver/service/presence.hpp"

#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/service/notice_queue.hpp"

#include <utility>

namespace vantorel::receiver {

namespace {

using localization::t;
namespace messages = localization::messages;

// A sentence goes on after the name in the texts with a count: an empty name would
// leave a colon before a full stop.
std::string named(const std::string& name) { return name.empty() ? t(messages::UNNAMED_PHONE) : name; }

}  // namespace

Presence::Presence(NoticeQueue& notices) : notices_(notices) {}

void Presence::arrived(const std::string& name) {
    MutexLock guard(lock_);
    ++phones_;
    notices_.push(phones_ == 1 ? t(messages::PHONE_CONNECTED, {{"name", name}})
                               : t(messages::PHONE_CONNECTED_COUNT, {{"name", named(name)}, {"value", phones_}}),
                  NoticeKind::news);
}

void Presence::left(const std::string& name, std::optional<std::string> reason) {
    MutexLock guard(lock_);
    if (reason) notices_.push(std::move(*reason), NoticeKind::reason);
    if (phones_ == 0) return;  // more goings than comings say nothing more
    if (--phones_ == 0) {
        notices_.push(t(messages::WAITING_FOR_PHONE), NoticeKind::status);
    } else {
        notices_.push(t(messages::PHONE_LEFT_COUNT, {{"name", named(name)}, {"value", phones_}}), NoticeKind::status);
    }
}

void Presence::refused(const std::optional<std::string>& name) {
    notices_.push(name ? t(messages::OLD_PAIRING_REFUSED_NAMED, {{"name", *name}}) : t(messages::OLD_PAIRING_REFUSED),
                  NoticeKind::reason);
}

int Presence::phones() const {
    MutexLock guard(lock_);
    return phones_;
}

}  // namespace vantorel::receiver
