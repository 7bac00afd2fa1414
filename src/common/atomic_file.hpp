#pragma once
// The one way this program puts a file on disk: readers, and a crash at any moment,
// see the old state or the new one whole, never a part. The bytes go to a file of
// this call's own beside the target (named target + ".partial." + a unique ending),
// are flushed to disk, and only then does that file take the target's name; the
// directory entry is flushed last. One implementation per platform
// (atomic_file_posix.cpp, atomic_file_windows.cpp). Stateless; safe from any thread.
#include <filesystem>
#include <string_view>

namespace vantorel {

// Who may open the new file: the system's defaults for a new file, or its owner
// alone from the moment the partial file exists (mode 0600 whatever the umask; on
// Windows a protected list that admits only the user of this process).
enum class FileAccess { usual, owner_only };
// What happens to a target that is there: replaced, or kept as it is while the
// write fails (of two writers racing to create one file, the first one's stays).
enum class IfExists { replace, keep };

// IoFailure naming `target` (and `what` it is, as in "Cannot write the report '...'")
// and the system's reason when a step fails; then the
// partial file is removed and the target is as it was (unless only the last flush of
// the directory failed, after the new file took its name).
void write_file_atomically(const std::filesystem::path& target, std::string_view content,
                           FileAccess access = FileAccess::usual, IfExists existing = IfExists::replace,
                           std::string_view what = {});

}  // namespace vantorel
