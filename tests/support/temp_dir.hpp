#pragma once
// A fresh directory under the system's temporary directory, removed with everything
// in it on destruction. Portable: the cross-built tests use it under Wine too.
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace vantorel::test {

class TempDir {
public:
    TempDir() {
        std::random_device random;
        // create_directory is false when the name is taken: draw another.
        for (;;) {
            path_ = std::filesystem::temp_directory_path() / ("vantorel-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(path_)) return;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vantorel::test
