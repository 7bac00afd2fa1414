// Stand-in (see ../README.md): the CoreFoundation types and calls we use.
#pragma once

#include <stdint.h>

typedef unsigned char Boolean;
typedef unsigned short UInt16;
typedef UInt16 UniChar;
typedef unsigned long UniCharCount;
typedef long CFIndex;

// A plain const void pointer, so each Ref type below converts to it without a cast, as CFRelease
// and CFEqual need.
typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
// Each Ref points to its own incomplete struct, so passing an array where a string is expected
// does not compile.
typedef const struct __CFString* CFStringRef;
typedef const struct __CFBoolean* CFBooleanRef;
typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFArray* CFArrayRef;
typedef uint32_t CFStringEncoding;

// Only ever passed by address here.
typedef struct CFDictionaryKeyCallBacks CFDictionaryKeyCallBacks;
typedef struct CFDictionaryValueCallBacks CFDictionaryValueCallBacks;

extern "C" {

enum { kCFStringEncodingUTF8 = 0x08000100 };

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFBooleanRef kCFBooleanTrue;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

// Keys and values pair up by index, numValues of each. The caller owns the result and must release
// it.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
void CFRelease(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);

CFIndex CFArrayGetCount(CFArrayRef theArray);
// The element is borrowed from the array: retain it if it must outlive the array, and do not
// release it otherwise.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

CFIndex CFStringGetLength(CFStringRef theString);
// Leaves out the terminating NUL, so a buffer for CFStringGetCString needs one byte more.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);

}
