/*
 * Names the compiler and standard library from build-time macros, and recognises a packaged run by
 * a marker file in the data directory.
 */
#include "desktop_entry/platform_info.hpp"

#include "common/errors.hpp"

#include <version>

namespace vantorel::desktop_entry {
namespace {

// Standard libraries name themselves only through their own macros.
std::string standard_library() {
#if defined(_LIBCPP_VERSION)
    return "libc++ " + std::to_string(_LIBCPP_VERSION);
#elif defined(__GLIBCXX__)
    return "libstdc++ " + std::to_string(__GLIBCXX__);
#else
    return "an unnamed C++ standard library";
#endif
}

}  // namespace

std::string runtime_version() { return std::string(VANTOREL_COMPILER) + ", " + standard_library(); }

bool runs_packaged(const std::filesystem::path& data_directory) {
    const std::filesystem::path marker = data_directory / PACKAGED_MARKER;
    std::error_code error;
    const auto status = std::filesystem::status(marker, error);
    // This test comes before the one of `error`, since status() can set the error for a missing
    // file too; swapped, an unpackaged run would throw IoFailure.
    if (status.type() == std::filesystem::file_type::not_found) return false;
    if (error) throw IoFailure("Cannot look for " + marker.string() + ": " + error.message());
    return std::filesystem::is_regular_file(status);
}

}  // namespace vantorel::desktop_entry
