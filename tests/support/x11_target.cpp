/*
 * Drives and inspects an X display for tests: it starts servers and typing targets, injects keys
 * through XTest, and reads back keyboard state and window properties. Helpers such as tap_key open
 * a connection for one call, so what they share lives in the server, and they end in XSync so that
 * their requests are handled before the connection closes. Children run in process groups of their
 * own, registered with end_with_program after the spawn and dropped with forget_group once reaped.
 * A TypeTarget is constructed, activated, typed into, and then finished, which collects its answer
 * and reaps it.
 */
#include "x11_target.hpp"

#include "common/text.hpp"
#include "support/child_groups.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace vantorel::test {
namespace {

using namespace std::chrono_literals;

// unique_ptr skips its deleter for a null pointer, so XCloseDisplay is not called when opening
// failed.
struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

// Starts a child in a process group of its own, ended with the test program.
class OwnGroup {
public:
    OwnGroup() {
        posix_spawnattr_init(&attributes_);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child the leader of a new group whose id is its own pid;
        // TypeTarget::end relies on that when it signals -pid_.
        posix_spawnattr_setpgroup(&attributes_, 0);
    }
    ~OwnGroup() { posix_spawnattr_destroy(&attributes_); }
    // A copy would destroy the same attributes twice.
    OwnGroup(const OwnGroup&) = delete;
    OwnGroup& operator=(const OwnGroup&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// The null name makes Xlib use DISPLAY, which x11_test_display sets. The result is not null,
// because a failed open throws.
DisplayPtr open_display() {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (display == nullptr) throw std::runtime_error("cannot open the test display");
    return display;
}

// Reads the root window's _NET_ACTIVE_WINDOW property and returns 0 when it is missing or does not
// have the expected form.
unsigned long active_window_on(Display* display) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    unsigned long window = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &remaining, &data) == Success &&
        data != nullptr && items == 1 && format == 32) {
        // Xlib hands over format 32 data as C longs, even where a long has 64 bits, so the cast
        // has to be to unsigned long.
        window = *reinterpret_cast<unsigned long*>(data);
    }
    // Xlib can allocate a buffer even for a property without items, so freeing it does not depend
    // on the checks above.
    if (data != nullptr) XFree(data);
    return window;
}

}  // namespace

unsigned long active_window() { return active_window_on(open_display().get()); }

namespace {

// A linear congruential generator with a fixed seed picks each character, so a given alphabet and
// length yield the same text on every run, and a shorter text is a prefix of a longer one. The
// alphabet must not be empty, since its size is the divisor.
std::u32string drawn_from(std::u32string_view alphabet, std::size_t length) {
    std::u32string text;
    std::uint32_t state = 12345;
    while (text.size() < length) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the upper 16 are used.
        // The first state is 3554416254, whose upper half is 54236; modulo the 38 characters of
        // barcode_text that is 10, the letter A.
        text.push_back(alphabet[(state >> 16) % alphabet.size()]);
    }
    return text;
}

}  // namespace

std::u32string barcode_text(std::size_t length) {
    return drawn_from(U"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-.", length);
}

// Length counts code points, so an emoji counts once. The alphabet ends in a plain e and a
// separate combining acute accent, which are drawn independently, so the accent can follow any
// character or come first.
std::u32string mixed_text(std::size_t length) {
    return drawn_from(U"Ab€é😀ÆØÅßçñ0-9.xyz ÄÖÜ¿¡«»ĀĂĄĆČĎĐĒĘĚĞĢĪĮİĶĹĽŁŃŇŌŐŒŔŘŚŞŠŢŤŪŮŰŲŹŻŽΩЖЯ中文한🎉🚀e\u0301", length);
}

std::u32string scripts_text(std::size_t length) {
    return drawn_from(U"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ 0123456789 .,-/"
                      U"äöüßéèêàçñåæøÄÖÜÉÅÆØ€£¥©®°±µ§«»¿¡×÷"
                      U"αβγδεζηθικλμνξοπρστυφχψωΔΣΩ"
                      U"абвгдежзийклмнопрстуфхцчшщыьэюяБДЖИПЯ"
                      U"™•…–—‰№",
                      length);
}

