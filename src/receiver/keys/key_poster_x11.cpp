#include "receiver/keys/key_poster_x11.hpp"

#include "common/errors.hpp"
#include "receiver/keys/keymap_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace vantorel::receiver {
namespace {

using x11::Keycode;
using x11::Keysym;
using Clock = std::chrono::steady_clock;

// Xlib's default handlers end the process: on any protocol error (and a window can
// vanish between two requests) and when the server goes away. On our own
// connections errors are answered by return values and a lost server by a
// failure; anybody else's go to the handlers that were there before.
class ErrorTrap {
public:
    // Never destroyed: a detached connection thread may still be typing while the
    // process exits.
    static ErrorTrap& instance() {
        static ErrorTrap* trap = new ErrorTrap;
        return *trap;
    }
    void watch(Display* display) {
        std::lock_guard guard(lock_);
        ours_.insert(display);
    }
    void forget(Display* display) {
        std::lock_guard guard(lock_);
        ours_.erase(display);
    }

private:
    ErrorTrap() {
        XInitThreads();
        previous_ = XSetErrorHandler(&ErrorTrap::handle);
        previous_io_ = XSetIOErrorHandler(&ErrorTrap::handle_io);
    }
    bool ours(Display* display) {
        std::lock_guard guard(lock_);
        return ours_.count(display) != 0;
    }
    static int handle(Display* display, XErrorEvent* event) {
        auto& trap = instance();
        if (trap.ours(display)) return 0;
        return trap.previous_ != nullptr ? trap.previous_(display, event) : 0;
    }
    // Returning hands over to the connection's exit handler, which marks it broken.
    static int handle_io(Display* display) {
        auto& trap = instance();
        if (trap.ours(display)) return 0;
        return trap.previous_io_ != nullptr ? trap.previous_io_(display) : 0;
    }

    std::mutex lock_;
    std::unordered_set<Display*> ours_;  // guarded by lock_
    XErrorHandler previous_ = nullptr;
    XIOErrorHandler previous_io_ = nullptr;
};

// One display connection, owned here. A lost server would otherwise end the
// process; the connection is marked broken instead and its users fail.
class Connection {
public:
    static std::unique_ptr<Connection> open() {
        ErrorTrap::instance();
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) return nullptr;
        return std::unique_ptr<Connection>(new Connection(display));
    }
    ~Connection() {
        ErrorTrap::instance().forget(display_);
        XCloseDisplay(display_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return display_; }
    // Waits until the server has handled every request so far.
    void sync() {
        XSync(display_, False);
        if (broken_) throw IoFailure("The connection to the X display was lost");
    }

private:
    explicit Connection(Display* display) : display_(display) {
        ErrorTrap::instance().watch(display_);
        XSetIOErrorExitHandler(display_, &Connection::lost, &broken_);
    }
    static void lost(Display*, void* broken) { *static_cast<bool*>(broken) = true; }

    Display* display_;
    bool broken_ = false;
};

template <typename T>
struct XFreeDeleter {
    void operator()(T* data) const { XFree(data); }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreeDeleter<T>>;

struct ModifiermapDeleter {
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

// The single 32-bit value of a window property, if it has one of `type`.
std::optional<unsigned long> property_value(Display* display, Window window, const char* name, Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    const Atom property = XInternAtom(display, name, False);
    const int status = XGetWindowProperty(display, window, property, 0, 1, False, type, &actual_type,
                                          &actual_format, &items, &remaining, &raw);
    const XPtr<unsigned char> data(raw);
    if (status != Success || data == nullptr || actual_type != type || actual_format != 32 || items != 1) {
        return std::nullopt;
    }
    unsigned long value = 0;
    std::copy_n(data.get(), sizeof value, reinterpret_cast<unsigned char*>(&value));  // format 32 is long
    return value;
}

x11::KeyboardMap read_keyboard_map(Display* display) {
    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    int per_keycode = 0;
    const XPtr<KeySym> syms(XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode),
                                                max_keycode - min_keycode + 1, &per_keycode));
    x11::KeyboardMap map{min_keycode, per_keycode, {}};
    if (syms == nullptr || per_keycode <= 0) return map;
    const auto count = static_cast<std::size_t>(max_keycode - min_keycode + 1) * static_cast<std::size_t>(per_keycode);
    map.keysyms.assign(syms.get(), syms.get() + count);
    return map;
}

std::vector<Keycode> modifier_keycodes(Display* display) {
    const std::unique_ptr<XModifierKeymap, ModifiermapDeleter> map(XGetModifierMapping(display));
    std::vector<Keycode> out;
    if (map == nullptr) return out;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        if (map->modifiermap[i] != 0) out.push_back(map->modifiermap[i]);
    }
    return out;
}

