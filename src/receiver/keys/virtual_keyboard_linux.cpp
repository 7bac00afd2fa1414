// The virtual keyboard over a Wayland connection of the poster's own, and the keymap
// check with libxkbcommon.
#include "receiver/keys/virtual_keyboard.hpp"

#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace vantorel::receiver {

namespace {

// One owner type per kind of handle.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* handle) const {
        if (handle != nullptr) Free(handle);
    }
};
using DisplayHandle = std::unique_ptr<wl_display, Freer<wl_display, wl_display_disconnect>>;
using RegistryHandle = std::unique_ptr<wl_registry, Freer<wl_registry, wl_registry_destroy>>;
using SeatHandle = std::unique_ptr<wl_seat, Freer<wl_seat, wl_seat_destroy>>;
using ManagerHandle = std::unique_ptr<zwp_virtual_keyboard_manager_v1,
                                      Freer<zwp_virtual_keyboard_manager_v1, zwp_virtual_keyboard_manager_v1_destroy>>;
using KeyboardHandle =
    std::unique_ptr<zwp_virtual_keyboard_v1, Freer<zwp_virtual_keyboard_v1, zwp_virtual_keyboard_v1_destroy>>;
using XkbContext = std::unique_ptr<xkb_context, Freer<xkb_context, xkb_context_unref>>;
using XkbKeymap = std::unique_ptr<xkb_keymap, Freer<xkb_keymap, xkb_keymap_unref>>;
using XkbState = std::unique_ptr<xkb_state, Freer<xkb_state, xkb_state_unref>>;

class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void lost() { throw IoFailure(Reason(localization::messages::VIRTUAL_KEYBOARD_LOST)); }

// The keymap text: every character on its own key at the only level, no modifiers,
// so no state of the target changes what a key means.
std::string keymap_text(const VirtualKeymap& keymap) {
    std::string keycodes = "xkb_keycodes \"vantorel\" {\n minimum = 8;\n maximum = 255;\n";
    std::string symbols = "xkb_symbols \"vantorel\" {\n";
    const auto add = [&](std::uint32_t code, const std::string& symbol) {
        keycodes += " <K" + std::to_string(code) + "> = " + std::to_string(code) + ";\n";
        if (!symbol.empty()) symbols += " key <K" + std::to_string(code) + "> { [ " + symbol + " ] };\n";
    };
    char name[64];
    for (std::size_t slot = 0; slot < keymap.characters.size(); ++slot) {
        const xkb_keysym_t sym = xkb_utf32_to_keysym(keymap.characters[slot]);
        if (sym == XKB_KEY_NoSymbol || xkb_keysym_get_name(sym, name, sizeof name) <= 0) {
            add(virtual_keys::keycode_of_slot(slot), "NoSymbol");
            continue;
        }
        add(virtual_keys::keycode_of_slot(slot), name);
    }
    add(virtual_keys::TAB, "Tab");
    add(virtual_keys::RETURN, "Return");
    add(virtual_keys::HIGHEST, "");
    return "xkb_keymap {\n" + keycodes + "};\n" +
           "xkb_types \"vantorel\" {\n type \"ONE_LEVEL\" {\n  modifiers = none;\n  level_name[Level1] = \"Any\";\n };\n};\n" +
           "xkb_compatibility \"vantorel\" {\n};\n" + symbols + "};\n};\n";
}

std::uint32_t now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A connection with the registry's seat and virtual keyboard manager, if offered.
struct Globals {
    DisplayHandle display;
    RegistryHandle registry;
    SeatHandle seat;
    ManagerHandle manager;
    bool seat_has_keyboard = false;
};

void on_capabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    static_cast<Globals*>(data)->seat_has_keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
}
void on_seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener seat_listener{on_capabilities, on_seat_name};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto& globals = *static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals.seat == nullptr) {
        globals.seat.reset(static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        globals.manager.reset(static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1)));
    }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registry_listener{on_global, on_global_remove};

// Connects to the compositor named by WAYLAND_DISPLAY; null without one or without the
// offer. The registry's listener keeps the address, so the globals never move.
std::unique_ptr<Globals> connect() {
    auto globals = std::make_unique<Globals>();
    globals->display.reset(wl_display_connect(nullptr));
    if (globals->display == nullptr) return nullptr;
    globals->registry.reset(wl_display_get_registry(globals->display.get()));
    wl_registry_add_listener(globals->registry.get(), &registry_listener, globals.get());
    if (wl_display_roundtrip(globals->display.get()) < 0) return nullptr;
    if (globals->seat == nullptr || globals->manager == nullptr) return nullptr;
    return globals;
}