// Returns an empty string for equal input, otherwise a one-line report counted in code points
// rather than bytes. For "abcd" against "abXd" it gives 4 and 4 code points, a first difference at
// 2, and 1 differing in place.
std::string first_difference(const std::string& expected, const std::string& actual) {
    if (expected == actual) return {};
    const auto want = text::decode_wtf8(expected);
    const auto got = text::decode_wtf8(actual);
    std::size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
    // Counts mismatches over the length both texts share. One lost character shifts everything
    // after it and tends to give a high count, while a single wrong character gives 1.
    std::size_t in_place = 0;
    for (std::size_t i = 0; i < want.size() && i < got.size(); ++i) in_place += want[i] != got[i];
    const auto excerpt = [at](const std::u32string& s) {
        // Starts up to five characters before the difference for context. As at is at most the
        // length of either text, substr cannot be given a start past the end.
        const auto from = at < 5 ? 0 : at - 5;
        return text::encode_wtf8(s.substr(from, 15));
    };
    return "expected " + std::to_string(want.size()) + " code points, got " + std::to_string(got.size()) +
           "; first difference at " + std::to_string(at) + ": expected \"" + excerpt(want) + "\", got \"" +
           excerpt(got) + "\"; " + std::to_string(in_place) + " differ in place";
}

// Returns the keysyms of all keycodes as one flat list, with per_keycode entries for each. The
// server chooses that width, so two maps also compare unequal when just the width has changed.
std::vector<unsigned long> keyboard_map() {
    const auto display = open_display();
    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(display.get(), &min_keycode, &max_keycode);
    int per_keycode = 0;
    // Both ends are included: keycodes 8 to 255 make 248.
    const int count = max_keycode - min_keycode + 1;
    KeySym* syms = XGetKeyboardMapping(display.get(), static_cast<KeyCode>(min_keycode), count, &per_keycode);
    if (syms == nullptr) throw std::runtime_error("cannot read the keyboard map");
    std::vector<unsigned long> map(syms, syms + count * per_keycode);
    XFree(syms);
    return map;
}

// Polls, because another client may still be restoring the map. The comparison comes before the
// deadline check, so even a limit of zero gets one look.
bool keyboard_map_returns_to(const std::vector<unsigned long>& expected, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (keyboard_map() == expected) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

LockState lock_state() {
    const auto display = open_display();
    XkbStateRec state{};
    if (XkbGetState(display.get(), XkbUseCoreKbd, &state) != Success) throw std::runtime_error("no keyboard state");
    unsigned indicators = 0;
    XkbGetIndicatorState(display.get(), XkbUseCoreKbd, &indicators);
    return LockState{state.locked_mods, state.latched_mods, state.locked_group, indicators};
}

// Presses and releases the key without any modifier, so a keysym found only on a shifted level
// produces the key's unshifted symbol instead.
void tap_key(unsigned long keysym) {
    const auto display = open_display();
    const KeyCode keycode = XKeysymToKeycode(display.get(), keysym);
    // Keycode 0 is Xlib's answer for a keysym that is on no key.
    if (keycode == 0) throw std::runtime_error("no key carries keysym " + std::to_string(keysym));
    XTestFakeKeyEvent(display.get(), keycode, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), keycode, False, CurrentTime);
    XSync(display.get(), False);
}

