// Windows has no POSIX modes; the access list does their work. With --state-dir
// the directory may sit in a shared folder whose inherited list admits other
// users, so every secret file is created with its own protected owner-only list
// (common/atomic_file, never a moment with wider access), and the directory gets
// the same list on every start.
#include "receiver/identity/identity_files.hpp"

#include "common/access_windows.hpp"
#include "common/errors.hpp"
#include "common/handle_windows.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <cwctype>
#include <system_error>

namespace vantorel::receiver::files {
namespace {

using windows::display;
using windows::LocalPtr;
using windows::OwnerOnly;
using windows::process_user;
using windows::reason;

[[noreturn]] void fail(std::string_view action, const std::filesystem::path& path, DWORD error) {
    throw IoFailure(std::string(action) + " '" + display(path) + "': " + reason(error));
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

bool exists(const std::filesystem::path& path) {
    std::error_code error;
    const bool found = std::filesystem::exists(path, error);
    if (error) throw IoFailure("cannot look for '" + display(path) + "': " + error.message());
    return found;
}

}  // namespace vantorel::receiver::files
