// X11 (and whatever else the toolkit is told to use on Linux).
#include "receiver/startup/toolkit.hpp"

#include "common/owned.hpp"

#include <X11/Xlib.h>

#include <cstdlib>
#include <string_view>

namespace vantorel::receiver {

void prepare_display_threads() { XInitThreads(); }

std::optional<std::string> toolkit_unavailable() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    // The toolkit tries the platforms of the list in turn, and uses X11 when none is named.
    std::string_view platforms = chosen != nullptr && *chosen != '\0' ? chosen : "xcb";
    while (!platforms.empty()) {
        const auto end = platforms.find(';');
        std::string_view entry = platforms.substr(0, end);
        platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
        const std::string_view name = entry.substr(0, entry.find(':'));
        if (name == "xcb") {
            if (const Owned<Display, XCloseDisplay> display(XOpenDisplay(nullptr)); display) return std::nullopt;
        } else if (name.starts_with("wayland")) {
            const char* socket = std::getenv("WAYLAND_DISPLAY");
            if (socket != nullptr && *socket != '\0') return std::nullopt;
        } else if (!name.empty()) {
            return std::nullopt;  // offscreen, framebuffer and the like need no server
        }
    }
    const char* display = std::getenv("DISPLAY");
    return std::string("no X display could be reached (DISPLAY is ") +
           (display != nullptr && *display != '\0' ? std::string("\"") + display + "\")" : std::string("not set)"));
}

}  // namespace vantorel::receiver
