#include "receiver/keys/keycode_loans_x11.hpp"

#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "localization/messages.hpp"
#include "receiver/keys/display_x11.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XKBgeom.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

void free_keyboard(XkbDescPtr description) { XkbFreeKeyboard(description, XkbAllComponentsMask, True); }

std::string key_name(const char (&name)[XkbKeyNameLength]) { return std::string(name, strnlen(name, XkbKeyNameLength)); }

// From the keyboard's description and geometry; none when the server describes no
// geometry, and then only keycodes without symbols are lent.
std::vector<Keycode> off_keyboard(Display* display) {
    const Owned<XkbDescRec, free_keyboard> description(XkbGetMap(display, 0, XkbUseCoreKbd));
    if (description == nullptr || XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, description.get()) != Success ||
        XkbGetGeometry(display, description.get()) != Success) {
        return {};
    }
    if (description->names == nullptr || description->names->keys == nullptr || description->geom == nullptr ||
        description->geom->num_sections == 0) {
        return {};
    }
    const XkbNamesPtr names = description->names;
    std::vector<std::string> key_names;
    for (int code = description->min_key_code; code <= description->max_key_code; ++code) {
        key_names.push_back(key_name(names->keys[code].name));
    }
    std::vector<std::pair<std::string, std::string>> aliases;
    for (int i = 0; names->key_aliases != nullptr && i < names->num_key_aliases; ++i) {
        aliases.emplace_back(key_name(names->key_aliases[i].alias), key_name(names->key_aliases[i].real));
    }
    const XkbGeometryPtr geometry = description->geom;
    for (int i = 0; geometry->key_aliases != nullptr && i < geometry->num_key_aliases; ++i) {
        aliases.emplace_back(key_name(geometry->key_aliases[i].alias), key_name(geometry->key_aliases[i].real));
    }
    std::vector<std::string> keyboard_keys;
    for (int s = 0; s < geometry->num_sections; ++s) {
        const XkbSectionRec& section = geometry->sections[s];
        for (int r = 0; r < section.num_rows; ++r) {
            for (int k = 0; k < section.rows[r].num_keys; ++k) keyboard_keys.push_back(key_name(section.rows[r].keys[k].name.name));
        }
    }
    return keycodes_off_the_keyboard(description->min_key_code, key_names, keyboard_keys, aliases);
}

// Those of `keycodes` that no other client has grabbed with no modifier on the root
// window: a grab would take the key's events away from the window typed into. Each
// is grabbed and let go again; a key already grabbed refuses with BadAccess.
std::vector<Keycode> not_grabbed(Connection& connection, const std::vector<Keycode>& keycodes) {
    Display* display = connection.get();
    const Window root = DefaultRootWindow(display);
    connection.sync();
    connection.take_errors();
    std::vector<std::pair<unsigned long, Keycode>> requests;
    for (const auto keycode : keycodes) {
        requests.emplace_back(NextRequest(display), keycode);
        XGrabKey(display, keycode, 0, root, False, GrabModeAsync, GrabModeAsync);
    }
    connection.sync();
    const auto errors = connection.take_errors();
    std::vector<Keycode> free;
    for (const auto& [serial, keycode] : requests) {
        const bool refused = std::any_of(errors.begin(), errors.end(), [serial = serial](const auto& error) {
            return error.first == serial && error.second == BadAccess;
        });
        if (refused) continue;
        XUngrabKey(display, keycode, 0, root);
        free.push_back(keycode);
    }
    return free;
}

}  // namespace

KeycodeLoans::KeycodeLoans(Connection& connection, const std::optional<BorrowRecord>& still_lent)
    : connection_(connection),
      display_(connection.get()),
      locks_(display_),
      map_(read_keyboard_map(display_)),
      modifiers_(modifier_keycodes(display_, false)),
      off_keyboard_(off_keyboard(display_)),
      layout_(map_, modifiers_, off_keyboard_),
      shift_key_(shift_keycode(display_)),
      plain_(keyboard_state_plain(display_)),
      pool_(layout_.spare()) {
    if (!still_lent) return;
    recorded_ = still_lent->borrowed;
    originals_ = still_lent->originals;
    repeating_ = still_lent->repeating;
    for (const auto& [keycode, keysym] : recorded_) {
        if (std::find(still_lent_.begin(), still_lent_.end(), keycode) == still_lent_.end()) still_lent_.push_back(keycode);
    }
    repeat_noted_ = still_lent_;
}

