/*
 * Computes SHA-256 digests with OpenSSL and words its queued errors; a failed digest takes its
 * reason from that queue.
 */
#include "common/digest.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>

namespace vantorel {

std::string crypto_failure_text(std::string_view text) {
    std::string full(text);
    if (const unsigned long code = ERR_get_error(); code != 0) {
        full += ": ";
        if (const char* reason = ERR_reason_error_string(code)) {
            full += reason;
        } else {
            // Without a reason string, the library's general description of the code is used, cut
            // to fit the buffer.
            std::array<char, 256> described{};
            ERR_error_string_n(code, described.data(), described.size());
            full += described.data();
        }
    }
    // ERR_get_error() took one entry; leftovers would be blamed for a later failure.
    ERR_clear_error();
    return full;
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        throw Failure(crypto_failure_text("Cannot compute a SHA-256 digest"));
    }
    return text::hex(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

}  // namespace vantorel