// Runs the command to its end and throws if it cannot start, exits with a nonzero status or dies
// from a signal.
void run_command(const std::vector<std::string>& command) {
    // argv needs writable strings, so the words are copied. The vector must not change after the
    // pointers are taken.
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const OwnGroup group;
    // posix_spawnp reports failure through its return value, an error number, and not through -1.
    if (posix_spawnp(&pid, argv[0], nullptr, group.get(), argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + command.front());
    }
    end_with_program(pid);
    int status = 0;
    waitpid(pid, &status, 0);
    // Once the child is reaped its pid can be reused, so the group must not stay registered.
    forget_group(pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(command.front() + " failed");
}

// Records the locks and the five names setxkbmap needs to rebuild the layout. The property holds
// them in order as NUL-terminated strings: rules, model, layout, variant, options.
SavedKeyboard::SavedKeyboard() : locks_(lock_state()) {
    const auto display = open_display();
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display.get(), "_XKB_RULES_NAMES", False);
    if (XGetWindowProperty(display.get(), DefaultRootWindow(display.get()), property, 0, 1024, False, XA_STRING, &type,
                           &format, &items, &remaining, &data) == Success &&
        data != nullptr && format == 8) {
        const std::string all(reinterpret_cast<const char*>(data), items);
        // For "evdev", "pc105", "us" and two empty strings, each followed by NUL, the loop yields
        // exactly those five; the empty ones must be kept, or later names would move into the
        // wrong place.
        for (std::size_t at = 0; names_.size() < 5; ) {
            const auto end = all.find('\0', at);
            names_.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    if (data != nullptr) XFree(data);
    // Pads a short or unreadable property, so that indexes 0 to 4 exist for the destructor.
    names_.resize(5);
    if (names_[0].empty()) names_ = {"evdev", "pc105", "us", "", ""};
}

SavedKeyboard::~SavedKeyboard() {
    try {
        // setxkbmap adds options to those already set; the empty -option clears them first, so
        // that the saved ones replace whatever a test added.
        run_command({"setxkbmap", "-rules", names_[0], "-model", names_[1], "-layout", names_[2], "-variant",
                     names_[3], "-option", "", "-option", names_[4]});
        const auto display = open_display();
        // The mask 0xFF covers all eight modifiers, so a lock that was off before is cleared as
        // well as one that was on being set.
        XkbLockModifiers(display.get(), XkbUseCoreKbd, 0xFF, locks_.locked_mods);
        XkbLatchModifiers(display.get(), XkbUseCoreKbd, 0xFF, locks_.latched_mods);
        XkbLockGroup(display.get(), XkbUseCoreKbd, static_cast<unsigned>(locks_.locked_group));
        XSync(display.get(), False);
    } catch (const std::exception&) {
        // A destructor cannot fail; the next case compares its own before and after.
    }
}

// Grabs every keycode except those of the spared keysyms and the first free_spares unused ones. A
// grab belongs to its connection, which is why the display is released from its smart pointer and
// kept open for the object's lifetime.
KeyGrabs::KeyGrabs(const std::vector<unsigned long>& spared, std::size_t free_spares)
    : display_(open_display().release()) {
    auto* display = static_cast<Display*>(display_);
    std::vector<int> keep;
    for (const auto keysym : spared) keep.push_back(XKeysymToKeycode(display, keysym));
    const auto spares = spare_keycodes();
    // Asking for more spares than exist keeps all of them free.
    keep.insert(keep.end(), spares.begin(), spares.begin() + static_cast<std::ptrdiff_t>(std::min(free_spares, spares.size())));
    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    // The window manager holds some already; those stay its own.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (int keycode = min_keycode; keycode <= max_keycode; ++keycode) {
        if (std::find(keep.begin(), keep.end(), keycode) != keep.end()) continue;
        // Modifier mask 0 makes the grab apply only while no modifier is held.
        XGrabKey(display, keycode, 0, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    }
    // X errors arrive asynchronously. Syncing here delivers the refusals for keys already grabbed
    // while the quiet handler is installed; later they would reach the previous one, and Xlib's
    // default handler exits the program.
    XSync(display, False);
    XSetErrorHandler(previous);
}

// Closing the connection makes the server drop its grabs.
KeyGrabs::~KeyGrabs() { XCloseDisplay(static_cast<Display*>(display_)); }

// Counts the presses and releases received since the last call. It empties the queue, and events
// of other types are discarded.
int KeyGrabs::events() {
    auto* display = static_cast<Display*>(display_);
    XSync(display, False);
    int count = 0;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress || event.type == KeyRelease) ++count;
    }
    return count;
}

