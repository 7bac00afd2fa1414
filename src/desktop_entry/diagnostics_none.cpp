// A build without the window toolkit (the headless Windows build) has nothing to
// draw the diagnostics' QR code with; a report without that check would claim a
// working installation it never looked at.
#include "desktop_entry/diagnostics.hpp"

#include "common/errors.hpp"

namespace vantorel::desktop_entry {

void diagnostics(const std::filesystem::path& output) { diagnostics(output, DiagnosticsSetup{}); }

void diagnostics(const std::filesystem::path&, const DiagnosticsSetup&) {
    throw RuntimeRefusal("The diagnostics are not available in this build: it has no window toolkit.");
}

}  // namespace vantorel::desktop_entry
