#pragma once
// A notice in words of the active language: for the window, the console and the
// --verbose echo, never for the connections that report. The protocol's words a notice
// keeps ("scan", "input_sent") become catalog texts here; a count picks the text's
// plural form. Safe from any thread (it only reads the catalog chain).
#include "receiver/service/notice_queue.hpp"

#include <string>
#include <string_view>

namespace vantorel::receiver {

std::string words(const Notice& notice);

// The catalog word for an event kind or a delivery status; the value itself when the
// catalogs have no word for it (a status this build does not know).
std::string event_kind_words(std::string_view kind);
std::string event_status_words(std::string_view status);

}  // namespace vantorel::receiver
