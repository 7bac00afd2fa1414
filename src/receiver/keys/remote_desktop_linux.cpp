// mutter's remote-desktop interface through sd-bus, and the seat's keymap from a
// Wayland connection of the poster's own.
#include "receiver/keys/remote_desktop.hpp"

#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"

#include <systemd/sd-bus.h>
#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

namespace vantorel::receiver {

namespace {

constexpr const char* SERVICE = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* OBJECT = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* SESSION_INTERFACE = "org.gnome.Mutter.RemoteDesktop.Session";
// evdev's KEY_LEFTSHIFT, xkb's 50: no application does anything with a lone Shift.
constexpr std::uint32_t LEFT_SHIFT = 42;

// These wrappers return nothing, whereas the sd-bus functions return a pointer and so do not fit
// Freer's parameter. This one also writes out what is still queued before it closes the
// connection.
void close_bus(sd_bus* bus) { sd_bus_flush_close_unref(bus); }
void unref_message(sd_bus_message* message) { sd_bus_message_unref(message); }
void unref_slot(sd_bus_slot* slot) { sd_bus_slot_unref(slot); }

// The function is part of the type, so a handle stores nothing but its pointer and cannot be
// paired with the wrong release function at run time.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* handle) const {
        if (handle != nullptr) Free(handle);
    }
};
using BusHandle = std::unique_ptr<sd_bus, Freer<sd_bus, close_bus>>;
using MessageHandle = std::unique_ptr<sd_bus_message, Freer<sd_bus_message, unref_message>>;
using SlotHandle = std::unique_ptr<sd_bus_slot, Freer<sd_bus_slot, unref_slot>>;
using DisplayHandle = std::unique_ptr<wl_display, Freer<wl_display, wl_display_disconnect>>;
using RegistryHandle = std::unique_ptr<wl_registry, Freer<wl_registry, wl_registry_destroy>>;
using SeatHandle = std::unique_ptr<wl_seat, Freer<wl_seat, wl_seat_destroy>>;
using KeyboardHandle = std::unique_ptr<wl_keyboard, Freer<wl_keyboard, wl_keyboard_destroy>>;

// Frees what sd-bus stored in the error when the scope ends, on every return path. Not copyable,
// since two copies would free the same strings.
class BusError {
public:
    BusError() = default;
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    ~BusError() { sd_bus_error_free(&error_); }
    sd_bus_error* get() { return &error_; }

private:
    sd_bus_error error_{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, which is C
};

// Opens a connection of its own instead of sharing the thread's default one, so the handle may
// close it. Null when there is no user bus to reach.
BusHandle open_session_bus() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    return BusHandle(bus);
}

// Asks the bus daemon, not the service itself, so the answer does not depend on the service being
// responsive. A failed call counts as no owner.
bool name_has_owner(sd_bus* bus, const char* name) {
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", error.get(), &reply, "s", name) < 0) {
        return false;
    }
    const MessageHandle owned(reply);
    // sd-bus reads a "b" into an int; a bool here would be overwritten past its end.
    int has = 0;
    return sd_bus_message_read(reply, "b", &has) >= 0 && has != 0;
}

// Owns a bus connection and the session object made over it. usable_ starts true and only ever
// turns false, after a failed send or settle() or a Closed signal; the platform then replaces the
// whole session rather than repairing it.
class MutterSession : public RemoteDesktopSession {
public:
    // Null when the compositor gives no session or refuses to start it.
    static std::unique_ptr<MutterSession> open() {
        BusHandle bus = open_session_bus();
        if (bus == nullptr) return nullptr;
        BusError error;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus.get(), SERVICE, OBJECT, "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                               error.get(), &reply, "") < 0) {
            return nullptr;
        }
        const MessageHandle owned(reply);
        // The path points into the reply, so the constructor has to copy it while the reply is
        // still held.
        const char* path = nullptr;
        if (sd_bus_message_read(reply, "o", &path) < 0 || path == nullptr) return nullptr;
        // The object lives on the heap and stays there, because start() registers its address with
        // the signal handler. When start() fails, the destructor still asks the compositor to stop
        // the session it created.
        auto session = std::unique_ptr<MutterSession>(new MutterSession(std::move(bus), path));
        if (!session->start()) return nullptr;
        return session;
    }
    ~MutterSession() override {
        // A session already known to be lost is not asked to stop. The outcome of the call is
        // ignored, since nothing can be done about it here.
        if (usable_) {
            BusError error;
            sd_bus_call_method(bus_.get(), SERVICE, path_.c_str(), SESSION_INTERFACE, "Stop", error.get(), nullptr, "");
        }
    }

    // Not waiting for each reply leaves the pacing to the poster: a round trip to
    // mutter's main loop takes a millisecond or more on a busy desktop.
    void key(std::uint32_t keycode, bool down) override {
        // The interface takes evdev codes, 8 below xkb's: keycode 36 goes out as 28. False means
        // that the event could not be sent, not that the compositor refused it, as no reply is
        // asked for.
        if (!notify_without_reply(keycode - 8, down)) {
            usable_ = false;
            lost();
        }
    }

    // mutter answers calls in the order they came, so the answer to this one means it
    // handled every key before it; a session it ended answers with an error.
    void settle() override {
        BusError error;
        // The value is not used; the property is read only for the round trip.
        int on = 0;
        if (sd_bus_get_property_trivial(bus_.get(), SERVICE, path_.c_str(), SESSION_INTERFACE, "CapsLockState",
                                        error.get(), 'b', &on) < 0) {
            usable_ = false;
            lost();
        }
    }

    // A failed read counts as Caps Lock off and leaves usable_ alone; a lost session shows itself
    // at the next key() or settle().
    bool caps_lock() override {
        BusError error;
        int on = 0;
        if (sd_bus_get_property_trivial(bus_.get(), SERVICE, path_.c_str(), SESSION_INTERFACE, "CapsLockState",
                                        error.get(), 'b', &on) < 0) {
            return false;
        }
        return on != 0;
    }

    // Reads what came in since the last text, the Closed signal among it.
    bool usable() const override {
        // Each call handles at most one step and returns above 0 while there was something to do,
        // so the loop empties the queue without waiting. It stops early once on_closed() has
        // cleared usable_.
        while (usable_ && sd_bus_process(bus_.get(), nullptr) > 0) {
        }
        return usable_;
    }

