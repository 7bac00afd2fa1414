/*
 * Turns a text into key events for a Wayland desktop and picks, call by call, which route types
 * them. A key event hands itself back to the source that made it, and that source keeps the state
 * of the whole text: current keymap, position, pacing and events still due. prepare() therefore
 * has to come before the first post(), and the events have to be posted in text order, each press
 * followed by its release. Two further platforms type nothing themselves: one forwards to the
 * first trusted route of a list, the other weighs an X11 route against a virtual keyboard.
 */
#include "receiver/keys/wayland_key_poster.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"

#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vantorel::receiver {

namespace {

class VirtualKeySource;

// Holds only a reference to its source, so the source must outlive each event made from it.
class VirtualKeyEvent : public KeyEvent {
public:
    VirtualKeyEvent(VirtualKeySource& source, Key key, bool key_down) : source_(source), key_(key), key_down_(key_down) {}
    void set_unicode_string(const char16_t* units, std::size_t length) override {
        const std::u32string decoded = text::decode_utf16(std::u16string_view(units, length));
        // Only a string that decodes to exactly one code point is kept, so a surrogate pair (two
        // units) counts as one character. Anything else leaves `character_` as it was, 0 at first.
        if (decoded.size() == 1) character_ = decoded.front();
    }
    // The keymap has no modifiers and none is ever sent.
    void clear_flags() override {}
    void post() override;

private:
    VirtualKeySource& source_;
    Key key_;
    bool key_down_;
    char32_t character_ = 0;
};

// Serves one text: prepare() resets neither the position, the release count nor the first-event
// flag, so a second text needs a new source.
class VirtualKeySource : public KeyEventSource {
public:
    VirtualKeySource(VirtualKeyboardPlatform& platform, VirtualKeyPacing pacing)
        : platform_(platform), pacing_(pacing) {}

    // Every keymap is laid out and checked, and the keyboard opened, before the first key.
    void prepare(std::u32string_view text, std::optional<Key> suffix) override {
        pieces_ = lay_out_keymaps(text);
        for (const VirtualKeymapPiece& piece : pieces_) platform_.check(piece.keymap);
        // Borrowed from the platform, which keeps ownership; a null pointer becomes an IoFailure
        // before any key is sent.
        keyboard_ = platform_.keyboard();
        if (keyboard_ == nullptr) {
            throw IoFailure(Reason(localization::messages::VIRTUAL_KEYBOARD_LOST));
        }
        // A press and a release for each character and for the suffix: two characters plus enter
        // give 2 * 2 + 2 = 6. send() counts this down to know when to settle, so a caller that
        // posts fewer events never reaches settle().
        events_left_ = 2 * text.size() + (suffix ? 2 : 0);
        // front() relies on the layout holding at least one piece, even for a text with no
        // characters.
        keyboard_->use_keymap(pieces_.front().keymap);
    }

    std::unique_ptr<KeyEvent> create_keyboard_event(Key key, bool key_down) override {
        return std::make_unique<VirtualKeyEvent>(*this, key, key_down);
    }

