/*
 * Finds a key for a keysym: one the layout already has, or a spare keycode mapped to it for the
 * text. from_layout() makes that choice for the other methods, so checking, recording, lending and
 * releasing agree on which characters need a loan. The owner calls check(), then record(), then
 * lend_all(), and only then lend() for each press; give_back() comes last. A loan is entered in
 * the borrow record before its mapping changes, and the record is cleared after the mappings are
 * undone.
 */
#include "receiver/keys/keycode_loans_x11.hpp"

#include "common/errors.hpp"
#include "receiver/keys/display_x11.hpp"

#include <X11/XKBlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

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
    // The reply has one row per keycode: keycodes 8 to 255 at 7 symbols each give 248 * 7 = 1736
    // entries.
    const auto count = static_cast<std::size_t>(max_keycode - min_keycode + 1) * static_cast<std::size_t>(per_keycode);
    map.keysyms.assign(syms.get(), syms.get() + count);
    return map;
}

// Keys bound to a modifier, and the first one bound to Shift.
std::vector<Keycode> modifier_keycodes(Display* display, bool shift_only) {
    const Owned<XModifierKeymap, XFreeModifiermap> map(XGetModifierMapping(display));
    std::vector<Keycode> out;
    if (map == nullptr) return out;
    // Eight rows of max_keypermod slots, one row per modifier: with 4 slots, Shift has 0 to 3 and
    // the whole map 0 to 31. A slot holding 0 is unused.
    const int end = shift_only ? map->max_keypermod : 8 * map->max_keypermod;  // Shift's row comes first
    for (int i = 0; i < end; ++i) {
        if (map->modifiermap[i] != 0) out.push_back(map->modifiermap[i]);
    }
    return out;
}

std::optional<Keycode> shift_keycode(Display* display) {
    const auto keys = modifier_keycodes(display, true);
    if (keys.empty()) return std::nullopt;
    return keys.front();
}

// True when no modifier is in effect and the first group is active, so that a key's
// first symbol is what pressing it types and its second is what it types with Shift.
// Read after the locks were set aside: what is left is held down by the user.
bool keyboard_state_plain(Display* display) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return false;
    return state.mods == 0 && state.group == 0;
}

}  // namespace

// The state behind plain_ has to be read after locks_ has cleared the locks; otherwise Caps Lock
// alone would leave mods nonzero and every character would need a borrowed keycode.
KeycodeLoans::KeycodeLoans(Display* display)
    : display_(display),
      locks_(display),
      layout_(read_keyboard_map(display), modifier_keycodes(display, false)),
      shift_key_(shift_keycode(display)),
      plain_(keyboard_state_plain(display)),
      pool_(layout_.spare()) {}

std::optional<KeycodeLoans::Key> KeycodeLoans::from_layout(Keysym keysym) const {
    // With a modifier held or another group active, a layout key could type something else, so no
    // layout key counts.
    if (!plain_) return std::nullopt;
    if (const auto keycode = layout_.unshifted(keysym)) return Key{*keycode, false, false};
    if (shift_key_) {
        if (const auto keycode = layout_.shifted(keysym)) return Key{*keycode, true, false};
    }
    return std::nullopt;
}

KeycodeLoans::Key KeycodeLoans::lend(Keysym keysym) {
    if (const auto key = from_layout(keysym)) return *key;
    const auto loan = pool_.lend(keysym);
    if (!loan) throw RuntimeRefusal("The keyboard map has no spare keycode to type with");
    // With remap set, the server still has the old mapping: the caller must call remap() before it
    // presses the key.
    return Key{loan->keycode, false, loan->remap};
}

