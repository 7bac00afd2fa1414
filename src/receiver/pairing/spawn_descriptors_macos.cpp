#include "receiver/pairing/spawn_descriptors.hpp"

#include <unistd.h>

#include <initializer_list>

namespace vantorel::receiver::platform {

// Every descriptor not named here or made by a file action closes in the child, so
// a hung tool holds no socket or file of ours.
int keep_only_named_descriptors(posix_spawn_file_actions_t& actions, short& flags) {
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    for (int inherited : {STDIN_FILENO, STDERR_FILENO}) {
        if (const int error = posix_spawn_file_actions_addinherit_np(&actions, inherited); error != 0) return error;
    }
    return 0;
}

}  // namespace vantorel::receiver::platform
