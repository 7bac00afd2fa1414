/*
 * Writes the content to a randomly named file beside the target, flushes and closes it, then moves
 * it over the target. The later steps run only while the error is 0, and the first error is thrown
 * at the end. TemporaryFile's destructor then removes what is left, so the target changes only
 * through the final move.
 */
#include "desktop_entry/replace_file.hpp"

#include "common/errors.hpp"
#include "common/handle_windows.hpp"

#include <cwchar>
#include <random>
#include <string>

namespace vantorel::desktop_entry {
namespace {

[[noreturn]] void fail(const std::filesystem::path& target, DWORD error) {
    throw IoFailure("Cannot write the report '" + target.string() + "' (error " + std::to_string(error) + ")");
}

// The temporary file's handle; removes the file unless it was renamed.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target) {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            wchar_t suffix[32];
            std::swprintf(suffix, 32, L".tmp-%08x", static_cast<unsigned>(random()));
            // A target "report.json" gives a name such as ".report.json.tmp-0012ab9f". Being in
            // the same directory, it can be renamed without copying to another volume.
            path_ = target.parent_path() / (L"." + target.filename().wstring() + suffix);
            // CREATE_NEW: never write through a file that is already there.
            handle_ = Handle(
                CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (handle_.valid()) return;
            const DWORD error = GetLastError();
            // Only a name that is already taken is worth another random suffix; a different error
            // ends the attempts at once.
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) fail(target, error);
        }
        fail(target, ERROR_FILE_EXISTS);
    }
    ~TemporaryFile() {
        handle_.close();  // a file still open cannot be deleted
        if (!renamed_) DeleteFileW(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // 0 or the error of the first failing write.
    DWORD write_all(std::string_view content) {
        while (!content.empty()) {
            // WriteFile takes a 32-bit length, so the content goes out in pieces of at most 1 MiB;
            // 2.5 MiB needs at least three calls.
            const DWORD chunk = content.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(content.size());
            DWORD written = 0;
            if (!WriteFile(handle_.get(), content.data(), chunk, &written, nullptr)) return GetLastError();
            content.remove_prefix(written);
        }
        return 0;
    }
    DWORD flush_and_close() {
        // The flush needs the open handle, so it comes first. The close is done even after a
        // failed flush, whose error is then the one returned.
        DWORD error = FlushFileBuffers(handle_.get()) ? 0 : GetLastError();
        if (!handle_.close() && error == 0) error = GetLastError();
        return error;
    }
    DWORD rename_to(const std::filesystem::path& target) {
        // The handle must be closed by now: it was opened without sharing, which would make the
        // move fail.
        if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return GetLastError();
        }
        renamed_ = true;
        return 0;
    }

private:
    std::filesystem::path path_;
    Handle handle_;
    bool renamed_ = false;
};

}  // namespace

void replace_file(const std::filesystem::path& target, std::string_view content) {
    TemporaryFile temporary(target);
    DWORD error = temporary.write_all(content);
    if (error == 0) error = temporary.flush_and_close();
    if (error == 0) error = temporary.rename_to(target);
    if (error != 0) fail(target, error);
}

}  // namespace vantorel::desktop_entry
