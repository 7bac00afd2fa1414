// A plain Xlib window that takes a key release followed at once by a press of the
// same key at the same server time for auto-repeat, and drops what such a toolkit
// drops: the office suite's own X11 backend reads the queue after each release, and
// a press of the same keycode, window and modifier state with the release's time
// counts as a repeat; the release is ignored, and when the repeat's own release
// follows within 100 ms both go (and the check runs again from that release); a
// repeat followed by anything else is consumed with the release. The rule is what
// that backend does, and it loses the same characters from the same key events.
//
// Speaks the type target's protocol on stdout: "ready <window id>", "focus" on
// each focus gain, and on F12 the text kept (Return "\n", Tab "\t"), a NUL, the
// text of every press the server delivered, a NUL; then it ends.
//
//   --pings       answers _NET_WM_PING, as that backend does
//   --busy MS     spends MS milliseconds on each key press, as a spreadsheet's cell
//                 editing does, so that key events queue up behind it
//   --times FILE  writes each key event the server delivered, "press|release
//                 KEYCODE TIME" with the server's own time in milliseconds, and each
//                 change of the keyboard map, "mapping FIRST COUNT", in the order read
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr unsigned long REPEAT_RELEASE_WITHIN_MS = 100;

struct Target {
    Display* display = nullptr;
    Window window = None;
    XIC input_context = nullptr;
    Atom wm_protocols = None;
    Atom wm_delete = None;
    Atom net_wm_ping = None;
    std::FILE* times = nullptr;
    std::string kept;       // what the toolkit passes on
    std::string delivered;  // every press as the server sent it
    bool replay = false;    // the next event was put back, and was counted already
};

bool same_key(const XKeyEvent& a, const XKeyEvent& b) {
    return !a.send_event && a.window == b.window && a.state == b.state && a.keycode == b.keycode;
}

void log_event(Target& target, const XKeyEvent& key) {
    if (target.times == nullptr) return;
    std::fprintf(target.times, "%s %u %lu\n", key.type == KeyPress ? "press" : "release", key.keycode,
                 static_cast<unsigned long>(key.time));
}

std::string text_of(Target& target, XKeyEvent& press, KeySym& keysym) {
    char buffer[64];
    Status status = 0;
    const int length = Xutf8LookupString(target.input_context, &press, buffer, sizeof buffer, &keysym, &status);
    if (keysym == XK_Return || keysym == XK_KP_Enter) return "\n";
    if (keysym == XK_Tab) return "\t";
    if (status != XLookupChars && status != XLookupBoth) return {};
    return std::string(buffer, static_cast<std::size_t>(length));
}

// Takes the next event off the queue; key events are logged and presses counted as
// delivered the first time they come off it.
XEvent next_event(Target& target) {
    XEvent event;
    XNextEvent(target.display, &event);
    if (target.replay) {
        target.replay = false;
    } else if (event.type == KeyPress || event.type == KeyRelease) {
        log_event(target, event.xkey);
        KeySym keysym = NoSymbol;
        if (event.type == KeyPress) target.delivered += text_of(target, event.xkey, keysym);
    }
    return event;
}

void put_back(Target& target, XEvent& event) {
    XPutBackEvent(target.display, &event);
    target.replay = true;
}

// True when the release is to be ignored. Consumes the repeats that go with it.
bool release_is_repeat(Target& target, const XKeyEvent& release) {
    bool ignore = false;
    XKeyEvent previous = release;
    while (XPending(target.display) > 0) {
        XEvent first = next_event(target);
        bool dropped = false;
        if (first.type == KeyPress && first.xkey.time == previous.time && same_key(first.xkey, previous)) {
            ignore = true;
            if (XPending(target.display) > 0) {
                XEvent second = next_event(target);
                if (second.type == KeyRelease && second.xkey.time <= previous.time + REPEAT_RELEASE_WITHIN_MS &&
                    same_key(second.xkey, previous)) {
                    dropped = true;
                    previous = second.xkey;
                    ignore = false;
                } else {
                    put_back(target, second);
                    break;  // `first` stays consumed
                }
            }
        }
        if (!dropped) {
            put_back(target, first);
            break;
        }
    }
    return ignore;
}

