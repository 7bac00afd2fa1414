#include "receiver/keys/keymap_x11.hpp"

#include <algorithm>

namespace vantorel::receiver::x11 {

std::optional<Keysym> keysym_for(char32_t code_point) {
    if ((code_point >= 0x20 && code_point <= 0x7E) || (code_point >= 0xA0 && code_point <= 0xFF)) {
        return code_point;
    }
    // Below 0x100 only the control ranges are left here, 0x00 to 0x1F and 0x7F to 0x9F.
    if (code_point < 0x100 || (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
        return std::nullopt;
    }
    // The euro sign, U+20AC, becomes 0x010020AC.
    return 0x01000000u + code_point;
}

std::optional<Keysym> keysym_for(Key key) {
    switch (key) {
    case Key::enter: return 0xFF0Du;  // XK_Return
    case Key::tab: return 0xFF09u;    // XK_Tab
    case Key::text: break;
    }
    return std::nullopt;
}

bool translates_keycodes(std::string_view instance, std::string_view window_class) {
    const auto executable = [](std::string_view name) {
        constexpr std::string_view suffix = ".exe";
        if (name.size() <= suffix.size()) return false;
        const auto end = name.substr(name.size() - suffix.size());
        return std::equal(end.begin(), end.end(), suffix.begin(),
                          [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
    };
    return executable(instance) || executable(window_class);
}

std::vector<Keycode> keycodes_off_the_keyboard(int min_keycode, const std::vector<std::string>& key_names,
                                               const std::vector<std::string>& keyboard_keys,
                                               const std::vector<std::pair<std::string, std::string>>& aliases) {
    const auto real = [&aliases](const std::string& name) {
        for (const auto& [alias, target] : aliases) {
            if (alias == name) return target;
        }
        return name;
    };
    std::vector<std::string> on_keyboard;
    for (const auto& name : keyboard_keys) on_keyboard.push_back(real(name));
    std::vector<Keycode> off;
    for (std::size_t i = 0; i < key_names.size(); ++i) {
        const int code = min_keycode + static_cast<int>(i);
        if (key_names[i].empty() || code < 8 || code > 255) continue;
        if (std::find(on_keyboard.begin(), on_keyboard.end(), real(key_names[i])) == on_keyboard.end()) {
            off.push_back(static_cast<Keycode>(code));
        }
    }
    return off;
}

Layout::Layout(const KeyboardMap& map, const std::vector<Keycode>& modifier_keycodes,
               const std::vector<Keycode>& off_keyboard) {
    if (map.per_keycode <= 0) return;
    const auto contains = [](const std::vector<Keycode>& keycodes, Keycode keycode) {
        return std::find(keycodes.begin(), keycodes.end(), keycode) != keycodes.end();
    };
    std::unordered_map<Keysym, Keycode> off_unshifted;
    std::unordered_map<Keysym, Keycode> off_shifted;
    const auto count = map.keysyms.size() / static_cast<std::size_t>(map.per_keycode);
    for (std::size_t i = 0; i < count; ++i) {
        const int code = map.min_keycode + static_cast<int>(i);
        if (code < 8 || code > 255) continue;
        const auto keycode = static_cast<Keycode>(code);
        const auto first = map.keysyms.begin() + static_cast<std::ptrdiff_t>(i) * map.per_keycode;
        const auto last = first + map.per_keycode;
        if (std::all_of(first, last, [](Keysym k) { return k == NO_SYMBOL; })) {
            if (!contains(modifier_keycodes, keycode)) spare_.push_back(keycode);
            continue;
        }
        const bool off = contains(off_keyboard, keycode);
        auto& unshifted = off ? off_unshifted : unshifted_;
        auto& shifted = off ? off_shifted : shifted_;
        if (*first != NO_SYMBOL) unshifted.try_emplace(*first, keycode);  // the lowest keycode wins
        // The core map's second column is the first group's Shift level.
        if (map.per_keycode >= 2 && first[1] != NO_SYMBOL && first[1] != *first && !contains(modifier_keycodes, keycode)) {
            shifted.try_emplace(first[1], keycode);
        }
    }
    // A symbol that some key gives unshifted is typed that way.
    for (const auto& [keysym, keycode] : unshifted_) shifted_.erase(keysym);
    for (const auto& [keysym, keycode] : off_unshifted) off_shifted.erase(keysym);
    const auto on_keyboard = [this](Keysym keysym) { return unshifted_.contains(keysym) || shifted_.contains(keysym); };
    for (const auto& [keysym, keycode] : off_unshifted) {
        if (!on_keyboard(keysym)) unshifted_.emplace(keysym, keycode);
    }
    for (const auto& [keysym, keycode] : off_shifted) {
        if (!on_keyboard(keysym)) shifted_.emplace(keysym, keycode);
    }
}

std::optional<Keycode> Layout::unshifted(Keysym keysym) const {
    const auto found = unshifted_.find(keysym);
    if (found == unshifted_.end()) return std::nullopt;
    return found->second;
}

std::optional<Keycode> Layout::shifted(Keysym keysym) const {
    const auto found = shifted_.find(keysym);
    if (found == shifted_.end()) return std::nullopt;
    return found->second;
}

KeycodePool::KeycodePool(std::vector<Keycode> spare) {
    for (const auto keycode : spare) slots_.push_back(Slot{keycode, NO_SYMBOL, 0});
}

std::optional<KeycodePool::Loan> KeycodePool::lend(Keysym keysym) {
    if (slots_.empty()) return std::nullopt;
    // Counted up before use, so the first loan gets 1 and 0 keeps meaning never lent.
    ++uses_;
    for (auto& slot : slots_) {
        if (slot.last_use != 0 && slot.keysym == keysym) {
            slot.last_use = uses_;
            return Loan{slot.keycode, false};
        }
    }
    // Never-lent slots have 0 and go first, in list order. With spares 200 and 201, lending a, b,
    // a, c puts a on 200 and b on 201; the second a renews 200, so c takes 201.
    auto& slot = *std::min_element(slots_.begin(), slots_.end(),
                                   [](const Slot& a, const Slot& b) { return a.last_use < b.last_use; });
    slot.keysym = keysym;
    slot.last_use = uses_;
    return Loan{slot.keycode, true};
}

std::optional<Keycode> KeycodePool::holder(Keysym keysym) const {
    for (const auto& slot : slots_) {
        if (slot.last_use != 0 && slot.keysym == keysym) return slot.keycode;
    }
    return std::nullopt;
}

std::vector<Keycode> KeycodePool::lent() const {
    std::vector<Keycode> out;
    for (const auto& slot : slots_) {
        if (slot.last_use != 0) out.push_back(slot.keycode);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::uint64_t> Confirmations::ping_due() {
    // With ping_every_ 4, pings fall due at presses 4 and 8; one sent early by ping_now() restarts
    // the count.
    if (presses_ < sent_ + ping_every_) return std::nullopt;
    return ping_now();
}

std::optional<std::uint64_t> Confirmations::ping_now() {
    if (presses_ == sent_) return std::nullopt;
    sent_ = presses_;
    return sent_;
}

void Confirmations::pong(std::uint64_t ping) {
    // A late or repeated answer cannot lower confirmed_, and a number never sent is ignored.
    if (ping <= sent_ && ping > confirmed_) confirmed_ = ping;
}

}  // namespace vantorel::receiver::x11
