#pragma once
// The window's entry, without the toolkit's headers: the start-up calls it.
#include <string>

namespace vantorel::receiver {
class Receiver;
}

namespace vantorel::receiver::window {

// Builds the main window and runs its event loop until `close` destroys it.
// `receiver` has been started; `initial_host` is a dotted IPv4 address (possibly one
// pairing refuses). Needs the QApplication to exist. A failure while the window is
// built, or one that escaped a handler, leaves here after the window is gone.
void run_gui(Receiver& receiver, const std::string& initial_host);

}  // namespace vantorel::receiver::window
