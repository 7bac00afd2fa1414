#pragma once
// Typing through a virtual keyboard whose keymap the poster writes for each text
// (the virtual-keyboard global of wlroots compositors). Every character of a text
// gets a key of its own, so any character the keymap format can name is typed,
// exactly, with no modifier. A keymap holds at most KEYS_PER_KEYMAP characters; a
// longer text is cut into pieces typed one keymap after the other.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vantorel::receiver {

namespace virtual_keys {

// xkb keycodes (evdev codes + 8). Return and Tab sit on their usual keys; GTK 3
// ignores the highest keycode of a keymap, so 255 is named and left without symbols.
inline constexpr std::uint32_t RETURN = 36;
inline constexpr std::uint32_t TAB = 23;
inline constexpr std::uint32_t FIRST = 9;
inline constexpr std::uint32_t HIGHEST = 255;
// 9 to 254 less Return and Tab: past this, keymaps stop being valid for XWayland clients.
inline constexpr std::size_t KEYS_PER_KEYMAP = 244;

// The keycode of the `slot`th character of a keymap (slot < KEYS_PER_KEYMAP).
std::uint32_t keycode_of_slot(std::size_t slot);

}  // namespace virtual_keys

// The characters of one keymap: characters[i] on keycode_of_slot(i).
struct VirtualKeymap {
    std::vector<char32_t> characters;
    std::uint32_t keycode_of(char32_t character) const;  // 0 when not in it
};

// One piece of a text and the keymap it is typed with.
struct VirtualKeymapPiece {
    std::size_t begin = 0;  // code points [begin, end) of the text
    std::size_t end = 0;
    VirtualKeymap keymap;
};

// Cuts `text` into as few pieces in order as hold at most KEYS_PER_KEYMAP distinct
// characters each. An empty text gives one piece with an empty keymap.
std::vector<VirtualKeymapPiece> lay_out_keymaps(std::u32string_view text);

// One connection's virtual keyboard. Calls may block for the compositor; a failure
// (the compositor ended the connection) is an IoFailure carrying its display text.
class VirtualKeyboard {
public:
    virtual ~VirtualKeyboard() = default;
    // From now on the keys mean what `keymap` (already checked) says.
    virtual void use_keymap(const VirtualKeymap& keymap) = 0;
    virtual void key(std::uint32_t keycode, bool down) = 0;
    // Returns once the compositor has handled every request sent so far.
    virtual void settle() = 0;
    // False once a call failed; the platform then makes a new keyboard.
    virtual bool usable() const = 0;
};

// The platform side: the compositor's offer, the keymap check, the keyboard.
class VirtualKeyboardPlatform {
public:
    virtual ~VirtualKeyboardPlatform() = default;
    // Whether the compositor reached through the environment offers a virtual keyboard
    // and a seat. Never blocks for long; any thread.
    virtual bool offered() = 0;
    // Fails (RuntimeRefusal with the display text) unless `keymap` compiles and each of
    // its keycodes gives its character, and Return and Tab theirs.
    virtual void check(const VirtualKeymap& keymap) = 0;
    // The keyboard, kept from one text to the next (a seat whose only keyboard came and
    // went with each text would leave targets no time to take it up) and made anew after
    // a failure. Null when no connection or no keyboard could be had. Called by one
    // thread at a time (the receiver's input lock); offered() and check() by any.
    virtual VirtualKeyboard* keyboard() = 0;
    // Whether any window of the compositor has the keyboard focus: false when the
    // compositor's window list says none has, none when it keeps no such list or no
    // keyboard could be had (asking puts the keyboard on the seat). Called like keyboard().
    virtual std::optional<bool> window_focused() { return std::nullopt; }
};

// The binding of this build's platform: a Wayland connection of its own, never the
// toolkit's. When its keyboard is the first of the seat, the first text waits
// `new_seat_keyboard_wait` for the seat's clients to take it up.
std::shared_ptr<VirtualKeyboardPlatform> native_virtual_keyboard_platform(
    std::chrono::milliseconds new_seat_keyboard_wait = std::chrono::milliseconds(300));

}  // namespace vantorel::receiver
