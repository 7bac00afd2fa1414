/*
 * Opens a short-lived connection to the X server just to ask whether it offers XTEST; no key or
 * other event is sent.
 */
#include "desktop_entry/xtest_probe.hpp"

#include "common/errors.hpp"
#include "common/owned.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <string>

namespace vantorel::desktop_entry {

bool probe_xtest_permission() {
    // The X11 key poster types through XTEST on the display named by DISPLAY.
    const Owned<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        // An empty DISPLAY is reported like an unset one, since neither names a display to quote.
        throw IoFailure(name == nullptr || *name == '\0'
                            ? std::string("No X display to type on: DISPLAY is not set")
                            : "No X display to type on: cannot open \"" + std::string(name) + "\"");
    }
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // The numbers filled in here are dropped; only the yes or no counts.
    return XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor) != False;
}

}  // namespace vantorel::desktop_entry
