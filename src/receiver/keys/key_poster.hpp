#pragma once
// The key poster built on keyboard events that carry a Unicode string
// (macOS Quartz events; on Linux the same logic drives an X11 binding).
// Keeps no state between calls but whether readiness was just asked; the platform
// operations are reached only through KeyPosterPlatform, so the logic is tested with a recording fake.
#include "localization/messages.hpp"
#include "receiver/service/injector.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::receiver {

// The keys KeyPoster posts, named here; each binding maps them to its own codes.
enum class Key : unsigned char {
    text,   // a key that types the Unicode string its events carry
    enter,  // Return
    tab,
};

// The key posted for `suffix`, if any.
std::optional<Key> suffix_key(Suffix suffix);

// One keyboard event of the platform. Lives until it has been posted.
class KeyEvent {
public:
    virtual ~KeyEvent() = default;
    // Attaches the first `length` UTF-16 code units of `units` as the event's string.
    // Quartz keeps at most 20 units per event; the poster never gives more than 2.
    virtual void set_unicode_string(const char16_t* units, std::size_t length) = 0;
    // Sets the event's modifier flags to none. A source that follows the HID state
    // copies the modifiers the user holds into each event, and a held Cmd would turn
    // the text key (code 0) into Cmd-A and Return into Cmd-Return.
    virtual void clear_flags() = 0;
    // Delivers the event at the system's HID tap. A binding that learns of a failure
    // throws it.
    virtual void post() = 0;
};

// The event source of one post() call; every event of the call comes from it.
class KeyEventSource {
public:
    virtual ~KeyEventSource() = default;
    // Called once with the whole text and the suffix's key before the first event is
    // made. A source that would have to stop partway (a binding that types through
    // keycodes it borrows) fails here, so that a text goes in whole or not at all.
    virtual void prepare(std::u32string_view text, std::optional<Key> suffix) {
        static_cast<void>(text);
        static_cast<void>(suffix);
    }
    // Null when the platform cannot make the event; post() then fails.
    virtual std::unique_ptr<KeyEvent> create_keyboard_event(Key key, bool key_down) = 0;
};

// The platform operations of KeyPoster; implementations are called from any thread.
class KeyPosterPlatform {
public:
    virtual ~KeyPosterPlatform() = default;
    virtual bool process_trusted() = 0;              // never prompts
    virtual bool process_trusted_with_prompt() = 0;  // may have the system prompt the user
    // None: no application in front. Any value other than own_process_id(): another
    // application, 0 when its process ID is unknown (an X client that names none and
    // that the server cannot place). On macOS the answer is only current while the main
    // thread runs the Cocoa event loop (the workspace updates it on each turn of the main
    // run loop), which the window's event loop does; headless, nothing is ever typed.
    virtual std::optional<long> frontmost_process_id() = 0;
    virtual long own_process_id() = 0;
    // The message that refuses a text when no application is in front: where the
    // platform sees only some of the applications (X11 inside a Wayland session), the
    // one that says so.
    virtual std::string_view nothing_in_front_message() { return localization::messages::NO_APPLICATION_IN_FRONT; }
    // Null when the platform cannot make one; post() then fails.
    virtual std::unique_ptr<KeyEventSource> create_event_source() = 0;
    // The message that names the way this platform types now; empty where there is
    // only one way.
    virtual std::string_view route_message() { return {}; }
};

// Types a text as one key down/up pair per code point, the character in the events'
// Unicode string, then Return or Tab for the suffix; every event's modifier flags are
// cleared, no modifier key is posted, no pauses. A text key's two events are made before
// either is posted; the suffix key's down event is made and posted before its up event.
// Holds no lock: trusted() may run on the window thread while ready() or post() run
// on a connection thread under the receiver's input lock, so the platform binding
// must allow its calls from any thread. Readiness is asked once per event: a post()
// right after a ready() that passed asks nothing more; any other post() asks first.
// When the platform makes no event source, or no event, post() fails with an
// IoFailure (KEY_EVENTS_UNAVAILABLE): before any key, or after the keys typed so far.
// A source that refuses the text in prepare() fails post() before any event.
class KeyPoster : public Injector {
public:
    explicit KeyPoster(std::shared_ptr<KeyPosterPlatform> platform);
    bool trusted(bool prompt = false) override;
    void ready() override;
    void post(const std::u32string& text, Suffix suffix) override;
    std::string route() override;

private:
    void check_readiness();

    std::shared_ptr<KeyPosterPlatform> platform_;
    std::atomic<bool> checked_{false};  // ready() passed and no post() has come since
};

// The binding of this build's platform (Quartz on macOS, X11 elsewhere), which
// leaves at least `key_delay` between a key's release and the next key's press.
std::shared_ptr<KeyPosterPlatform> native_key_poster_platform(std::chrono::milliseconds key_delay = {});

}  // namespace vantorel::receiver
