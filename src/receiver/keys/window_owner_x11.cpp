/*
 * Finds a window's process in two steps, and can also tie a window to a known process through its
 * neighbours. window_process_id() takes the server's answer when there is one and reads the
 * window's property otherwise. window_of_process() relies on all resource IDs of one connection
 * sharing their upper bits, so a single window that names the process speaks for the others of
 * that client.
 */
#include "receiver/keys/window_owner_x11.hpp"

#include "common/owned.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <vector>

namespace vantorel::receiver::x11 {
namespace {

std::optional<long> server_process_id(Display* display, Window window) {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // Version 1.2 counts as 102 and passes; 1.0 counts as 100 and leaves the caller to the
    // property.
    if (!XResQueryExtension(display, &event_base, &error_base) ||
        XResQueryVersion(display, &major, &minor) == 0 || major * 100 + minor < 102) {
        return std::nullopt;  // client IDs came with version 1.2
    }
    XResClientIdSpec wanted{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &wanted, &count, &values) != Success) return std::nullopt;
    std::optional<long> pid;
    for (long i = 0; i < count && !pid; ++i) {
        const pid_t found = XResGetClientPid(&values[i]);
        // Entries without a positive process ID are passed over; the first usable one ends the
        // loop.
        if (found > 0) pid = found;
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

std::optional<long> named_process_id(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                                          XA_CARDINAL, &type, &format, &items, &remaining, &raw);
    const Owned<unsigned char, XFree> data(raw);
    // A window without the property still yields Success, with type None, so the status alone does
    // not prove a value.
    if (status != Success || data == nullptr || type != XA_CARDINAL || format != 32 || items != 1) return std::nullopt;
    return static_cast<long>(*reinterpret_cast<const unsigned long*>(data.get()));  // format 32 is long
}

// The server hands every client the same mask; the rest of an ID names the client.
XID client_of(Display* display, XID id) {
    const XID mask = reinterpret_cast<_XPrivDisplay>(display)->private4;  // the setup's resource-id-mask
    // With mask 0x1FFFFF, window 0x2A00007 gives client 0x2A00000.
    return id & ~mask;
}

std::vector<Window> children(Display* display, Window window) {
    Window root = None;
    Window parent = None;
    Window* raw = nullptr;
    unsigned int count = 0;
    // A failed query counts as no children, so the search in window_of_process() moves on to the
    // next window.
    if (XQueryTree(display, window, &root, &parent, &raw, &count) == 0) return {};
    const Owned<Window, XFree> list(raw);
    return std::vector<Window>(raw, raw + count);
}

}  // namespace

std::optional<long> window_process_id(Display* display, Window window) {
    if (const auto pid = server_process_id(display, window)) return pid;
    return named_process_id(display, window);
}

bool window_of_process(Display* display, Window window, long own_pid) {
    const XID client = client_of(display, window);
    // Top-level windows sit on the root or, once managed, in a frame on the root.
    for (const Window top : children(display, DefaultRootWindow(display))) {
        // Looks one level below each top-level window and no deeper.
        std::vector<Window> candidates = children(display, top);
        candidates.push_back(top);
        for (const Window candidate : candidates) {
            // The ID comparison is local and comes first, so the property is fetched only for
            // windows of the same client.
            if (client_of(display, candidate) == client && named_process_id(display, candidate) == own_pid) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace vantorel::receiver::x11
