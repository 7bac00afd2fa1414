/*
 * Takes one snapshot of the core keyboard's state, turns off only what was set, and replays the
 * snapshot later. If the state cannot be read, nothing is changed and put_back() does nothing.
 */
#include "receiver/keys/keyboard_locks_x11.hpp"

#include <X11/XKBlib.h>

namespace vantorel::receiver::x11 {

LocksAside::LocksAside(Display* display) : display_(display) {
    XkbStateRec state{};
    if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) return;
    read_ = true;
    locked_mods_ = state.locked_mods;
    latched_mods_ = state.latched_mods;
    locked_group_ = state.locked_group;
    latched_group_ = state.latched_group;
    // The third argument picks the bits to change and the fourth gives their values: with
    // locked_mods_ 0x12, bits 0x02 and 0x10 go off and no other bit is touched.
    if (locked_mods_ != 0) XkbLockModifiers(display_, XkbUseCoreKbd, locked_mods_, 0);
    if (latched_mods_ != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, latched_mods_, 0);
    if (locked_group_ != 0) XkbLockGroup(display_, XkbUseCoreKbd, 0);
    if (latched_group_ != 0) XkbLatchGroup(display_, XkbUseCoreKbd, 0);
}

void LocksAside::put_back() {
    if (!read_ || put_back_) return;
    put_back_ = true;
    if (locked_group_ != 0) XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(locked_group_));
    if (latched_group_ != 0) XkbLatchGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(latched_group_));
    if (locked_mods_ != 0) XkbLockModifiers(display_, XkbUseCoreKbd, locked_mods_, locked_mods_);
    if (latched_mods_ != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, latched_mods_, latched_mods_);
}

}  // namespace vantorel::receiver::x11