// True when no modifier is in effect and the first group is active, so that the
// first symbol of a key is what pressing it types.
bool keyboard_state_plain(Display* display) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return false;
    return state.mods == 0 && state.group == 0;
}

std::u32string code_points(const char16_t* units, std::size_t length) {
    std::u32string out;
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((unit - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
            ++i;
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

Keysym keysym_or_refuse(char32_t code_point) {
    if (const auto keysym = x11::keysym_for(code_point)) return *keysym;
    char name[16];
    std::snprintf(name, sizeof name, "U+%04lX", static_cast<unsigned long>(code_point));
    throw InvalidInput(std::string("No key types the character ") + name);
}

// The window that the root names active; None when there is none.
Window active_window(Display* display) {
    const auto window = property_value(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return window ? static_cast<Window>(*window) : None;
}

bool answers_pings(Display* display, Window window, Atom ping) {
    if (window == None) return false;
    Atom* raw = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, window, &raw, &count) == 0) return false;
    const XPtr<Atom> protocols(raw);
    return std::find(raw, raw + count, ping) != raw + count;
}

// Tells this process's pings apart from the window manager's and from each other's.
long next_ping_tag() {
    static std::atomic<long> counter{0};
    return (static_cast<long>(getpid()) << 12) ^ ++counter;
}

// The events of one post(). Holds the connection, the layout read at its start and
// the keycodes it has borrowed; gives every borrowed keycode back when it ends.
//
// A borrowed keycode is remapped again only once the receiving window has read
// its last press: the window echoes a _NET_WM_PING after every key event queued
// before it. A window that does not answer pings gets time-based pacing instead.
// Events refer to their source and must not outlive it.
class X11EventSource : public KeyEventSource {
public:
    X11EventSource(std::unique_ptr<Connection> connection, const X11Pacing& pacing)
        : connection_(std::move(connection)),
          display_(connection_->get()),
          pacing_(pacing),
          layout_(read_keyboard_map(display_), modifier_keycodes(display_)),
          plain_(keyboard_state_plain(display_)),
          pool_(layout_.spare()),
          confirmations_(pacing.ping_every),
          wm_protocols_(XInternAtom(display_, "WM_PROTOCOLS", False)),
          net_wm_ping_(XInternAtom(display_, "_NET_WM_PING", False)),
          target_(active_window(display_)),
          pings_(pacing.ping_every > 0 && answers_pings(display_, target_, net_wm_ping_)),
          ping_tag_(next_ping_tag()) {
        // The echoes of our pings come to the root window, under one of these masks.
        if (pings_) XSelectInput(display_, DefaultRootWindow(display_), StructureNotifyMask | SubstructureNotifyMask);
        connection_->sync();
    }

    ~X11EventSource() override {
        try {
            restore();
        } catch (const Failure&) {
            // The server is gone, and with it the borrowed mapping.
        }
    }

    std::unique_ptr<KeyEvent> create_keyboard_event(std::uint16_t virtual_key, bool key_down) override;

    // Key down: every code point but the last is typed whole, the last one is pressed.
    void key_down(const std::u32string& text, std::uint16_t virtual_key) {
        if (text.empty()) {
            if (const auto keysym = x11::keysym_for_virtual_key(virtual_key)) press(lend(*keysym));
            return;
        }
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            const auto keycode = lend(keysym_or_refuse(text[i]));
            press(keycode);
            release(keycode);
        }
        press(lend(keysym_or_refuse(text.back())));
    }

    // Key up: releases the key that the matching key down pressed; never remaps.
    void key_up(const std::u32string& text, std::uint16_t virtual_key) {
        std::optional<Keysym> keysym;
        if (text.empty()) {
            keysym = x11::keysym_for_virtual_key(virtual_key);
        } else {
            keysym = x11::keysym_for(text.back());
        }
        if (!keysym) return;
        auto keycode = plain_ ? layout_.unshifted(*keysym) : std::nullopt;
        if (!keycode) keycode = pool_.holder(*keysym);
        if (keycode && std::find(held_.begin(), held_.end(), *keycode) != held_.end()) release(*keycode);
    }

private:
    Keycode lend(Keysym keysym) {
        if (plain_) {
            if (const auto keycode = layout_.unshifted(keysym)) return *keycode;
        }
        const auto loan = pool_.lend(keysym);
        if (!loan) throw RuntimeRefusal("The keyboard map has no spare keycode to type with");
        if (loan->remap) {
            wait_until_read(loan->keycode);
            // Both levels, or the server would make a lone letter a case pair.
            KeySym both[2] = {keysym, keysym};
            XChangeKeyboardMapping(display_, loan->keycode, 2, both, 1);
            remapped_ = true;
        }
        return loan->keycode;
    }

    void press(Keycode keycode) {
        XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
        held_.push_back(keycode);
    }

    void release(Keycode keycode) {
        XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
        held_.erase(std::find(held_.begin(), held_.end(), keycode));
        last_press_[keycode] = confirmations_.press();
        last_press_at_[keycode] = Clock::now();
        if (pings_) {
            if (const auto ping = confirmations_.ping_due()) send_ping(*ping);
        }
        connection_->sync();
        if (pings_) {
            read_pongs();
        } else if (remapped_) {
            std::this_thread::sleep_for(pacing_.remap_pause);
        }
        remapped_ = false;
    }

    // Returns once the window has read the last press of `keycode`, or once that
    // press is old enough when the window does not answer pings.
    void wait_until_read(Keycode keycode) {
        const auto press = last_press_[keycode];
        if (press == 0) return;
        if (pings_ && confirm(press)) return;
        std::this_thread::sleep_until(last_press_at_[keycode] + pacing_.reuse_interval);
    }

    // False, and pings are given up for this source, when no answer comes in time.
    bool confirm(std::uint64_t press) {
        if (!confirmations_.awaiting(press)) {
            if (const auto ping = confirmations_.ping_now()) send_ping(*ping);
            connection_->sync();
        }
        const auto deadline = Clock::now() + pacing_.ping_timeout;
        for (;;) {
            read_pongs();
            if (confirmations_.confirmed(press)) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                pings_ = false;
                return false;
            }
            pollfd entry{ConnectionNumber(display_), POLLIN, 0};
            poll(&entry, 1, static_cast<int>(left.count()) + 1);
        }
    }

    void send_ping(std::uint64_t ping) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target_;
        event.xclient.message_type = wm_protocols_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(net_wm_ping_);
        event.xclient.data.l[1] = static_cast<long>(ping);
        event.xclient.data.l[2] = static_cast<long>(target_);
        event.xclient.data.l[3] = ping_tag_;
        XSendEvent(display_, target_, False, NoEventMask, &event);
    }

    // Takes every event that has arrived without waiting; keeps only our echoes.
    void read_pongs() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == wm_protocols_ &&
                event.xclient.format == 32 && static_cast<Atom>(event.xclient.data.l[0]) == net_wm_ping_ &&
                event.xclient.data.l[3] == ping_tag_) {
                confirmations_.pong(static_cast<std::uint64_t>(event.xclient.data.l[1]));
            }
        }
    }

    void restore() {
        while (!held_.empty()) release(held_.back());
        connection_->sync();
        const auto lent = pool_.lent();
        if (lent.empty()) return;
        std::uint64_t last = 0;
        Keycode last_keycode = lent.front();
        for (const auto keycode : lent) {
            if (last_press_[keycode] > last) {
                last = last_press_[keycode];
                last_keycode = keycode;
            }
        }
        if (last != 0 && !(pings_ && confirm(last))) {
            std::this_thread::sleep_until(last_press_at_[last_keycode] + pacing_.settle);
        }
        // One request per run of adjacent borrowed keycodes; nothing else is touched.
        for (std::size_t first = 0; first < lent.size();) {
            std::size_t end = first + 1;
            while (end < lent.size() && lent[end] == lent[end - 1] + 1) ++end;
            std::vector<KeySym> none(end - first, NoSymbol);
            XChangeKeyboardMapping(display_, lent[first], 1, none.data(), static_cast<int>(end - first));
            first = end;
        }
        connection_->sync();
    }

    std::unique_ptr<Connection> connection_;
    Display* display_;
    X11Pacing pacing_;
    x11::Layout layout_;
    bool plain_;
    x11::KeycodePool pool_;
    x11::Confirmations confirmations_;
    Atom wm_protocols_;
    Atom net_wm_ping_;
    Window target_;
    bool pings_;  // the target window echoes pings
    long ping_tag_;
    std::vector<Keycode> held_;  // pressed and not yet released
    bool remapped_ = false;      // the character in progress remapped a keycode
    std::array<std::uint64_t, 256> last_press_{};       // by keycode; 0: never pressed
    std::array<Clock::time_point, 256> last_press_at_{};
};

