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

// Creates what is missing in `home`, loads the rest. RuntimeRefusal(T1037/T1038),
// InvalidInput for a non-ASCII token or a file without a certificate block,
// IoFailure for file-system failures. Holds no state; two calls racing on the same
// empty `home` may make one of them fail (IoFailure or T1037), but no file is ever
// overwritten.
Identity ensure_identity(const std::filesystem::path& home);

// The DER bytes of a certificate file's single PEM block, whose markers must sit at
// the very start and end of the text. InvalidInput otherwise.
std::string certificate_der(std::string_view pem);

}  // namespace vantorel::receiver
