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

}  // namespace

void prepare_private_directory(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) fail("cannot create directory", directory, error.value());
    if (::chmod(directory.c_str(), S_IRWXU) != 0) fail("cannot set the mode of", directory, errno);
}

void create_private_file(const std::filesystem::path& path, std::string_view content) {
    // O_EXCL: never write through a file or link that someone else put there, and
    // the 0600 mode applies from creation on, with no moment of wider access.
    Descriptor fd(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!fd.valid()) fail("cannot create", path, errno);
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
    if (!fd.close() && error == 0) error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        fail("cannot write", path, error);
    }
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