    void send(Key key, char32_t character, bool down) {
        if (keyboard_ == nullptr) return;  // prepare() failed; KeyPoster sends nothing then
        std::uint32_t code = 0;
        switch (key) {
            case Key::enter:
                code = virtual_keys::RETURN;
                break;
            case Key::tab:
                code = virtual_keys::TAB;
                break;
            case Key::text:
                if (down) {
                    // `end` is the text position just past a piece. With pieces ending at 3 and 5,
                    // the fourth press finds `position_` at 3 and moves to the second keymap.
                    // Switching on presses only lets a release use the keymap of its press.
                    if (position_ >= pieces_[piece_].end && piece_ + 1 < pieces_.size()) {
                        keyboard_->use_keymap(pieces_[++piece_].keymap);
                    }
                    ++position_;
                }
                code = pieces_[piece_].keymap.keycode_of(character);
                break;
        }
        // Applies to presses and releases alike, but not before the very first event.
        if (!first_event_ && pacing_.key_delay.count() > 0) std::this_thread::sleep_for(pacing_.key_delay);
        first_event_ = false;
        // A code of 0 sends nothing, yet the event still counts for pacing and for settling.
        if (code != 0) keyboard_->key(code, down);
        // Counts whole keys, suffix included, by their releases: with a burst of 200 the first
        // pause follows the 201st release.
        if (!down && ++releases_ > pacing_.burst && pacing_.pause.count() > 0) {
            std::this_thread::sleep_for(pacing_.pause);
        }
        // The text counts as sent once the compositor has handled its last key.
        if (events_left_ > 0 && --events_left_ == 0) keyboard_->settle();
    }

private:
    VirtualKeyboardPlatform& platform_;
    VirtualKeyPacing pacing_;
    std::vector<VirtualKeymapPiece> pieces_;
    VirtualKeyboard* keyboard_ = nullptr;
    std::size_t piece_ = 0;
    std::size_t position_ = 0;  // text keys pressed so far
    std::size_t releases_ = 0;
    // Unsigned, so send() tests it for zero before decrementing; extra events neither wrap it nor
    // settle again.
    std::size_t events_left_ = 0;
    bool first_event_ = true;
};

// Defined down here because the call needs the complete VirtualKeySource.
void VirtualKeyEvent::post() { source_.send(key_, character_, key_down_); }

class VirtualKeyPlatform : public KeyPosterPlatform {
public:
    VirtualKeyPlatform(std::shared_ptr<VirtualKeyboardPlatform> keyboards, const OwnWindowFocus& focus,
                       VirtualKeyPacing pacing)
        : keyboards_(std::move(keyboards)), focus_(focus), pacing_(pacing) {}

    // Any client may make a virtual keyboard where the compositor offers one.
    bool process_trusted() override { return keyboards_->offered(); }
    bool process_trusted_with_prompt() override { return process_trusted(); }
    // Keys sent while no window has the focus go nowhere, and the compositor says
    // nothing of it: where its window list tells, nothing is in front.
    std::optional<long> frontmost_process_id() override {
        if (focus_.get()) return own_process_id();
        // Only an answer equal to false means nothing is in front; otherwise the result is 0, some
        // process that is not this one.
        if (keyboards_->window_focused() == false) return std::nullopt;
        return 0;
    }
    long own_process_id() override { return static_cast<long>(getpid()); }
    std::unique_ptr<KeyEventSource> create_event_source() override {
        // The source borrows the keyboard platform that `keyboards_` keeps alive, so it must not
        // be used after the last owner is gone.
        return std::make_unique<VirtualKeySource>(*keyboards_, pacing_);
    }
    std::string_view route_message() override { return localization::messages::ROUTE_VIRTUAL_KEYBOARD; }

private:
    std::shared_ptr<VirtualKeyboardPlatform> keyboards_;
    const OwnWindowFocus& focus_;
    VirtualKeyPacing pacing_;
};

// Remembers no choice: each forwarded call looks through the routes again, so two calls in a row
// can reach different routes when an offer comes or goes.
class FirstOffered : public KeyPosterPlatform {
public:
    explicit FirstOffered(std::vector<std::shared_ptr<KeyPosterPlatform>> routes) : routes_(std::move(routes)) {}

    bool process_trusted() override { return chosen().process_trusted(); }
    bool process_trusted_with_prompt() override { return chosen().process_trusted_with_prompt(); }
    std::optional<long> frontmost_process_id() override { return chosen().frontmost_process_id(); }
    long own_process_id() override { return static_cast<long>(getpid()); }
    std::string_view nothing_in_front_message() override { return chosen().nothing_in_front_message(); }
    std::unique_ptr<KeyEventSource> create_event_source() override { return chosen().create_event_source(); }
    std::string_view route_message() override {
        KeyPosterPlatform& route = chosen();
        // chosen() can return an untrusted last route, and then there is no route to name: the
        // message is empty.
        return route.process_trusted() ? route.route_message() : std::string_view();
    }

private:
    KeyPosterPlatform& chosen() {
        for (const auto& route : routes_) {
            if (route->process_trusted()) return *route;
        }
        // Needs a non-empty list, since back() on an empty vector is undefined.
        return *routes_.back();
    }

