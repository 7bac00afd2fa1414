#include "receiver/service/presence.hpp"

#include "localization/messages.hpp"
#include "receiver/service/notice_queue.hpp"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::receiver {

namespace {

namespace messages = localization::messages;

Notice message(std::string_view id, std::vector<std::pair<std::string, NoticeValue>> values, NoticeKind kind) {
    return Notice{std::string(id), std::move(values), kind};
}

// The name as the one connected phone is announced: an empty one stays empty there.
NoticeValue announced(const std::optional<std::string>& name) {
    return name ? NoticeValue::of(*name) : NoticeValue::phone({});
}

}  // namespace

Presence::Presence(NoticeQueue& notices) : notices_(notices) {}

void Presence::arrived(const std::optional<std::string>& name) {
    MutexLock guard(lock_);
    ++phones_;
    // A sentence goes on after the name in the texts with a count: an empty name there
    // is the unnamed phone's, or a colon would stand before a full stop.
    notices_.push(phones_ == 1 ? message(messages::PHONE_CONNECTED, {{"name", announced(name)}}, NoticeKind::news)
                               : message(messages::PHONE_CONNECTED_COUNT,
                                         {{"name", NoticeValue::phone(name.value_or(""))},
                                          {"value", NoticeValue::counted(static_cast<std::uint64_t>(phones_))}},
                                         NoticeKind::news));
}

void Presence::left(const std::optional<std::string>& name, std::optional<Notice> reason) {
    MutexLock guard(lock_);
    if (reason) notices_.push(std::move(*reason));
    if (phones_ == 0) return;  // more goings than comings say nothing more
    if (--phones_ == 0) {
        notices_.push(message(messages::WAITING_FOR_PHONE, {}, NoticeKind::status));
    } else {
        notices_.push(message(messages::PHONE_LEFT_COUNT,
                              {{"name", NoticeValue::phone(name.value_or(""))},
                               {"value", NoticeValue::counted(static_cast<std::uint64_t>(phones_))}},
                              NoticeKind::status));
    }
}

void Presence::refused(const std::optional<std::string>& name) {
    notices_.push(name ? message(messages::OLD_PAIRING_REFUSED_NAMED, {{"name", NoticeValue::of(*name)}}, NoticeKind::reason)
                       : message(messages::OLD_PAIRING_REFUSED, {}, NoticeKind::reason));
}

int Presence::phones() const {
    MutexLock guard(lock_);
    return phones_;
}

}  // namespace vantorel::receiver
