#pragma once
// When the receiving window has certainly reached every key press so far, so that
// the keyboard map changes only while the window is looking up no key. The
// window echoes a _NET_WM_PING after every key event queued before it; for a window
// that does not answer pings, the reckoning of a busy client stands in. Not
// thread-safe; used by one event source on its connection's thread.
#include "receiver/keys/busy_client_x11.hpp"
#include "receiver/keys/display_x11.hpp"
#include "receiver/keys/key_poster_x11.hpp"
#include "receiver/keys/keymap_x11.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantorel::receiver::x11 {

class ReadReceipts {
public:
    using Clock = std::chrono::steady_clock;

    // Aims at the active window and, when it answers pings, asks for the echoes
    // (which come to the root window). `busy_until`: when a busy client would be done
    // with the presses of the texts before. The caller syncs the connection afterwards.
    ReadReceipts(Connection& connection, const X11Pacing& pacing, Clock::time_point busy_until = {});
    // Stops the echoes and drops every event read so far: the connection outlives
    // the source, and nobody else reads its events.
    ~ReadReceipts();
    ReadReceipts(const ReadReceipts&) = delete;
    ReadReceipts& operator=(const ReadReceipts&) = delete;

    // `keycode` was pressed and released and the server has made both events; sends
    // a ping when one is due.
    void released(Keycode keycode);
    // After the sync that followed a release: takes the echoes that have come.
    void synced();
    // Before `keycode` is remapped: returns once the window has reached every press
    // so far.
    void wait_until_read(Keycode keycode);
    // When keycodes lent so far may change again: none when the window has answered
    // that it reached every press so far; else when a busy client would be done with
    // them, with some room after the last press of any of `changed`.
    std::optional<std::chrono::steady_clock::time_point> read_by(const std::vector<Keycode>& changed);
    // When a busy client would be done with every press so far, this text's and those before.
    Clock::time_point busy_until() const { return busy_.done(); }
    // The window aimed at, and whether any key was pressed for it.
    Window target() const { return target_; }
    bool pressed() const { return confirmations_.presses() > 0; }
    // The window's program looks keys up on a keyboard of its own, later (see
    // translates_keycodes()): its pings are not asked for, as they prove nothing.
    bool translates() const { return translates_; }
    // When a busy client would be done with the last press of `keycode`, with room.
    Clock::time_point read_by_busy(Keycode keycode) const { return busy_done_[keycode] + pacing_.busy_margin; }

private:
    // False, and pings are given up for this source, when no answer comes in time.
    bool confirm(std::uint64_t press);
    void send_ping(std::uint64_t ping);
    // Takes every event that has arrived without waiting; keeps only our echoes.
    void read_pongs();

    Connection& connection_;
    Display* display_;
    X11Pacing pacing_;
    Confirmations confirmations_;
    Atom wm_protocols_;
    Atom net_wm_ping_;
    Window target_;
    bool translates_;
    bool pings_;  // the target window echoes pings
    bool selected_;  // the root window's events were asked for
    long ping_tag_;
    BusyClient busy_;
    std::array<Clock::time_point, 256> busy_done_{};  // by keycode: a busy client is done with its last press
};

}  // namespace vantorel::receiver::x11
