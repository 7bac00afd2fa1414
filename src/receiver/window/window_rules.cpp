#include "receiver/window/window_rules.hpp"

#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/pairing/pairing.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantorel::receiver::window {

using localization::t;
namespace messages = localization::messages;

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
    const std::string_view trimmed =
        begin == std::string_view::npos ? std::string_view() : host.substr(begin, host.find_last_not_of(blanks) - begin + 1);
    try {
        std::string uri = pairing_uri(trimmed, port, fingerprint, token);
        const std::string refused = t(messages::ADDRESS_UNUSABLE);
        return {std::move(uri), status == refused ? t(messages::WAITING_FOR_PHONE) : status};
    } catch (const InvalidInput&) {
        return {std::nullopt, t(messages::ADDRESS_UNUSABLE)};
    }
}

Suffix suffix_for_choice(int index) {
    static constexpr std::array<Suffix, 3> suffixes = {Suffix::none, Suffix::enter, Suffix::tab};
    if (index < 0 || index >= static_cast<int>(suffixes.size())) {
        throw InvalidInput("no suffix entry " + std::to_string(index));
    }
    return suffixes[static_cast<std::size_t>(index)];
}

ToggleTexts toggle_texts(bool was_armed, bool accepted, const std::string& refusal) {
    if (was_armed) {
        return {t(messages::RECEIVING_OFF_STATE), t(messages::RECEIVING_OFF_HELP), t(messages::RECEIVING_SWITCHED_OFF),
                true};
    }
    if (!accepted) return {std::nullopt, std::nullopt, refusal, false};
    return {t(messages::RECEIVING_ON_STATE), t(messages::RECEIVING_ON_HELP), t(messages::RECEIVING_SWITCHED_ON), true};
}

int pairing_code_side(int width, int height) {
    constexpr int side = 250;
    const double growth = std::min(width / 560.0, height / 780.0);
    return std::max(side, static_cast<int>(std::floor(side * growth)));
}

CodeLayout pairing_code_layout(int modules, int side) {
    if (modules <= 0) throw InvalidInput("a code without modules");
    // A code larger than its place still gets one pixel a module rather than none.
    const int module = std::max(1, side / modules);
    return {module, (side - module * modules) / 2};
}

Extent minimum_window_size(Extent available) {
    return {std::min(540, std::max(available.width, 1)), std::min(600, std::max(available.height, 1))};
}

namespace {
double luminance(unsigned rgb) {
    const auto channel = [](unsigned value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel((rgb >> 16) & 0xFF) + 0.7152 * channel((rgb >> 8) & 0xFF) + 0.0722 * channel(rgb & 0xFF);
}
}  // namespace

double contrast_ratio(unsigned rgb1, unsigned rgb2) {
    const double a = luminance(rgb1);
    const double b = luminance(rgb2);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

unsigned focus_ring_colour(unsigned background, unsigned text) {
    constexpr unsigned blue = 0x1758C8;
    return contrast_ratio(blue, background) >= 3.0 ? blue : text;
}

std::vector<HelpSection> help_sections(std::string_view help, std::string_view platform, int port) {
    const auto with_port = [port](std::string_view line) {
        constexpr std::string_view PORT_MARK = "{port}";
        std::string text;
        for (auto at = line.find(PORT_MARK); at != std::string_view::npos; at = line.find(PORT_MARK)) {
            text += std::string(line.substr(0, at)) + std::to_string(port);
            line.remove_prefix(at + PORT_MARK.size());
        }
        return text + std::string(line);
    };
    std::vector<HelpSection> sections;
    bool at_heading = true;
    bool skipping = false;  // a section of another platform
    while (!help.empty()) {
        const auto end = help.find('\n');
        std::string_view line = help.substr(0, end);
        help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
        if (line.empty()) {
            at_heading = true;
            continue;
        }
        if (!at_heading) {
            if (skipping) continue;
            const bool command = line.starts_with("$ ");
            if (command) line.remove_prefix(2);
            sections.back().paragraphs.emplace_back(with_port(line), command);
            continue;
        }
        at_heading = false;
        skipping = false;
        if (const auto close = line.find(']'); line.starts_with('[') && close != std::string_view::npos) {
            skipping = line.substr(1, close - 1) != platform;
            line.remove_prefix(close + 1);
            while (line.starts_with(' ')) line.remove_prefix(1);
        }
        if (!skipping) sections.push_back({with_port(line), {}});
    }
    return sections;
}

}  // namespace vantorel::receiver::window