// Throws before anything is recorded or mapped. The loop runs on after the first borrowed
// character, since a later one may have no keysym at all.
void KeycodeLoans::check(std::u32string_view text, std::optional<Keysym> suffix) const {
    bool borrows = suffix && !from_layout(*suffix);
    for (const char32_t code_point : text) {
        const auto keysym = keysym_for(code_point);
        if (!keysym) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04lX", static_cast<unsigned long>(code_point));
            throw InvalidInput(std::string("No key types the character ") + name);
        }
        borrows = borrows || !from_layout(*keysym);
    }
    // One spare keycode is enough for any text: it is remapped once each character
    // before has been read.
    if (borrows && layout_.spare().empty()) {
        throw RuntimeRefusal("The keyboard map has no spare keycode to type with");
    }
}

void KeycodeLoans::record(std::u32string_view text, std::optional<Keysym> suffix) {
    // Lending from a copy finds out which keycodes the text will use without using up pool_, and
    // one write then covers all the pairs.
    KeycodePool rehearsal = pool_;
    const auto rehearse = [&](Keysym keysym) {
        if (from_layout(keysym)) return;
        if (const auto loan = rehearsal.lend(keysym)) {
            const BorrowedKey entry{loan->keycode, keysym};
            if (std::find(recorded_.begin(), recorded_.end(), entry) == recorded_.end()) recorded_.push_back(entry);
        }
    };
    for (const char32_t code_point : text) {
        if (const auto keysym = keysym_for(code_point)) rehearse(*keysym);
    }
    if (suffix) rehearse(*suffix);
    if (!recorded_.empty()) write_borrow_record(display_, static_cast<long>(getpid()), recorded_);
}

void KeycodeLoans::remap(Keycode keycode, Keysym keysym) {
    enter(keycode, keysym);
    map_both_levels(keycode, keysym);
}

bool KeycodeLoans::lend_all(std::u32string_view text) {
    std::vector<Keysym> needed;
    for (const char32_t code_point : text) {
        const auto keysym = keysym_for(code_point);
        if (keysym && !from_layout(*keysym) && std::find(needed.begin(), needed.end(), *keysym) == needed.end()) {
            needed.push_back(*keysym);
        }
    }
    // The suffix is not counted. With 3 distinct characters to borrow and 2 spare keycodes nothing
    // is mapped here, and lend() takes them one at a time.
    if (needed.empty() || needed.size() > layout_.spare().size()) return false;
    for (const auto keysym : needed) {
        const auto loan = pool_.lend(keysym);
        if (loan->remap) remap(loan->keycode, keysym);
    }
    return true;
}

void KeycodeLoans::enter(Keycode keycode, Keysym keysym) {
    const BorrowedKey entry{keycode, keysym};
    if (std::find(recorded_.begin(), recorded_.end(), entry) != recorded_.end()) return;
    recorded_.push_back(entry);
    write_borrow_record(display_, static_cast<long>(getpid()), recorded_);
}

void KeycodeLoans::map_both_levels(Keycode keycode, Keysym keysym) {
    // Both levels, or the server would make a lone letter a case pair.
    KeySym both[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, keycode, 2, both, 1);
}

std::optional<Keycode> KeycodeLoans::holder(Keysym keysym) const {
    // Looks in the same order as lend(), so a release finds the key that was pressed, and makes no
    // loan itself.
    if (const auto key = from_layout(keysym)) return key->keycode;
    return pool_.holder(keysym);
}

void KeycodeLoans::give_back() {
    const auto lent = pool_.lent();
    // One request per run of adjacent borrowed keycodes.
    for (std::size_t first = 0; first < lent.size();) {
        // Keycodes 97, 98 and 101 take two requests, 97 to 98 and 101 alone.
        std::size_t end = first + 1;
        while (end < lent.size() && lent[end] == lent[end - 1] + 1) ++end;
        std::vector<KeySym> none(end - first, NoSymbol);
        XChangeKeyboardMapping(display_, lent[first], 1, none.data(), static_cast<int>(end - first));
        first = end;
    }
    if (!lent.empty()) clear_borrow_record(display_);
}

}  // namespace vantorel::receiver::x11
