#pragma once
// What a screen reader is told about the window's own classes beyond what the
// toolkit derives: the two windows as windows (not fillers), the status line as a
// status bar whose changes are spoken. Window thread only.

namespace vantorel::receiver::window {

class StatusLine;

// Installs the interfaces once per process; later calls do nothing.
void install_accessibility();

// Has screen readers speak the status line's text now.
void announce(StatusLine* line);

}  // namespace vantorel::receiver::window
