#include "receiver/keys/read_receipts_x11.hpp"

#include <X11/Xatom.h>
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

// Tells this process's pings apart from the window manager's and from each other's.
long next_ping_tag() {
    static std::atomic<long> counter{0};
    return (static_cast<long>(getpid()) << 12) ^ ++counter;
}

}  // namespace

ReadReceipts::ReadReceipts(Connection& connection, const X11Pacing& pacing)
    : connection_(connection),
      display_(connection.get()),
      pacing_(pacing),
      confirmations_(pacing.ping_every),
      wm_protocols_(XInternAtom(display_, "WM_PROTOCOLS", False)),
      net_wm_ping_(XInternAtom(display_, "_NET_WM_PING", False)),
      target_(active_window(display_)),
      pings_(pacing.ping_every > 0 && answers_pings(display_, target_, net_wm_ping_)),
      ping_tag_(next_ping_tag()),
      busy_(pacing.busy_press) {
    // The echoes of our pings come to the root window, under one of these masks.
    if (pings_) XSelectInput(display_, DefaultRootWindow(display_), StructureNotifyMask | SubstructureNotifyMask);
}

void ReadReceipts::released(Keycode keycode) {
    last_press_[keycode] = confirmations_.press();
    busy_done_[keycode] = busy_.press(Clock::now());
    if (pings_) {
        if (const auto ping = confirmations_.ping_due()) send_ping(*ping);
    }
}

void ReadReceipts::synced() {
    if (pings_) read_pongs();
}

void ReadReceipts::wait_until_read(Keycode keycode) {
    const auto press = last_press_[keycode];
    if (pings_ && (press == 0 || confirm(press))) return;
    // Xlib fetches only the keys named in the change notices it has read, and drops a
    // notice that comes in while its fetch is under way: a client that may still be
    // fetching after the last remapping must not see the next one. So every
    // remapping waits until the client has done with every press before it.
    auto until = busy_.done();
    if (press != 0) until = std::max(until, busy_done_[keycode] + pacing_.busy_margin);
    std::this_thread::sleep_until(until);
}

void ReadReceipts::settle(const std::vector<Keycode>& lent) {
    if (lent.empty()) return;
    std::uint64_t last = 0;
    Keycode last_keycode = lent.front();
    for (const auto keycode : lent) {
        if (last_press_[keycode] > last) {
            last = last_press_[keycode];
            last_keycode = keycode;
        }
    }
    if (last != 0 && !(pings_ && confirm(last))) {
        std::this_thread::sleep_until(busy_done_[last_keycode] + pacing_.busy_margin);
    }
}

bool ReadReceipts::confirm(std::uint64_t press) {
    if (!confirmations_.awaiting(press)) {
        if (const auto ping = confirmations_.ping_now()) send_ping(*ping);
        connection_.sync();
    }
    const auto deadline = Clock::now() + pacing_.ping_timeout;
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
