#pragma once
// An interrupt (Ctrl-C) while the toolkit's event loop runs. Main thread only; needs
// the toolkit's application object.
#include <functional>
#include <memory>

namespace vantorel::receiver {

class InterruptWatch;

// While it lives, an interrupt ends every running event loop of the toolkit (the
// window's, an open message box's) and is remembered; one that came before it was
// made counts too. Where the session's end reaches the window rather than the process
// (Windows: WM_ENDSESSION), the process may be ended as soon as the window has
// answered, so `final_close` runs first, on this thread, before the loop ends.
class EventLoopInterrupt {
public:
    EventLoopInterrupt(InterruptWatch& watch, std::function<void()> final_close);
    ~EventLoopInterrupt();
    EventLoopInterrupt(const EventLoopInterrupt&) = delete;
    EventLoopInterrupt& operator=(const EventLoopInterrupt&) = delete;

    // Whether an interrupt (or the session's end) has ended the loops while this lived.
    bool interrupted() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace vantorel::receiver
