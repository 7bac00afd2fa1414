/*
 * Supplies the Wi-Fi step with a runner that starts real processes, owned by the caller.
 */
#include "receiver/pairing/command_runner_posix.hpp"
#include "receiver/pairing/pairing_platform.hpp"

namespace vantorel::receiver::platform {

std::unique_ptr<CommandRunner> wifi_command_runner() { return std::make_unique<PosixCommandRunner>(); }

}  // namespace vantorel::receiver::platform
