#pragma once
// The error box of a start-up failure in window mode. Main thread only.
#include <string>

namespace vantorel::receiver {

class Toolkit;

// Shows `cause` under the product's name in an error message box owned by a hidden
// root window, below `heading` when there is one, and waits until the user dismisses
// it. Failures (no toolkit) travel on.
void show_startup_error(Toolkit& toolkit, const std::string& heading, const std::string& cause);

}  // namespace vantorel::receiver
