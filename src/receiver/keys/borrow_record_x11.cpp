#include "receiver/keys/borrow_record_x11.hpp"

#include "common/owned.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <cerrno>
#include <signal.h>

#include <algorithm>

namespace vantorel::receiver::x11 {
namespace {

constexpr const char* RECORD = "_VANTOREL_BORROWED_KEYCODES";
// Its own property, so that the record keeps the form a receiver of before reads.
constexpr const char* ORIGINALS = "_VANTOREL_BORROWED_ORIGINALS";
constexpr const char* REPEATING = "_VANTOREL_BORROWED_REPEATING";
constexpr const char* HELD = "_VANTOREL_HELD_KEYCODES";

Atom record_atom(Display* display) { return XInternAtom(display, RECORD, False); }
Atom originals_atom(Display* display) { return XInternAtom(display, ORIGINALS, False); }
Atom repeating_atom(Display* display) { return XInternAtom(display, REPEATING, False); }
Atom held_atom(Display* display) { return XInternAtom(display, HELD, False); }

void write_cardinals(Display* display, Atom property, const std::vector<unsigned long>& values) {
    if (values.empty()) {
        XDeleteProperty(display, DefaultRootWindow(display), property);
        return;
    }
    XChangeProperty(display, DefaultRootWindow(display), property, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

void free_keyboard(XkbDescPtr description) { XkbFreeKeyboard(description, 0, True); }

// A key repeats on the keyboard device that sent it, XTEST's own for our keys, not
// on the core keyboard that the client sees: the core one and every keyboard
// attached to a core one, or the core one alone without XInput 2.
std::vector<int> keyboards(Display* display) {
    std::vector<int> ids{XkbUseCoreKbd};
    int opcode = 0;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        return ids;
    }
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; devices != nullptr && i < count; ++i) {
        if (devices[i].use == XISlaveKeyboard) ids.push_back(devices[i].deviceid);
    }
    if (devices != nullptr) XIFreeDeviceInfo(devices);
    return ids;
}

std::vector<unsigned long> read_cardinals(Display* display, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1 << 16, False,
                                          XA_CARDINAL, &type, &format, &items, &remaining, &raw);
    const Owned<unsigned char, XFree> data(raw);
    if (status != Success || data == nullptr || type != XA_CARDINAL || format != 32) return {};
    const auto* values = reinterpret_cast<const unsigned long*>(data.get());
    return {values, values + items};
}

// Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs to
// another user.
bool running(long pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

void write_borrow_record(Display* display, long pid, const std::vector<BorrowedKey>& borrowed,
                         const std::vector<OriginalKey>& originals, const std::vector<Keycode>& repeating) {
    // CARDINAL of format 32: the owner's process ID, then keycode and keysym pairs;
    // and keycode, count and that many keysyms for each original.
    std::vector<unsigned long> values{static_cast<unsigned long>(pid)};
    for (const auto& [keycode, keysym] : borrowed) {
        values.push_back(keycode);
        values.push_back(keysym);
    }
    std::vector<unsigned long> kept;
    for (const auto& [keycode, keysyms] : originals) {
        kept.push_back(keycode);
        kept.push_back(keysyms.size());
        kept.insert(kept.end(), keysyms.begin(), keysyms.end());
    }
    write_cardinals(display, originals_atom(display), kept);
    write_cardinals(display, repeating_atom(display), {repeating.begin(), repeating.end()});
    write_cardinals(display, record_atom(display), values);
}

void clear_borrow_record(Display* display) {
    XDeleteProperty(display, DefaultRootWindow(display), record_atom(display));
    XDeleteProperty(display, DefaultRootWindow(display), originals_atom(display));
    XDeleteProperty(display, DefaultRootWindow(display), repeating_atom(display));
}

void write_held_record(Display* display, long pid, const std::vector<Keycode>& keycodes) {
    std::vector<unsigned long> values{static_cast<unsigned long>(pid)};
    values.insert(values.end(), keycodes.begin(), keycodes.end());
    write_cardinals(display, held_atom(display), values);
}

void clear_held_record(Display* display) { XDeleteProperty(display, DefaultRootWindow(display), held_atom(display)); }

std::vector<Keycode> repeating_keys(Display* display, const std::vector<Keycode>& keycodes) {
    std::vector<Keycode> on;
    if (keycodes.empty()) return on;
    const Owned<XkbDescRec, free_keyboard> description(XkbAllocKeyboard());
    if (description == nullptr || XkbGetControls(display, XkbPerKeyRepeatMask, description.get()) != Success ||
        description->ctrls == nullptr) {
        return on;
    }
    for (const auto keycode : keycodes) {
        if ((description->ctrls->per_key_repeat[keycode / 8] & (1u << (keycode % 8))) != 0) on.push_back(keycode);
    }
    return on;
}

void set_key_repeat(Display* display, const std::vector<Keycode>& keycodes, bool on) {
    if (keycodes.empty()) return;
    for (const int device : keyboards(display)) {
        const Owned<XkbDescRec, free_keyboard> description(XkbAllocKeyboard());
        if (description == nullptr) return;
        description->device_spec = static_cast<unsigned short>(device);
        if (XkbGetControls(display, XkbPerKeyRepeatMask, description.get()) != Success || description->ctrls == nullptr) {
            continue;
        }
        for (const auto keycode : keycodes) {
            auto& bits = description->ctrls->per_key_repeat[keycode / 8];
            const auto bit = static_cast<unsigned char>(1u << (keycode % 8));
            bits = static_cast<unsigned char>(on ? bits | bit : bits & ~bit);
        }
        XkbSetControls(display, XkbPerKeyRepeatMask, description.get());
    }
}

namespace {

// Releases what the held record of a receiver no longer running names and the
// server has down; the record goes.
void release_left_down(Display* display, long own_pid) {
    const auto values = read_cardinals(display, held_atom(display));
    if (values.empty()) return;
    const long owner = static_cast<long>(values[0]);
    if (owner != own_pid && running(owner)) return;
    char down[32] = {};
    XQueryKeymap(display, down);
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    const bool xtest = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
    for (std::size_t i = 1; xtest && i < values.size(); ++i) {
        const auto keycode = static_cast<unsigned>(values[i]);
        if (keycode < 256 && (down[keycode / 8] & (1 << (keycode % 8))) != 0) {
            XTestFakeKeyEvent(display, keycode, False, CurrentTime);
        }
    }
    clear_held_record(display);
}

}  // namespace

std::optional<BorrowRecord> read_borrow_record(Display* display) {
    const auto values = read_cardinals(display, record_atom(display));
    if (values.empty()) return std::nullopt;
    BorrowRecord record;
    record.owner = static_cast<long>(values[0]);
    for (std::size_t i = 1; i + 1 < values.size(); i += 2) {
        record.borrowed.emplace_back(static_cast<Keycode>(values[i]), static_cast<Keysym>(values[i + 1]));
    }
    const auto kept = read_cardinals(display, originals_atom(display));
    for (std::size_t i = 0; i + 1 < kept.size();) {
        const std::size_t count = kept[i + 1];
        if (i + 2 + count > kept.size()) break;
        record.originals.emplace_back(static_cast<Keycode>(kept[i]),
                                      std::vector<Keysym>(kept.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                                          kept.begin() + static_cast<std::ptrdiff_t>(i + 2 + count)));
        i += 2 + count;
    }
    for (const auto keycode : read_cardinals(display, repeating_atom(display))) {
        if (keycode < 256) record.repeating.push_back(static_cast<Keycode>(keycode));
    }
    return record;
}

std::vector<Keycode> restore_left_over(Display* display, long own_pid, bool own_too) {
    release_left_down(display, own_pid);
    const auto record = read_borrow_record(display);
    std::vector<Keycode> restored;
    if (!record) {
        XSync(display, False);
        return restored;
    }
    if (record->owner == own_pid ? !own_too : running(record->owner)) return restored;
    const auto& recorded = record->borrowed;
    const auto& originals = record->originals;

    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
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
        if (first == syms.get() + per_keycode || !recorded_for(*first)) continue;
        const KeySym held = *first;
        if (!std::all_of(syms.get(), syms.get() + per_keycode, [held](KeySym s) { return s == NoSymbol || s == held; })) {
            continue;
        }
        const auto original = std::find_if(originals.begin(), originals.end(),
                                           [keycode](const OriginalKey& entry) { return entry.first == keycode; });
        std::vector<KeySym> back(static_cast<std::size_t>(per_keycode), NoSymbol);
        if (original != originals.end() && !original->second.empty()) back.assign(original->second.begin(), original->second.end());
        XChangeKeyboardMapping(display, keycode, static_cast<int>(back.size()), back.data(), 1);
        restored.push_back(static_cast<Keycode>(keycode));
    }
    // Auto-repeat goes back on whatever the map holds now: it was on before the loan.
    set_key_repeat(display, record->repeating, true);
    clear_borrow_record(display);
    XSync(display, False);
    return restored;
}

}  // namespace vantorel::receiver::x11
