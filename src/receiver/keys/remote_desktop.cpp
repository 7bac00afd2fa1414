/*
 * Types a text as key presses on the seat's own layout, sent through a compositor session. A
 * source's prepare() has to come first: it fetches the session, builds the layout and refuses what
 * the layout cannot type. Each event then only carries a key, a character and a direction, and its
 * post() hands them back to the source, which turns them into keycodes with Shift and AltGr around
 * them, spaces them out and settles the session after the last one. The platform at the end makes
 * the sources and answers the questions about permission and focus.
 */
#include "receiver/keys/remote_desktop.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/keys/seat_layout.hpp"

#include <chrono>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vantorel::receiver {

namespace {

[[noreturn]] void lost() { throw IoFailure(localization::t(localization::messages::REMOTE_DESKTOP_LOST)); }

class LayoutKeySource;

class LayoutKeyEvent : public KeyEvent {
public:
    // The event keeps a reference to its source, so the source has to outlive every event it made.
    LayoutKeyEvent(LayoutKeySource& source, Key key, bool key_down) : source_(source), key_(key), key_down_(key_down) {}
    void set_unicode_string(const char16_t* units, std::size_t length) override {
        // Only a string of exactly one code point is kept, so a surrogate pair, two units long,
        // still counts as one character. An empty or longer string leaves character_ as it was.
        const std::u32string decoded = text::decode_utf16(std::u16string_view(units, length));
        if (decoded.size() == 1) character_ = decoded.front();
    }
    // Modifiers are keys of their own here, pressed around the key that needs them.
    void clear_flags() override {}
    void post() override;

private:
    LayoutKeySource& source_;
    Key key_;
    bool key_down_;
    char32_t character_ = 0;
};

class LayoutKeySource : public KeyEventSource {
public:
    LayoutKeySource(RemoteDesktopPlatform& desktop, RemoteDesktopPacing pacing) : desktop_(desktop), pacing_(pacing) {}

    // The layout is read and every character looked up before the first key, so that a
    // text goes whole or not at all.
    void prepare(std::u32string_view text, std::optional<Key> suffix) override {
        // The session belongs to the platform; this is a borrowed pointer, and null means that
        // send() does nothing.
        session_ = desktop_.session();
        if (session_ == nullptr) lost();
        const std::optional<SeatKeymap> keymap = desktop_.keymap();
        if (!keymap) lost();
        // Caps Lock goes into the layout here, so the check below and the later lookups in
        // send_keys() work from the same state.
        layout_ = SeatLayout::from_keymap(keymap->text, keymap->group, session_->caps_lock());
        if (!layout_) lost();
        if (const std::optional<char32_t> missing = layout_->first_untypable(text)) {
            session_ = nullptr;
            throw RuntimeRefusal(localization::t(localization::messages::CHARACTER_NOT_ON_LAYOUT,
                                                 {{"value", text::encode_utf8(std::u32string(1, *missing))}}));
        }
        // Keycode 0 means that the layout has no such key. The suffix is checked here too, or the
        // text would go out before its Enter or Tab turned out to be missing.
        if ((suffix == Key::enter && layout_->return_keycode() == 0) ||
            (suffix == Key::tab && layout_->tab_keycode() == 0)) {
            session_ = nullptr;
            throw RuntimeRefusal(localization::t(localization::messages::KEYMAP_REFUSED));
        }
        // One event down and one up for each character and for the suffix: two characters and
        // Enter make 2 * 2 + 2 = 6. send() counts down from here and settles at 0; an empty text
        // without a suffix starts at 0 and never settles.
        events_left_ = 2 * text.size() + (suffix ? 2 : 0);
    }

    std::unique_ptr<KeyEvent> create_keyboard_event(Key key, bool key_down) override {
        return std::make_unique<LayoutKeyEvent>(*this, key, key_down);
    }

