// The macOS binding of KeyPosterPlatform: accessibility trust from ApplicationServices,
// keyboard events from Quartz Event Services, the frontmost application from AppKit.
#include "receiver/keys/key_poster_macos.hpp"

#include "common/owned.hpp"

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace vantorel::receiver {

namespace {

// Sole owner of one CoreFoundation reference (events, sources, dictionaries).
template <typename Ref>
using CFOwned = Owned<std::remove_pointer_t<Ref>, CFRelease>;

// The virtual key codes of the keys: any code carries the text key's string, 0 (the A
// position) as well as another.
CGKeyCode virtual_key(Key key) {
    switch (key) {
        case Key::enter:
            return 36;  // kVK_Return
        case Key::tab:
            return 48;  // kVK_Tab
        case Key::text:
            break;
    }
    return 0;
}

class QuartzKeyEvent final : public KeyEvent {
public:
    // A key down gets no pause: its key up follows at once, so no key is held
    // through the delay.
    QuartzKeyEvent(CFOwned<CGEventRef> event, bool key_down, std::chrono::milliseconds key_delay)
        : event_(std::move(event)), key_delay_(key_down ? std::chrono::milliseconds(0) : key_delay) {}

    void set_unicode_string(const char16_t* units, std::size_t length) override {
        static_assert(sizeof(UniChar) == sizeof(char16_t));
        CGEventKeyboardSetUnicodeString(event_.get(), static_cast<UniCharCount>(length),
                                        reinterpret_cast<const UniChar*>(units));
    }

    void clear_flags() override { CGEventSetFlags(event_.get(), static_cast<CGEventFlags>(0)); }

    // The pause comes after a key up, so the next key, of this text or the next,
    // follows at least that long after it.
    void post() override {
        CGEventPost(kCGHIDEventTap, event_.get());
        if (key_delay_.count() > 0) std::this_thread::sleep_for(key_delay_);
    }

    CGEventRef get() const { return event_.get(); }

private:
    CFOwned<CGEventRef> event_;
    std::chrono::milliseconds key_delay_;
};

class QuartzEventSource final : public KeyEventSource {
public:
    QuartzEventSource(CFOwned<CGEventSourceRef> source, std::chrono::milliseconds key_delay)
        : source_(std::move(source)), key_delay_(key_delay) {}

    std::unique_ptr<KeyEvent> create_keyboard_event(Key key, bool key_down) override {
        CFOwned<CGEventRef> event(CGEventCreateKeyboardEvent(source_.get(), virtual_key(key), key_down));
        if (!event) return nullptr;
        return std::make_unique<QuartzKeyEvent>(std::move(event), key_down, key_delay_);
    }

private:
    CFOwned<CGEventSourceRef> source_;
    std::chrono::milliseconds key_delay_;
};

class QuartzKeyPosterPlatform final : public KeyPosterPlatform {
public:
    explicit QuartzKeyPosterPlatform(std::chrono::milliseconds key_delay) : key_delay_(key_delay) {}

    bool process_trusted() override { return AXIsProcessTrusted(); }

    bool process_trusted_with_prompt() override {
        const void* keys[] = {kAXTrustedCheckOptionPrompt};
        const void* values[] = {kCFBooleanTrue};
        CFOwned<CFDictionaryRef> options(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                            &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks));
        return AXIsProcessTrustedWithOptions(options.get());
    }

    std::optional<long> frontmost_process_id() override {
        // Runs on connection threads, which have no autorelease pool of their own.
        @autoreleasepool {
            NSRunningApplication* front = NSWorkspace.sharedWorkspace.frontmostApplication;
            if (front == nil) return std::nullopt;
            return static_cast<long>(front.processIdentifier);
        }
    }

    long own_process_id() override { return static_cast<long>(getpid()); }

    std::unique_ptr<KeyEventSource> create_event_source() override {
        CFOwned<CGEventSourceRef> source(CGEventSourceCreate(kCGEventSourceStateHIDSystemState));
        if (!source) return nullptr;
        return std::make_unique<QuartzEventSource>(std::move(source), key_delay_);
    }

private:
    std::chrono::milliseconds key_delay_;
};

}  // namespace

CGEventRef quartz_event(const KeyEvent& event) {
    const auto* quartz = dynamic_cast<const QuartzKeyEvent*>(&event);
    return quartz != nullptr ? quartz->get() : nullptr;
}

std::shared_ptr<KeyPosterPlatform> native_key_poster_platform(std::chrono::milliseconds key_delay) {
    // Keeps nothing but the delay, so one instance serves every poster and thread.
    return std::make_shared<QuartzKeyPosterPlatform>(key_delay);
}

}  // namespace vantorel::receiver
