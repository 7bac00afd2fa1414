#pragma once
// The console's control handler, installed by InterruptWatch; declared here so that
// tests can deliver the events Wine cannot raise (close, logoff, shutdown).
#include <windows.h>

namespace vantorel::receiver {

// Ctrl-C and Ctrl-Break mark the interrupt and return at once. Closing the console,
// logging off and shutting down mark it too, then wait until the watch ends, after
// the final close: the system ends the process as soon as the handler returns.
BOOL WINAPI on_console_event(DWORD type);

}  // namespace vantorel::receiver
