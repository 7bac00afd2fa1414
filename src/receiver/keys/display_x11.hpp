#pragma once
// A display connection of the X11 key poster's own, and the window properties it reads.
// Xlib runs with its thread support on, so threads may share a Connection: the key
// poster keeps one for the receiver's life.
#include "common/owned.hpp"

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vantorel::receiver::x11 {

template <typename T>
using XPtr = Owned<T, XFree>;

// One display connection, owned here. Xlib's default handlers would end the process
// on any protocol error (a window can vanish between two requests) and when the server
// goes away; on this connection errors are answered by return values, and a lost
// server marks the connection broken so that its users fail.
class Connection {
public:
    // Null when no display can be opened.
    static std::unique_ptr<Connection> open();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return display_.get(); }
    // The server went away (or reset): no request on this connection does anything
    // any more, and a new one is needed.
    bool broken() const { return broken_; }
    // Waits until the server has handled every request so far. IoFailure once the
    // server is gone.
    void sync();
    // The requests that failed since the last call: their serial numbers and error
    // codes, as far as Xlib has read them (sync() first).
    std::vector<std::pair<unsigned long, int>> take_errors();

private:
    explicit Connection(Display* display);
    static void lost(Display*, void* broken);

    Owned<Display, XCloseDisplay> display_;
    std::atomic<bool> broken_{false};
};

// The single 32-bit value of a window property, if it has one of `type`.
std::optional<unsigned long> property_value(Display* display, Window window, const char* name, Atom type);

// The window that the root names active; None when there is none.
Window active_window(Display* display);

}  // namespace vantorel::receiver::x11
