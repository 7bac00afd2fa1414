#include "receiver/keys/key_poster.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"

#include <utility>

namespace vantorel::receiver {

namespace {

// Posts one key (down then up) from `source`. No result of the event calls is examined,
// so an event the platform could not make is left out and the rest still go.
void post_key(KeyEventSource& source, std::uint16_t virtual_key, std::u16string_view units) {
    std::unique_ptr<KeyEvent> down = source.create_keyboard_event(virtual_key, true);
    std::unique_ptr<KeyEvent> up = source.create_keyboard_event(virtual_key, false);
    if (!units.empty()) {
        if (down) down->set_unicode_string(units.data(), units.size());
        if (up) up->set_unicode_string(units.data(), units.size());
    }
    if (down) down->post();
    if (up) up->post();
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
    for (char32_t code_point : text) {
        // One event pair per code point: a surrogate pair travels in one string of length 2.
        const std::u16string units = text::encode_utf16(std::u32string_view(&code_point, 1));
        post_key(*source, TEXT_KEY, units);
    }
    if (suffix == "enter") {
        post_key(*source, RETURN_KEY, {});
    } else if (suffix == "tab") {
        post_key(*source, TAB_KEY, {});
    }
}

}  // namespace vantorel::receiver
