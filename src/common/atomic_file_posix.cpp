#include "common/atomic_file.hpp"

#include "common/descriptor_posix.hpp"
#include "common/errors.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel {
namespace {

[[noreturn]] void fail(const std::filesystem::path& target, std::string_view what, int error) {
    std::string text = "Cannot write ";
    if (!what.empty()) text += std::string(what) + " ";
    throw IoFailure(text + "'" + target.string() + "': " + std::strerror(error));
}

// The partial file: a name no one else uses, its descriptor, and its removal unless
// it took the target's name.
class PartialFile {
public:
    PartialFile(const std::filesystem::path& target, FileAccess access, std::string_view what) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char ending[24];
            std::snprintf(ending, sizeof ending, ".partial.%08x", static_cast<unsigned>(random()));
            path_ = target.string() + ending;
            // O_EXCL: never through a file or link that someone else put there; an
            // owner-only file has no moment of wider access.
            fd_ = Descriptor(::open(path_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, access == FileAccess::owner_only ? 0600 : 0666));
            if (fd_.valid()) return;
            if (errno != EEXIST) fail(target, what, errno);
        }
        fail(target, what, EEXIST);
    }
    ~PartialFile() {
        fd_.close();
        if (!named_) ::unlink(path_.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // 0 or the errno of the first failing step.
    int write(std::string_view content, bool owner_only) {
        // The umask may have taken owner bits away.
        if (owner_only && ::fchmod(fd_.get(), S_IRUSR | S_IWUSR) != 0) return errno;
        while (!content.empty()) {
            const ssize_t written = ::write(fd_.get(), content.data(), content.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            content.remove_prefix(static_cast<std::size_t>(written));
        }
        // On disk before a name points at it; close reports late write errors.
        int error = ::fsync(fd_.get()) == 0 ? 0 : errno;
        if (!fd_.close() && error == 0) error = errno;
        return error;
    }
    int take_name(const std::filesystem::path& target, bool replace) {
        if (replace) {
            if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
            named_ = true;
            return 0;
        }
        // link() is the rename that refuses to replace. Where the file system has no
        // links, rename after a last look.
        if (::link(path_.c_str(), target.c_str()) == 0) return 0;  // the partial name goes with the destructor
        const int error = errno;
        if (error != EPERM && error != EOPNOTSUPP && error != ENOTSUP && error != ENOSYS) return error;
        struct stat found {};
        if (::lstat(target.c_str(), &found) == 0) return EEXIST;
        if (errno != ENOENT) return errno;
        return take_name(target, true);
    }

private:
    std::string path_;
    Descriptor fd_;
    bool named_ = false;
};

// Makes the entries made or removed in `directory` durable.
int sync_directory(const std::filesystem::path& directory) {
    const std::filesystem::path name = directory.empty() ? std::filesystem::path(".") : directory;
    const Descriptor fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) return errno;
    return 0;
}

}  // namespace

void write_file_atomically(const std::filesystem::path& target, std::string_view content, FileAccess access,
                           IfExists existing, std::string_view what) {
    {
        PartialFile partial(target, access, what);
        int error = partial.write(content, access == FileAccess::owner_only);
        if (error == 0) error = partial.take_name(target, existing == IfExists::replace);
        if (error != 0) fail(target, what, error);
    }
    if (const int error = sync_directory(target.parent_path()); error != 0) fail(target, what, error);
}

}  // namespace vantorel
