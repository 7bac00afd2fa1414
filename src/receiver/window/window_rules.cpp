/*
 * Turns what the window receives into values it can show or act on: wheel movement into scroll
 * amounts, address text into a pairing URI with its status, a chooser index into a suffix name, a
 * toggle's outcome into texts. The functions don't call one another and keep no state of their
 * own; the current status or flag comes in as an argument.
 */
#include "receiver/window/window_rules.hpp"

#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "receiver/pairing/pairing.hpp"

#include <array>

namespace vantorel::receiver::window {

using localization::t;

int wheel_units(int delta, WheelRule rule) {
    // C++ division truncates toward zero, as the rule asks.
    return rule == WheelRule::units ? -delta : -(delta / 120);
}

int coarse_steps(int angle) {
    if (angle == 0) return 0;
    // Truncation makes -119 to 119 zero notches, which then become one step by sign: 250 gives 2,
    // 30 gives 1, -30 gives -1.
    const int notches = angle / 120;
    return notches != 0 ? notches : (angle < 0 ? -1 : 1);
}

PairingRefresh refresh_pairing(std::string_view host, int port, std::string_view fingerprint,
                               std::string_view token, const std::string& status) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto begin = host.find_first_not_of(blanks);
    // An all-blank host needs its own branch, because substr(npos) throws std::out_of_range, which
    // the handler below isn't written for.
    const std::string_view trimmed =
        begin == std::string_view::npos ? std::string_view() : host.substr(begin, host.find_last_not_of(blanks) - begin + 1);
    try {
        std::string uri = pairing_uri(trimmed, port, fingerprint, token);
        // The status is recognised by its translated text, so it matches only while t() still
        // gives the same wording.
        const std::string refused = t("T1057");
        return {std::move(uri), status == refused ? t("T1050") : status};
    } catch (const InvalidInput&) {
        return {std::nullopt, t("T1057")};
    }
}

std::string_view suffix_for_choice(int index) {
    static constexpr std::array<std::string_view, 3> suffixes = {"none", "enter", "tab"};
    if (index < 0 || index >= static_cast<int>(suffixes.size())) {
        throw InvalidInput("no suffix entry " + std::to_string(index));
    }
    return suffixes[static_cast<std::size_t>(index)];
}

ToggleTexts toggle_texts(bool was_armed, bool accepted, const std::string& refusal) {
    // Checked first, so `accepted` and `refusal` play no part when the flag was already set.
    if (was_armed) return {t("T1051"), t("T1052"), t("T1060"), true};
    if (!accepted) return {std::nullopt, std::nullopt, refusal, false};
    return {t("T1063"), t("T1064"), t("T1065"), true};
}

}  // namespace vantorel::receiver::window
