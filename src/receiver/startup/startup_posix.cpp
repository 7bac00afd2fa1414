// POSIX side of start-up: the home directory and the interrupt.
#include "receiver/startup/startup.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace vantorel::receiver {

std::filesystem::path default_state_directory() {
    std::filesystem::path home;
    if (const char* value = std::getenv("HOME")) {
        home = value;
    } else if (const passwd* entry = getpwuid(getuid())) {
        home = entry->pw_dir;
    }
    return home / "Library" / "Application Support" / "Vantorel Receiver";
}

InterruptWatch::InterruptWatch() {
    // Blocked before any other thread exists, so every thread inherits the mask and
    // only wait() on the main thread ever takes SIGINT.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A phone that vanishes while we write to it must end its connection, not the process.
    std::signal(SIGPIPE, SIG_IGN);
}

// The mask stays: unblocking with an interrupt pending would kill the process
// instead of letting it end the way it chose.
InterruptWatch::~InterruptWatch() = default;

bool InterruptWatch::wait(int seconds) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_sec -= 1;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0) left = {0, 0};  // time is up: one last look, without waiting
        const int signal = sigtimedwait(&set, nullptr, &left);
        if (signal == SIGINT) return true;
        if (signal < 0 && errno == EAGAIN) return false;
    }
}

}  // namespace vantorel::receiver
