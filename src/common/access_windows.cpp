/*
 * Turns Windows errors into UTF-8 texts and builds the security descriptor for owner-only files.
 * OwnerOnly gets the user's SID from process_user() and keeps that buffer beside the access list;
 * failing steps go through fail(), which throws an IoFailure worded by display() and reason().
 */
#include "common/access_windows.hpp"

#include "common/errors.hpp"

namespace vantorel::windows {
namespace {

[[noreturn]] void fail(std::string_view action, const std::filesystem::path& path, DWORD error) {
    throw IoFailure(std::string(action) + " '" + display(path) + "': " + reason(error));
}

}  // namespace

std::string display(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string reason(DWORD error) {
    wchar_t* raw = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in raw, hence the
    // cast. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const LocalPtr<wchar_t> owned(raw);
    std::wstring text(raw != nullptr ? raw : L"", length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return "system error " + std::to_string(error);
    // The first call measures, the second converts. Empty text has returned by now; a length of 0
    // would make the call fail.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

LocalPtr<TOKEN_USER> process_user(const std::filesystem::path& path) {
    const auto failed = [&] { fail("cannot find the user of this process for", path, GetLastError()); };
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) failed();
    const Handle token(raw_token);
    DWORD size = 0;
    // This call is meant to fail: it reports the needed size, and any error but
    // ERROR_INSUFFICIENT_BUFFER is a real one.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) failed();
    LocalPtr<TOKEN_USER> user(static_cast<TOKEN_USER*>(LocalAlloc(LMEM_FIXED, size)));
    if (!user || !GetTokenInformation(token.get(), TokenUser, user.get(), size, &size)) failed();
    return user;
}

OwnerOnly::OwnerOnly(const std::filesystem::path& path, BYTE inherit) : user_(process_user(path)) {
    const auto failed = [&] { fail("cannot build the access list for", path, GetLastError()); };
    // Points into user_'s buffer.
    const PSID sid = user_->User.Sid;

    // ACCESS_ALLOWED_ACE already contains the SID's first DWORD, so one is subtracted: a 28-byte
    // SID needs 8 + 12 - 4 + 28 = 44 bytes.
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    acl_.reset(static_cast<ACL*>(LocalAlloc(LMEM_FIXED, acl_size)));
    // The descriptor stores acl_'s address, not a copy.
    if (!acl_ || !InitializeAcl(acl_.get(), acl_size, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl_.get(), ACL_REVISION, inherit, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl_.get(), FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        failed();
    }
}

}  // namespace vantorel::windows
