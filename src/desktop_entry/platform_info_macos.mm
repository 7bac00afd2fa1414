// Not compiled on the machines this is developed on (no macOS SDK there); kept small.
#include "desktop_entry/platform_info.hpp"

#include "common/errors.hpp"

#import <Foundation/Foundation.h>

#include <cerrno>
#include <cstring>
#include <sys/utsname.h>

namespace vantorel::desktop_entry {

PlatformInfo platform_information() {
    utsname names{};
    if (::uname(&names) != 0) throw IoFailure(std::string("The system does not name itself: ") + std::strerror(errno));
    @autoreleasepool {
        // uname names the Darwin kernel; this is the release a person knows, such as
        // "Version 14.2.1 (Build 23C71)".
        NSString* release = [[NSProcessInfo processInfo] operatingSystemVersionString];
        return {names.machine, std::string("macOS ") + release.UTF8String};
    }
}

}  // namespace vantorel::desktop_entry
