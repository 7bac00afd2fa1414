#include "receiver/keys/key_poster_x11.hpp"

#include "common/errors.hpp"
#include "common/mutex.hpp"
#include "common/text.hpp"
#include "receiver/keys/borrow_record_x11.hpp"
#include "receiver/keys/display_x11.hpp"
#include "receiver/keys/give_back_x11.hpp"
#include "receiver/keys/keycode_loans_x11.hpp"
#include "receiver/keys/keymap_x11.hpp"
#include "receiver/keys/read_receipts_x11.hpp"
#include "receiver/keys/window_owner_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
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

// Gives back what a killed receiver left borrowed before anything else reads the map;
// this process's own record too, unless a give-back of it is still to come.
std::shared_ptr<Connection> restored(std::shared_ptr<Connection> connection, bool own_too) {
    x11::restore_left_over(connection->get(), static_cast<long>(getpid()), own_too);
    return connection;
}

// What one text leaves for the next, which may come before a busy client has read it.
struct Carry {
    using Clock = std::chrono::steady_clock;
    // When a busy client would be done with every press sent so far.
    Clock::time_point busy_until{};
    // When a busy client would have fetched the last map change: the first key it
    // looks up after a change notice fetches the change, and a notice that comes in
    // while it fetches is lost; so no change goes out before then.
    Clock::time_point changes_read_by{};
    // The window the last text went to.
    Window window = None;
};

std::optional<x11::BorrowRecord> own_record(Display* display) {
    auto record = x11::read_borrow_record(display);
    if (record && record->owner == static_cast<long>(getpid())) return record;
    return std::nullopt;
}

// The events of one post(). Holds the connection, the keys lent from the layout read
// at its start, and the receipts that say when a borrowed keycode may be remapped
// again; puts the user's locks back when it ends, and gives every borrowed keycode
// back, at once or by the give-back thread. It holds the give-back while it lives:
// keycodes that earlier texts lent and that have not gone back are typed on as they
// are, and go back with its own. Events refer to their source and must not outlive it.
class X11EventSource : public KeyEventSource {
public:
    // `pending`: when the give-back held for this source is due, if one is pending.
    X11EventSource(std::shared_ptr<Connection> connection, const X11Pacing& pacing, x11::GiveBack& give_back,
                   Carry& carry, std::optional<Carry::Clock::time_point> pending)
        : give_back_(give_back),
          carry_(carry),
          pending_(pending),
          connection_(restored(std::move(connection), !pending)),
          keycodes_(std::make_unique<x11::KeycodeLoans>(*connection_, pending ? own_record(connection_->get())
                                                                               : std::nullopt)),
          receipts_(*connection_, pacing, carry.busy_until),
          key_delay_(static_cast<unsigned long>(pacing.key_delay.count())),
          astral_gap_(static_cast<unsigned long>(pacing.astral_gap.count())),
          // What an earlier text left is this window's own, or nothing is pending of it.
          inherited_ours_(carry.window == receipts_.target() || carry.busy_until <= Carry::Clock::now()) {
        connection_->sync();
    }

    ~X11EventSource() override {
        try {
            restore();
        } catch (const Failure&) {
            // The server is gone, and with it the borrowed mapping and the locks.
        }
        if (!handed_over_) give_back_.resume();
    }

    void prepare(std::u32string_view text, std::optional<Key> suffix) override {
        const std::optional<Keysym> suffix_key = suffix ? x11::keysym_for(*suffix) : std::nullopt;
        if (!keycodes_->widen(text, suffix_key) && pending_) {
            // What earlier texts still hold leaves too few keycodes for this one: they
            // go back first, once a busy client would be done with them.
            keycodes_->put_back_locks();
            keycodes_.reset();
            std::this_thread::sleep_until(*pending_);
            x11::restore_left_over(connection_->get(), static_cast<long>(getpid()));
            give_back_.given_back();
            pending_.reset();
            keycodes_ = std::make_unique<x11::KeycodeLoans>(*connection_);
            keycodes_->widen(text, suffix_key);
        }
        keycodes_->check(text, suffix_key, receipts_.translates());
        keycodes_->record(text, suffix_key);
        // Mapped before any key, every change notice reaches the client ahead of the
        // first press; no client can be fetching the map while they come in, once it
        // has fetched what earlier texts changed.
        keycodes_->lend_all(text, [this] {
            std::this_thread::sleep_until(carry_.changes_read_by);
            changed_ = true;
        });
    }

    std::unique_ptr<KeyEvent> create_keyboard_event(Key key, bool key_down) override;

    // Key down: every code point but the last is typed whole, the last one is pressed.
    void key_down(const std::u32string& text, Key key) {
        if (text.empty()) {
            if (const auto keysym = x11::keysym_for(key)) press(lend(*keysym));
            return;
        }
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            const auto key = lend(keysym_or_refuse(text[i]));
            press(key, beyond_the_bmp(text[i]));
            release(key.keycode);
        }
        press(lend(keysym_or_refuse(text.back())), beyond_the_bmp(text.back()));
    }

    // Key up: releases the key that the matching key down pressed; never remaps.
    void key_up(const std::u32string& text, Key key) {
        std::optional<Keysym> keysym;
        if (text.empty()) {
            keysym = x11::keysym_for(key);
        } else {
            keysym = x11::keysym_for(text.back());
        }
        if (!keysym) return;
        const auto keycode = keycodes_->holder(*keysym);
        if (keycode && std::find(held_.begin(), held_.end(), *keycode) != held_.end()) release(*keycode);
    }