// The same, with the seat's capabilities read.
std::unique_ptr<Globals> connect_with_seat() {
    auto globals = connect();
    if (globals == nullptr) return nullptr;
    wl_seat_add_listener(globals->seat.get(), &seat_listener, globals.get());
    if (wl_display_roundtrip(globals->display.get()) < 0) return nullptr;
    return globals;
}

class WaylandKeyboard : public VirtualKeyboard {
public:
    // A seat that had no keyboard before this one gains one: its clients bind to it
    // only once they have read the news, and keys sent earlier reach nobody.
    WaylandKeyboard(std::unique_ptr<Globals> globals, std::chrono::milliseconds new_seat_keyboard_wait)
        : globals_(std::move(globals)) {
        keyboard_.reset(
            zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals_->manager.get(), globals_->seat.get()));
        if (!globals_->seat_has_keyboard) {
            // A keyboard without a keymap is not yet announced: give it the empty one.
            use_keymap(VirtualKeymap{});
            settle();
            std::this_thread::sleep_for(new_seat_keyboard_wait);
        }
    }
    ~WaylandKeyboard() override {
        keyboard_.reset();
        wl_display_flush(globals_->display.get());
    }

    void use_keymap(const VirtualKeymap& keymap) override {
        const std::string text = keymap_text(keymap);
        FileHandle file(memfd_create("vantorel-keymap", MFD_CLOEXEC));
        if (file.get() < 0) fail();
        const std::size_t size = text.size() + 1;  // the compositor reads a NUL-terminated string
        if (ftruncate(file.get(), static_cast<off_t>(size)) != 0 ||
            pwrite(file.get(), text.c_str(), size, 0) != static_cast<ssize_t>(size)) {
            fail();
        }
        // libwayland keeps a duplicate of the descriptor until the request is sent.
        zwp_virtual_keyboard_v1_keymap(keyboard_.get(), WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file.get(),
                                       static_cast<std::uint32_t>(size));
        zwp_virtual_keyboard_v1_modifiers(keyboard_.get(), 0, 0, 0, 0);
        flush();
    }

    void key(std::uint32_t keycode, bool down) override {
        zwp_virtual_keyboard_v1_key(keyboard_.get(), now_ms(), keycode - 8,
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        flush();
    }

    void settle() override {
        if (wl_display_roundtrip(globals_->display.get()) < 0) fail();
    }

    bool usable() const override { return usable_; }

private:
    [[noreturn]] void fail() {
        usable_ = false;
        lost();
    }

    // Waits for the socket when the compositor reads slower than keys are sent.
    void flush() {
        wl_display* display = globals_->display.get();
        while (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) fail();
            pollfd socket{wl_display_get_fd(display), POLLOUT, 0};
            if (poll(&socket, 1, 5000) <= 0) fail();
        }
    }

    std::unique_ptr<Globals> globals_;
    KeyboardHandle keyboard_;
    bool usable_ = true;
};

// The compositor's list of toplevel windows, on a connection of its own, read up to
// date with a round trip before each answer.
class WindowList {
public:
    // Null without a compositor or without the list.
    static std::unique_ptr<WindowList> connect() {
        auto list = std::unique_ptr<WindowList>(new WindowList);
        list->display_.reset(wl_display_connect(nullptr));
        if (list->display_ == nullptr) return nullptr;
        list->registry_.reset(wl_display_get_registry(list->display_.get()));
        wl_registry_add_listener(list->registry_.get(), &registry_listener, list.get());
        // The registry, then the windows there are, then their states.
        for (int i = 0; i < 3; ++i) {
            if (wl_display_roundtrip(list->display_.get()) < 0) return nullptr;
        }
        if (list->manager_ == nullptr) return nullptr;
        return list;
    }
    WindowList(const WindowList&) = delete;
    WindowList& operator=(const WindowList&) = delete;
    ~WindowList() {
        for (const auto& [handle, state] : windows_) zwlr_foreign_toplevel_handle_v1_destroy(handle);
        if (manager_ != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(manager_);
        registry_.reset();
        if (display_ != nullptr) wl_display_flush(display_.get());
    }

    // Whether a window is activated (has the seat's focus); none once the connection broke.
    std::optional<bool> any_activated() {
        if (wl_display_roundtrip(display_.get()) < 0) return std::nullopt;
        for (const auto& [handle, state] : windows_) {
            if (state.activated) return true;
        }
        return false;
    }

private:
    struct Window {
        bool activated = false;
        bool pending = false;  // as of the last state event, until its done
    };

    WindowList() = default;

    static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version) {
        auto& self = *static_cast<WindowList*>(data);
        if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && self.manager_ == nullptr) {
            self.manager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
                registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<std::uint32_t>(version, 2)));
            zwlr_foreign_toplevel_manager_v1_add_listener(self.manager_, &manager_listener, &self);
        }
    }
    static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registry_listener{on_global, on_global_remove};

    static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
        auto& self = *static_cast<WindowList*>(data);
        self.windows_.emplace(handle, Window{});
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &window_listener, &self);
    }
    static void on_finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
        auto& self = *static_cast<WindowList*>(data);
        zwlr_foreign_toplevel_manager_v1_destroy(self.manager_);
        self.manager_ = nullptr;
    }
    static constexpr zwlr_foreign_toplevel_manager_v1_listener manager_listener{on_toplevel, on_finished};

    static void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void on_app_id(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void on_state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
        auto& self = *static_cast<WindowList*>(data);
        bool activated = false;
        const auto* state = static_cast<const std::uint32_t*>(states->data);
        for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
            activated = activated || state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
        }
        self.windows_[handle].pending = activated;
    }
    static void on_done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        auto& window = static_cast<WindowList*>(data)->windows_[handle];
        window.activated = window.pending;
    }
    static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        static_cast<WindowList*>(data)->windows_.erase(handle);
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    }
    static void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
    static constexpr zwlr_foreign_toplevel_handle_v1_listener window_listener{
        on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed, on_parent};

    DisplayHandle display_;
    RegistryHandle registry_;
    zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;  // destroyed with the list, or on finished
    std::map<zwlr_foreign_toplevel_handle_v1*, Window> windows_;
};

