// Stand-in (see ../README.md): the AppKit classes and members we use.
#pragma once

#import <Foundation/Foundation.h>

#include <sys/types.h>

#pragma clang assume_nonnull begin

@interface NSRunningApplication : NSObject
@property(readonly) pid_t processIdentifier;
@end

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
@property(nullable, readonly, strong) NSRunningApplication* frontmostApplication;
@end

#pragma clang assume_nonnull end
