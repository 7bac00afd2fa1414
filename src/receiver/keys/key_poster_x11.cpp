#include "receiver/keys/key_poster_x11.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "receiver/keys/borrow_record_x11.hpp"
#include "receiver/keys/display_x11.hpp"
#include "receiver/keys/keycode_loans_x11.hpp"
#include "receiver/keys/keymap_x11.hpp"
#include "receiver/keys/read_receipts_x11.hpp"
#include "receiver/keys/window_owner_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vantorel::receiver {
namespace {

using x11::Connection;
using x11::Keycode;
using x11::Keysym;

Keysym keysym_or_refuse(char32_t code_point) {
    if (const auto keysym = x11::keysym_for(code_point)) return *keysym;
    char name[16];
    std::snprintf(name, sizeof name, "U+%04lX", static_cast<unsigned long>(code_point));
    throw InvalidInput(std::string("No key types the character ") + name);
}

// Gives back what a killed receiver left borrowed before anything else reads the map.
std::unique_ptr<Connection> restored(std::unique_ptr<Connection> connection) {
    x11::restore_left_over(connection->get(), static_cast<long>(getpid()));
    return connection;
}

// The events of one post(). Holds the connection, the keys lent from the layout read
// at its start, and the receipts that say when a borrowed keycode may be remapped
// again; gives every borrowed keycode back and puts the user's locks back when it
// ends. Events refer to their source and must not outlive it.
class X11EventSource : public KeyEventSource {
public:
    X11EventSource(std::unique_ptr<Connection> connection, const X11Pacing& pacing)
        : connection_(restored(std::move(connection))),
          keycodes_(connection_->get()),
          receipts_(*connection_, pacing) {
        connection_->sync();
    }

    ~X11EventSource() override {
        try {
            restore();
        } catch (const Failure&) {
            // The server is gone, and with it the borrowed mapping and the locks.
        }
    }

    void prepare(std::u32string_view text, std::string_view suffix) override {
        std::optional<Keysym> suffix_key;
        if (suffix == "enter") suffix_key = x11::keysym_for_virtual_key(KeyPoster::RETURN_KEY);
        if (suffix == "tab") suffix_key = x11::keysym_for_virtual_key(KeyPoster::TAB_KEY);
        keycodes_.check(text, suffix_key);
        keycodes_.record(text, suffix_key);
        // Mapped before any key, every change notice reaches the client ahead of the
        // first press; no client can be fetching the map while they come in.
        keycodes_.lend_all(text);
    }

    std::unique_ptr<KeyEvent> create_keyboard_event(std::uint16_t virtual_key, bool key_down) override;

    // Key down: every code point but the last is typed whole, the last one is pressed.
    void key_down(const std::u32string& text, std::uint16_t virtual_key) {
        if (text.empty()) {
            if (const auto keysym = x11::keysym_for_virtual_key(virtual_key)) press(lend(*keysym));
            return;
        }
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            const auto key = lend(keysym_or_refuse(text[i]));
            press(key);
            release(key.keycode);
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
        const auto keycode = keycodes_.holder(*keysym);
        if (keycode && std::find(held_.begin(), held_.end(), *keycode) != held_.end()) release(*keycode);
    }

private:
    x11::KeycodeLoans::Key lend(Keysym keysym) {
        const auto key = keycodes_.lend(keysym);
        if (key.remap) {
            receipts_.wait_until_read(key.keycode);
            keycodes_.remap(key.keycode, keysym);
        }
        return key;
    }

    // Shift stays down across a run of Shift-level characters.
    void press(const x11::KeycodeLoans::Key& key) {
        if (key.shift != shift_down_) {
            const Keycode shift = *keycodes_.shift_key();  // a Shift-level key is lent only with one
            XTestFakeKeyEvent(connection_->get(), shift, key.shift ? True : False, CurrentTime);
            shift_down_ = key.shift;
            if (!key.shift) receipts_.released(shift);
        }
        XTestFakeKeyEvent(connection_->get(), key.keycode, True, CurrentTime);
        held_.push_back(key.keycode);
    }

    void release(Keycode keycode) {
        XTestFakeKeyEvent(connection_->get(), keycode, False, CurrentTime);
        held_.erase(std::find(held_.begin(), held_.end(), keycode));
        receipts_.released(keycode);
        connection_->sync();
        receipts_.synced();
    }

    void restore() {
        while (!held_.empty()) release(held_.back());
        if (shift_down_) {
            XTestFakeKeyEvent(connection_->get(), *keycodes_.shift_key(), False, CurrentTime);
            shift_down_ = false;
            receipts_.released(*keycodes_.shift_key());
        }
        // The events sent carry the state they were sent in; the locks can go back now.
        keycodes_.put_back_locks();
        connection_->sync();
        const auto lent = keycodes_.lent();
        if (lent.empty()) return;
        receipts_.settle(lent);
        keycodes_.give_back();
        connection_->sync();
    }

    std::unique_ptr<Connection> connection_;
    x11::KeycodeLoans keycodes_;
    x11::ReadReceipts receipts_;
    std::vector<Keycode> held_;  // pressed and not yet released
    bool shift_down_ = false;    // the poster holds Shift
};

class X11KeyEvent : public KeyEvent {
public:
    X11KeyEvent(X11EventSource& source, std::uint16_t virtual_key, bool key_down)
        : source_(source), virtual_key_(virtual_key), key_down_(key_down) {}

    void set_unicode_string(const char16_t* units, std::size_t length) override {
        text_ = text::decode_utf16(std::u16string_view(units, length));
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

    // The process of the active window's client: the server knows it for local
    // clients, the window may name it; when neither tells, the window is ours only if
    // it came from one of our own connections, and 0 stands for another program.
    std::optional<long> frontmost_process_id() override {
        const auto connection = Connection::open();
        if (connection == nullptr) return std::nullopt;
        Display* display = connection->get();
        const Window window = x11::active_window(display);
        if (window == None) return std::nullopt;
        if (const auto pid = x11::window_process_id(display, window)) return pid;
        return x11::window_of_process(display, window, own_process_id()) ? own_process_id() : 0;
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
