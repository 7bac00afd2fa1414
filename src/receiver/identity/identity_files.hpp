#pragma once
// The few file-system calls of the identity that differ between platforms.
// One implementation per platform (identity_files_posix.cpp, identity_files_windows.cpp).
// Stateless; safe from any thread. Every failure is an IoFailure whose text names
// the path and the system's reason.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace vantorel::receiver::files {

// Creates `directory` with any missing parents (parents get the default
// permissions) and flushes each new entry to its parent; restricts `directory` itself
// to its owner. A directory that is there already and that others share (another
// user's, or one everyone may write in or that is sticky) is refused with a
// RuntimeRefusal and left as it is.
void prepare_private_directory(const std::filesystem::path& directory);

// Whether files can be made in `directory`: false on a read-only file system, or when
// the system refuses this process writing there. IoFailure when that cannot be found out.
bool writable(const std::filesystem::path& directory);

// What stands at a name, looked at without following a symbolic link (a junction or
// other reparse point on Windows counts as one).
struct Entry {
    enum class Kind { absent, file, link, other };
    Kind kind = Kind::absent;
    // For a file: whether the user of this process owns it, and whether no one else
    // may open it (the permission bits; always true on Windows, where the state
    // directory's inheritable owner-only list covers what is put in it).
    bool ours = true;
    bool private_to_owner = true;
    std::string owner;        // as the system names the owner
    std::string permissions;  // "0644", or the access list in the system's notation
};
Entry look(const std::filesystem::path& path);

// Two starts on one state directory take turns while they make the identity: the
// lock is the directory's own (POSIX) or a session-wide object named after it
// (Windows), so no file is added for it. The system lets go of it when the holder
// ends, however it ends.
class CreationLock {
public:
    // Waits up to `wait` for the lock. On a file system that has no locks the start
    // goes on without one, as it did before locks existed.
    CreationLock(const std::filesystem::path& directory, std::chrono::milliseconds wait);
    ~CreationLock();
    CreationLock(const CreationLock&) = delete;
    CreationLock& operator=(const CreationLock&) = delete;
    // False when another holder kept it for the whole wait.
    bool taken() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether `path` exists; a failure to find out is an IoFailure.
bool exists(const std::filesystem::path& path);

}  // namespace vantorel::receiver::files