private:
    x11::KeycodeLoans::Key lend(Keysym keysym) {
        const auto key = keycodes_->lend(keysym);
        if (key.remap) {
            receipts_.wait_until_read(key.keycode);
            keycodes_->remap(key.keycode, keysym);
            changed_ = true;
        }
        return key;
    }


    // The server holds an event back for the request's delay, counted from the time
    // of the last event it made, so the gap is in its own time stamps whatever the
    // network does in between. Only an event after a release waits: a press and its
    // release are made together, so no key is down for longer than it takes to post it
    // and none can start to auto-repeat.
    void send(Keycode keycode, bool down, unsigned long at_least = 0) {
        unsigned long delay = at_least;
        if (down && after_release_) delay = std::max(delay, key_delay_);
        if (down && (first_press_ || last_released_ == keycode)) delay = std::max(delay, 1ul);
        XTestFakeKeyEvent(connection_->get(), keycode, down ? True : False, delay);
        if (down) first_press_ = false;
        after_release_ = !down;
        last_released_ = down ? std::nullopt : std::optional<Keycode>(keycode);
    }

    // A GTK 3 program hands a character beyond the Basic Multilingual Plane on by
    // another way than the keys before it, and at full speed it may overtake them.
    static bool beyond_the_bmp(char32_t code_point) { return code_point > 0xFFFF; }

    // Shift stays down across a run of Shift-level characters, unless a key delay
    // would keep it down in between. `astral`: a character beyond the Basic
    // Multilingual Plane, pressed only the astral gap after the last event.
    void press(const x11::KeycodeLoans::Key& key, bool astral = false) {
        if (key.shift != shift_down_) {
            const Keycode shift = *keycodes_->shift_key();  // a Shift-level key is lent only with one
            send(shift, key.shift);
            shift_down_ = key.shift;
            if (!key.shift) receipts_.released(shift);
        }
        send(key.keycode, true, astral ? astral_gap_ : 0);
        held_.push_back(key.keycode);
    }

    void release(Keycode keycode) {
        send(keycode, false);
        held_.erase(std::find(held_.begin(), held_.end(), keycode));
        if (shift_down_ && key_delay_ > 0 && held_.empty()) {
            send(*keycodes_->shift_key(), false);
            shift_down_ = false;
            receipts_.released(*keycodes_->shift_key());
        }
        // Counted once the server has made the event: held back for the key delay,
        // it reaches the client later than it was sent.
        connection_->sync();
        receipts_.released(keycode);
        if (changed_) {
            carry_.changes_read_by = receipts_.read_by_busy(keycode);
            changed_ = false;
        }
        XFlush(connection_->get());
        receipts_.synced();
    }

    void restore() {
        while (!held_.empty()) release(held_.back());
        if (shift_down_) {
            send(*keycodes_->shift_key(), false);
            shift_down_ = false;
            connection_->sync();
            receipts_.released(*keycodes_->shift_key());
        }
        // The events sent carry the state they were sent in; the locks can go back now.
        keycodes_->put_back_locks();
        x11::clear_held_record(connection_->get());
        connection_->sync();
        carry_.busy_until = receipts_.busy_until();
        carry_.window = receipts_.target();
        auto lent = keycodes_->lent();
        if (lent.empty() && !pending_) return;
        for (const auto keycode : keycodes_->still_lent()) {
            if (std::find(lent.begin(), lent.end(), keycode) == lent.end()) lent.push_back(keycode);
        }
        const auto when = receipts_.read_by(lent);
        // The window answered that it has read every press; a busy client's reckoning
        // would only hold the next text up, unless presses to another window may
        // still be unread.
        if (!when && receipts_.pressed() && inherited_ours_) carry_ = Carry{{}, {}, receipts_.target()};
        if (!when && !pending_) {
            keycodes_->give_back();
            connection_->sync();
            return;
        }
        // The record on the root window says what goes back.
        give_back_.at(std::max(pending_.value_or(Carry::Clock::time_point{}), when.value_or(Carry::Clock::now())));
        handed_over_ = true;
    }

    x11::GiveBack& give_back_;
    Carry& carry_;
    std::optional<Carry::Clock::time_point> pending_;  // the give-back held
    bool handed_over_ = false;                         // the hold ended with a give-back to come
    bool changed_ = false;                             // the map changed since the last press
    std::shared_ptr<Connection> connection_;
    std::unique_ptr<x11::KeycodeLoans> keycodes_;
    x11::ReadReceipts receipts_;
    std::vector<Keycode> held_;  // pressed and not yet released
    bool shift_down_ = false;    // the poster holds Shift
    unsigned long key_delay_;    // milliseconds
    unsigned long astral_gap_;   // milliseconds
    bool first_press_ = true;
    bool after_release_ = true;              // the last event sent was a release, or none was sent
    bool inherited_ours_;                    // the carry came from this window, or is over
    std::optional<Keycode> last_released_;  // the last event sent released this key
};