void finish(Target& target) {
    std::fwrite(target.kept.data(), 1, target.kept.size(), stdout);
    std::fputc('\0', stdout);
    std::fwrite(target.delivered.data(), 1, target.delivered.size(), stdout);
    std::fputc('\0', stdout);
    std::fflush(stdout);
}

void answer_ping(Target& target, XClientMessageEvent message) {
    const Window root = DefaultRootWindow(target.display);
    message.window = root;
    XSendEvent(target.display, root, False, SubstructureNotifyMask | SubstructureRedirectMask,
               reinterpret_cast<XEvent*>(&message));
    XFlush(target.display);
}

}  // namespace

int main(int argc, char** argv) {
    Target target;
    bool pings = false;
    std::chrono::milliseconds busy{0};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pings") == 0) {
            pings = true;
        } else if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc) {
            busy = std::chrono::milliseconds(std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--times") == 0 && i + 1 < argc) {
            target.times = std::fopen(argv[++i], "w");
        } else {
            std::fputs("usage: repeat_filter_target [--pings] [--busy MS] [--times FILE]\n", stderr);
            return 2;
        }
    }
    std::setlocale(LC_ALL, "C.UTF-8");
    XSetLocaleModifiers("@im=none");
    target.display = XOpenDisplay(nullptr);
    if (target.display == nullptr) return 1;
    Display* display = target.display;
    target.window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 600, 80, 0, 0,
                                        WhitePixel(display, DefaultScreen(display)));
    XStoreName(display, target.window, "vantorel repeat-filter target");
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, target.window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    target.wm_protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    target.wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
    target.net_wm_ping = XInternAtom(display, "_NET_WM_PING", False);
    Atom protocols[] = {target.wm_delete, target.net_wm_ping};
    XSetWMProtocols(display, target.window, protocols, pings ? 2 : 1);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display, target.window, &hints);

    XIM input_method = XOpenIM(display, nullptr, nullptr, nullptr);
    if (input_method == nullptr) return 1;
    target.input_context = XCreateIC(input_method, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                     XNClientWindow, target.window, XNFocusWindow, target.window, nullptr);
    if (target.input_context == nullptr) return 1;
    XSelectInput(display, target.window, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
    // Changes of the keyboard map, as Xlib reads them, for the log.
    int xkb_event = -1;
    int xkb_error = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    int opcode = 0;
    if (XkbQueryExtension(display, &opcode, &xkb_event, &xkb_error, &major, &minor)) {
        XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    }
    XMapWindow(display, target.window);
    XSync(display, False);
    std::printf("ready %lu\n", static_cast<unsigned long>(target.window));
    std::fflush(stdout);

    for (;;) {
        XEvent event = next_event(target);
        if (XFilterEvent(&event, None)) continue;
        if (event.type == xkb_event && reinterpret_cast<XkbEvent*>(&event)->any.xkb_type == XkbMapNotify) {
            const auto& change = reinterpret_cast<XkbEvent*>(&event)->map;
            if (target.times != nullptr) std::fprintf(target.times, "mapping %d %d\n", change.first_key_sym, change.num_key_syms);
            continue;
        }
        switch (event.type) {
        case FocusIn:
            if (event.xfocus.mode == NotifyNormal || event.xfocus.mode == NotifyWhileGrabbed) {
                XSetICFocus(target.input_context);
                std::fputs("focus\n", stdout);
                std::fflush(stdout);
            }
            break;
        case KeyRelease:
            release_is_repeat(target, event.xkey);
            break;
        case KeyPress: {
            KeySym keysym = NoSymbol;
            const std::string text = text_of(target, event.xkey, keysym);
            if (keysym == XK_F12) {
                if (target.times != nullptr) std::fclose(target.times);
                finish(target);
                return 0;
            }
            target.kept += text;
            std::this_thread::sleep_for(busy);
            break;
        }
        case ClientMessage:
            if (event.xclient.message_type == target.wm_protocols && event.xclient.format == 32) {
                const auto protocol = static_cast<Atom>(event.xclient.data.l[0]);
                if (protocol == target.net_wm_ping && pings) answer_ping(target, event.xclient);
                if (protocol == target.wm_delete) return 0;
            }
            break;
        default:
            break;
        }
    }
}
