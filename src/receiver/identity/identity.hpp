#pragma once
// The receiver's certificate, key and pairing token, created once per install.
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
// refused with a RuntimeRefusal and left unchanged. IoFailure for file-system failures.
void prepare_state_directory(const std::filesystem::path& home);

// Whether `home` holds any of the identity's files: a state directory used before,
// beside whose identity the ledger was made. IoFailure when that cannot be found out.
bool holds_identity(const std::filesystem::path& home);

// Creates what is missing in `home` (after prepare_state_directory), loads the rest.
// RuntimeRefusal with the texts of IDENTITY_INCOMPLETE and TOKEN_TOO_SHORT,
// InvalidInput for a non-ASCII token or a file without a certificate block, IoFailure
// for file-system failures. Holds no state; two calls racing on the same empty `home`
// may make one of them fail (IoFailure or IDENTITY_INCOMPLETE), but no file is ever
// overwritten.
Identity ensure_identity(const std::filesystem::path& home);

// The DER bytes of a certificate file's single PEM block, whose markers must sit at
// the very start and end of the text. InvalidInput otherwise.
std::string certificate_der(std::string_view pem);

}  // namespace vantorel::receiver
