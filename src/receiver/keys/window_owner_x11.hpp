#pragma once
// Which process owns an X window. Many toolkits and older programs name no
// _NET_WM_PID, so the server is asked first (X-Resource knows the process of every
// local client) and the window's own claim only after that.
// Stateless; safe on any thread with a connection of the caller's own.
#include <X11/Xlib.h>

#include <optional>

namespace vantorel::receiver::x11 {

// The process ID of the client that created `window`: from the X-Resource
// extension, else from the window's _NET_WM_PID. None when neither tells.
std::optional<long> window_process_id(Display* display, Window window);

// Whether `window` was made on a connection of the process `own_pid`: it shares
// its client's ID range with a window that names `own_pid`. The answer for a
// window whose process nobody tells.
bool window_of_process(Display* display, Window window, long own_pid);

}  // namespace vantorel::receiver::x11
