/*
 * Passes both calls to the C library; setting a variable that exists replaces its value.
 */
#include "support/environment.hpp"

#include <cstdlib>

namespace vantorel::test {
void set_environment(const char* name, const char* value) { ::setenv(name, value, 1); }
void unset_environment(const char* name) { ::unsetenv(name); }
}  // namespace vantorel::test