private:
    MutterSession(BusHandle bus, std::string path) : bus_(std::move(bus)), path_(std::move(path)) {}

    [[noreturn]] static void lost() {
        throw IoFailure(localization::t(localization::messages::REMOTE_DESKTOP_LOST));
    }

    // Runs out of sd_bus_process() in usable(), so a close is noticed when the session is next
    // asked for, before a text begins.
    static int on_closed(sd_bus_message*, void* data, sd_bus_error*) {
        static_cast<MutterSession*>(data)->usable_ = false;
        return 0;
    }

    // A new session loses the keys of its first moments; a Shift tap spends them.
    bool start() {
        sd_bus_slot* slot = nullptr;
        // Listens before the session is started, so that a close right after the start is not
        // missed.
        if (sd_bus_match_signal(bus_.get(), &slot, SERVICE, path_.c_str(), SESSION_INTERFACE, "Closed", on_closed, this) <
            0) {
            return false;
        }
        closed_match_.reset(slot);
        BusError error;
        if (sd_bus_call_method(bus_.get(), SERVICE, path_.c_str(), SESSION_INTERFACE, "Start", error.get(), nullptr,
                               "") < 0) {
            return false;
        }
        // These two wait for their replies, unlike the keys of a text, so a compositor that
        // refuses keys makes start() fail and open() return null.
        return notify(LEFT_SHIFT, true) && notify(LEFT_SHIFT, false);
    }

    // Builds the message by hand because sd_bus_call_method() would wait for the answer.
    bool notify_without_reply(std::uint32_t evdev_code, bool down) {
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(bus_.get(), &call, SERVICE, path_.c_str(), SESSION_INTERFACE,
                                           "NotifyKeyboardKeycode") < 0) {
            return false;
        }
        const MessageHandle owned(call);
        // The steps run in order and stop at the first failure. Sending may only queue the
        // message; the flush writes it out now, without which the poster's pauses would not
        // separate the keys on the wire. The flag is passed as an int, as sd-bus takes a "b" from
        // its variable arguments.
        return sd_bus_message_append(call, "ub", evdev_code, static_cast<int>(down)) >= 0 &&
               sd_bus_message_set_expect_reply(call, 0) >= 0 && sd_bus_send(bus_.get(), call, nullptr) >= 0 &&
               sd_bus_flush(bus_.get()) >= 0;
    }

    bool notify(std::uint32_t evdev_code, bool down) {
        BusError error;
        return sd_bus_call_method(bus_.get(), SERVICE, path_.c_str(), SESSION_INTERFACE, "NotifyKeyboardKeycode",
                                  error.get(), nullptr, "ub", evdev_code, static_cast<int>(down)) >= 0;
    }

    BusHandle bus_;
    std::string path_;
    // Declared after the bus, so it is released first; dropping it removes the handler that holds
    // this object's address.
    SlotHandle closed_match_;
    // Mutable because usable() is const and still handles the signal that clears it.
    mutable bool usable_ = true;
};

