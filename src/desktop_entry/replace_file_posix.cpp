#include "desktop_entry/replace_file.hpp"

#include "common/descriptor_posix.hpp"
#include "common/errors.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace vantorel::desktop_entry {
namespace {

[[noreturn]] void fail(std::string_view action, const std::filesystem::path& path, int error) {
    throw IoFailure("Cannot " + std::string(action) + " '" + path.string() + "': " + std::strerror(error));
}

// The temporary file's descriptor; removes the file unless it was renamed.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".tmp-%08x", static_cast<unsigned>(random()));
            path_ = target.parent_path() / ("." + target.filename().string() + suffix);
            // O_EXCL: never write through a file or link that is already there.
            fd_ = Descriptor(::open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
            if (fd_.valid()) return;
            if (errno != EEXIST) fail("write the report", target, errno);
        }
        fail("write the report", target, EEXIST);
    }
    ~TemporaryFile() {
        fd_.close();
        if (!renamed_) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // 0 or the errno of the first failing write.
    int write_all(std::string_view content) {
        while (!content.empty()) {
            const ssize_t written = ::write(fd_.get(), content.data(), content.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            content.remove_prefix(static_cast<std::size_t>(written));
        }
        return 0;
    }
    // The data reaches the disk before the name points at it; close reports late
    // write errors, so both are checked.
    int sync_and_close() {
        int error = ::fsync(fd_.get()) == 0 ? 0 : errno;
        if (!fd_.close() && error == 0) error = errno;
        return error;
    }
    int rename_to(const std::filesystem::path& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
        renamed_ = true;
        return 0;
    }

private:
    std::filesystem::path path_;
    Descriptor fd_;
    bool renamed_ = false;
};

}  // namespace

void replace_file(const std::filesystem::path& target, std::string_view content) {
    TemporaryFile temporary(target);
    int error = temporary.write_all(content);
    if (error == 0) error = temporary.sync_and_close();
    if (error == 0) error = temporary.rename_to(target);
    if (error != 0) fail("write the report", target, error);
}

}  // namespace vantorel::desktop_entry
