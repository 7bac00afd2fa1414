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

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <cwctype>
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

// The user of this process, as its token names them.
LocalPtr<TOKEN_USER> process_user(const std::filesystem::path& path) {
    const auto failed = [&] { fail("cannot find the user of this process for", path, GetLastError()); };
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) failed();
    const Handle token(raw_token);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) failed();
    LocalPtr<TOKEN_USER> user(static_cast<TOKEN_USER*>(LocalAlloc(LMEM_FIXED, size)));
    if (!user || !GetTokenInformation(token.get(), TokenUser, user.get(), size, &size)) failed();
    return user;
}

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

// "DOMAIN\name", or the SID's text form when the account cannot be named.
std::string account_name(PSID sid) {
    wchar_t name[256];
    wchar_t domain[256];
    DWORD name_size = 256;
    DWORD domain_size = 256;
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
        return domain_size > 0 ? utf8(domain) + "\\" + utf8(name) : utf8(name);
    }
    wchar_t* raw = nullptr;
    if (!ConvertSidToStringSidW(sid, &raw)) return "?";
    const LocalPtr<wchar_t> owned(raw);
    return utf8(raw);
}

// A protected security descriptor (no inherited entries) whose only entry grants
// the user of this process full access. Neither copied nor moved: the
// descriptor points into the access list it owns.
class OwnerOnly {
public:
    // `inherit` are the entry's inheritance flags; `path` only names the failure.
    OwnerOnly(const std::filesystem::path& path, BYTE inherit) : user_(process_user(path)) {
        const auto failed = [&] { fail("cannot build the access list for", path, GetLastError()); };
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

bool writable(const std::filesystem::path& directory) {
    // A directory's read-only attribute means nothing to Windows; a read-only volume does.
    wchar_t volume[MAX_PATH + 1];
    if (!GetVolumePathNameW(directory.c_str(), volume, MAX_PATH + 1)) {
        fail("cannot find the volume of", directory, GetLastError());
    }
    DWORD flags = 0;
    if (!GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
        fail("cannot look at the volume of", directory, GetLastError());
    }
    return (flags & FILE_READ_ONLY_VOLUME) == 0;
}

Entry look(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        fail("cannot look at", path, error);
    }
    Entry entry;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        entry.kind = Entry::Kind::link;
        return entry;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = Entry::Kind::other;
        return entry;
    }
    entry.kind = Entry::Kind::file;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                              nullptr, nullptr, nullptr, &raw);
    if (error != ERROR_SUCCESS) fail("cannot read the access list of", path, error);
    const LocalPtr<void> descriptor(raw);
    const LocalPtr<TOKEN_USER> user = process_user(path);
    entry.ours = EqualSid(owner, user->User.Sid) != 0;
    // Not judged from the list: a file put in the state directory takes the directory's
    // inheritable owner-only list (set on every start), and Wine makes lists up from
    // Unix modes, granting everyone reading where Windows would not.
    entry.private_to_owner = true;
    entry.owner = account_name(owner);
    wchar_t* text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(raw, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                             nullptr)) {
        const LocalPtr<wchar_t> owned(text);
        entry.permissions = utf8(text);
    }
    return entry;
}

struct CreationLock::State {
    Handle mutex;
    bool taken = false;
};

// A directory cannot be locked, so a mutex named after its full path stands in.
CreationLock::CreationLock(const std::filesystem::path& directory, std::chrono::milliseconds wait)
    : state_(std::make_unique<State>()) {
    std::error_code error;
    std::wstring key = std::filesystem::absolute(directory, error).lexically_normal().wstring();
    if (error) key = directory.wstring();
    while (!key.empty() && (key.back() == L'\\' || key.back() == L'/')) key.pop_back();
    // Names are case-blind on Windows, and a mutex name may hold no backslash.
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const wchar_t c : key) {
        hash = (hash ^ static_cast<std::uint64_t>(std::towlower(c))) * 1099511628211ull;
    }
    wchar_t name[64];
    swprintf(name, 64, L"Local\\vantorel-state-%016llx", static_cast<unsigned long long>(hash));
    state_->mutex = Handle(CreateMutexW(nullptr, FALSE, name));
    if (!state_->mutex.valid()) fail("cannot make the lock for", directory, GetLastError());
    const DWORD waited = WaitForSingleObject(state_->mutex.get(), static_cast<DWORD>(wait.count()));
    // An abandoned mutex: its holder ended mid-way, and the lock is ours now.
    state_->taken = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

CreationLock::~CreationLock() {
    if (state_->taken) ReleaseMutex(state_->mutex.get());
}

bool CreationLock::taken() const { return state_->taken; }

void create_private_file(const std::filesystem::path& path, std::string_view content) {
    // Written beside its final name and moved there only once complete and on disk:
    // a crash leaves the file whole or absent, never empty or torn. The name is this
    // call's own (CREATE_NEW refuses one that is there), so that two starts never
    // write into one file.
    static LONG calls = 0;
    std::filesystem::path partial = path;
    partial += L".partial." + std::to_wstring(GetCurrentProcessId()) + L"." +
               std::to_wstring(InterlockedIncrement(&calls));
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
