// Stand-in (see ../README.md): Quartz Event Services and the accessibility trust calls
// we use. The enumerations are typed as in C++ on the Mac, so an integer passed where
// one is expected fails here too.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <stdint.h>

typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventSource* CGEventSourceRef;
typedef uint16_t CGKeyCode;
typedef uint64_t CGEventFlags;
enum : CGEventFlags {
    kCGEventFlagMaskAlphaShift = 0x00010000,
    kCGEventFlagMaskShift = 0x00020000,
    kCGEventFlagMaskControl = 0x00040000,
    kCGEventFlagMaskAlternate = 0x00080000,
    kCGEventFlagMaskCommand = 0x00100000,
};

enum CGEventSourceStateID : int32_t {
    kCGEventSourceStateHIDSystemState = 1,
};
enum CGEventTapLocation : uint32_t {
    kCGHIDEventTap = 0,
};
enum CGEventType : uint32_t {
    kCGEventKeyDown = 10,
    kCGEventKeyUp = 11,
};
enum CGEventField : uint32_t {
    kCGKeyboardEventKeycode = 9,
};

extern "C" {

CGEventSourceRef CGEventSourceCreate(CGEventSourceStateID stateID);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
void CGEventKeyboardSetUnicodeString(CGEventRef event, UniCharCount stringLength, const UniChar* unicodeString);
void CGEventKeyboardGetUnicodeString(CGEventRef event, UniCharCount maxStringLength,
                                     UniCharCount* actualStringLength, UniChar* unicodeString);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
CGEventFlags CGEventGetFlags(CGEventRef event);
CGEventType CGEventGetType(CGEventRef event);
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

Boolean AXIsProcessTrusted(void);
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);
extern CFStringRef kAXTrustedCheckOptionPrompt;

}
