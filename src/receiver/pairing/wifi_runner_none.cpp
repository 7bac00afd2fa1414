// The Wi-Fi lookup needs macOS's networksetup and ipconfig; other platforms go
// straight to the datagram socket.
#include "receiver/pairing/pairing_platform.hpp"

namespace vantorel::receiver::platform {

std::unique_ptr<CommandRunner> wifi_command_runner() { return nullptr; }

}  // namespace vantorel::receiver::platform
