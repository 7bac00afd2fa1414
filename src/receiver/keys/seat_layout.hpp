#pragma once
// Which keys of the seat's keyboard layout type which characters, for routes that can
// press only the keys of that layout (the compositor turns each keycode into a
// character with its own keymap). Read from the keymap the compositor hands its clients.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::receiver {

// A key of the layout and the modifier keys held around it. Keycodes are xkb's
// (evdev codes + 8).
struct LayoutKey {
    std::uint32_t keycode = 0;
    bool shift = false;
    bool altgr = false;
    bool operator==(const LayoutKey&) const = default;
};

class SeatLayout {
public:
    // The layout `group` of `keymap` (xkb text format), as typed with Caps Lock on or
    // off. Null when the keymap does not compile or has no Shift key.
    static std::optional<SeatLayout> from_keymap(std::string_view keymap, std::uint32_t group, bool caps_lock);

    // The key with the fewest modifiers (then the lowest keycode) that types `character`;
    // none when this layout has no such key, or only behind a dead key.
    std::optional<LayoutKey> key_of(char32_t character) const;
    // The first character of `text` that the layout cannot type, if any.
    std::optional<char32_t> first_untypable(std::u32string_view text) const;

    std::uint32_t shift_keycode() const { return shift_; }
    std::uint32_t altgr_keycode() const { return altgr_; }  // 0: the layout has no AltGr
    std::uint32_t return_keycode() const { return return_; }
    std::uint32_t tab_keycode() const { return tab_; }

private:
    std::map<char32_t, LayoutKey> keys_;
    std::uint32_t shift_ = 0;
    std::uint32_t altgr_ = 0;
    std::uint32_t return_ = 0;
    std::uint32_t tab_ = 0;
};

}  // namespace vantorel::receiver
