#include "receiver/keys/unicode_key_poster.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"

#include <utility>

namespace vantorel::receiver {

namespace {
constexpr std::uint16_t VK_RETURN_KEY = 13;
constexpr std::uint16_t VK_TAB_KEY = 9;
}  // namespace

UnicodeKeyPoster::UnicodeKeyPoster(std::shared_ptr<UnicodeKeyPlatform> platform, std::chrono::milliseconds key_delay)
    : platform_(std::move(platform)), key_delay_(key_delay) {}

bool UnicodeKeyPoster::trusted(bool /*prompt*/) {
    // Posting input needs no permission on Windows; ask the system nothing.
    return true;
}

void UnicodeKeyPoster::ready() {
    const std::uintptr_t window = platform_->foreground_window();
    if (window == 0) {
        throw RuntimeRefusal(Reason(localization::messages::NO_WINDOW_IN_FRONT));
    }
    // An owner that cannot be found stays 0, which is never our own ID.
    if (platform_->window_process_id(window) == platform_->own_process_id()) {
        throw RuntimeRefusal(Reason(localization::messages::NO_WINDOW_IN_FRONT));
    }
}

void UnicodeKeyPoster::post(const std::u32string& text, Suffix suffix) {
    ready();
    for (char16_t unit : text::encode_utf16(text)) {
        key(0, unit, UNICODE_FLAG);
        key(0, unit, UNICODE_FLAG | KEY_UP_FLAG);
    }
    std::uint16_t suffix_key = 0;
    switch (suffix) {
        case Suffix::enter:
            suffix_key = VK_RETURN_KEY;
            break;
        case Suffix::tab:
            suffix_key = VK_TAB_KEY;
            break;
        case Suffix::none:
            return;
    }
    key(suffix_key, 0, 0);
    key(suffix_key, 0, KEY_UP_FLAG);
}

void UnicodeKeyPoster::key(std::uint16_t virtual_key, std::uint16_t scan, std::uint32_t flags) {
    // One record per call, so the first refused event stops the text right there.
    if (platform_->send_input(KeyboardInput{virtual_key, scan, flags}) != 1) {
        throw IoFailure(Reason(localization::messages::KEY_PRESS_REFUSED));
    }
    // After a release only: a key is never held down through the delay, where the
    // system's auto-repeat would start to type it again.
    if (key_delay_.count() > 0 && (flags & KEY_UP_FLAG) != 0) platform_->pause(key_delay_);
}

}  // namespace vantorel::receiver