// A Wayland connection that holds the seat's keyboard only to hear its keymap.
class KeymapListener {
public:
    // Null when there is no display or no seat; whatever was opened by then is released with the
    // listener. The listener is on the heap because libwayland keeps its address for the
    // callbacks.
    static std::unique_ptr<KeymapListener> connect() {
        auto listener = std::unique_ptr<KeymapListener>(new KeymapListener);
        listener->display_.reset(wl_display_connect(nullptr));
        if (listener->display_ == nullptr) return nullptr;
        listener->registry_.reset(wl_display_get_registry(listener->display_.get()));
        wl_registry_add_listener(listener->registry_.get(), &registry_listener, listener.get());
        // The registry announces its globals during this round trip, and on_global() binds the
        // seat from within it. Without the wait seat_ would always be null here.
        if (wl_display_roundtrip(listener->display_.get()) < 0 || listener->seat_ == nullptr) return nullptr;
        // Asking for the keyboard makes the compositor send the keymap, but it arrives only with
        // the round trip in keymap().
        listener->keyboard_.reset(wl_seat_get_keyboard(listener->seat_.get()));
        wl_keyboard_add_listener(listener->keyboard_.get(), &keyboard_listener, listener.get());
        return listener;
    }

    // The keymap as of now: what the compositor sent up to a round trip from here.
    std::optional<SeatKeymap> keymap() {
        // The callbacks run inside the round trip and update keymap_. When nothing new came, the
        // keymap heard earlier still holds and is returned again.
        if (wl_display_roundtrip(display_.get()) < 0 || !keymap_) return std::nullopt;
        return keymap_;
    }
    // An error on a Wayland display is final, so the connection has to be replaced, not retried.
    bool broken() const { return wl_display_get_error(display_.get()) != 0; }

private:
    KeymapListener() = default;

    static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        auto& self = *static_cast<KeymapListener*>(data);
        // Takes the first seat announced and ignores further ones. Version 1 is enough for a
        // keyboard and its keymap.
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && self.seat_ == nullptr) {
            self.seat_.reset(static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
        }
    }
    static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener registry_listener{on_global, on_global_remove};

    static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
        auto& self = *static_cast<KeymapListener*>(data);
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            // The keymap comes as a file descriptor to be mapped, not as bytes in the event. The
            // text is copied out, so the mapping can go at once; if mapping fails, the former
            // keymap stays.
            void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                std::string text(static_cast<const char*>(mapped), size);
                munmap(mapped, size);
                // The size counts the terminating zero, which must not end up in the text: "abc"
                // sent with size 4 is cut back to 3 characters.
                if (const auto end = text.find('\0'); end != std::string::npos) text.resize(end);
                // A new keymap keeps the group last reported, since the event does not carry one;
                // the first keymap starts at group 0.
                self.keymap_ = SeatKeymap{std::move(text), self.keymap_ ? self.keymap_->group : 0};
            }
        }
        // The descriptor is ours with every keymap event, so it is closed for a format that is
        // passed over as well; otherwise each event would use one up.
        close(fd);
    }
    // The empty handlers have to be there: libwayland aborts the program when an event arrives
    // whose listener entry is null.
    static void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
    static void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
    static void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
    // Sent only to the client with the focus, so the group is known only while our own
    // window has it; otherwise the first layout is taken as the one in use.
    static void on_modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::uint32_t group) {
        auto& self = *static_cast<KeymapListener*>(data);
        if (self.keymap_) self.keymap_->group = group;
    }
    static void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
    static constexpr wl_keyboard_listener keyboard_listener{on_keymap, on_enter,     on_leave,
                                                            on_key,    on_modifiers, on_repeat_info};

    // The order matters: members go in reverse, so keyboard, seat and registry are destroyed
    // before the display they belong to is disconnected.
    DisplayHandle display_;
    RegistryHandle registry_;
    SeatHandle seat_;
    KeyboardHandle keyboard_;
    std::optional<SeatKeymap> keymap_;
};

// Keeps one session and one keymap connection from text to text, each made at first use and
// replaced once it is found broken. offered() touches neither of them and opens connections of its
// own, which is why it may run on another thread meanwhile.
class MutterPlatform : public RemoteDesktopPlatform {
public:
    bool offered() override {
        // Connects only to see whether a Wayland display answers; the temporary handle disconnects
        // again within this statement.
        if (DisplayHandle(wl_display_connect(nullptr)) == nullptr) return false;
        const BusHandle bus = open_session_bus();
        return bus != nullptr && name_has_owner(bus.get(), SERVICE);
    }

    RemoteDesktopSession* session() override {
        if (session_ != nullptr && session_->usable()) return session_.get();
        // The old session goes, with its bus connection, before a new one is asked for. If none
        // can be opened, session_ stays null and the next call tries again.
        session_.reset();
        session_ = MutterSession::open();
        return session_.get();
    }

    std::optional<SeatKeymap> keymap() override {
        // A failed connect() leaves keymaps_ null, so the next call tries again.
        if (keymaps_ == nullptr || keymaps_->broken()) keymaps_ = KeymapListener::connect();
        if (keymaps_ == nullptr) return std::nullopt;
        return keymaps_->keymap();
    }

private:
    std::unique_ptr<MutterSession> session_;
    std::unique_ptr<KeymapListener> keymaps_;
};

}  // namespace

std::shared_ptr<RemoteDesktopPlatform> native_remote_desktop_platform() { return std::make_shared<MutterPlatform>(); }

}  // namespace vantorel::receiver
