#include "receiver/pairing/spawn_descriptors.hpp"

namespace vantorel::receiver::platform {

// posix_spawn here has no close-everything flag; the runner's own pipe ends are
// close-on-exec, and only macOS runs the Wi-Fi tools.
int keep_only_named_descriptors(posix_spawn_file_actions_t&, short&) { return 0; }

}  // namespace vantorel::receiver::platform
