// The access lists the secret files and the state directory get, as the system
// reports them. Wine keeps no access lists of its own: it derives one from the
// Unix mode, always with an entry for SYSTEM, and never reports it protected.
// Under Wine these tests therefore check what the mode can show: that nobody but
// the owner (and that SYSTEM entry) is admitted.
#include "receiver/identity/identity_files.hpp"

#include "common/atomic_file.hpp"
#include "common/handle_windows.hpp"
#include "common/owned.hpp"
#include "common/read_file.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

namespace files = vantorel::receiver::files;
namespace fs = std::filesystem;

namespace {

template <typename T>
using LocalPtr = vantorel::Owned<T, LocalFree>;

const std::wstring SYSTEM_SID = L"S-1-5-18";
const std::wstring EVERYONE_SID = L"S-1-1-0";

bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::wstring sid_text(PSID sid) {
    wchar_t* raw = nullptr;
    if (!ConvertSidToStringSidW(sid, &raw)) return L"?";
    const LocalPtr<wchar_t> owned(raw);
    return raw;
}

std::wstring current_user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return L"";
    const vantorel::Handle token(raw);
    std::vector<char> buffer(512);
    DWORD size = 0;
    const BOOL ok =
        GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
    return ok ? sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) : L"";
}

struct Entry {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::wstring sid;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& entry, std::ostream* out) {
    const std::string sid(entry.sid.begin(), entry.sid.end());
    *out << "{type " << int(entry.type) << ", flags " << int(entry.flags) << ", mask 0x" << std::hex << entry.mask
         << std::dec << ", " << sid << "}";
}

struct AccessList {
    bool is_protected = false;
    std::vector<Entry> entries;
};

AccessList read_access_list(const fs::path& path) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, &acl, nullptr, &raw);
    const LocalPtr<void> descriptor(raw);
    AccessList result;
    EXPECT_EQ(error, 0u) << path;
    if (error != 0 || acl == nullptr) return result;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(raw, &control, &revision);
    result.is_protected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        Entry entry{header->AceType, header->AceFlags, 0, L""};
        // Allowed and denied entries share one layout.
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            entry.mask = allowed->Mask;
            entry.sid = sid_text(&allowed->SidStart);
        }
        result.entries.push_back(entry);
    }
    return result;
}

bool admits(const AccessList& list, const std::wstring& sid) {
    for (const Entry& entry : list.entries) {
        if (entry.type == ACCESS_ALLOWED_ACE_TYPE && entry.sid == sid) return true;
    }
    return false;
}

void expect_owner_only(const fs::path& path, BYTE inheritance) {
    AccessList list = read_access_list(path);
    if (under_wine()) {
        std::erase_if(list.entries, [](const Entry& entry) { return entry.sid == SYSTEM_SID; });
    } else {
        EXPECT_TRUE(list.is_protected) << path;
    }
    const std::vector<Entry> expected{{ACCESS_ALLOWED_ACE_TYPE, inheritance, FILE_ALL_ACCESS, current_user_sid()}};
    EXPECT_EQ(list.entries, expected) << path;
}

// A folder shared the way a --state-dir folder may be: its list, inherited by
// what is created inside, admits everyone.
class SharedFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        BYTE everyone[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof everyone;
        ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
        const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(everyone);
        std::vector<DWORD> acl_memory(acl_size / sizeof(DWORD) + 1);
        auto* acl = reinterpret_cast<ACL*>(acl_memory.data());
        ASSERT_TRUE(InitializeAcl(acl, acl_size, ACL_REVISION));
        ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                          FILE_ALL_ACCESS, everyone));
        std::wstring name = root.wstring();
        ASSERT_EQ(SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        acl, nullptr),
                  0u);
        // Without that, what follows would show nothing.
        std::ofstream(root / "plain") << "x";
        ASSERT_TRUE(admits(read_access_list(root / "plain"), EVERYONE_SID));
    }
    vantorel::test::TempDir scratch;
    const fs::path root = scratch.path();
};

TEST_F(SharedFolderTest, SecretFilesAdmitOnlyTheirOwner) {
    for (const char* name : {"receiver.key", "pair-token", "receiver.crt"}) {
        vantorel::write_file_atomically(root / name, "secret", vantorel::FileAccess::owner_only,
                                        vantorel::IfExists::keep);
        expect_owner_only(root / name, 0);
        EXPECT_EQ(vantorel::read_file(root / name), "secret") << name;
    }
}

TEST_F(SharedFolderTest, StateDirectoryAdmitsOnlyItsOwnerOnEveryStart) {
    // One that an earlier start (or the user) made with the folder's list, one made now with a parent.
    const fs::path existing = root / "existing";
    fs::create_directory(existing);
    ASSERT_TRUE(admits(read_access_list(existing), EVERYONE_SID));
    const fs::path fresh = root / "parent" / "state";
    for (const fs::path& directory : {existing, fresh}) {
        files::prepare_private_directory(directory);
        expect_owner_only(directory, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
        files::prepare_private_directory(directory);
        expect_owner_only(directory, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    }
    // Parents that had to be made keep what the folder gives them.
    EXPECT_TRUE(admits(read_access_list(root / "parent"), EVERYONE_SID));

    // Files created inside later (the ledger) inherit the owner-only list; Wine
    // derives lists from the Unix mode and has no inheritance to show.
    if (!under_wine()) {
        std::ofstream(existing / "events.sqlite") << "x";
        const AccessList ledger = read_access_list(existing / "events.sqlite");
        ASSERT_FALSE(ledger.entries.empty());
        for (const Entry& entry : ledger.entries) {
            EXPECT_EQ(entry.sid, current_user_sid());
        }
    }
}

}  // namespace
