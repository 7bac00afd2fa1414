// Linux only: the child reads its own signal state from /proc.
#include "receiver/pairing/command_runner_posix.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <signal.h>

using vantorel::receiver::CommandResult;
using vantorel::receiver::PosixCommandRunner;

namespace {

// The signal sets of a /proc status text ("SigBlk", "SigIgn"), as bit masks.
std::map<std::string, unsigned long long> signal_sets(std::istream& status) {
    std::map<std::string, unsigned long long> sets;
    for (std::string line; std::getline(status, line);) {
        for (const char* name : {"SigBlk", "SigIgn"}) {
            if (line.rfind(std::string(name) + ":", 0) == 0) sets[name] = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return sets;
}

bool has(unsigned long long set, int signal) { return (set >> (signal - 1) & 1u) != 0; }

// The start-up blocks SIGINT and ignores SIGPIPE; a tool started then must not inherit
// either, or a hung one would be deaf to Ctrl-C. The child reports its own state.
TEST(PosixCommandRunner, ChildStartsWithNoSignalBlockedOrIgnored) {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigset_t previous_mask;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &interrupt, &previous_mask), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous_pipe {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous_pipe), 0);

    std::ifstream own_status("/proc/thread-self/status");
    const auto own = signal_sets(own_status);
    const CommandResult child = PosixCommandRunner().run({"/bin/cat", "/proc/self/status"});

    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    sigaction(SIGPIPE, &previous_pipe, nullptr);

    ASSERT_TRUE(has(own.at("SigBlk"), SIGINT) && has(own.at("SigIgn"), SIGPIPE)) << "the parent's set-up did not take";
    ASSERT_EQ(child.exit_status, 0);
    std::istringstream child_status(child.output);
    const auto sets = signal_sets(child_status);
    ASSERT_EQ(sets.size(), 2u) << child.output;
    // Signals 32 up to SIGRTMIN belong to the C library, which keeps them out of
    // every signal set a program can build.
    unsigned long long ours = 0;
    for (int signal = 1; signal < 32; ++signal) ours |= 1ull << (signal - 1);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) ours |= 1ull << (signal - 1);
    EXPECT_EQ(sets.at("SigBlk") & ours, 0u) << "blocked in the child";
    EXPECT_EQ(sets.at("SigIgn") & ours, 0u) << "ignored in the child";
}

}  // namespace
