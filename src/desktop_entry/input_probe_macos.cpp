// Not compiled on the machines this is developed on (no macOS SDK there); kept small.
#include "desktop_entry/input_probe.hpp"

// ApplicationServices, declared here rather than through the SDK's umbrella header.
// Boolean is an unsigned char there.
extern "C" unsigned char AXIsProcessTrusted(void);

namespace vantorel::desktop_entry {

// The Quartz, AppKit and ApplicationServices frameworks are linked in, so they are
// loaded before this runs. AXIsProcessTrusted only answers; it never shows the
// permission prompt (that is AXIsProcessTrustedWithOptions with the prompt option).
bool probe_input_permission() { return AXIsProcessTrusted() != 0; }

}  // namespace vantorel::desktop_entry
