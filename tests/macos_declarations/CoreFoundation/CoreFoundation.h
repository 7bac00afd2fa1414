// Stand-in (see ../README.md): the CoreFoundation types and calls we use.
#pragma once

#include <stdint.h>

typedef unsigned char Boolean;
typedef unsigned short UInt16;
// One UTF-16 code unit, so a character above U+FFFF takes two, and a UniCharCount counts units,
// not characters.
typedef UInt16 UniChar;
typedef unsigned long UniCharCount;
typedef long CFIndex;

typedef const void* CFTypeRef;
// Each reference points to its own incomplete struct, so passing one kind for another does not
// compile, while any of them converts to CFTypeRef for CFRelease.
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFBoolean* CFBooleanRef;
typedef const struct __CFDictionary* CFDictionaryRef;

// Only ever passed by address here.
typedef struct CFDictionaryKeyCallBacks CFDictionaryKeyCallBacks;
typedef struct CFDictionaryValueCallBacks CFDictionaryValueCallBacks;

extern "C" {

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFBooleanRef kCFBooleanTrue;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

// keys and values run in parallel and must each hold numValues elements. The caller owns the
// result and gives it up with CFRelease.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
void CFRelease(CFTypeRef cf);

}