// Asks the window manager to activate the window, by a client message sent to the root window.
// Returning says nothing about the outcome, so callers have to check for it, as
// TypeTarget::activate does.
void request_activation(unsigned long window) {
    const auto display = open_display();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: not subject to focus-stealing rules
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display.get(), False);
}

// An empty variable counts as unset. Otherwise its value also replaces DISPLAY, so open_display
// and the children started later use the test display.
std::optional<std::string> x11_test_display() {
    const char* display = std::getenv("VANTOREL_X11_DISPLAY");
    if (display == nullptr || *display == '\0') return std::nullopt;
    setenv("DISPLAY", display, 1);
    return std::string(display);
}

// Lets Xvfb pick a free display number and report it through a pipe, which also signals that the
// server is ready. DISPLAY is left alone; the chosen name is just stored in display_.
PrivateXServer::PrivateXServer(const std::vector<std::string>& arguments) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child inherits the write end under the same number, so that number can be passed to
    // -displayfd.
    const std::string fd = std::to_string(pipe_ends[1]);
    std::string program = "Xvfb";
    std::string displayfd = "-displayfd";
    std::string nolisten = "-nolisten";
    std::string tcp = "tcp";
    std::string fd_argument = fd;
    std::vector<std::string> extra = arguments;
    std::vector<char*> argv{program.data(), displayfd.data(), fd_argument.data(), nolisten.data(), tcp.data()};
    for (auto& argument : extra) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const OwnGroup group;
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, group.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, a server that dies before answering produces end of file at
    // once instead of a wait for the timeout.
    close(pipe_ends[1]);
    if (spawned != 0) {
        close(pipe_ends[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start Xvfb");
    }
    end_with_program(pid_);
    std::string number;
    // The 20 seconds used with this entry apply to each byte, not to the whole answer.
    pollfd entry{pipe_ends[0], POLLIN, 0};
    char c = 0;
    while (poll(&entry, 1, 20000) > 0 && read(pipe_ends[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(pipe_ends[0]);
    if (number.empty()) {
        stop();
        throw std::runtime_error("Xvfb did not report its display");
    }
    // A reported "7" becomes ":7".
    display_ = ":" + number;
}

PrivateXServer::~PrivateXServer() { stop(); }

// Resetting pid_ makes a second call do nothing, so the constructor's failure path and the
// destructor can both use it.
void PrivateXServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    forget_group(pid_);
    pid_ = -1;
}

// Creates two windows: a mapped one that names this process in _NET_WM_PID, and one that is
// neither mapped nor given a pid.
OwnWindow::OwnWindow() : display_(open_display().release()) {
    auto* display = static_cast<Display*>(display_);
    window_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 50, 0, 0, 0);
    // Format 32 data is read as an array of longs, so passing the address of a narrower pid_t
    // would read past it.
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window_, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(display, window_);
    unnamed_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 20, 20, 0, 0, 0);
    XSync(display, False);
}

// The connection goes last, since destroying the windows needs it.
OwnWindow::~OwnWindow() {
    auto* display = static_cast<Display*>(display_);
    XDestroyWindow(display, unnamed_);
    XDestroyWindow(display, window_);
    XCloseDisplay(display);
}

namespace {

// The top-level window that the window manager manages (the one holding WM_STATE)
// at or above `window`; an xterm names its inner widget's window instead.
unsigned long managed_window(unsigned long window) {
    // Climbs from the window towards the root until one carries WM_STATE. If none does, or the
    // tree cannot be queried, the window passed in is returned unchanged.
    const auto display = open_display();
    const Atom wm_state = XInternAtom(display.get(), "WM_STATE", False);
    for (Window at = window; at != 0;) {
        int count = 0;
        Atom* properties = XListProperties(display.get(), at, &count);
        const bool managed = properties != nullptr && std::find(properties, properties + count, wm_state) != properties + count;
        if (properties != nullptr) XFree(properties);
        if (managed) return at;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int child_count = 0;
        if (XQueryTree(display.get(), at, &root, &parent, &children, &child_count) == 0) break;
        if (children != nullptr) XFree(children);
        // The root itself is not a candidate, so the climb stops at its direct child.
        if (parent == root) break;
        at = parent;
    }
    return window;
}

}  // namespace

// Writes the property itself instead of asking the window manager, so the keyboard focus does not
// move. Zero deletes the property, after which active_window returns 0.
void set_active_window(unsigned long window) {
    const auto display = open_display();
    const Atom property = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
    if (window == 0) {
        XDeleteProperty(display.get(), DefaultRootWindow(display.get()), property);
    } else {
        const Window value = window;
        XChangeProperty(display.get(), DefaultRootWindow(display.get()), property, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    XSync(display.get(), False);
}

// A keycode is spare when every keysym in its list is NoSymbol.
std::vector<int> spare_keycodes() {
    const auto display = open_display();
    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(display.get(), &min_keycode, &max_keycode);
    std::vector<int> spare;
    for (int keycode = min_keycode; keycode <= max_keycode; ++keycode) {
        int per_keycode = 0;
        KeySym* syms = XGetKeyboardMapping(display.get(), static_cast<KeyCode>(keycode), 1, &per_keycode);
        if (syms == nullptr) continue;
        if (std::all_of(syms, syms + per_keycode, [](KeySym s) { return s == NoSymbol; })) spare.push_back(keycode);
        XFree(syms);
    }
    return spare;
}

// The server answers with 32 bytes, one bit per keycode. Keycode 38 is bit 6 of byte 4.
std::vector<int> keys_down() {
    const auto display = open_display();
    char down[32] = {};
    XQueryKeymap(display.get(), down);
    std::vector<int> keycodes;
    for (int keycode = 0; keycode < 256; ++keycode) {
        if ((down[keycode / 8] & (1 << (keycode % 8))) != 0) keycodes.push_back(keycode);
    }
    return keycodes;
}

// Lists the keycodes with autorepeat on, using the same bit layout as keys_down. The list is also
// empty when the controls cannot be read.
std::vector<int> repeating_keycodes() {
    const auto display = open_display();
    XkbDescPtr description = XkbAllocKeyboard();
    std::vector<int> keycodes;
    if (description != nullptr && XkbGetControls(display.get(), XkbPerKeyRepeatMask, description) == Success &&
        description->ctrls != nullptr) {
        for (int keycode = 0; keycode < 256; ++keycode) {
            if ((description->ctrls->per_key_repeat[keycode / 8] & (1 << (keycode % 8))) != 0) keycodes.push_back(keycode);
        }
    }
    if (description != nullptr) XkbFreeKeyboard(description, 0, True);
    return keycodes;
}

// Sends no release, so the key stays down on the server after this connection closes.
void press_keycode(int keycode) {
    const auto display = open_display();
    XTestFakeKeyEvent(display.get(), static_cast<unsigned>(keycode), True, CurrentTime);
    XSync(display.get(), False);
}

void map_keycode(int keycode, unsigned long keysym) {
    const auto display = open_display();
    KeySym sym = keysym;
    XChangeKeyboardMapping(display.get(), keycode, 1, &sym, 1);
    XSync(display.get(), False);
}

TypeTarget::TypeTarget(const std::filesystem::path& executable)
    : TypeTarget(std::vector<std::string>{executable.string()}) {}

// Starts the target with its standard output on a pipe and returns once it has reported its
// window. Having the focus is not required yet; activate sees to that.
TypeTarget::TypeTarget(const std::vector<std::string>& command) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end must be duplicated before the originals are closed, as the actions run in the
    // order they were added.
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);

    // Any inherited platform setting is dropped before xcb is added, because a duplicate name
    // would leave it open which of the two Qt sees.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string_view(*entry).starts_with("QT_QPA_PLATFORM=")) continue;
        variables.emplace_back(*entry);
    }
    variables.emplace_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::vector<std::string> words = command;
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string& program = command.front();
    const OwnGroup group;
    // Unlike run_command, this does not search PATH, so the command must start with a path.
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, group.get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, read_some could not see end of file when the target
    // exits.
    close(pipe_ends[1]);
    output_ = pipe_ends[0];
    if (spawned != 0) {
        // After a failed spawn pid_ has no reliable value; -1 makes end close just the pipe and
        // signal nobody.
        pid_ = -1;
        end();
        throw std::runtime_error("cannot start " + program);
    }
    end_with_program(pid_);
    try {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            while (auto line = take_line()) {
                // "ready 4194311" gives window 4194311. The focus line can arrive before or after
                // it.
                if (line->starts_with("ready ")) window_ = std::stoul(line->substr(6));
                if (*line == "focus") focused_ = true;
            }
            if (window_ != 0) return;
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the type target did not start");
            read_some(1s);
        }
    } catch (...) {
        end();  // no destructor runs for a constructor that throws
        throw;
    }
}

