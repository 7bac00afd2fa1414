#pragma once
// How many threads this process has now, as the system lists them; none where this
// build has no way to ask (macOS).
#include <optional>

namespace vantorel::test {
std::optional<int> thread_count();
}  // namespace vantorel::test
