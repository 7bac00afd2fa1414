#include "receiver/keys/windows_key_poster.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"
#include "localization/localization.hpp"

#include <utility>

namespace vantorel::receiver {

namespace {
constexpr std::uint16_t VK_RETURN_KEY = 13;
constexpr std::uint16_t VK_TAB_KEY = 9;
}  // namespace

WindowsKeyPoster::WindowsKeyPoster(std::shared_ptr<WindowsKeyPlatform> platform)
    : platform_(std::move(platform)) {}

bool WindowsKeyPoster::trusted(bool /*prompt*/) {
    // Posting input needs no permission on Windows; ask the system nothing.
    return true;
}

void WindowsKeyPoster::ready() {
    const std::uintptr_t window = platform_->foreground_window();
    if (window == 0) {
        throw RuntimeRefusal(localization::t("T1041"));
    }
    // An owner that cannot be found stays 0, which is never our own ID.
    if (platform_->window_process_id(window) == platform_->own_process_id()) {
        throw RuntimeRefusal(localization::t("T1041"));
    }
}

void WindowsKeyPoster::post(const std::u32string& text, std::string_view suffix) {
    ready();
    for (char16_t unit : text::encode_utf16(text)) {
        key(0, unit, UNICODE_FLAG);
        key(0, unit, UNICODE_FLAG | KEY_UP_FLAG);
    }
    std::uint16_t suffix_key = 0;
    if (suffix == "enter") {
        suffix_key = VK_RETURN_KEY;
    } else if (suffix == "tab") {
        suffix_key = VK_TAB_KEY;
    } else {
        return;
    }
    key(suffix_key, 0, 0);
    key(suffix_key, 0, KEY_UP_FLAG);
}

void WindowsKeyPoster::key(std::uint16_t virtual_key, std::uint16_t scan, std::uint32_t flags) {
    // One record per call, so the first refused event stops the text right there.
    if (platform_->send_input(KeyboardInput{virtual_key, scan, flags}) != 1) {
        throw IoFailure(localization::t("T1042"));
    }
}

}  // namespace vantorel::receiver
