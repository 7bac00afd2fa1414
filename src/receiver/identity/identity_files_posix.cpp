#include "receiver/identity/identity_files.hpp"

#include "common/descriptor_posix.hpp"
#include "common/errors.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <vector>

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

// Creates `directory` and whatever parents it lacks (those with the default
// permissions, `directory` itself owner-only from the start), each new entry flushed
// to its parent so that a crash cannot lose a directory that files were put in.
void create_missing(const std::filesystem::path& given) {
    // "state/" names "state".
    const std::filesystem::path directory = given.has_filename() ? given : given.parent_path();
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path level = directory; !level.empty(); level = level.parent_path()) {
        struct stat found {};
        // Anything but "no such entry" is left for the open that follows to report.
        if (::stat(level.c_str(), &found) == 0 || errno != ENOENT) break;
        missing.push_back(level);
        if (level == level.parent_path()) break;
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        const mode_t mode = *level == directory ? S_IRWXU : (S_IRWXU | S_IRWXG | S_IRWXO);
        if (::mkdir(level->c_str(), mode) != 0) {
            if (errno == EEXIST) continue;  // made meanwhile by someone else: checked like any other
            fail("cannot create directory", *level, errno);
        }
        sync_directory(level->parent_path());
    }
}

}  // namespace

void prepare_private_directory(const std::filesystem::path& directory) {
    create_missing(directory);
    // The checks and the change go through one descriptor, so they concern the same
    // directory even if its name is moved meanwhile.
    Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) fail("cannot open directory", directory, errno);
    struct stat found {};
    if (::fstat(fd.get(), &found) != 0) fail("cannot look at", directory, errno);
    // Restricting a directory that others use would lock them out of it (think of
    // /tmp), and the key would sit where others can replace what we read.
    const char* shared = nullptr;
    if (found.st_uid != ::geteuid()) {
        shared = "it belongs to another user";
    } else if ((found.st_mode & S_ISVTX) != 0) {
        shared = "it is a shared directory (its sticky bit is set)";
    } else if ((found.st_mode & S_IWOTH) != 0) {
        shared = "everyone may write in it";
    }
    if (shared != nullptr) {
        throw RuntimeRefusal("The state directory '" + directory.string() + "' is not private: " + shared +
                             ". The receiver keeps its key there; choose a directory of your own.");
    }
    // A read-only file system is reported by writable(), in words a person can act on.
    if ((found.st_mode & 07777) != S_IRWXU && ::fchmod(fd.get(), S_IRWXU) != 0 && errno != EROFS) {
        fail("cannot set the mode of", directory, errno);
    }
}

bool writable(const std::filesystem::path& directory) {
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    if (errno == EROFS || errno == EACCES || errno == EPERM) return false;
    fail("cannot look at", directory, errno);
}

namespace {

std::string user_name(uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return std::string(found->pw_name) + " (" + std::to_string(uid) + ")";
    }
    return std::to_string(uid);
}

}  // namespace

Entry look(const std::filesystem::path& path) {
    struct stat found {};
    if (::lstat(path.c_str(), &found) != 0) {
        if (errno == ENOENT) return {};
        fail("cannot look at", path, errno);
    }
    Entry entry;
    entry.kind = S_ISLNK(found.st_mode) ? Entry::Kind::link
                 : S_ISREG(found.st_mode) ? Entry::Kind::file
                                          : Entry::Kind::other;
    entry.ours = found.st_uid == ::geteuid();
    entry.private_to_owner = (found.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    entry.owner = user_name(found.st_uid);
    char bits[8];
    std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(found.st_mode & 07777));
    entry.permissions = bits;
    return entry;
}

struct CreationLock::State {
    Descriptor directory;
    bool taken = false;
};

CreationLock::CreationLock(const std::filesystem::path& directory, std::chrono::milliseconds wait)
    : state_(std::make_unique<State>()) {
    state_->directory = Descriptor(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!state_->directory.valid()) fail("cannot open directory", directory, errno);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(state_->directory.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        // No locks here (some network file systems): no worse than before they existed.
        if (errno != EWOULDBLOCK) break;
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state_->taken = true;
}

// Closing the descriptor lets go of the lock.
CreationLock::~CreationLock() = default;

bool CreationLock::taken() const { return state_->taken; }

bool exists(const std::filesystem::path& path) {
    std::error_code error;
    const bool found = std::filesystem::exists(path, error);
    if (error) fail("cannot look for", path, error.value());
    return found;
}

}  // namespace vantorel::receiver::files
