#pragma once
// The error box of a start-up failure in window mode. Main thread only.
namespace vantorel::receiver {

class Toolkit;

// Shows desktop copy "startup_error" under the title "Vantorel" in a message box
// owned by a hidden root window, and waits until the user dismisses it. Never shows
// the failure's own text. Failures (no desktop copy, no toolkit) travel on.
void show_startup_error(Toolkit& toolkit);

}  // namespace vantorel::receiver