TypeTarget::~TypeTarget() { end(); }

// Can be called again, since both members are reset. After finish has reaped the target, only the
// pipe is left to close.
void TypeTarget::end() {
    if (pid_ > 0) {
        // The whole group: a target may be a launcher with the real window in a child.
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        forget_group(pid_);
        pid_ = -1;
    }
    if (output_ >= 0) close(output_);
    output_ = -1;
}

// Waits for output and appends one chunk to buffer_. False means a timeout or a failed read; end
// of file throws, because callers are still waiting for something.
bool TypeTarget::read_some(std::chrono::milliseconds timeout) {
    pollfd entry{output_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t got = read(output_, chunk, sizeof chunk);
    if (got == 0) throw std::runtime_error("the type target ended early");
    if (got < 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// Returns the next complete line without its newline. A partial line stays in buffer_ until a
// later read completes it.
std::optional<std::string> TypeTarget::take_line() {
    const auto end = buffer_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
}

// Repeats the request until the target has reported focus and the window manager names its window
// as active. Both are needed: the property can change before the field is ready for keys.
void TypeTarget::activate() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        // Looked up each time: the window manager may not have taken the window yet.
        const auto managed = managed_window(window_);
        if (focused_ && active_window() == managed) return;
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the window manager did not activate the type target (window " +
                                     std::to_string(managed) + ", active " + std::to_string(active_window()) +
                                     (focused_ ? ", focused)" : ", never focused)"));
        }
        request_activation(managed);
        // Also paces the loop, waiting up to 200 ms before the next request.
        read_some(200ms);
        while (auto line = take_line()) {
            if (*line == "focus") focused_ = true;
        }
    }
}

