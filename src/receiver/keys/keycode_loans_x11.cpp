#include "receiver/keys/keycode_loans_x11.hpp"

#include "common/errors.hpp"
#include "receiver/keys/display_x11.hpp"

#include <X11/XKBlib.h>

namespace vantorel::receiver::x11 {
namespace {

KeyboardMap read_keyboard_map(Display* display) {
    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    int per_keycode = 0;
    const XPtr<KeySym> syms(XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode),
                                                max_keycode - min_keycode + 1, &per_keycode));
    KeyboardMap map{min_keycode, per_keycode, {}};
    if (syms == nullptr || per_keycode <= 0) return map;
    const auto count = static_cast<std::size_t>(max_keycode - min_keycode + 1) * static_cast<std::size_t>(per_keycode);
    map.keysyms.assign(syms.get(), syms.get() + count);
    return map;
}

std::vector<Keycode> modifier_keycodes(Display* display) {
    const Owned<XModifierKeymap, XFreeModifiermap> map(XGetModifierMapping(display));
    std::vector<Keycode> out;
    if (map == nullptr) return out;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        if (map->modifiermap[i] != 0) out.push_back(map->modifiermap[i]);
    }
    return out;
}

// True when no modifier is in effect and the first group is active, so that the
// first symbol of a key is what pressing it types.
bool keyboard_state_plain(Display* display) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return false;
    return state.mods == 0 && state.group == 0;
}

}  // namespace

KeycodeLoans::KeycodeLoans(Display* display)
    : display_(display),
      layout_(read_keyboard_map(display), modifier_keycodes(display)),
      plain_(keyboard_state_plain(display)),
      pool_(layout_.spare()) {}

KeycodePool::Loan KeycodeLoans::lend(Keysym keysym) {
    if (plain_) {
        if (const auto keycode = layout_.unshifted(keysym)) return {*keycode, false};
    }
    const auto loan = pool_.lend(keysym);
    if (!loan) throw RuntimeRefusal("The keyboard map has no spare keycode to type with");
    return *loan;
}

void KeycodeLoans::remap(Keycode keycode, Keysym keysym) {
    // Both levels, or the server would make a lone letter a case pair.
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, keycode, 2, both, 1);
}

std::optional<Keycode> KeycodeLoans::holder(Keysym keysym) const {
    auto keycode = plain_ ? layout_.unshifted(keysym) : std::nullopt;
    if (!keycode) keycode = pool_.holder(keysym);
    return keycode;
}

void KeycodeLoans::give_back() {
    const auto lent = pool_.lent();
    // One request per run of adjacent borrowed keycodes.
    for (std::size_t first = 0; first < lent.size();) {
        std::size_t end = first + 1;
        while (end < lent.size() && lent[end] == lent[end - 1] + 1) ++end;
        std::vector<KeySym> none(end - first, NoSymbol);
        XChangeKeyboardMapping(display_, lent[first], 1, none.data(), static_cast<int>(end - first));
        first = end;
    }
}

}  // namespace vantorel::receiver::x11
