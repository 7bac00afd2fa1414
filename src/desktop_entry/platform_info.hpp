#pragma once
// What the diagnostics report about the machine and the build. The architecture and
// the operating system come from one file per platform (platform_info_posix.cpp,
// platform_info_windows.cpp, platform_info_macos.mm); the rest is portable.
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel::desktop_entry {

struct PlatformInfo {
    std::string architecture;  // the machine type as the system names it, such as "x86_64"
    std::string os;            // one line: the system's name and release
};

// IoFailure when the system does not answer.
PlatformInfo platform_information();

// The C++ run time the program was built with: compiler and standard library, each
// with its version, such as "GCC 12.2.0, libstdc++ 20220819".
std::string runtime_version();

// The file that only the packaging step puts into the data directory; the build tree
// never has it. Its presence is what makes a run "frozen".
inline constexpr std::string_view PACKAGED_MARKER = "vantorel-packaged";

// Whether `data_directory` holds PACKAGED_MARKER. IoFailure when that cannot be found out.
bool runs_packaged(const std::filesystem::path& data_directory);

}  // namespace vantorel::desktop_entry
