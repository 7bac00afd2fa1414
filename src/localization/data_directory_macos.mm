#include "localization/localization.hpp"

#include "common/errors.hpp"

#import <Foundation/Foundation.h>

#include <optional>

namespace vantorel::localization {

// Inside an application bundle the data sits in Contents/Resources (the bundle's build
// copies "locales" and "desktop-copy.json" there); a plain build keeps it beside the
// executable, an installed one under ../share.
std::filesystem::path installed_data_directory() {
    std::optional<std::filesystem::path> found;
    // Failures are raised after the pool, so it is always drained.
    @autoreleasepool {
        NSBundle* bundle = [NSBundle mainBundle];
        if (NSString* resources = [bundle resourcePath]) {
            std::filesystem::path directory([resources fileSystemRepresentation]);
            std::error_code error;
            if (std::filesystem::is_directory(directory / "locales", error)) found = std::move(directory);
        }
        if (!found) {
            if (NSString* executable = [bundle executablePath]) {
                found = data_directory_for(std::filesystem::path([executable fileSystemRepresentation]).parent_path());
            }
        }
    }
    if (!found) throw IoFailure("Cannot find the program's own path");
    return *found;
}

}  // namespace vantorel::localization
