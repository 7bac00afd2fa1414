#pragma once
// Sets the user's locks and latches aside for one text. With Caps Lock or Shift
// Lock on, a client turns "a" into "A" whatever key carries it, and a locked group
// or Num Lock changes what other keys give; so the poster types with all of them
// off and puts back exactly what the user had, indicators included, at the end.
// One per event source; not thread-safe.
#include <X11/Xlib.h>

namespace vantorel::receiver::x11 {

class LocksAside {
public:
    // Reads the core keyboard's state and clears its locked and latched modifiers
    // and its locked and latched group. Queued, not flushed.
    explicit LocksAside(Display* display);
    LocksAside(const LocksAside&) = delete;
    LocksAside& operator=(const LocksAside&) = delete;

    // Puts back what the constructor cleared; once. Queued, not flushed.
    void put_back();

private:
    Display* display_;
    bool read_ = false;
    unsigned locked_mods_ = 0;
    unsigned latched_mods_ = 0;
    int locked_group_ = 0;
    int latched_group_ = 0;
    bool put_back_ = false;
};

}  // namespace vantorel::receiver::x11
