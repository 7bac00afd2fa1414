#pragma once
// Sets or removes an environment variable of this process (setenv and unsetenv have
// no Windows counterparts of those names). Call while no other thread reads the
// environment.
namespace vantorel::test {
void set_environment(const char* name, const char* value);
void unset_environment(const char* name);
}  // namespace vantorel::test
