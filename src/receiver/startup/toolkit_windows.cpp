#include "receiver/startup/toolkit.hpp"

namespace vantorel::receiver {

void prepare_display_threads() {}

// Every desktop session has its window station.
std::optional<std::string> toolkit_unavailable() { return std::nullopt; }

}  // namespace vantorel::receiver
