#pragma once
// CommandRunner over posix_spawn and a pipe. Holds no state; safe from any thread.
// The child inherits standard input and standard error, starts with no signal blocked
// and every signal's default action, and (where the system allows) no other descriptor.
#include "receiver/pairing/wifi_discovery.hpp"

namespace vantorel::receiver {

class PosixCommandRunner : public CommandRunner {
public:
    CommandResult run(const std::vector<std::string>& argv) override;
};

}  // namespace vantorel::receiver
