#pragma once
// What the receiver needs from a key poster.
#include <memory>
#include <string>

namespace vantorel::receiver {

// The key posted after each text.
enum class Suffix : unsigned char { none, enter, tab };

class Injector {
public:
    virtual ~Injector() = default;
    // Whether this process may post input at all; with `prompt` the platform may ask
    // the user for the permission. Called on the window thread, outside the input lock.
    virtual bool trusted(bool prompt = false) = 0;
    // Returns when input can be posted now; throws a Failure whose text is a display
    // message otherwise. Called under the receiver's input lock. Default: always ready.
    virtual void ready() {}
    // Types `text` into the focused application, then the key of `suffix` (none for
    // Suffix::none). Called under the input lock.
    virtual void post(const std::u32string& text, Suffix suffix) = 0;
    // The way texts are typed now, as the window shows it; empty where a platform has
    // only one. Any thread, outside the input lock; it may ask the desktop.
    virtual std::string route() { return {}; }
};

}  // namespace vantorel::receiver
