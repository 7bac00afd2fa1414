#include "receiver/keys/seat_layout.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace vantorel::receiver {

namespace {

template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* handle) const {
        if (handle != nullptr) Free(handle);
    }
};
using XkbContext = std::unique_ptr<xkb_context, Freer<xkb_context, xkb_context_unref>>;
using XkbKeymap = std::unique_ptr<xkb_keymap, Freer<xkb_keymap, xkb_keymap_unref>>;
using XkbState = std::unique_ptr<xkb_state, Freer<xkb_state, xkb_state_unref>>;

// Keys past 255 have no X11 keycode: XWayland clients, and the compositor's own X11
// side, would never see them. Media keys that give a character (the euro key) live there.
constexpr xkb_keycode_t HIGHEST_KEYCODE = 255;
// The right Alt key, AltGr on the layouts that have one.
constexpr xkb_keycode_t RIGHT_ALT = 108;

xkb_keycode_t highest_keycode(xkb_keymap* keymap) {
    return std::min(xkb_keymap_max_keycode(keymap), HIGHEST_KEYCODE);
}

bool plain_sym_is(xkb_keymap* keymap, xkb_layout_index_t group, xkb_keycode_t code, xkb_keysym_t sym) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, code, group, 0, &syms);
    return std::find(syms, syms + std::max(count, 0), sym) != syms + std::max(count, 0);
}

bool is_keypad(xkb_keysym_t sym) { return sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal; }

// The keycode whose plain level in `group` is `sym`, `preferred` if it is one, else
// the first; 0 when none is.
std::uint32_t keycode_of_sym(xkb_keymap* keymap, xkb_layout_index_t group, xkb_keysym_t sym,
                             xkb_keycode_t preferred = 0) {
    if (preferred != 0 && plain_sym_is(keymap, group, preferred, sym)) return preferred;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= highest_keycode(keymap); ++code) {
        if (plain_sym_is(keymap, group, code, sym)) return code;
    }
    return 0;
}

}  // namespace

std::optional<SeatLayout> SeatLayout::from_keymap(std::string_view keymap_text, std::uint32_t group, bool caps_lock) {
    const XkbContext context(
        xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
    if (context == nullptr) return std::nullopt;
    const XkbKeymap keymap(xkb_keymap_new_from_buffer(context.get(), keymap_text.data(), keymap_text.size(),
                                                      XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (keymap == nullptr) return std::nullopt;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap.get());
    if (layouts == 0) return std::nullopt;
    group %= layouts;

    SeatLayout layout;
    layout.shift_ = keycode_of_sym(keymap.get(), group, XKB_KEY_Shift_L);
    if (layout.shift_ == 0) layout.shift_ = keycode_of_sym(keymap.get(), group, XKB_KEY_Shift_R);
    if (layout.shift_ == 0) return std::nullopt;
    layout.altgr_ = keycode_of_sym(keymap.get(), group, XKB_KEY_ISO_Level3_Shift, RIGHT_ALT);
    layout.return_ = keycode_of_sym(keymap.get(), group, XKB_KEY_Return);
    layout.tab_ = keycode_of_sym(keymap.get(), group, XKB_KEY_Tab);

    const xkb_mod_index_t caps = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CAPS);
    const xkb_mod_mask_t locked = caps_lock && caps != XKB_MOD_INVALID ? xkb_mod_mask_t{1} << caps : 0;
    // Fewest modifiers first, so that a character reachable both plain and with AltGr
    // is typed plain. Each combination is what the compositor's own state computes with
    // the modifier keys down, so whatever the layout's types say is what we read.
    // Keypad keys come last: a terminal in keypad mode turns them into escape codes.
    const std::array<LayoutKey, 4> holds{{{0, false, false}, {0, true, false}, {0, false, true}, {0, true, true}}};
    for (const bool keypad : {false, true}) {
        for (const LayoutKey& hold : holds) {
            if (hold.altgr && layout.altgr_ == 0) continue;
            const XkbState state(xkb_state_new(keymap.get()));
            if (state == nullptr) return std::nullopt;
            xkb_state_update_mask(state.get(), 0, 0, locked, 0, 0, group);
            if (hold.shift) xkb_state_update_key(state.get(), layout.shift_, XKB_KEY_DOWN);
            if (hold.altgr) xkb_state_update_key(state.get(), layout.altgr_, XKB_KEY_DOWN);
            for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get()); code <= highest_keycode(keymap.get());
                 ++code) {
                if (code == layout.shift_ || code == layout.altgr_) continue;
                if (is_keypad(xkb_state_key_get_one_sym(state.get(), code)) != keypad) continue;
                const std::uint32_t character = xkb_state_key_get_utf32(state.get(), code);
                // Control characters (Return, Tab, Escape, Delete) are keys, not text.
                if (character < 0x20 || character == 0x7f || (character >= 0x80 && character < 0xa0)) continue;
                layout.keys_.try_emplace(static_cast<char32_t>(character), LayoutKey{code, hold.shift, hold.altgr});
            }
        }
    }
    return layout;
}

std::optional<LayoutKey> SeatLayout::key_of(char32_t character) const {
    const auto found = keys_.find(character);
    if (found == keys_.end()) return std::nullopt;
    return found->second;
}

std::optional<char32_t> SeatLayout::first_untypable(std::u32string_view text) const {
    for (char32_t character : text) {
        if (!keys_.contains(character)) return character;
    }
    return std::nullopt;
}

}  // namespace vantorel::receiver