class X11KeyEvent : public KeyEvent {
public:
    X11KeyEvent(X11EventSource& source, Key key, bool key_down) : source_(source), key_(key), key_down_(key_down) {}

    void set_unicode_string(const char16_t* units, std::size_t length) override {
        text_ = text::decode_utf16(std::u16string_view(units, length));
    }
    // XTEST events carry no modifier state of their own: the server applies its own.
    void clear_flags() override {}
    void post() override {
        if (key_down_) {
            source_.key_down(text_, key_);
        } else {
            source_.key_up(text_, key_);
        }
    }

private:
    X11EventSource& source_;
    Key key_;
    bool key_down_;
    std::u32string text_;
};

std::unique_ptr<KeyEvent> X11EventSource::create_keyboard_event(Key key, bool key_down) {
    return std::make_unique<X11KeyEvent>(*this, key, key_down);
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
    // Connects at once, so that a receiver that starts after a killed one releases
    // the keys that one left down and gives back its keycodes before anything else.
    explicit X11Platform(X11Pacing pacing) : pacing_(pacing) { display(); }

    // X11 asks nobody for permission: a display with XTEST is all it takes.
    bool process_trusted() override { return display() != nullptr && xtest_; }
    bool process_trusted_with_prompt() override { return process_trusted(); }

    // The process of the active window's client: the server knows it for local
    // clients, the window may name it; when neither tells, the window is ours only if
    // it came from one of our own connections, and 0 stands for another program.
    // Asked again on a new connection when the server went away meanwhile.
    std::optional<long> frontmost_process_id() override {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto connection = display();
            if (connection == nullptr) return std::nullopt;
            const auto front = frontmost_on(connection->get());
            if (!connection->broken()) return front;
        }
        return std::nullopt;
    }

    long own_process_id() override { return static_cast<long>(getpid()); }

    // Through XWayland a native Wayland window that has the focus is no X11 window:
    // none is active, and the user is told why.
    std::string_view nothing_in_front_message() override {
        return wayland_session_ ? localization::messages::NO_X11_WINDOW_IN_FRONT
                                : localization::messages::NO_APPLICATION_IN_FRONT;
    }

    // A text does not wait for what the last text lent to go back: it holds the
    // give-back while it types.
    std::unique_ptr<KeyEventSource> create_event_source() override {
        auto connection = display();
        if (connection == nullptr || !xtest_) return nullptr;
        const auto pending = give_back_.hold();
        try {
            return std::make_unique<X11EventSource>(std::move(connection), pacing_, give_back_, carry_, pending);
        } catch (...) {
            give_back_.resume();
            throw;
        }
    }

private:
    static bool in_wayland_session() {
        const char* session = std::getenv("XDG_SESSION_TYPE");
        const char* socket = std::getenv("WAYLAND_DISPLAY");
        return (session != nullptr && std::string_view(session) == "wayland") || (socket != nullptr && *socket != '\0');
    }

    std::optional<long> frontmost_on(Display* display) {
        const Window window = x11::active_window(display);
        if (window == None) return std::nullopt;
        if (const auto pid = x11::window_process_id(display, window)) return pid;
        return x11::window_of_process(display, window, own_process_id()) ? own_process_id() : 0;
    }

    // The receiver's one connection, shared by every question and every text; a new
    // one when there is none yet or the server went away (a reset ends every client's
    // connection). Null when no display can be opened.
    std::shared_ptr<Connection> display() {
        MutexLock guard(lock_);
        if (connection_ != nullptr && !connection_->broken()) return connection_;
        connection_ = Connection::open();
        xtest_ = connection_ != nullptr && has_xtest(connection_->get());
        if (connection_ != nullptr) {
            try {
                x11::restore_left_over(connection_->get(), own_process_id());
            } catch (const Failure&) {
                // Lost again at once; the next question opens another.
            }
        }
        return connection_;
    }

    X11Pacing pacing_;
    const bool wayland_session_ = in_wayland_session();
    Mutex lock_;
    std::shared_ptr<Connection> connection_ GUARDED_BY(lock_);
    std::atomic<bool> xtest_{false};          // the connection's server has XTEST
    Carry carry_;                             // used by one source at a time, under the input lock
    // Last, so that it ends first: its thread uses the connection.
    x11::GiveBack give_back_{[this] {
        if (const auto connection = display()) x11::restore_left_over(connection->get(), own_process_id());
    }};
};

}  // namespace

std::shared_ptr<KeyPosterPlatform> x11_key_poster_platform(X11Pacing pacing) {
    return std::make_shared<X11Platform>(pacing);
}

std::shared_ptr<KeyPosterPlatform> native_key_poster_platform(std::chrono::milliseconds key_delay) {
    X11Pacing pacing;
    pacing.key_delay = key_delay;
    return x11_key_poster_platform(pacing);
}

}  // namespace vantorel::receiver
