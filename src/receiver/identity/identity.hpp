#pragma once
// The receiver's certificate, key and pairing token, created once per install.
#include "receiver/identity/identity_files.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel::receiver {

struct Identity {
    std::filesystem::path certificate;  // receiver.crt
    std::filesystem::path key;          // receiver.key
    std::string token;                  // pairing token, stripped
    std::string fingerprint;            // SHA-256 of the certificate DER, lower-case hex
};

// Makes `home` ready to hold the receiver's files: creates it (with any missing
// parents) for its owner alone, or restricts the directory that is there to its owner.
// A directory that others share (writable by everyone, sticky, or another user's) is
// refused with a RuntimeRefusal and left unchanged; so is one that cannot be written
// (STATE_DIRECTORY_READ_ONLY). IoFailure for file-system failures.
void prepare_state_directory(const std::filesystem::path& home);

// What stands at the name of one of the receiver's files in its state directory,
// never followed if it is a symbolic link: that is refused with a RuntimeRefusal
// (STATE_FILE_IS_LINK), so that nothing is read or written outside the directory.
files::Entry check_state_file(const std::filesystem::path& path);

// Whether `home` holds any of the identity's files: a state directory used before,
// beside whose identity the ledger was made. IoFailure when that cannot be found out.
bool holds_identity(const std::filesystem::path& home);

// Creates what is missing in `home` (after prepare_state_directory), loads the rest.
// RuntimeRefusal with the texts of IDENTITY_INCOMPLETE and TOKEN_TOO_SHORT, of
// STATE_FILE_IS_LINK for a file that is a symbolic link, and of KEY_NOT_PRIVATE for a
// key that is not ours or that others may read; InvalidInput for a non-ASCII token
// or a file without a certificate block; IoFailure for file-system failures. No file
// is ever overwritten. Calls on the same `home`, from any processes, take turns under
// the state directory's creation lock: a second first start waits for the first and
// uses its identity. One that cannot get the lock within `creation_wait` is refused
// with ANOTHER_COPY_STARTING.
Identity ensure_identity(const std::filesystem::path& home,
                         std::chrono::milliseconds creation_wait = std::chrono::seconds(30));

// The SHA-256 of the DER encoding of a certificate file's single PEM block, as 64
// lower-case hexadecimal digits; the block's markers must sit at the very start and
// end of the text. InvalidInput otherwise.
std::string certificate_fingerprint(std::string_view pem);

}  // namespace vantorel::receiver
