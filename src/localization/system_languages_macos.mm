#include "localization/localization.hpp"

#import <Foundation/Foundation.h>

namespace vantorel::localization {

std::vector<std::string> system_languages() {
    std::vector<std::string> languages;
    @autoreleasepool {
        for (NSString* name in [NSLocale preferredLanguages]) {
            const char* utf8 = [name UTF8String];
            if (utf8 != nullptr && *utf8 != '\0') languages.emplace_back(utf8);
        }
    }
    return languages;
}

}  // namespace vantorel::localization