bool KeycodeLoans::widen(std::u32string_view text, std::optional<Keysym> suffix) {
    std::vector<Keysym> needed;
    std::vector<Keycode> typed_on;
    const auto note = [&](Keysym keysym) {
        if (const auto key = from_layout(keysym)) {
            typed_on.push_back(key->keycode);
        } else if (std::find(needed.begin(), needed.end(), keysym) == needed.end()) {
            needed.push_back(keysym);
        }
    };
    for (const char32_t code_point : text) {
        if (const auto keysym = keysym_for(code_point)) note(*keysym);
    }
    if (suffix) note(*suffix);
    if (needed.empty()) return true;
    const auto contains = [](const std::vector<Keycode>& keycodes, Keycode keycode) {
        return std::find(keycodes.begin(), keycodes.end(), keycode) != keycodes.end();
    };
    std::vector<Keycode> candidates = layout_.spare();
    const auto without_symbols = candidates.size();
    if (needed.size() > without_symbols) {
        for (const auto keycode : off_keyboard_) {
            if (contains(modifiers_, keycode) || contains(typed_on, keycode) || contains(candidates, keycode) ||
                contains(still_lent_, keycode)) {
                continue;
            }
            candidates.push_back(keycode);
        }
    }
    candidates = not_grabbed(connection_, candidates);
    for (const auto keycode : candidates) {
        if (map_.per_keycode <= 0) break;
        const auto first = map_.keysyms.begin() + static_cast<std::ptrdiff_t>(keycode - map_.min_keycode) * map_.per_keycode;
        const std::vector<Keysym> symbols(first, first + map_.per_keycode);
        if (std::any_of(symbols.begin(), symbols.end(), [](Keysym k) { return k != NO_SYMBOL; })) {
            originals_.emplace_back(keycode, symbols);
        }
    }
    pool_ = KeycodePool(candidates);
    return needed.size() <= pool_.size();
}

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

void KeycodeLoans::check(std::u32string_view text, std::optional<Keysym> suffix, bool layout_only) const {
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
    // Such a program rebuilds its keyboard from a changed map in its own time and may
    // read a borrowed keycode as some other key, Return even: better nothing typed.
    if (borrows && layout_only) throw RuntimeRefusal(localization::t(localization::messages::ONLY_LAYOUT_KEYS));
    // One keycode to lend is enough for any text: it is remapped once each character
    // before has been read.
    if (borrows && pool_.size() == 0) {
        throw RuntimeRefusal("The keyboard map has no spare keycode to type with");
    }
}

void KeycodeLoans::record(std::u32string_view text, std::optional<Keysym> suffix) {
    KeycodePool rehearsal = pool_;
    std::vector<Keycode> pressed;
    const auto note = [&pressed](Keycode keycode) {
        if (std::find(pressed.begin(), pressed.end(), keycode) == pressed.end()) pressed.push_back(keycode);
    };
    const auto rehearse = [&](Keysym keysym) {
        if (const auto key = from_layout(keysym)) {
            note(key->keycode);
            if (key->shift && shift_key_) note(*shift_key_);
            return;
        }
        if (const auto loan = rehearsal.lend(keysym)) {
            note(loan->keycode);
            const BorrowedKey entry{loan->keycode, keysym};
            if (std::find(recorded_.begin(), recorded_.end(), entry) == recorded_.end()) recorded_.push_back(entry);
        }
    };
    for (const char32_t code_point : text) {
        if (const auto keysym = keysym_for(code_point)) rehearse(*keysym);
    }
    if (suffix) rehearse(*suffix);
    write_held_record(display_, static_cast<long>(getpid()), pressed);
    if (recorded_.empty()) return;
    std::vector<Keycode> borrowed;
    for (const auto& entry : recorded_) borrowed.push_back(entry.first);
    stop_repeat(borrowed);
}

