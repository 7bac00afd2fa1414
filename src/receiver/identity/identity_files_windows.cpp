// Windows has no POSIX modes; the access list does their work. With --state-dir
// the directory may sit in a shared folder whose inherited list admits other
// users, so every file is created with its own protected owner-only list (never
// a moment with wider access), and the directory gets the same list on every
// start. CREATE_NEW, and a move that may not replace, give the never-overwrite
// rule of O_EXCL.
#include "receiver/identity/identity_files.hpp"

#include "common/errors.hpp"
#include "common/handle_windows.hpp"
#include "common/owned.hpp"

#include <system_error>

namespace vantorel::receiver::files {
namespace {

template <typename T>
using LocalPtr = Owned<T, LocalFree>;

std::string display(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The system's text for `error` in UTF-8; Wine lacks many texts, so the number
// stands in when there is none.
std::string reason(DWORD error) {
    wchar_t* raw = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const LocalPtr<wchar_t> owned(raw);
    std::wstring text(raw != nullptr ? raw : L"", length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return "system error " + std::to_string(error);
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

[[noreturn]] void fail(std::string_view action, const std::filesystem::path& path, DWORD error) {
    throw IoFailure(std::string(action) + " '" + display(path) + "': " + reason(error));
}

// A protected security descriptor (no inherited entries) whose only entry grants
// the user of this process full access. Neither copied nor moved: the
// descriptor points into the access list it owns.
class OwnerOnly {
public:
    // `inherit` are the entry's inheritance flags; `path` only names the failure.
    OwnerOnly(const std::filesystem::path& path, BYTE inherit) {
        const auto failed = [&] { fail("cannot build the access list for", path, GetLastError()); };
        HANDLE raw_token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) failed();
        const Handle token(raw_token);
        DWORD size = 0;
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) failed();
        user_.reset(static_cast<TOKEN_USER*>(LocalAlloc(LMEM_FIXED, size)));
        if (!user_ || !GetTokenInformation(token.get(), TokenUser, user_.get(), size, &size)) failed();
        const PSID sid = user_->User.Sid;

        const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
        acl_.reset(static_cast<ACL*>(LocalAlloc(LMEM_FIXED, acl_size)));
        if (!acl_ || !InitializeAcl(acl_.get(), acl_size, ACL_REVISION) ||
            !AddAccessAllowedAceEx(acl_.get(), ACL_REVISION, inherit, FILE_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_.get(), FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
            failed();
        }
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    SECURITY_DESCRIPTOR* descriptor() { return &descriptor_; }

private:
    LocalPtr<TOKEN_USER> user_;
    LocalPtr<ACL> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
};

}  // namespace

void prepare_private_directory(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw IoFailure("cannot create directory '" + display(directory) + "': " + error.message());
    // Inheritable, so that what others put here later (the ledger and its
    // companion files) is owner-only too: unlike a POSIX 0700 directory, a
    // Windows directory does not stop others from opening the files inside it.
    OwnerOnly owner_only(directory, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    // Only this directory's own list: the files below get theirs when created.
    if (!SetFileSecurityW(directory.c_str(), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                          owner_only.descriptor())) {
        fail("cannot restrict the access to", directory, GetLastError());
    }
}

void create_private_file(const std::filesystem::path& path, std::string_view content) {
    // Written beside its final name and moved there only once complete and on disk:
    // a crash leaves the file whole or absent, never empty or torn.
    std::filesystem::path partial = path;
    partial += ".partial";
    // A crash of an earlier start may have left one.
    if (!DeleteFileW(partial.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        fail("cannot remove", partial, GetLastError());
    }
    OwnerOnly owner_only(partial, 0);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, owner_only.descriptor(), FALSE};
    Handle file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) fail("cannot create", partial, GetLastError());
    DWORD error = 0;
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0 && error == 0) {
        const DWORD chunk = left > 0x10000000 ? 0x10000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file.get(), data, chunk, &written, nullptr)) {
            error = GetLastError();
        } else {
            data += written;
            left -= written;
        }
    }
    if (error == 0 && !FlushFileBuffers(file.get())) error = GetLastError();
    if (!file.close() && error == 0) error = GetLastError();
    if (error != 0) {
        DeleteFileW(partial.c_str());
        fail("cannot write", partial, error);
    }
    // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing file; write-through
    // returns only once the new name is on disk. The access list moves with the file.
    if (!MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        DeleteFileW(partial.c_str());
        fail("cannot create", path, error);
    }
}

bool exists(const std::filesystem::path& path) {
    std::error_code error;
    const bool found = std::filesystem::exists(path, error);
    if (error) throw IoFailure("cannot look for '" + display(path) + "': " + error.message());
    return found;
}

}  // namespace vantorel::receiver::files
