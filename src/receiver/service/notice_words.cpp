/*
 * Turns a notice into display text in one of two ways. Without a message ID, its "text" value is
 * the whole result. Otherwise each value becomes a named parameter, translated according to its
 * type, and the message is looked up with them, in a plural form when a count is among them.
 */
#include "receiver/service/notice_words.hpp"

#include "localization/localization.hpp"
#include "localization/messages.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace vantorel::receiver {

namespace messages = localization::messages;

// A kind other than these two comes back unchanged, so it is still shown rather than lost.
std::string event_kind_words(std::string_view kind) {
    if (kind == "scan") return localization::t(messages::KIND_SCAN);
    if (kind == "test") return localization::t(messages::KIND_TEST);
    return std::string(kind);
}

std::string event_status_words(std::string_view status) {
    if (status == "input_sent") return localization::t(messages::STATUS_TYPED);
    if (status == "input_failed") return localization::t(messages::STATUS_NOT_TYPED);
    return std::string(status);
}

namespace {

// A reason is put into words here, when the notice is read; without one, the fixed text stays as
// it was captured.
std::string failure_words(const NoticeValue& value) {
    return value.reason ? localization::describe(*value.reason) : value.text;
}

}  // namespace

std::string words(const Notice& notice) {
    if (notice.message.empty()) {
        const NoticeValue* text = notice.value("text");
        if (text == nullptr) return std::string();
        return text->type == NoticeValue::Type::failure ? failure_words(*text) : text->text;
    }
    // The names are views into the notice's own strings, so this list must not outlive it.
    std::vector<std::pair<std::string_view, localization::Param>> parameters;
    std::optional<std::uint64_t> count;
    for (const auto& [name, value] : notice.values) {
        switch (value.type) {
            case NoticeValue::Type::text: parameters.emplace_back(name, value.text); break;
            case NoticeValue::Type::count:
                // A text counts one thing; should it carry two, the first picks the form.
                if (!count) count = value.count;
                parameters.emplace_back(name, static_cast<unsigned long long>(value.count));
                break;
            case NoticeValue::Type::event_kind: parameters.emplace_back(name, event_kind_words(value.text)); break;
            case NoticeValue::Type::event_status: parameters.emplace_back(name, event_status_words(value.text)); break;
            case NoticeValue::Type::failure: parameters.emplace_back(name, failure_words(value)); break;
            case NoticeValue::Type::phone_name:
                parameters.emplace_back(name, value.text.empty() ? localization::t(messages::UNNAMED_PHONE) : value.text);
                break;
        }
    }
    // Tests whether a count is present, not its value, so 0 also picks a plural form. A typed test
    // of 12 characters passes translated kind and status words plus the number 12, and 12 chooses
    // the form.
    return count ? localization::tn(notice.message, *count, parameters) : localization::t(notice.message, parameters);
}

}  // namespace vantorel::receiver
