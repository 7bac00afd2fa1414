#pragma once
// Which descriptors a spawned tool gets, where the system can say so. One
// implementation file per platform, picked by CMake.
#include <spawn.h>

namespace vantorel::receiver::platform {

// Adds to `flags` and `actions` what closes every descriptor in the child except
// standard input, standard error and what `actions` itself sets up. 0 or an errno value.
int keep_only_named_descriptors(posix_spawn_file_actions_t& actions, short& flags);

}  // namespace vantorel::receiver::platform
