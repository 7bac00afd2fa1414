#pragma once
// When a client that answers no ping has certainly read a key press. Such a client
// gives no signal of having read anything: Xlib translates a press with the map it
// fetches once it has read the change notice, which may be long before it reaches
// the press, so seeing the fetch says nothing about the press. The poster therefore
// assumes the slowest client it promises to serve, one that needs `per_press` for
// every key press and cannot start on a press before it arrives, and reckons when
// that client is done with each press. Plain value; not thread-safe.
#include <chrono>
#include <cstdint>

namespace vantorel::receiver::x11 {

class BusyClient {
public:
    using Clock = std::chrono::steady_clock;
    // `done`: when the client will be done with the presses sent before, by earlier texts.
    explicit BusyClient(Clock::duration per_press, Clock::time_point done = {}) : per_press_(per_press), done_(done) {}

    // A press went out at `sent`; returns when the client will be done with it.
    Clock::time_point press(Clock::time_point sent) {
        done_ = (sent > done_ ? sent : done_) + per_press_;
        return done_;
    }
    // When the client will be done with every press so far; the epoch before any.
    Clock::time_point done() const { return done_; }

private:
    Clock::duration per_press_;
    Clock::time_point done_{};
};

}  // namespace vantorel::receiver::x11
