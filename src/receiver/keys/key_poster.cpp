#include "receiver/keys/key_poster.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"

#include <utility>

namespace vantorel::receiver {

namespace {

// An event or a source the platform could not make: what was typed so far stays,
// and the text is reported as not typed in full.
[[noreturn]] void cannot_make_events() {
    throw IoFailure(Reason(localization::messages::KEY_EVENTS_UNAVAILABLE));
}

std::unique_ptr<KeyEvent> made(std::unique_ptr<KeyEvent> event) {
    if (!event) cannot_make_events();
    return event;
}

// Posts one text key (down then up) from `source`, both events made first, so that
// a key is never pressed without the release to go with it.
void post_text_key(KeyEventSource& source, std::u16string_view units) {
    std::unique_ptr<KeyEvent> down = made(source.create_keyboard_event(Key::text, true));
    std::unique_ptr<KeyEvent> up = made(source.create_keyboard_event(Key::text, false));
    for (KeyEvent* event : {down.get(), up.get()}) {
        event->set_unicode_string(units.data(), units.size());
        event->clear_flags();
    }
    down->post();
    up->post();
}

// The suffix key carries no string; its up event is made only after the down was posted.
void post_suffix_key(KeyEventSource& source, Key key) {
    for (bool key_down : {true, false}) {
        std::unique_ptr<KeyEvent> event = made(source.create_keyboard_event(key, key_down));
        event->clear_flags();
        event->post();
    }
}

}  // namespace

std::optional<Key> suffix_key(Suffix suffix) {
    switch (suffix) {
        case Suffix::enter:
            return Key::enter;
        case Suffix::tab:
            return Key::tab;
        case Suffix::none:
            break;
    }
    return std::nullopt;
}

KeyPoster::KeyPoster(std::shared_ptr<KeyPosterPlatform> platform) : platform_(std::move(platform)) {}

bool KeyPoster::trusted(bool prompt) {
    return prompt ? platform_->process_trusted_with_prompt() : platform_->process_trusted();
}

void KeyPoster::ready() {
    checked_ = false;
    check_readiness();
    checked_ = true;
}

void KeyPoster::check_readiness() {
    if (!platform_->process_trusted()) {
        throw PermissionFailure(Reason("access", {}, Reason::Source::desktop_copy));
    }
    const std::optional<long> front = platform_->frontmost_process_id();
    if (!front) throw RuntimeRefusal(Reason(platform_->nothing_in_front_message()));
    if (*front == platform_->own_process_id()) {
        throw RuntimeRefusal(Reason(localization::messages::NO_APPLICATION_IN_FRONT));
    }
}

void KeyPoster::post(const std::u32string& text, Suffix suffix) {
    // The receiver has just asked, under the same hold of its input lock; asking the
    // platform again would cost as much as the asking did and tell nothing new.
    if (!checked_.exchange(false)) check_readiness();
    const std::unique_ptr<KeyEventSource> source = platform_->create_event_source();
    if (!source) cannot_make_events();
    const std::optional<Key> suffix_as_key = suffix_key(suffix);
    source->prepare(text, suffix_as_key);
    for (char32_t code_point : text) {
        // One event pair per code point: a surrogate pair travels in one string of length 2.
        const std::u16string units = text::encode_utf16(std::u32string_view(&code_point, 1));
        post_text_key(*source, units);
    }
    if (suffix_as_key) post_suffix_key(*source, *suffix_as_key);
}

std::string KeyPoster::route() {
    const std::string_view message = platform_->route_message();
    return message.empty() ? std::string() : localization::t(message);
}

}  // namespace vantorel::receiver
