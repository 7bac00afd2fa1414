// Stand-in (see README.md): the system's own <spawn.h>, plus the two macOS extensions
// we use (Apple's posix_spawn manual pages).
#pragma once

#include_next <spawn.h>

#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000

extern "C" int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* file_actions, int filedes);
