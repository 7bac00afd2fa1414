// POSIX: SIGINT, SIGTERM and SIGHUP stay blocked in every thread but this one while
// the loop runs; their handler writes to a pipe that the event loop watches.
#include "receiver/startup/event_loop_interrupt.hpp"

#include "common/descriptor_posix.hpp"
#include "common/errors.hpp"
#include "receiver/startup/interrupt_signals_posix.hpp"
#include "receiver/startup/startup.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace vantorel::receiver {
namespace {

volatile sig_atomic_t wake_fd = -1;

void on_interrupt(int) {
    const int saved = errno;
    const char byte = 'i';
    if (wake_fd >= 0) [[maybe_unused]] auto written = write(wake_fd, &byte, 1);
    errno = saved;
}

}  // namespace

struct EventLoopInterrupt::State {
    Descriptor reader;
    Descriptor writer;
    struct sigaction previous[std::size(INTERRUPT_SIGNALS)] {};
    std::unique_ptr<QSocketNotifier> notifier;
    bool interrupted = false;
};

// The session's end comes as SIGTERM or SIGHUP here, so `final_close` is not needed.
EventLoopInterrupt::EventLoopInterrupt(InterruptWatch&, std::function<void()>) : state_(std::make_unique<State>()) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw IoFailure(std::string("Cannot watch for an interrupt: ") + std::strerror(errno));
    }
    state_->reader = Descriptor(ends[0]);
    state_->writer = Descriptor(ends[1]);
    state_->notifier = std::make_unique<QSocketNotifier>(state_->reader.get(), QSocketNotifier::Read);
    QObject::connect(state_->notifier.get(), &QSocketNotifier::activated, [state = state_.get()] {
        char bytes[16];
        while (read(state->reader.get(), bytes, sizeof bytes) > 0) {
        }
        state->interrupted = true;
        QCoreApplication::exit(0);
    });
    wake_fd = state_->writer.get();
    struct sigaction action {};
    action.sa_handler = &on_interrupt;
    const sigset_t set = interrupt_signal_set();
    action.sa_mask = set;
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(INTERRUPT_SIGNALS); ++i) {
        sigaction(INTERRUPT_SIGNALS[i], &action, &state_->previous[i]);
    }
    // Only this thread: the others keep them blocked, so the handler runs here.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

EventLoopInterrupt::~EventLoopInterrupt() {
    const sigset_t set = interrupt_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (std::size_t i = 0; i < std::size(INTERRUPT_SIGNALS); ++i) {
        sigaction(INTERRUPT_SIGNALS[i], &state_->previous[i], nullptr);
    }
    wake_fd = -1;
    // The notifier goes before the descriptor it watches; the members then close both ends.
    state_->notifier.reset();
}

bool EventLoopInterrupt::interrupted() const { return state_->interrupted; }

}  // namespace vantorel::receiver