    std::vector<std::shared_ptr<KeyPosterPlatform>> routes_;
};

// The X11 route goes first wherever it reports a front window; the virtual keyboard steps in only
// when it reports none.
class DesktopPlatform : public KeyPosterPlatform {
public:
    DesktopPlatform(std::shared_ptr<KeyPosterPlatform> x11, std::shared_ptr<KeyPosterPlatform> virtual_keys)
        : x11_(std::move(x11)), virtual_keys_(std::move(virtual_keys)) {}

    bool process_trusted() override { return x11_->process_trusted() || virtual_keys_->process_trusted(); }
    bool process_trusted_with_prompt() override {
        // The second route is asked, and may prompt, only when the first refuses.
        return x11_->process_trusted_with_prompt() || virtual_keys_->process_trusted_with_prompt();
    }
    std::optional<long> frontmost_process_id() override {
        // Tests for a value, not for a nonzero one: a process ID of 0 still counts as a window in
        // front.
        if (const auto front = x11_->frontmost_process_id()) return front;
        if (virtual_keys_->process_trusted()) return virtual_keys_->frontmost_process_id();
        return std::nullopt;
    }
    long own_process_id() override { return x11_->own_process_id(); }
    std::string_view nothing_in_front_message() override {
        if (virtual_keys_->process_trusted()) return virtual_keys_->nothing_in_front_message();
        return x11_->nothing_in_front_message();
    }
    // Asked again here: the focus may have moved since ready().
    std::unique_ptr<KeyEventSource> create_event_source() override {
        if (!x11_->frontmost_process_id() && virtual_keys_->process_trusted()) {
            return virtual_keys_->create_event_source();
        }
        return x11_->create_event_source();
    }
    // The X11 binding names the Wayland session it runs in by the message it refuses with.
    std::string_view route_message() override {
        if (virtual_keys_->process_trusted()) return virtual_keys_->route_message();
        // Compared before the trust check, because an X11 route that is trusted inside a Wayland
        // session would otherwise be reported as plain X11.
        if (x11_->nothing_in_front_message() == localization::messages::NO_X11_WINDOW_IN_FRONT) {
            return localization::messages::ROUTE_XWAYLAND_ONLY;
        }
        if (x11_->process_trusted()) return localization::messages::ROUTE_X11;
        return {};
    }

private:
    std::shared_ptr<KeyPosterPlatform> x11_;
    std::shared_ptr<KeyPosterPlatform> virtual_keys_;
};

}  // namespace

// `focus` is kept by reference and must outlive the returned platform.
std::shared_ptr<KeyPosterPlatform> virtual_key_poster_platform(std::shared_ptr<VirtualKeyboardPlatform> keyboards,
                                                               const OwnWindowFocus& focus, VirtualKeyPacing pacing) {
    return std::make_shared<VirtualKeyPlatform>(std::move(keyboards), focus, pacing);
}

std::shared_ptr<KeyPosterPlatform> first_offered_key_poster_platform(
    std::vector<std::shared_ptr<KeyPosterPlatform>> routes) {
    return std::make_shared<FirstOffered>(std::move(routes));
}

// Both routes are dereferenced without a null check, so both must be given.
std::shared_ptr<KeyPosterPlatform> desktop_key_poster_platform(std::shared_ptr<KeyPosterPlatform> x11,
                                                               std::shared_ptr<KeyPosterPlatform> virtual_keys) {
    return std::make_shared<DesktopPlatform>(std::move(x11), std::move(virtual_keys));
}

}  // namespace vantorel::receiver
