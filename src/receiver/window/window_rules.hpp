#pragma once
// The rules behind what the window shows, apart from any widget so that tests can
// check them without a display. Window thread only (they call t()).
#include "receiver/service/injector.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Trims `host`, builds the pairing URI (an unusable address gives no URI and the text
// of ADDRESS_UNUSABLE); a usable one turns that status back into WAITING_FOR_PHONE and
// leaves any other text alone.
PairingRefresh refresh_pairing(std::string_view host, int port, std::string_view fingerprint,
                               std::string_view token, const std::string& status);

// The receiver's suffix for the chooser entry at `index`: none, Enter, Tab.
Suffix suffix_for_choice(int index);

// The texts after a toggle. `was_armed`: the flag before it; `accepted`: what set_armed
// answered; `refusal`: the platform's status text for a refused arming.
struct ToggleTexts {
    std::optional<std::string> receive_state;  // none: keeps its text
    std::optional<std::string> receive_help;
    std::string status;
    bool redraw = false;
};
ToggleTexts toggle_texts(bool was_armed, bool accepted, const std::string& refusal);

// The side of the pairing code's place, in logical pixels, for a main window of
// `width` × `height`: 250 up to the default size of 560 × 780, then growing with the
// smaller of the two ratios, so that a larger window gives a larger code and the
// column still fits.
int pairing_code_side(int width, int height);

// How `modules` modules (quiet zone included) fill a square of `side` pixels: each
// module `module` pixels, never a fraction, the code centred with `offset` pixels of
// white before it on both axes.
struct CodeLayout {
    int module = 0;
    int offset = 0;
    bool operator==(const CodeLayout&) const = default;
};
CodeLayout pairing_code_layout(int modules, int side);

// The window's minimum size: the design's 540 × 600, but never more than the
// screen's available area, where a scroll bar then shows the rest.
struct Extent {
    int width = 0;
    int height = 0;
    bool operator==(const Extent&) const = default;
};
Extent minimum_window_size(Extent available);

// WCAG contrast ratio of two sRGB colours (0xRRGGBB), from 1 to 21.
double contrast_ratio(unsigned rgb1, unsigned rgb2);

// The colour of the focus ring drawn around a control on `background`: the receive
// button's blue where it stands out at least 3:1, the text colour `text` otherwise
// (a dark palette).
unsigned focus_ring_colour(unsigned background, unsigned text);

// One section of the help: a heading and its paragraphs.
// One paragraph of the help: prose, or a shell command to be typed as it stands,
// which is shown on a line of its own in a fixed-width face.
struct HelpParagraph {
    HelpParagraph(std::string text, bool command = false) : text(std::move(text)), command(command) {}
    HelpParagraph(const char* text) : text(text) {}
    std::string text;
    bool command = false;
    bool operator==(const HelpParagraph&) const = default;
};

struct HelpSection {
    std::string heading;
    std::vector<HelpParagraph> paragraphs;
    bool operator==(const HelpSection&) const = default;
};

// The help as `platform` ("linux", "macos" or "windows") shows it: the desktop copy's
// sections, which blank lines part, each with its first line as the heading. A section
// whose heading starts with a platform in brackets ("[macos] Permission on macOS")
// belongs to that platform alone, and its heading is shown without them. Every other
// line is a paragraph; one that starts with "$ " is a command, shown without those two
// characters. "{port}" anywhere stands for `port`, the port the receiver listens on.
std::vector<HelpSection> help_sections(std::string_view help, std::string_view platform, int port);

}  // namespace vantorel::receiver::window
