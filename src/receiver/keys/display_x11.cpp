#include "receiver/keys/display_x11.hpp"

#include "common/errors.hpp"
#include "common/mutex.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorel::receiver::x11 {
namespace {

// On our own connections errors are answered by return values and a lost server by
// a failure; anybody else's go to the handlers that were there before.
class ErrorTrap {
public:
    // Never destroyed: a detached connection thread may still be typing while the
    // process exits.
    static ErrorTrap& instance() {
        static ErrorTrap* trap = new ErrorTrap;
        return *trap;
    }
    void watch(Display* display) {
        MutexLock guard(lock_);
        ours_[display];
    }
    void forget(Display* display) {
        MutexLock guard(lock_);
        ours_.erase(display);
    }
    std::vector<std::pair<unsigned long, int>> take_errors(Display* display) {
        MutexLock guard(lock_);
        std::vector<std::pair<unsigned long, int>> errors;
        errors.swap(ours_[display]);
        return errors;
    }

private:
    ErrorTrap() {
        XInitThreads();
        previous_ = XSetErrorHandler(&ErrorTrap::handle);
        previous_io_ = XSetIOErrorHandler(&ErrorTrap::handle_io);
    }
    bool ours(Display* display) {
        MutexLock guard(lock_);
        return ours_.count(display) != 0;
    }
    // Kept for whoever asks; a connection that never asks keeps only the latest few.
    bool note(Display* display, const XErrorEvent& event) {
        MutexLock guard(lock_);
        const auto found = ours_.find(display);
        if (found == ours_.end()) return false;
        if (found->second.size() >= 1024) found->second.erase(found->second.begin());
        found->second.emplace_back(event.serial, event.error_code);
        return true;
    }
    static int handle(Display* display, XErrorEvent* event) {
        auto& trap = instance();
        if (trap.note(display, *event)) return 0;
        return trap.previous_ != nullptr ? trap.previous_(display, event) : 0;
    }
    // Returning hands over to the connection's exit handler, which marks it broken.
    static int handle_io(Display* display) {
        auto& trap = instance();
        if (trap.ours(display)) return 0;
        return trap.previous_io_ != nullptr ? trap.previous_io_(display) : 0;
    }

    Mutex lock_;
    std::unordered_map<Display*, std::vector<std::pair<unsigned long, int>>> ours_ GUARDED_BY(lock_);  // and their errors
    XErrorHandler previous_ = nullptr;
    XIOErrorHandler previous_io_ = nullptr;
};

}  // namespace

std::unique_ptr<Connection> Connection::open() {
    ErrorTrap::instance();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    return std::unique_ptr<Connection>(new Connection(display));
}

Connection::Connection(Display* display) : display_(display) {
    ErrorTrap::instance().watch(display);
    XSetIOErrorExitHandler(display, &Connection::lost, &broken_);
}

// Closed while the trap still knows it: closing a connection whose server has gone
// ends in an I/O error, which must not end the process.
Connection::~Connection() {
    Display* display = display_.get();
    display_.reset();
    ErrorTrap::instance().forget(display);
}

void Connection::lost(Display*, void* broken) { *static_cast<std::atomic<bool>*>(broken) = true; }

std::vector<std::pair<unsigned long, int>> Connection::take_errors() {
    return ErrorTrap::instance().take_errors(display_.get());
}

void Connection::sync() {
    XSync(display_.get(), False);
    if (broken_) throw IoFailure("The connection to the X display was lost");
}

std::optional<unsigned long> property_value(Display* display, Window window, const char* name, Atom type) {
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    const Atom property = XInternAtom(display, name, False);
    const int status = XGetWindowProperty(display, window, property, 0, 1, False, type, &actual_type,
                                          &actual_format, &items, &remaining, &raw);
    const XPtr<unsigned char> data(raw);
    if (status != Success || data == nullptr || actual_type != type || actual_format != 32 || items != 1) {
        return std::nullopt;
    }
    unsigned long value = 0;
    std::copy_n(data.get(), sizeof value, reinterpret_cast<unsigned char*>(&value));  // format 32 is long
    return value;
}

Window active_window(Display* display) {
    const auto window = property_value(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return window ? static_cast<Window>(*window) : None;
}

}  // namespace vantorel::receiver::x11