class X11KeyEvent : public KeyEvent {
public:
    X11KeyEvent(X11EventSource& source, std::uint16_t virtual_key, bool key_down)
        : source_(source), virtual_key_(virtual_key), key_down_(key_down) {}

    void set_unicode_string(const char16_t* units, std::size_t length) override {
        text_ = code_points(units, length);
    }
    // XTEST events carry no modifier state of their own: the server applies its own.
    void clear_flags() override {}
    void post() override {
        if (key_down_) {
            source_.key_down(text_, virtual_key_);
        } else {
            source_.key_up(text_, virtual_key_);
        }
    }

private:
    X11EventSource& source_;
    std::uint16_t virtual_key_;
    bool key_down_;
    std::u32string text_;
};

std::unique_ptr<KeyEvent> X11EventSource::create_keyboard_event(std::uint16_t virtual_key, bool key_down) {
    return std::make_unique<X11KeyEvent>(*this, virtual_key, key_down);
}

bool has_xtest(Display* display) {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
}

class X11Platform : public KeyPosterPlatform {
public:
    explicit X11Platform(X11Pacing pacing) : pacing_(pacing) {}

    // X11 asks nobody for permission: a display with XTEST is all it takes.
    bool process_trusted() override {
        const auto connection = Connection::open();
        return connection != nullptr && has_xtest(connection->get());
    }
    bool process_trusted_with_prompt() override { return process_trusted(); }

    std::optional<long> frontmost_process_id() override {
        const auto connection = Connection::open();
        if (connection == nullptr) return std::nullopt;
        Display* display = connection->get();
        const Window window = active_window(display);
        if (window == None) return std::nullopt;
        const auto pid = property_value(display, window, "_NET_WM_PID", XA_CARDINAL);
        if (!pid) return std::nullopt;
        return static_cast<long>(*pid);
    }

    long own_process_id() override { return static_cast<long>(getpid()); }

    std::unique_ptr<KeyEventSource> create_event_source() override {
        auto connection = Connection::open();
        if (connection == nullptr || !has_xtest(connection->get())) return nullptr;
        return std::make_unique<X11EventSource>(std::move(connection), pacing_);
    }

private:
    X11Pacing pacing_;
};

}  // namespace

std::shared_ptr<KeyPosterPlatform> x11_key_poster_platform(X11Pacing pacing) {
    return std::make_shared<X11Platform>(pacing);
}

std::shared_ptr<KeyPosterPlatform> native_key_poster_platform() { return x11_key_poster_platform(); }

}  // namespace vantorel::receiver
