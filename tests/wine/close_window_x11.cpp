/*
 * Sends one close request over a short-lived X connection, leaving the window's owner to act on
 * it.
 */
#include "wine/close_window_x11.hpp"

#include <X11/Xlib.h>

namespace vantorel::test {

bool close_as_a_window_manager_does(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty mask the event goes to the window's creator; true does not mean the window
    // closed.
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    // Closing also flushes the queued event to the server.
    XCloseDisplay(display);
    return sent;
}

}  // namespace vantorel::test
