// Stand-in (see ../README.md): a minimal Objective-C base and the Foundation classes
// and members we use.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef unsigned long NSUInteger;

// The Objective-C runtime header defines the null object as the null pointer in C++.
#define nil nullptr

#pragma clang assume_nonnull begin

// Without this attribute clang complains about a class that names no superclass.
__attribute__((objc_root_class))
@interface NSObject
@end

typedef struct {
    // The compiler turns a for-in loop into calls that use this struct: it reads the current batch
    // through itemsPtr and compares the value behind mutationsPtr to notice a collection changed
    // during the loop.
    unsigned long state;
    id __unsafe_unretained _Nullable* _Nullable itemsPtr;
    unsigned long* _Nullable mutationsPtr;
    unsigned long extra[5];
} NSFastEnumerationState;

// for-in needs this method. It returns the number of objects in the next batch, and 0 ends the
// loop; len is the capacity of buffer.
@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(id __unsafe_unretained _Nullable[_Nonnull])buffer
                                    count:(NSUInteger)len;
@end

@interface NSString : NSObject
@property(nullable, readonly) const char* UTF8String __attribute__((objc_returns_inner_pointer));
// The pointer leads into storage tied to the string, so it must not be kept longer than the
// string.
@property(readonly) const char* fileSystemRepresentation __attribute__((objc_returns_inner_pointer));
@end

@interface NSArray<__covariant ObjectType> : NSObject <NSFastEnumeration>
@property(readonly) NSUInteger count;
@end

@interface NSBundle : NSObject
@property(class, readonly, strong) NSBundle* mainBundle;
// Both paths may be nil, so test them before use.
@property(nullable, readonly, copy) NSString* resourcePath;
@property(nullable, readonly, copy) NSString* executablePath;
@end

@interface NSProcessInfo : NSObject
@property(class, readonly, strong) NSProcessInfo* processInfo;
@property(readonly, copy) NSString* operatingSystemVersionString;
@end

@interface NSLocale : NSObject
@property(class, readonly, copy) NSArray<NSString*>* preferredLanguages;
@end

#pragma clang assume_nonnull end
