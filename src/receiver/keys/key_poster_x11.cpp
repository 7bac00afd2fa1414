#include "receiver/keys/key_poster_x11.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "receiver/keys/display_x11.hpp"
#include "receiver/keys/keycode_loans_x11.hpp"
#include "receiver/keys/keymap_x11.hpp"
#include "receiver/keys/read_receipts_x11.hpp"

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

// The events of one post(). Holds the connection, the keycodes lent from the layout
// read at its start, and the receipts that say when a borrowed keycode may be
// remapped again; gives every borrowed keycode back when it ends.
// Events refer to their source and must not outlive it.
class X11EventSource : public KeyEventSource {
public:
    X11EventSource(std::unique_ptr<Connection> connection, const X11Pacing& pacing)
        : connection_(std::move(connection)), keycodes_(connection_->get()), receipts_(*connection_, pacing) {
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
        const auto keycode = keycodes_.holder(*keysym);
        if (keycode && std::find(held_.begin(), held_.end(), *keycode) != held_.end()) release(*keycode);
    }

private:
    Keycode lend(Keysym keysym) {
        const auto loan = keycodes_.lend(keysym);
        if (loan.remap) {
            receipts_.wait_until_read(loan.keycode);
            keycodes_.remap(loan.keycode, keysym);
            remapped_ = true;
        }
        return loan.keycode;
    }

    void press(Keycode keycode) {
        XTestFakeKeyEvent(connection_->get(), keycode, True, CurrentTime);
        held_.push_back(keycode);
    }

    void release(Keycode keycode) {
        XTestFakeKeyEvent(connection_->get(), keycode, False, CurrentTime);
        held_.erase(std::find(held_.begin(), held_.end(), keycode));
        receipts_.released(keycode);
        connection_->sync();
        receipts_.synced(remapped_);
        remapped_ = false;
    }

    void restore() {
        while (!held_.empty()) release(held_.back());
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
    bool remapped_ = false;      // the character in progress remapped a keycode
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

    std::optional<long> frontmost_process_id() override {
        const auto connection = Connection::open();
        if (connection == nullptr) return std::nullopt;
        Display* display = connection->get();
        const Window window = x11::active_window(display);
        if (window == None) return std::nullopt;
        const auto pid = x11::property_value(display, window, "_NET_WM_PID", XA_CARDINAL);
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
