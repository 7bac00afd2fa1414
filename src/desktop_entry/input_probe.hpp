#pragma once
// The diagnostics' look at the platform's input facility; posts nothing and never
// asks the user anything. One file per platform: input_probe_macos.cpp (accessibility
// trust), input_probe_windows.cpp (user32 exports SendInput), input_probe_linux.cpp
// (a Wayland compositor that offers a virtual keyboard, else an X display with the
// XTEST extension). Main thread only.
#include <functional>

namespace vantorel::desktop_entry {

// Whether the program could post input here. A Failure when the platform has no
// input facility at all (no user32, no X display).
bool probe_input_permission();

// The probe the diagnostics call; tests pass a fake.
using InputProbe = std::function<bool()>;

}  // namespace vantorel::desktop_entry
