#pragma once
// The one way to read a whole file.
#include <filesystem>
#include <string>

namespace vantorel {

// Every byte of `path`. IoFailure naming the path (and the system's reason when it
// gives one) when the file cannot be opened or read, a directory included.
std::string read_file(const std::filesystem::path& path);

}  // namespace vantorel