    void send(Key key, char32_t character, bool down) {
        if (session_ == nullptr) return;  // prepare() refused; KeyPoster sends nothing then
        send_keys(key, character, down);
        // The text counts as sent once the compositor has handled its last key.
        if (events_left_ > 0 && --events_left_ == 0) session_->settle();
    }

private:
    void send_keys(Key key, char32_t character, bool down) {
        switch (key) {
            case Key::enter:
                press(layout_->return_keycode(), down);
                return;
            case Key::tab:
                press(layout_->tab_keycode(), down);
                return;
            case Key::text:
                break;
        }
        // A character without a key is passed over, but send() still counts its event, so the
        // countdown to settle() stays right.
        const std::optional<LayoutKey> found = layout_->key_of(character);
        if (!found) return;
        // Shift goes down before AltGr and up after it, around the key.
        if (down) {
            // With both modifiers one character makes six presses and releases: Shift, AltGr and
            // key down, then key, AltGr and Shift up. send() counts them as two events, while
            // press() spaces all six.
            if (found->shift) press(layout_->shift_keycode(), true);
            if (found->altgr) press(layout_->altgr_keycode(), true);
            press(found->keycode, true);
        } else {
            press(found->keycode, false);
            if (found->altgr) press(layout_->altgr_keycode(), false);
            if (found->shift) press(layout_->shift_keycode(), false);
        }
    }

    // Each event leaves `pause` after the one before it, the time spent sending included.
    void press(std::uint32_t keycode, bool down) {
        // Empty only before the source's first key, which goes at once. With a pause of 2 ms, a
        // key sent at 10 ms holds the next until 12 ms; one that comes at 13 ms does not wait.
        if (next_) std::this_thread::sleep_until(*next_);
        session_->key(keycode, down);
        next_ = std::chrono::steady_clock::now() + pacing_.pause;
    }

    RemoteDesktopPlatform& desktop_;
    RemoteDesktopPacing pacing_;
    RemoteDesktopSession* session_ = nullptr;
    std::optional<SeatLayout> layout_;
    std::optional<std::chrono::steady_clock::time_point> next_;
    std::size_t events_left_ = 0;
};

// Defined down here because it needs the complete LayoutKeySource.
void LayoutKeyEvent::post() { source_.send(key_, character_, key_down_); }

class RemoteDesktopKeyPlatform : public KeyPosterPlatform {
public:
    // Shares ownership of the desktop but only refers to the focus flag, which has to outlive this
    // platform.
    RemoteDesktopKeyPlatform(std::shared_ptr<RemoteDesktopPlatform> desktop, const OwnWindowFocus& focus,
                             RemoteDesktopPacing pacing)
        : desktop_(std::move(desktop)), focus_(focus), pacing_(pacing) {}

    // The interface asks no permission of a client on the user's session bus.
    bool process_trusted() override { return desktop_->offered(); }
    bool process_trusted_with_prompt() override { return process_trusted(); }
    std::optional<long> frontmost_process_id() override { return focus_.get() ? own_process_id() : 0; }
    long own_process_id() override { return static_cast<long>(getpid()); }
    std::unique_ptr<KeyEventSource> create_event_source() override {
        // The source refers to the desktop without owning it, so this platform or another owner
        // must keep it alive while the source types.
        return std::make_unique<LayoutKeySource>(*desktop_, pacing_);
    }
    std::string_view route_message() override { return localization::messages::ROUTE_REMOTE_DESKTOP; }

private:
    std::shared_ptr<RemoteDesktopPlatform> desktop_;
    const OwnWindowFocus& focus_;
    RemoteDesktopPacing pacing_;
};

}  // namespace

std::shared_ptr<KeyPosterPlatform> remote_desktop_key_poster_platform(std::shared_ptr<RemoteDesktopPlatform> desktop,
                                                                      const OwnWindowFocus& focus,
                                                                      RemoteDesktopPacing pacing) {
    return std::make_shared<RemoteDesktopKeyPlatform>(std::move(desktop), focus, pacing);
}

}  // namespace vantorel::receiver
