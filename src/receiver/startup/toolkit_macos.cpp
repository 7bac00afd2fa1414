#include "receiver/startup/toolkit.hpp"

namespace vantorel::receiver {

void prepare_display_threads() {}

// A logged-in session always has its window server.
std::optional<std::string> toolkit_unavailable() { return std::nullopt; }

}  // namespace vantorel::receiver
