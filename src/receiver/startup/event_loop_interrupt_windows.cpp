// Windows: the console's Ctrl-C handler sets the watch's event; the loop looks at it
// every 100 ms.
#include "receiver/startup/event_loop_interrupt.hpp"

#include "receiver/startup/startup.hpp"

#include <QCoreApplication>
#include <QTimer>

namespace vantorel::receiver {

struct EventLoopInterrupt::State {
    explicit State(InterruptWatch& watched) : watch(watched) {}
    InterruptWatch& watch;
    QTimer timer;
    bool interrupted = false;
};

EventLoopInterrupt::EventLoopInterrupt(InterruptWatch& watch) : state_(std::make_unique<State>(watch)) {
    QObject::connect(&state_->timer, &QTimer::timeout, [state = state_.get()] {
        if (!state->watch.wait(0)) return;
        state->interrupted = true;
        QCoreApplication::exit(0);
    });
    state_->timer.start(100);
}

EventLoopInterrupt::~EventLoopInterrupt() = default;

bool EventLoopInterrupt::interrupted() const { return state_->interrupted || state_->watch.wait(0); }

}  // namespace vantorel::receiver
