#include "support/child_groups.hpp"

#include <atomic>
#include <csignal>

#include <signal.h>

namespace vantorel::test {
namespace {

// Lock-free, so that a signal handler or the watchdog can read it at any moment;
// no test has more children than this alive at once.
constexpr int SLOTS = 64;
std::atomic<int> groups[SLOTS];

// An interrupted program (Ctrl+C, or a runner's SIGTERM) takes its children with it,
// as it did when they shared its process group.
void end_and_die(int signal) {
    end_child_groups();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void take_interrupts() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(signal, end_and_die);
    }
}

}  // namespace

void end_with_program(int leader) {
    static const bool handlers = (take_interrupts(), true);
    static_cast<void>(handlers);
    for (auto& slot : groups) {
        int empty = 0;
        if (slot.compare_exchange_strong(empty, leader)) return;
    }
    // All taken: the child still ends with its test, only not with an abrupt end.
}

void forget_group(int leader) {
    for (auto& slot : groups) {
        int listed = leader;
        if (slot.compare_exchange_strong(listed, 0)) return;
    }
}

void end_child_groups() {
    for (auto& slot : groups) {
        if (const int leader = slot.exchange(0); leader > 0) kill(-leader, SIGKILL);
    }
}

}  // namespace vantorel::test
