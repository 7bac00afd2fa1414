#pragma once
// The rules behind what the window shows, apart from any widget so that tests can
// check them without a display. Window thread only (they call t()).
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::receiver::window {

// How a wheel event's delta becomes scroll units. Notches: Windows and X11 report
// 120 per notch; Units: the toolkit already reports scroll units (macOS).
enum class WheelRule { notches, units };

// Units the main viewport moves; negative moves toward the top.
// notches: -(delta / 120), truncated toward zero; units: -delta.
int wheel_units(int delta, WheelRule rule);

// A wheel event's angle (eighths of a degree, 120 a notch) as macOS counts it: whole
// notches, and at least one step for any movement at all, so the small deltas of a
// trackpad still scroll.
int coarse_steps(int angle);

// What refresh_qr leads to for the address text `host`.
struct PairingRefresh {
    std::optional<std::string> uri;  // none: no pairing code
    std::string status;              // the status line's text afterwards
};

// Trims `host`, builds the pairing URI (an unusable address gives no URI and T1057);
// a usable one turns a T1057 status back into T1050 and leaves any other text alone.
PairingRefresh refresh_pairing(std::string_view host, int port, std::string_view fingerprint,
                               std::string_view token, const std::string& status);

// The receiver's suffix for the chooser entry at `index`: "none", "enter", "tab".
std::string_view suffix_for_choice(int index);

// The texts after a toggle. `was_armed`: the flag before it; `accepted`: what set_armed
// answered; `refusal`: the platform's status text for a refused arming.
struct ToggleTexts {
    std::optional<std::string> receive_state;  // none: keeps its text
    std::optional<std::string> receive_help;
    std::string status;
    bool redraw = false;
};
ToggleTexts toggle_texts(bool was_armed, bool accepted, const std::string& refusal);

}  // namespace vantorel::receiver::window
