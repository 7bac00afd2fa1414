// The real Quartz binding, on macOS only: events are built through it and read back,
// never posted, so the test types nothing and needs no accessibility permission.
#include "receiver/keys/key_poster_macos.hpp"

#include <ApplicationServices/ApplicationServices.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vantorel::receiver {
namespace {

TEST(QuartzKeyEvents, CarryTheirTypeKeyCodeStringAndNoModifiers) {
    const std::unique_ptr<KeyEventSource> source = native_key_poster_platform()->create_event_source();
    ASSERT_NE(source, nullptr) << "no event source: is there a login session?";
    const struct {
        const char* name;
        Key key;
        std::int64_t code;  // the virtual key code the event must carry
        bool key_down;
        std::u16string unicode;  // empty: no string attached
    } cases[] = {
        {"text key down", Key::text, 0, true, u"A"},
        {"text key up", Key::text, 0, false, u"A"},
        {"surrogate pair", Key::text, 0, true, u"\xD83D\xDE00"},
        {"return down", Key::enter, 36, true, u""},
        {"tab up", Key::tab, 48, false, u""},
    };
    const CGEventFlags modifiers = kCGEventFlagMaskAlphaShift | kCGEventFlagMaskShift | kCGEventFlagMaskControl |
                                   kCGEventFlagMaskAlternate | kCGEventFlagMaskCommand;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<KeyEvent> event = source->create_keyboard_event(c.key, c.key_down);
        ASSERT_NE(event, nullptr);
        const CGEventRef quartz = quartz_event(*event);
        ASSERT_NE(quartz, nullptr);
        if (!c.unicode.empty()) event->set_unicode_string(c.unicode.data(), c.unicode.size());
        // As if the user held Cmd and Shift: the source copies the HID state's modifiers.
        CGEventSetFlags(quartz, kCGEventFlagMaskCommand | kCGEventFlagMaskShift);
        event->clear_flags();

        EXPECT_EQ(CGEventGetType(quartz), c.key_down ? kCGEventKeyDown : kCGEventKeyUp);
        EXPECT_EQ(CGEventGetIntegerValueField(quartz, kCGKeyboardEventKeycode), c.code);
        EXPECT_EQ(CGEventGetFlags(quartz) & modifiers, 0u);
        if (!c.unicode.empty()) {
            UniChar units[8] = {};
            UniCharCount length = 0;
            CGEventKeyboardGetUnicodeString(quartz, 8, &length, units);
            EXPECT_EQ(std::u16string(units, units + length), c.unicode);
        }
    }
}

}  // namespace
}  // namespace vantorel::receiver
