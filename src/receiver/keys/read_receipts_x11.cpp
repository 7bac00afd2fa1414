#include "receiver/keys/read_receipts_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace vantorel::receiver::x11 {
namespace {

bool answers_pings(Display* display, Window window, Atom ping) {
    if (window == None) return false;
    Atom* raw = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, window, &raw, &count) == 0) return false;
    const XPtr<Atom> protocols(raw);
    return std::find(raw, raw + count, ping) != raw + count;
}

bool translating_window(Display* display, Window window) {
    if (window == None) return false;
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) return false;
    const XPtr<char> instance(hint.res_name);
    const XPtr<char> window_class(hint.res_class);
    return translates_keycodes(instance ? instance.get() : "", window_class ? window_class.get() : "");
}

// Tells this process's pings apart from the window manager's and from each other's.
long next_ping_tag() {
    static std::atomic<long> counter{0};
    return (static_cast<long>(getpid()) << 12) ^ ++counter;
}

}  // namespace

ReadReceipts::ReadReceipts(Connection& connection, const X11Pacing& pacing, Clock::time_point busy_until)
    : connection_(connection),
      display_(connection.get()),
      pacing_(pacing),
      confirmations_(pacing.ping_every),
      wm_protocols_(XInternAtom(display_, "WM_PROTOCOLS", False)),
      net_wm_ping_(XInternAtom(display_, "_NET_WM_PING", False)),
      target_(active_window(display_)),
      translates_(translating_window(display_, target_)),
      pings_(pacing.ping_every > 0 && !translates_ && answers_pings(display_, target_, net_wm_ping_)),
      selected_(pings_),
      ping_tag_(next_ping_tag()),
      busy_(pacing.busy_press, busy_until) {
    // The echoes of our pings come to the root window, under one of these masks.
    if (pings_) XSelectInput(display_, DefaultRootWindow(display_), StructureNotifyMask | SubstructureNotifyMask);
}

ReadReceipts::~ReadReceipts() {
    if (selected_) XSelectInput(display_, DefaultRootWindow(display_), NoEventMask);
    // Map notices of our own changes come whatever was asked for.
    while (!connection_.broken() && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
    }
}

void ReadReceipts::released(Keycode keycode) {
    confirmations_.press();
    busy_done_[keycode] = busy_.press(Clock::now());
    if (pings_) {
        if (const auto ping = confirmations_.ping_due()) send_ping(*ping);
    }
}

void ReadReceipts::synced() {
    if (pings_) read_pongs();
}

// Xlib fetches only the keys named in the change notices it has read, at its next
// key lookup, and drops a notice that comes in while that fetch is under way: a client
// that may still be looking up a key after the last change must not see the next one.
// So a change waits until the client has done with every press before it, whether
// or not the press was of a keycode changed; a busy client with some room after the
// last press of one.
void ReadReceipts::wait_until_read(Keycode keycode) {
    if (const auto until = read_by({keycode})) std::this_thread::sleep_until(*until);
}

std::optional<ReadReceipts::Clock::time_point> ReadReceipts::read_by(const std::vector<Keycode>& changed) {
    if (confirmations_.presses() == 0) return std::nullopt;
    if (pings_ && confirm(confirmations_.presses())) return std::nullopt;
    auto until = busy_.done();
    for (const auto keycode : changed) {
        if (busy_done_[keycode] != Clock::time_point{}) until = std::max(until, busy_done_[keycode] + pacing_.busy_margin);
    }
    return until;
}

bool ReadReceipts::confirm(std::uint64_t press) {
    if (!confirmations_.awaiting(press)) {
        if (const auto ping = confirmations_.ping_now()) send_ping(*ping);
        connection_.sync();
    }
    // A window that is slow with a long text answers late; as long as a busy client
    // could still be at it, the answer is worth waiting for.
    const auto deadline = std::max(Clock::now() + pacing_.ping_timeout, busy_.done() + pacing_.busy_margin);
    for (;;) {
        read_pongs();
        if (confirmations_.confirmed(press)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            pings_ = false;
            return false;
        }
        pollfd entry{ConnectionNumber(display_), POLLIN, 0};
        poll(&entry, 1, static_cast<int>(left.count()) + 1);
    }
}

void ReadReceipts::send_ping(std::uint64_t ping) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target_;
    event.xclient.message_type = wm_protocols_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(net_wm_ping_);
    event.xclient.data.l[1] = static_cast<long>(ping);
    event.xclient.data.l[2] = static_cast<long>(target_);
    event.xclient.data.l[3] = ping_tag_;
    XSendEvent(display_, target_, False, NoEventMask, &event);
}

void ReadReceipts::read_pongs() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && event.xclient.message_type == wm_protocols_ &&
            event.xclient.format == 32 && static_cast<Atom>(event.xclient.data.l[0]) == net_wm_ping_ &&
            event.xclient.data.l[3] == ping_tag_) {
            confirmations_.pong(static_cast<std::uint64_t>(event.xclient.data.l[1]));
        }
    }
}

}  // namespace vantorel::receiver::x11
