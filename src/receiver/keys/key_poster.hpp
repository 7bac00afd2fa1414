#pragma once
// The key poster built on keyboard events that carry a Unicode string
// (macOS Quartz events; on Linux the same logic drives an X11 binding).
// Keeps no state between calls; the platform operations are reached only through
// KeyPosterPlatform, so the logic is tested with a recording fake.
#include "receiver/service/injector.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace vantorel::receiver {

// One keyboard event of the platform. Lives until it has been posted.
class KeyEvent {
public:
    virtual ~KeyEvent() = default;
    // Attaches the first `length` UTF-16 code units of `units` as the event's string.
    virtual void set_unicode_string(const char16_t* units, std::size_t length) = 0;
    // Delivers the event at the system's HID tap. No result.
    virtual void post() = 0;
};

// The event source of one post() call; every event of the call comes from it.
class KeyEventSource {
public:
    virtual ~KeyEventSource() = default;
    virtual std::unique_ptr<KeyEvent> create_keyboard_event(std::uint16_t virtual_key, bool key_down) = 0;
};

// The platform operations of KeyPoster; implementations are called from any thread.
class KeyPosterPlatform {
public:
    virtual ~KeyPosterPlatform() = default;
    virtual bool process_trusted() = 0;              // never prompts
    virtual bool process_trusted_with_prompt() = 0;  // may have the system prompt the user
    virtual std::optional<long> frontmost_process_id() = 0;  // none: no application in front
    virtual long own_process_id() = 0;
    // Null when the platform cannot make one; post() then types nothing.
    virtual std::unique_ptr<KeyEventSource> create_event_source() = 0;
};

// Types a text as one key down/up pair per code point, the character in the events'
// Unicode string, then Return or Tab for the suffix; no modifiers, no pauses.
// Holds no state and no lock: trusted() may run on the window thread while ready() or
// post() run on a connection thread under the receiver's input lock, so the platform
// binding must allow its calls from any thread. If the platform makes no event source,
// post() types nothing and returns; an event it cannot make is left out.
class KeyPoster : public Injector {
public:
    static constexpr std::uint16_t TEXT_KEY = 0;
    static constexpr std::uint16_t RETURN_KEY = 36;
    static constexpr std::uint16_t TAB_KEY = 48;

    explicit KeyPoster(std::shared_ptr<KeyPosterPlatform> platform);
    bool trusted(bool prompt = false) override;
    void ready() override;
    void post(const std::u32string& text, std::string_view suffix) override;

private:
    std::shared_ptr<KeyPosterPlatform> platform_;
};

// The binding of this build's platform (Quartz on macOS, X11 elsewhere).
std::shared_ptr<KeyPosterPlatform> native_key_poster_platform();

}  // namespace vantorel::receiver
