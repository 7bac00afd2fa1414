#pragma once
// How a failed expectation shows a notice: its kind and its text.
#include "receiver/service/notice_queue.hpp"

#include <ostream>

namespace vantorel::receiver {

inline void PrintTo(const Notice& notice, std::ostream* out) {
    const char* kind = notice.kind == NoticeKind::news ? "news" : notice.kind == NoticeKind::reason ? "reason" : "status";
    *out << kind << " \"" << notice.text << "\"";
}

}  // namespace vantorel::receiver
