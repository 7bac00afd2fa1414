// Windows has no POSIX modes. The state directory lives in the user's profile
// (LOCALAPPDATA), whose inherited access list already admits only the user, the
// system and administrators; new files and directories keep that list, so nothing
// is changed here. CREATE_NEW gives the same never-overwrite rule as O_EXCL.
#include "receiver/identity_files.hpp"

#include "common/errors.hpp"

#include <system_error>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace vantorel::receiver::files {
namespace {

// Gives the path as UTF-8 for error texts; path.string() would convert to the narrow code page,
// which may lack some of the name's characters.
std::string display(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

[[noreturn]] void fail(std::string_view action, const std::filesystem::path& path, int error) {
    throw IoFailure(std::string(action) + " '" + display(path) + "': " + std::system_category().message(error));
}

// Sole owner of a file handle. INVALID_HANDLE_VALUE, which CreateFileW returns on failure, marks
// an empty one, so a failed open can be wrapped first and tested afterwards.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    // Closes early so that the caller sees a failure, which the destructor would drop. The handle
    // is marked empty either way, so the destructor does not close it again.
    bool close() {
        const BOOL ok = CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return ok != 0;
    }

private:
    HANDLE handle_;
};

}  // namespace

void prepare_private_directory(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw IoFailure("cannot create directory '" + display(directory) + "': " + error.message());
}

void create_private_file(const std::filesystem::path& path, std::string_view content) {
    // A failure here throws before the clean-up below, so DeleteFileW never touches a file that
    // already existed. Share mode 0 keeps others from opening the file while it is being written.
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) fail("cannot create", path, static_cast<int>(GetLastError()));
    DWORD error = 0;
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0 && error == 0) {
        // WriteFile takes a 32-bit length, so long content goes in pieces: 0x18000000 bytes become
        // 0x10000000 and then 0x08000000.
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file.get(), data, chunk, &written, nullptr)) {
            error = GetLastError();
        } else {
            data += written;
            left -= written;
        }
    }
    // Closing comes before the deletion, which would fail while this unshared handle is open. An
    // earlier write error is kept over one from closing.
    if (!file.close() && error == 0) error = GetLastError();
    if (error != 0) {
        DeleteFileW(path.c_str());
        fail("cannot write", path, static_cast<int>(error));
    }
}

std::string read_file(const std::filesystem::path& path) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) fail("cannot open", path, static_cast<int>(GetLastError()));
    std::string content;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            fail("cannot read", path, static_cast<int>(GetLastError()));
        }
        if (got == 0) break;
        content.append(buffer, got);
    }
    return content;
}

bool exists(const std::filesystem::path& path) {
    std::error_code error;
    const bool found = std::filesystem::exists(path, error);
    // A missing path is no error: it gives false with `error` clear.
    if (error) throw IoFailure("cannot look for '" + display(path) + "': " + error.message());
    return found;
}

}  // namespace vantorel::receiver::files
