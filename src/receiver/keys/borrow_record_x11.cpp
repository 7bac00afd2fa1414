/*
 * Keeps the list of borrowed keycodes in a property of the X root window, where it outlives the
 * process that wrote it. Restoring reads that property, stops if another live process owns it, and
 * compares each listed keycode with the current keyboard map. Only keycodes that still carry a
 * recorded keysym are blanked, and the property is deleted last.
 */
#include "receiver/keys/borrow_record_x11.hpp"

#include "common/owned.hpp"

#include <X11/Xatom.h>
#include <cerrno>
#include <signal.h>

#include <algorithm>

namespace vantorel::receiver::x11 {
namespace {

constexpr const char* RECORD = "_VANTOREL_BORROWED_KEYCODES";

Atom record_atom(Display* display) { return XInternAtom(display, RECORD, False); }

// Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs to
// another user.
bool running(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

void write_borrow_record(Display* display, long pid, const std::vector<BorrowedKey>& borrowed) {
    // CARDINAL of format 32: the owner's process ID, then keycode and keysym pairs.
    std::vector<unsigned long> values{static_cast<unsigned long>(pid)};
    for (const auto& [keycode, keysym] : borrowed) {
        values.push_back(keycode);
        values.push_back(keysym);
    }
    // Xlib takes format 32 data as an array of C longs, even where a long has 64 bits, and counts
    // elements, not bytes: process 4321 with one borrowed key gives 3.
    XChangeProperty(display, DefaultRootWindow(display), record_atom(display), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

void clear_borrow_record(Display* display) {
    XDeleteProperty(display, DefaultRootWindow(display), record_atom(display));
}

std::vector<Keycode> restore_left_over(Display* display, long own_pid) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), record_atom(display), 0, 1024, False,
                                          XA_CARDINAL, &type, &format, &items, &remaining, &raw);
    const Owned<unsigned char, XFree> data(raw);
    std::vector<Keycode> restored;
    // An absent property still returns Success, but with type None, so the type test covers it.
    if (status != Success || data == nullptr || type != XA_CARDINAL || format != 32 || items == 0) return restored;
    const auto* values = reinterpret_cast<const unsigned long*>(data.get());
    const long owner = static_cast<long>(values[0]);
    if (owner != own_pid && running(owner)) return restored;

    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    std::vector<BorrowedKey> recorded;
    // An unpaired last value is ignored: with 4 items only the pair at 1 and 2 is read.
    for (unsigned long i = 1; i + 1 < items; i += 2) {
        recorded.emplace_back(static_cast<Keycode>(values[i]), static_cast<Keysym>(values[i + 1]));
    }
    // Walking the server's own range keeps recorded values outside it from reaching the server,
    // and handles a keycode with several recorded keysyms once.
    for (int keycode = min_keycode; keycode <= max_keycode; ++keycode) {
        const auto recorded_for = [&](KeySym keysym) {
            return std::find(recorded.begin(), recorded.end(), BorrowedKey{static_cast<Keycode>(keycode),
                                                                             static_cast<Keysym>(keysym)}) !=
                   recorded.end();
        };
        if (std::none_of(recorded.begin(), recorded.end(), [keycode](const BorrowedKey& entry) {
                return entry.first == keycode;
            })) {
            continue;
        }
        int per_keycode = 0;
        const Owned<KeySym, XFree> syms(XGetKeyboardMapping(display, static_cast<KeyCode>(keycode), 1, &per_keycode));
        if (syms == nullptr) continue;
        // Someone may have loaded a keymap since: a keycode that now carries anything
        // else, or two different symbols, is theirs.
        const KeySym* first = std::find_if(syms.get(), syms.get() + per_keycode, [](KeySym s) { return s != NoSymbol; });
        // A keycode that is already blank is skipped too and not reported as restored.
        if (first == syms.get() + per_keycode || !recorded_for(*first)) continue;
        const KeySym held = *first;
        if (!std::all_of(syms.get(), syms.get() + per_keycode, [held](KeySym s) { return s == NoSymbol || s == held; })) {
            continue;
        }
        std::vector<KeySym> none(static_cast<std::size_t>(per_keycode), NoSymbol);
        XChangeKeyboardMapping(display, keycode, per_keycode, none.data(), 1);
        restored.push_back(static_cast<Keycode>(keycode));
    }
    // Requests run in order, so the record outlasts the remappings above it. It goes even if
    // nothing was restored, and XSync waits until the server has handled it all.
    clear_borrow_record(display);
    XSync(display, False);
    return restored;
}

}  // namespace vantorel::receiver::x11
