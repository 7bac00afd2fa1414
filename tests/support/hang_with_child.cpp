// A test program whose one case hangs while a child it started holds the program's
// standard output and error, as a target to type into does. For the watchdog's test.
#include "support/child_groups.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <spawn.h>

extern char** environ;

TEST(HangWithChild, Hangs) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    char program[] = "/bin/sleep";
    char seconds[] = "3600";
    char* argv[] = {program, seconds, nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(spawned, 0);
    vantorel::test::end_with_program(child);
    std::printf("child %d\n", static_cast<int>(child));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::hours(1));
}
