#include "receiver/keys/key_poster.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"

#include <utility>

namespace vantorel::receiver {

namespace {

// Posts one text key (down then up) from `source`, both events made first. No result
// of the event calls is examined, so an event the platform could not make is left out
// and the rest still go.
void post_text_key(KeyEventSource& source, std::u16string_view units) {
    std::unique_ptr<KeyEvent> down = source.create_keyboard_event(Key::text, true);
    std::unique_ptr<KeyEvent> up = source.create_keyboard_event(Key::text, false);
    for (KeyEvent* event : {down.get(), up.get()}) {
        if (!event) continue;
        event->set_unicode_string(units.data(), units.size());
        event->clear_flags();
    }
    if (down) down->post();
    if (up) up->post();
}

// The suffix key carries no string; its up event is made only after the down was posted.
void post_suffix_key(KeyEventSource& source, Key key) {
    for (bool key_down : {true, false}) {
        if (std::unique_ptr<KeyEvent> event = source.create_keyboard_event(key, key_down)) {
            event->clear_flags();
            event->post();
        }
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
    if (!platform_->process_trusted()) {
        throw PermissionFailure(localization::desktop("access"));
    }
    const std::optional<long> front = platform_->frontmost_process_id();
    if (!front) throw RuntimeRefusal(localization::t(platform_->nothing_in_front_message()));
    if (*front == platform_->own_process_id()) {
        throw RuntimeRefusal(localization::t(localization::messages::NO_APPLICATION_IN_FRONT));
    }
}

void KeyPoster::post(const std::u32string& text, Suffix suffix) {
    ready();
    // Without an event source nothing can be typed; like any other event call this
    // gives no result, so post returns quietly with nothing typed.
    const std::unique_ptr<KeyEventSource> source = platform_->create_event_source();
    if (!source) {
        return;
    }
    const std::optional<Key> suffix_as_key = suffix_key(suffix);
    source->prepare(text, suffix_as_key);
    for (char32_t code_point : text) {
        // One event pair per code point: a surrogate pair travels in one string of length 2.
        const std::u16string units = text::encode_utf16(std::u32string_view(&code_point, 1));
        post_text_key(*source, units);
    }
    if (suffix_as_key) post_suffix_key(*source, *suffix_as_key);
}

}  // namespace vantorel::receiver