// Asks for the result with F12, which the server queues behind the keys already sent, then waits
// for the two NUL-terminated texts.
TypeTarget::Typed TypeTarget::finish() {
    {
        const auto display = open_display();
        const KeyCode f12 = XKeysymToKeycode(display.get(), XK_F12);
        XTestFakeKeyEvent(display.get(), f12, True, CurrentTime);
        XTestFakeKeyEvent(display.get(), f12, False, CurrentTime);
        XSync(display.get(), False);
    }
    // Lines printed before the request ("focus") come first; the result follows.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        while (buffer_.starts_with("focus\n")) buffer_.erase(0, 6);
        // Either text may contain newlines, so the NULs mark the ends. The buffer is searched
        // before each read, so a complete answer is returned before end of file could throw.
        const auto first = buffer_.find('\0');
        const auto second = first == std::string::npos ? first : buffer_.find('\0', first + 1);
        if (second != std::string::npos) {
            // With "ab", NUL, "ab\n", NUL in the buffer, the NULs are at 2 and 6; the second text
            // starts at 3 and has 6 - 2 - 1 = 3 characters.
            Typed typed{buffer_.substr(0, first), buffer_.substr(first + 1, second - first - 1)};
            // The target quits by itself after answering, so it is awaited rather than killed.
            waitpid(pid_, nullptr, 0);
            forget_group(pid_);
            pid_ = -1;
            return typed;
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the type target did not answer");
        read_some(1s);
    }
}

}  // namespace vantorel::test