void KeycodeLoans::stop_repeat(const std::vector<Keycode>& keycodes) {
    std::vector<Keycode> fresh;
    for (const auto keycode : keycodes) {
        const bool known = std::find(repeat_noted_.begin(), repeat_noted_.end(), keycode) != repeat_noted_.end();
        if (!known && std::find(fresh.begin(), fresh.end(), keycode) == fresh.end()) fresh.push_back(keycode);
    }
    if (!fresh.empty()) {
        for (const auto keycode : repeating_keys(display_, fresh)) repeating_.push_back(keycode);
        repeat_noted_.insert(repeat_noted_.end(), fresh.begin(), fresh.end());
    }
    // The record first: a receiver killed after a change still leaves what to undo.
    write_record();
}

void KeycodeLoans::write_record() {
    std::vector<OriginalKey> originals;
    for (const auto& original : originals_) {
        if (std::any_of(recorded_.begin(), recorded_.end(),
                        [&original](const BorrowedKey& entry) { return entry.first == original.first; })) {
            originals.push_back(original);
        }
    }
    write_borrow_record(display_, static_cast<long>(getpid()), recorded_, originals, repeating_);
}

void KeycodeLoans::remap(Keycode keycode, Keysym keysym) {
    enter(keycode, keysym);
    map_both_levels(keycode, keysym);
    // After the mapping: the server gives a remapped key the repeat its new symbol
    // has by default.
    set_key_repeat(display_, {keycode}, false);
}

bool KeycodeLoans::lend_all(std::u32string_view text, const std::function<void()>& before_change) {
    std::vector<Keysym> needed;
    for (const char32_t code_point : text) {
        const auto keysym = keysym_for(code_point);
        if (keysym && !from_layout(*keysym) && std::find(needed.begin(), needed.end(), *keysym) == needed.end()) {
            needed.push_back(*keysym);
        }
    }
    if (needed.empty() || needed.size() > pool_.size()) return false;
    std::vector<Keycode> remapped;
    for (const auto keysym : needed) {
        const auto loan = pool_.lend(keysym);
        if (!loan->remap) continue;
        if (remapped.empty() && before_change) before_change();
        enter(loan->keycode, keysym);
        map_both_levels(loan->keycode, keysym);
        remapped.push_back(loan->keycode);
    }
    set_key_repeat(display_, remapped, false);
    return true;
}

void KeycodeLoans::enter(Keycode keycode, Keysym keysym) {
    const BorrowedKey entry{keycode, keysym};
    if (std::find(recorded_.begin(), recorded_.end(), entry) != recorded_.end()) return;
    recorded_.push_back(entry);
    stop_repeat({keycode});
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
    std::vector<Keycode> lent;
    for (const auto keycode : pool_.lent()) {
        const auto original = std::find_if(originals_.begin(), originals_.end(),
                                           [keycode](const OriginalKey& entry) { return entry.first == keycode; });
        if (original == originals_.end()) {
            lent.push_back(keycode);
            continue;
        }
        std::vector<KeySym> back(original->second.begin(), original->second.end());
        XChangeKeyboardMapping(display_, keycode, static_cast<int>(back.size()), back.data(), 1);
    }
    // To no symbol: one request per run of adjacent keycodes.
    for (std::size_t first = 0; first < lent.size();) {
        std::size_t end = first + 1;
        while (end < lent.size() && lent[end] == lent[end - 1] + 1) ++end;
        std::vector<KeySym> none(end - first, NoSymbol);
        XChangeKeyboardMapping(display_, lent[first], 1, none.data(), static_cast<int>(end - first));
        first = end;
    }
    set_key_repeat(display_, repeating_, true);
    if (!pool_.lent().empty()) clear_borrow_record(display_);
}

}  // namespace vantorel::receiver::x11
