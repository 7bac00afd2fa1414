#include "receiver/keys/key_poster.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"

#include <utility>

namespace vantorel::receiver {

namespace {

// Posts one text key (down then up) from `source`, both events made first. No result
// of the event calls is examined, so an event the platform could not make is left out
// and the rest still go.
void post_text_key(KeyEventSource& source, std::u16string_view units) {
    std::unique_ptr<KeyEvent> down = source.create_keyboard_event(KeyPoster::TEXT_KEY, true);
    std::unique_ptr<KeyEvent> up = source.create_keyboard_event(KeyPoster::TEXT_KEY, false);
    for (KeyEvent* event : {down.get(), up.get()}) {
        if (!event) continue;
        event->set_unicode_string(units.data(), units.size());
        event->clear_flags();
    }
    if (down) down->post();
    if (up) up->post();
}

// The suffix key carries no string; its up event is made only after the down was posted.
void post_suffix_key(KeyEventSource& source, std::uint16_t virtual_key) {
    for (bool key_down : {true, false}) {
        if (std::unique_ptr<KeyEvent> event = source.create_keyboard_event(virtual_key, key_down)) {
            event->clear_flags();
            event->post();
        }
    }
}

}  // namespace

KeyPoster::KeyPoster(std::shared_ptr<KeyPosterPlatform> platform) : platform_(std::move(platform)) {}

bool KeyPoster::trusted(bool prompt) {
    return prompt ? platform_->process_trusted_with_prompt() : platform_->process_trusted();
}

void KeyPoster::ready() {
    if (!platform_->process_trusted()) {
        throw PermissionFailure(localization::desktop("access"));
    }
    const std::optional<long> front = platform_->frontmost_process_id();
    if (!front || *front == platform_->own_process_id()) {
        throw RuntimeRefusal(localization::t("T1040"));
    }
}

void KeyPoster::post(const std::u32string& text, std::string_view suffix) {
    ready();
    // Without an event source nothing can be typed; like any other event call this
    // gives no result, so post returns quietly with nothing typed.
    const std::unique_ptr<KeyEventSource> source = platform_->create_event_source();
    if (!source) {
        return;
    }
    source->prepare(text, suffix);
    for (char32_t code_point : text) {
        // One event pair per code point: a surrogate pair travels in one string of length 2.
        const std::u16string units = text::encode_utf16(std::u32string_view(&code_point, 1));
        post_text_key(*source, units);
    }
    if (suffix == "enter") {
        post_suffix_key(*source, RETURN_KEY);
    } else if (suffix == "tab") {
        post_suffix_key(*source, TAB_KEY);
    }
}

}  // namespace vantorel::receiver
