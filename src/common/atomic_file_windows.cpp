#include "common/atomic_file.hpp"

#include "common/access_windows.hpp"
#include "common/errors.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vantorel {
namespace {

[[noreturn]] void fail(const std::filesystem::path& target, std::string_view what, DWORD error) {
    std::string text = "Cannot write ";
    if (!what.empty()) text += std::string(what) + " ";
    throw IoFailure(text + "'" + windows::display(target) + "': " + windows::reason(error));
}

// The partial file: a name no one else uses, its handle, and its removal unless it
// took the target's name.
class PartialFile {
public:
    PartialFile(const std::filesystem::path& target, FileAccess access, std::string_view what) {
        static LONG calls = 0;
        std::optional<windows::OwnerOnly> owner_only;
        SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = target;
            path_ += L".partial." + std::to_wstring(GetCurrentProcessId()) + L"." +
                     std::to_wstring(InterlockedIncrement(&calls));
            if (access == FileAccess::owner_only && !owner_only) {
                owner_only.emplace(path_, 0);
                attributes.lpSecurityDescriptor = owner_only->descriptor();
            }
            // CREATE_NEW: never through a file that someone else put there; an
            // owner-only file has its own list from the moment it exists.
            handle_ = Handle(CreateFileW(path_.c_str(), GENERIC_WRITE, 0, owner_only ? &attributes : nullptr,
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (handle_.valid()) return;
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) fail(target, what, error);
        }
        fail(target, what, ERROR_FILE_EXISTS);
    }
    ~PartialFile() {
        handle_.close();  // a file still open cannot be deleted
        if (!named_) DeleteFileW(path_.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // 0 or the error of the first failing step.
    DWORD write(std::string_view content) {
        while (!content.empty()) {
            const DWORD chunk = content.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(content.size());
            DWORD written = 0;
            if (!WriteFile(handle_.get(), content.data(), chunk, &written, nullptr)) return GetLastError();
            content.remove_prefix(written);
        }
        DWORD error = FlushFileBuffers(handle_.get()) ? 0 : GetLastError();
        if (!handle_.close() && error == 0) error = GetLastError();
        return error;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing file; write-through
    // returns only once the new name is on disk, which is the directory's flush here.
    // The access list moves with the file.
    DWORD take_name(const std::filesystem::path& target, bool replace) {
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        if (!MoveFileExW(path_.c_str(), target.c_str(), flags)) return GetLastError();
        named_ = true;
        return 0;
    }

private:
    std::filesystem::path path_;
    Handle handle_;
    bool named_ = false;
};

}  // namespace

void write_file_atomically(const std::filesystem::path& target, std::string_view content, FileAccess access,
                           IfExists existing, std::string_view what) {
    PartialFile partial(target, access, what);
    DWORD error = partial.write(content);
    if (error == 0) error = partial.take_name(target, existing == IfExists::replace);
    if (error != 0) fail(target, what, error);
}

}  // namespace vantorel
