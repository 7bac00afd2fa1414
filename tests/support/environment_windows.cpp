#include "support/environment.hpp"

#include <cstdlib>

namespace vantorel::test {
// _putenv_s updates the C runtime's copy, which getenv reads, and the process's own;
// an empty value removes the variable.
void set_environment(const char* name, const char* value) { ::_putenv_s(name, value); }
void unset_environment(const char* name) { ::_putenv_s(name, ""); }
}  // namespace vantorel::test
