// POSIX side of start-up: the home directory and the interrupt.
#include "receiver/startup/startup.hpp"

#include "common/descriptor_posix.hpp"
#include "receiver/startup/interrupt_signals_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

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

LocalTime local_time(std::time_t when) {
    LocalTime local;
    localtime_r(&when, &local.fields);
    local.utc_offset = local.fields.tm_gmtoff;
    return local;
}

// The interrupt reaches wait() through a self-pipe: SIGINT, SIGTERM and SIGHUP stay
// blocked in every thread except the main thread while it is inside wait(), where the
// handler writes one byte. The byte is never read back, so an interrupt once seen is
// seen by every later wait(). (macOS has no sigtimedwait, so the wait is a poll on the pipe.) One watch
// exists at a time, on the main thread.
namespace {

// The write end's number, for the handler; the owners hold both ends.
std::atomic<int> interrupt_pipe_writer{-1};

extern "C" void note_interrupt(int) {
    const int saved = errno;
    const int fd = interrupt_pipe_writer.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);  // a full pipe already says it
    }
    errno = saved;
}

Descriptor interrupt_pipe_reader;
Descriptor interrupt_pipe_write_end;
struct sigaction previous_actions[std::size(INTERRUPT_SIGNALS)] {};

// 0 or an errno value.
int open_nonblocking_pipe(Descriptor ends[2]) {
    int raw[2];
    if (::pipe(raw) != 0) return errno;
    ends[0] = Descriptor(raw[0]);
    ends[1] = Descriptor(raw[1]);
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(raw[i], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(raw[i], F_SETFL, O_NONBLOCK) != 0) return errno;
    }
    return 0;
}

}  // namespace

void use_parent_console() {}  // a POSIX program always has its parent's terminal

InterruptWatch::InterruptWatch() {
    // Blocked before any other thread exists, so every thread inherits the mask and
    // only the main thread, inside wait(), ever takes them.
    const sigset_t set = interrupt_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A phone that vanishes while we write to it must end its connection, not the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Without the pipe Ctrl-C could not end the run: refuse to start rather than ignore it.
    Descriptor ends[2];
    if (const int error = open_nonblocking_pipe(ends); error != 0) {
        throw IoFailure(std::string("Cannot watch for Ctrl-C: ") + std::strerror(error));
    }
    interrupt_pipe_reader = std::move(ends[0]);
    interrupt_pipe_write_end = std::move(ends[1]);
    interrupt_pipe_writer.store(interrupt_pipe_write_end.get());
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    // The handler never interrupts itself by way of another of the three.
    action.sa_mask = set;
    for (std::size_t i = 0; i < std::size(INTERRUPT_SIGNALS); ++i) {
        sigaction(INTERRUPT_SIGNALS[i], &action, &previous_actions[i]);
    }
}

// The mask stays: an interrupt that comes after the last wait() stays pending instead of
// killing the process before it ends the way it chose.
InterruptWatch::~InterruptWatch() {
    for (std::size_t i = 0; i < std::size(INTERRUPT_SIGNALS); ++i) {
        sigaction(INTERRUPT_SIGNALS[i], &previous_actions[i], nullptr);
    }
    interrupt_pipe_writer.store(-1);
    interrupt_pipe_write_end.reset();
    interrupt_pipe_reader.reset();
}

bool InterruptWatch::wait(int seconds) {
    using clock = std::chrono::steady_clock;
    const bool limited = seconds != UNTIL_INTERRUPTED;
    const auto deadline = clock::now() + std::chrono::seconds(limited ? seconds : 0);
    // Unblocking delivers a pending interrupt (also one raised at this thread) to the
    // handler before the poll starts; one that comes during the poll wakes it.
    const sigset_t set = interrupt_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    bool interrupted = false;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        pollfd watch{interrupt_pipe_reader.get(), POLLIN, 0};
        const int timeout = limited ? static_cast<int>(std::max<long long>(left.count(), 0)) : -1;
        const int ready = ::poll(&watch, 1, timeout);
        if (ready > 0) {
            interrupted = true;
            break;
        }
        // EINTR: a handler ran; the next poll finds the byte if it was ours.
        if (ready == 0 || errno != EINTR) break;
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return interrupted;
}

}  // namespace vantorel::receiver
