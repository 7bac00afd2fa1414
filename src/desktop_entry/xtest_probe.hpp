#pragma once
// The X11 half of the Linux input probe: an X display with the XTEST extension.
// Main thread only.

namespace vantorel::desktop_entry {

// Whether the display named by DISPLAY has XTEST. IoFailure without an X display.
bool probe_xtest_permission();

}  // namespace vantorel::desktop_entry
