// Only macOS looks for the Wi-Fi interface first; other platforms go straight to the
// datagram socket.
#include "receiver/pairing/pairing_platform.hpp"

namespace vantorel::receiver::platform {

std::unique_ptr<WifiLookup> wifi_lookup() { return nullptr; }

}  // namespace vantorel::receiver::platform
