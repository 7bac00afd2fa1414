#pragma once
// How a failed expectation shows a notice: its kind, its message and its values.
#include "receiver/service/notice_queue.hpp"

#include <ostream>

namespace vantorel::receiver {

inline void PrintTo(const Notice& notice, std::ostream* out) {
    const char* kind = notice.kind == NoticeKind::news ? "news" : notice.kind == NoticeKind::reason ? "reason" : "status";
    *out << kind << " " << (notice.message.empty() ? "(plain)" : notice.message);
    for (const auto& [name, value] : notice.values) {
        *out << " " << name << "=";
        if (value.type == NoticeValue::Type::count) {
            *out << value.count;
        } else {
            *out << "\"" << value.text << "\"";
        }
    }
}

}  // namespace vantorel::receiver
