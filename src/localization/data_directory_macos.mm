#include "localization/localization.hpp"

#include "common/errors.hpp"

#import <Foundation/Foundation.h>

namespace vantorel::localization {

// Inside an application bundle the data sits in Contents/Resources; a plain build keeps
// it beside the executable.
std::filesystem::path installed_data_directory() {
    @autoreleasepool {
        NSBundle* bundle = [NSBundle mainBundle];
        if (NSString* resources = [bundle resourcePath]) {
            const std::filesystem::path directory([resources fileSystemRepresentation]);
            std::error_code error;
            if (std::filesystem::is_directory(directory / "locales", error)) return directory;
        }
        NSString* executable = [bundle executablePath];
        if (executable == nil) throw IoFailure("Cannot find the program's own path");
        return std::filesystem::path([executable fileSystemRepresentation]).parent_path();
    }
}

}  // namespace vantorel::localization
