#pragma once
// Writes a file so that readers see the old content or the new, never a part: the
// bytes go to a new file beside the target, which is then renamed over it.
// One implementation per platform (replace_file_posix.cpp, replace_file_windows.cpp).
#include <filesystem>
#include <string_view>

namespace vantorel::desktop_entry {

// IoFailure naming the path and the system's reason when any step fails; the
// temporary file is removed then and the target is left as it was.
void replace_file(const std::filesystem::path& target, std::string_view content);

}  // namespace vantorel::desktop_entry
