// The macOS binding of KeyPosterPlatform: accessibility trust from ApplicationServices,
// keyboard events from Quartz Event Services, the frontmost application from AppKit.
#include "receiver/keys/key_poster_macos.hpp"

#include "common/owned.hpp"

#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>
#include <CoreFoundation/CoreFoundation.h>

#include <unistd.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace vantorel::receiver {

namespace {

// Sole owner of one CoreFoundation reference (events, sources, dictionaries).
template <typename Ref>
using CFOwned = Owned<std::remove_pointer_t<Ref>, CFRelease>;

class QuartzKeyEvent final : public KeyEvent {
public:
    explicit QuartzKeyEvent(CFOwned<CGEventRef> event) : event_(std::move(event)) {}

    void set_unicode_string(const char16_t* units, std::size_t length) override {
        static_assert(sizeof(UniChar) == sizeof(char16_t));
        CGEventKeyboardSetUnicodeString(event_.get(), static_cast<UniCharCount>(length),
                                        reinterpret_cast<const UniChar*>(units));
    }

    void clear_flags() override { CGEventSetFlags(event_.get(), static_cast<CGEventFlags>(0)); }

    void post() override { CGEventPost(kCGHIDEventTap, event_.get()); }

    CGEventRef get() const { return event_.get(); }

private:
    CFOwned<CGEventRef> event_;
};

class QuartzEventSource final : public KeyEventSource {
public:
    explicit QuartzEventSource(CFOwned<CGEventSourceRef> source) : source_(std::move(source)) {}

    std::unique_ptr<KeyEvent> create_keyboard_event(std::uint16_t virtual_key, bool key_down) override {
        CFOwned<CGEventRef> event(
            CGEventCreateKeyboardEvent(source_.get(), static_cast<CGKeyCode>(virtual_key), key_down));
        if (!event) return nullptr;
        return std::make_unique<QuartzKeyEvent>(std::move(event));
    }

private:
    CFOwned<CGEventSourceRef> source_;
};

class QuartzKeyPosterPlatform final : public KeyPosterPlatform {
public:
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
        return std::make_unique<QuartzEventSource>(std::move(source));
    }
};

}  // namespace

CGEventRef quartz_event(const KeyEvent& event) {
    const auto* quartz = dynamic_cast<const QuartzKeyEvent*>(&event);
    return quartz != nullptr ? quartz->get() : nullptr;
}

std::shared_ptr<KeyPosterPlatform> native_key_poster_platform() {
    // Stateless, so one instance serves every poster and thread.
    static const auto platform = std::make_shared<QuartzKeyPosterPlatform>();
    return platform;
}

}  // namespace vantorel::receiver
