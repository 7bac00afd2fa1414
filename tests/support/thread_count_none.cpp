/*
 * Answers with an empty optional, so callers must handle having no count.
 */
#include "support/thread_count.hpp"

namespace vantorel::test {
std::optional<int> thread_count() { return std::nullopt; }
}  // namespace vantorel::test
