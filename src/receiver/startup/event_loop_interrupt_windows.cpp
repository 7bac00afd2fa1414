// Windows: the console's handler sets the watch's event (Ctrl-C, the console closed,
// logoff, shutdown); the loop looks at it every 100 ms. A session that ends while the
// window is open says so to the window with WM_ENDSESSION, after which the system may
// end the process at any moment: the final close is done before the message is answered.
#include "receiver/startup/event_loop_interrupt.hpp"

#include "receiver/startup/startup.hpp"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>

#include <windows.h>

namespace vantorel::receiver {
namespace {

class SessionEndFilter : public QAbstractNativeEventFilter {
public:
    SessionEndFilter(std::function<void()> final_close, bool& ended)
        : final_close_(std::move(final_close)), ended_(ended) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override {
        if (type != "windows_generic_MSG" && type != "windows_dispatcher_MSG") return false;
        const MSG* msg = static_cast<const MSG*>(message);
        // wParam FALSE: the end was called off, and the program goes on.
        if (msg->message != WM_ENDSESSION || msg->wParam == FALSE || ended_) return false;
        ended_ = true;
        if (final_close_) final_close_();
        QCoreApplication::exit(0);
        *result = 0;
        return true;
    }

private:
    std::function<void()> final_close_;
    bool& ended_;
};

}  // namespace

struct EventLoopInterrupt::State {
    State(InterruptWatch& watched, std::function<void()> final_close)
        : watch(watched), session_end(std::move(final_close), interrupted) {}
    InterruptWatch& watch;
    QTimer timer;
    bool interrupted = false;
    SessionEndFilter session_end;
};

EventLoopInterrupt::EventLoopInterrupt(InterruptWatch& watch, std::function<void()> final_close)
    : state_(std::make_unique<State>(watch, std::move(final_close))) {
    QObject::connect(&state_->timer, &QTimer::timeout, [state = state_.get()] {
        if (!state->watch.wait(0)) return;
        state->interrupted = true;
        QCoreApplication::exit(0);
    });
    state_->timer.start(100);
    QCoreApplication::instance()->installNativeEventFilter(&state_->session_end);
}

EventLoopInterrupt::~EventLoopInterrupt() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeNativeEventFilter(&state_->session_end);
    }
}


bool EventLoopInterrupt::interrupted() const { return state_->interrupted; }

}  // namespace vantorel::receiver
