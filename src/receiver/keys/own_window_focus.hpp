#pragma once
// Whether one of the program's own windows has the keyboard focus. Wayland tells no
// client which program is in front; only the toolkit knows about its own windows, and
// it keeps this flag up to date for the key posters that cannot ask anyone else.
#include <atomic>

namespace vantorel::receiver {

class OwnWindowFocus {
public:
    void set(bool focused) { focused_.store(focused); }
    bool get() const { return focused_.load(); }

private:
    std::atomic<bool> focused_{false};
};

// The process-wide flag, false until the toolkit says otherwise.
OwnWindowFocus& own_window_focus();

}  // namespace vantorel::receiver
