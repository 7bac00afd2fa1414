#pragma once
// What a screen reader is told about the window's own classes beyond what the
// toolkit derives: the two windows as windows (not fillers), the status line as a
// status bar whose changes are spoken, titles as headings, the suffix chooser named by
// its caption with its choice as its value. Window thread only.
class QComboBox;
class QString;

namespace vantorel::receiver::window {

// The property that marks a label as a title: a screen reader finds it as a heading.
inline constexpr char HEADING[] = "vantorel_heading";

class StatusLine;

// Installs the interfaces once per process; later calls do nothing.
void install_accessibility();

// Has screen readers hear the chooser's new choice (`before` is the one it replaced).
void announce_choice(QComboBox* chooser, const QString& before);

// Has screen readers speak the status line's text now.
void announce(StatusLine* line);

}  // namespace vantorel::receiver::window
