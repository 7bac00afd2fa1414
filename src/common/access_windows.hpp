#pragma once
// Access lists and the system's failure texts on Windows, for the state directory and
// every file that must be its owner's alone.
#include "common/handle_windows.hpp"
#include "common/owned.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel::windows {

template <typename T>
using LocalPtr = Owned<T, LocalFree>;

// A path in UTF-8, for texts.
std::string display(const std::filesystem::path& path);

// The system's text for `error` in UTF-8; Wine lacks many texts, so the number
// stands in when there is none.
std::string reason(DWORD error);

// The user of this process, as its token names them. IoFailure naming `path` (what
// it was needed for) when the token cannot be read.
LocalPtr<TOKEN_USER> process_user(const std::filesystem::path& path);

// A protected security descriptor (no inherited entries) whose only entry grants
// the user of this process full access. Neither copied nor moved: the
// descriptor points into the access list it owns.
class OwnerOnly {
public:
    // `inherit` are the entry's inheritance flags; `path` only names the failure.
    OwnerOnly(const std::filesystem::path& path, BYTE inherit);
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    SECURITY_DESCRIPTOR* descriptor() { return &descriptor_; }

private:
    LocalPtr<TOKEN_USER> user_;
    LocalPtr<ACL> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
};

}  // namespace vantorel::windows