class WaylandPlatform : public VirtualKeyboardPlatform {
public:
    explicit WaylandPlatform(std::chrono::milliseconds new_seat_keyboard_wait) : wait_(new_seat_keyboard_wait) {}

    bool offered() override { return connect() != nullptr; }

    void check(const VirtualKeymap& keymap) override {
        const XkbContext context(xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
        if (context == nullptr) refuse();
        const std::string text = keymap_text(keymap);
        const XkbKeymap compiled(
            xkb_keymap_new_from_string(context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (compiled == nullptr || xkb_keymap_max_keycode(compiled.get()) != virtual_keys::HIGHEST) refuse();
        const XkbState state(xkb_state_new(compiled.get()));
        if (state == nullptr) refuse();
        for (std::size_t slot = 0; slot < keymap.characters.size(); ++slot) {
            const xkb_keycode_t code = virtual_keys::keycode_of_slot(slot);
            if (xkb_state_key_get_utf32(state.get(), code) != static_cast<std::uint32_t>(keymap.characters[slot])) {
                refuse();
            }
        }
        if (xkb_state_key_get_one_sym(state.get(), virtual_keys::RETURN) != XKB_KEY_Return ||
            xkb_state_key_get_one_sym(state.get(), virtual_keys::TAB) != XKB_KEY_Tab ||
            xkb_state_key_get_one_sym(state.get(), virtual_keys::HIGHEST) != XKB_KEY_NoSymbol) {
            refuse();
        }
    }

    VirtualKeyboard* keyboard() override {
        if (keyboard_ != nullptr && keyboard_->usable()) return keyboard_.get();
        keyboard_.reset();
        auto globals = connect_with_seat();
        if (globals == nullptr) return nullptr;
        try {
            keyboard_ = std::make_unique<WaylandKeyboard>(std::move(globals), wait_);
        } catch (const IoFailure&) {
            return nullptr;
        }
        return keyboard_.get();
    }

    std::optional<bool> window_focused() override {
        // A seat with no keyboard activates no window: ours has to be there first, or a
        // seat with no keyboard but ours would refuse every text.
        if (keyboard() == nullptr) return std::nullopt;
        if (windows_ == nullptr) windows_ = WindowList::connect();
        if (windows_ == nullptr) return std::nullopt;
        const std::optional<bool> focused = windows_->any_activated();
        if (!focused) windows_.reset();
        return focused;
    }

private:
    std::chrono::milliseconds wait_;
    std::unique_ptr<WaylandKeyboard> keyboard_;
    std::unique_ptr<WindowList> windows_;

    [[noreturn]] static void refuse() {
        throw RuntimeRefusal(Reason(localization::messages::KEYMAP_REFUSED));
    }
};

}  // namespace

std::shared_ptr<VirtualKeyboardPlatform> native_virtual_keyboard_platform(
    std::chrono::milliseconds new_seat_keyboard_wait) {
    return std::make_shared<WaylandPlatform>(new_seat_keyboard_wait);
}

}  // namespace vantorel::receiver
