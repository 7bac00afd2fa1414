#include "receiver/keys/virtual_keyboard.hpp"

#include <algorithm>

namespace vantorel::receiver {

namespace virtual_keys {

std::uint32_t keycode_of_slot(std::size_t slot) {
    std::uint32_t code = FIRST + static_cast<std::uint32_t>(slot);
    // Step over Tab (23) and Return (36), in that order.
    if (code >= TAB) ++code;
    if (code >= RETURN) ++code;
    return code;
}

}  // namespace virtual_keys

std::uint32_t VirtualKeymap::keycode_of(char32_t character) const {
    const auto found = std::find(characters.begin(), characters.end(), character);
    if (found == characters.end()) return 0;
    return virtual_keys::keycode_of_slot(static_cast<std::size_t>(found - characters.begin()));
}

std::vector<VirtualKeymapPiece> lay_out_keymaps(std::u32string_view text) {
    std::vector<VirtualKeymapPiece> pieces(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        VirtualKeymap* keymap = &pieces.back().keymap;
        if (keymap->keycode_of(text[i]) == 0) {
            if (keymap->characters.size() == virtual_keys::KEYS_PER_KEYMAP) {
                pieces.push_back({i, i, {}});
                keymap = &pieces.back().keymap;
            }
            keymap->characters.push_back(text[i]);
        }
        pieces.back().end = i + 1;
    }
    return pieces;
}

}  // namespace vantorel::receiver
