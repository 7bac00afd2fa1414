#include "receiver/identity/identity_files.hpp"

#include "common/descriptor_posix.hpp"
#include "common/errors.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vantorel::receiver::files {
namespace {

[[noreturn]] void fail(std::string_view action, const std::filesystem::path& path, int error) {
    throw IoFailure(std::string(action) + " '" + path.string() + "': " + std::strerror(error));
}

// Makes the directory entries made or removed in `directory` durable.
void sync_directory(const std::filesystem::path& directory) {
    const std::filesystem::path target = directory.empty() ? std::filesystem::path(".") : directory;
    Descriptor fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) fail("cannot open directory", target, errno);
    if (::fsync(fd.get()) != 0) fail("cannot sync directory", target, errno);
}

}  // namespace

void prepare_private_directory(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) fail("cannot create directory", directory, error.value());
    if (::chmod(directory.c_str(), S_IRWXU) != 0) fail("cannot set the mode of", directory, errno);
}

void create_private_file(const std::filesystem::path& path, std::string_view content) {
    // Written beside its final name and moved there only once complete and on disk:
    // a crash leaves the file whole or absent, never empty or torn.
    std::filesystem::path partial = path;
    partial += ".partial";
    // A crash of an earlier start may have left one; only we can write here (0700).
    if (::unlink(partial.c_str()) != 0 && errno != ENOENT) fail("cannot remove", partial, errno);

    // O_EXCL: never write through a file or link that someone else put there, and
    // the 0600 mode applies from creation on, with no moment of wider access.
    Descriptor fd(::open(partial.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!fd.valid()) fail("cannot create", partial, errno);
    // The umask may have taken owner bits away; the mode is 0600 whatever it is.
    int error = ::fchmod(fd.get(), S_IRUSR | S_IWUSR) == 0 ? 0 : errno;
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0 && error == 0) {
        const ssize_t written = ::write(fd.get(), data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
    struct stat written {};
    if (error == 0 && ::fstat(fd.get(), &written) != 0) error = errno;
    if (!fd.close() && error == 0) error = errno;
    if (error != 0) {
        ::unlink(partial.c_str());
        fail("cannot write", partial, error);
    }

    // link() is the rename that refuses to replace: an existing file is never
    // overwritten. Where the file system has no links, rename after a last look.
    if (::link(partial.c_str(), path.c_str()) != 0) {
        error = errno;
        if (error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS) {
            if (files::exists(path)) error = EEXIST;
            else error = ::rename(partial.c_str(), path.c_str()) == 0 ? 0 : errno;
        }
        if (error != 0) {
            ::unlink(partial.c_str());
            fail("cannot create", path, error);
        }
    }
    ::unlink(partial.c_str());
    // A start racing on the same directory may have put its own partial file in the
    // place of ours before the link: the name then holds that file, which we must not
    // answer for.
    struct stat placed {};
    if (::stat(path.c_str(), &placed) != 0 || placed.st_dev != written.st_dev || placed.st_ino != written.st_ino) {
        fail("cannot create", path, EEXIST);
    }
    sync_directory(path.parent_path());
}

std::string read_file(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) fail("cannot open", path, errno);
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("cannot read", path, errno);
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

bool exists(const std::filesystem::path& path) {
    std::error_code error;
    const bool found = std::filesystem::exists(path, error);
    if (error) fail("cannot look for", path, error.value());
    return found;
}

}  // namespace vantorel::receiver::files
