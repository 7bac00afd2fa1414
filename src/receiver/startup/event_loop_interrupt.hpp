#pragma once
// An interrupt (Ctrl-C) while the toolkit's event loop runs. Main thread only; needs
// the toolkit's application object.
#include <memory>

namespace vantorel::receiver {

class InterruptWatch;

// While it lives, an interrupt ends every running event loop of the toolkit (the
// window's, an open message box's) and is remembered; one that came before it was
// made counts too.
class EventLoopInterrupt {
public:
    explicit EventLoopInterrupt(InterruptWatch& watch);
    ~EventLoopInterrupt();
    EventLoopInterrupt(const EventLoopInterrupt&) = delete;
    EventLoopInterrupt& operator=(const EventLoopInterrupt&) = delete;

    bool interrupted() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace vantorel::receiver
