/*
 * Computes SHA-256 digests with OpenSSL and words its failures, taking the reason from the
 * library's error queue.
 */
#include "common/digest.hpp"

#include "common/errors.hpp"
#include "common/text.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>

namespace vantorel {

std::string crypto_failure_text(std::string_view what) {
    std::string text = "cannot " + std::string(what);
    if (const unsigned long code = ERR_get_error(); code != 0) {
        // ERR_error_string_n cuts a longer reason to fit and ends it with a zero byte.
        std::array<char, 256> reason{};
        ERR_error_string_n(code, reason.data(), reason.size());
        text += ": ";
        text += reason.data();
    }
    // Reasons queued behind the first are dropped, so a later failure is not explained by them.
    ERR_clear_error();
    return text;
}

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
        throw Failure(crypto_failure_text("compute a SHA-256 digest"));
    }
    return text::hex(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

}  // namespace vantorel
