#pragma once
// The close button of a window manager, for a display without one: WM_DELETE_WINDOW to
// the window, which Wine turns into the window's close command. False without a display.

namespace vantorel::test {

bool close_as_a_window_manager_does(unsigned long window);

}  // namespace vantorel::test
