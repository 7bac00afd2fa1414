#pragma once
// The identity made once per build (make_test_identity.cpp, into the build tree):
// RSA key generation takes seconds, and ctest runs every case in its own process.
#include <filesystem>

#ifndef VANTOREL_TEST_IDENTITY_DIR
#error "link vantorel_test_identity, which names the build's test identity"
#endif

namespace vantorel::test {

inline std::filesystem::path test_identity_directory() { return VANTOREL_TEST_IDENTITY_DIR; }

// Copies the certificate, key and token into `home`, made like the generated
// directory (its permissions) when it does not exist yet.
inline void copy_test_identity(const std::filesystem::path& home) {
    namespace fs = std::filesystem;
    const fs::path source = test_identity_directory();
    if (!fs::exists(home)) fs::create_directory(home, source);
    for (const char* name : {"receiver.crt", "receiver.key", "pair-token"}) {
        fs::copy_file(source / name, home / name, fs::copy_options::overwrite_existing);
    }
}

}  // namespace vantorel::test
