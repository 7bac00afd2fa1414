#pragma once
// Drives the type target (type_target.cpp) on the X display that the x11 test
// script started. Tests run only when VANTOREL_X11_DISPLAY names that display, so
// they never type into a desktop that happens to be open. Single-threaded use.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantorel::test {

// The display to test on, also made this process's DISPLAY; none when unset.
std::optional<std::string> x11_test_display();

// The window that the root window names active; 0 when none.
unsigned long active_window();
// Deterministic texts of `length` code points. Barcode: digits, upper-case letters,
// "-" and ".". Mixed: layout characters and repeats among more non-layout, astral
// and combining characters than an X server has spare keycodes.
std::u32string barcode_text(std::size_t length);
std::u32string mixed_text(std::size_t length);
// Words of several scripts: layout characters with Latin-1 letters and signs, Greek,
// Cyrillic and other symbols, about 110 characters that no US key has.
std::u32string scripts_text(std::size_t length);

// Empty when `actual` equals `expected` (both UTF-8); otherwise where they part,
// in code points, with some context, and how many code points differ in place.
std::string first_difference(const std::string& expected, const std::string& actual);

// Every keysym of the core keyboard map, keycode by keycode.
std::vector<unsigned long> keyboard_map();
// Whether the map is `expected` again within `limit`: keycodes borrowed for a window
// that answers no ping go back some time after the text, once a slow client would be
// done with it.
bool keyboard_map_returns_to(const std::vector<unsigned long>& expected,
                             std::chrono::milliseconds limit = std::chrono::seconds(90));

// The locks and latches of the core keyboard and its lit indicators: what a user
// sees of Caps Lock, Shift Lock, Num Lock and the layout group.
struct LockState {
    unsigned locked_mods = 0;
    unsigned latched_mods = 0;
    int locked_group = 0;
    unsigned indicators = 0;
    bool operator==(const LockState&) const = default;
};
LockState lock_state();
// Presses and releases the key that carries `keysym` (Caps_Lock, Num_Lock, ...),
// as a user would; throws when no key has it.
void tap_key(unsigned long keysym);
// Runs a command (setxkbmap and the like) and throws unless it succeeds.
void run_command(const std::vector<std::string>& command);

// Saves the keyboard's layout names (what setxkbmap set last) and the lock state,
// and puts both back when it ends, so a case may switch layouts and locks freely.
class SavedKeyboard {
public:
    SavedKeyboard();
    ~SavedKeyboard();
    SavedKeyboard(const SavedKeyboard&) = delete;
    SavedKeyboard& operator=(const SavedKeyboard&) = delete;

private:
    std::vector<std::string> names_;  // rules, model, layout, variant, options
    LockState locks_;
};
// Another client's passive grabs, with no modifier, on the root window: of every
// keycode but those carrying one of `spared` (keysyms) and the first `free_spares`
// keycodes without symbols, as a desktop's shortcuts take keys for themselves. Let
// go when it ends.
class KeyGrabs {
public:
    KeyGrabs(const std::vector<unsigned long>& spared, std::size_t free_spares);
    ~KeyGrabs();
    KeyGrabs(const KeyGrabs&) = delete;
    KeyGrabs& operator=(const KeyGrabs&) = delete;
    // Key events that reached the grabs so far.
    int events();

private:
    void* display_;  // Display*
};
// Asks the window manager to activate `window`.
void request_activation(unsigned long window);

// An Xvfb of its own on a display number the server picks; no window manager.
class PrivateXServer {
public:
    // `arguments` go to Xvfb as they are, e.g. {"-extension", "X-Resource"}.
    explicit PrivateXServer(const std::vector<std::string>& arguments = {});
    ~PrivateXServer();  // stop()
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    const std::string& display() const { return display_; }
    void stop();

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A mapped X window of this process that names it through _NET_WM_PID, and an
// unmapped one on the same connection that names no process.
class OwnWindow {
public:
    OwnWindow();
    ~OwnWindow();
    OwnWindow(const OwnWindow&) = delete;
    OwnWindow& operator=(const OwnWindow&) = delete;
    unsigned long id() const { return window_; }
    unsigned long unnamed_id() const { return unnamed_; }

private:
    void* display_;  // Display*, kept out of this header: Xlib's macros clash with test code
    unsigned long window_ = 0;
    unsigned long unnamed_ = 0;
};

// Names `window` active on the root window, as a window manager would; 0 removes it.
void set_active_window(unsigned long window);
// Keycodes without any symbol, and a way to give one a symbol.
std::vector<int> spare_keycodes();
void map_keycode(int keycode, unsigned long keysym);
// The keys the server has down, and those whose per-key auto-repeat is on, ascending.
std::vector<int> keys_down();
std::vector<int> repeating_keycodes();
// Presses the key and leaves it down, as a receiver killed mid-key would.
void press_keycode(int keycode);

// A program with a text field that speaks the type target's protocol on stdout:
// "ready <window id>" once shown, "focus" whenever the field gains the focus, and
// on F12 the field's text, a NUL, the text of every key press, a NUL; then it ends.
// Besides the Qt target (type_target.cpp): tk_target.py, gtk_target.py, xterm_target.py.
class TypeTarget {
public:
    // Starts the target and waits for its window.
    explicit TypeTarget(const std::filesystem::path& executable);
    explicit TypeTarget(const std::vector<std::string>& command);
    ~TypeTarget();  // kills the target if it is still running
    TypeTarget(const TypeTarget&) = delete;
    TypeTarget& operator=(const TypeTarget&) = delete;

    // Asks the window manager to activate the window, until the field has the focus
    // and the root window names it active.
    void activate();

    struct Typed {
        std::string field;  // the field's text, UTF-8
        std::string keys;   // every key's text in order; Return "\n", Tab "\t"
    };
    // Sends the request key and collects what the target received before it.
    Typed finish();

    pid_t pid() const { return pid_; }
    // The window it announced.
    unsigned long window() const { return window_; }

private:
    // Reads target output for at most `timeout`; false on time-out.
    bool read_some(std::chrono::milliseconds timeout);
    std::optional<std::string> take_line();
    // Kills the target (with its process group) if it still runs; closes its output.
    void end();

    pid_t pid_ = -1;
    int output_ = -1;
    unsigned long window_ = 0;
    bool focused_ = false;
    std::string buffer_;
};

}  // namespace vantorel::test
