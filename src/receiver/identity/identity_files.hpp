#pragma once
// The few file-system calls of the identity that differ between platforms.
// One implementation per platform (identity_files_posix.cpp, identity_files_windows.cpp).
// Stateless; safe from any thread. Every failure is an IoFailure whose text names
// the path and the system's reason.
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel::receiver::files {

// Creates `directory` with any missing parents (parents get the default
// permissions) and flushes each new entry to its parent; restricts `directory` itself
// to its owner. A directory that is there already and that others share (another
// user's, or one everyone may write in or that is sticky) is refused with a
// RuntimeRefusal and left as it is.
void prepare_private_directory(const std::filesystem::path& directory);

// Creates `path`, which must not exist yet, readable and writable by its owner only
// from the moment it exists, holding `content`. The content goes to `path` +
// ".partial" first (a stale one is replaced), is flushed to disk, and only then gets
// its final name, after which the directory entry is flushed too: a crash at any
// point leaves `path` absent or complete. On a failure the partial file is removed.
void create_private_file(const std::filesystem::path& path, std::string_view content);

// Whether `path` exists; a failure to find out is an IoFailure.
bool exists(const std::filesystem::path& path);

}  // namespace vantorel::receiver::files
