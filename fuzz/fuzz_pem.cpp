// Certificate files as a user or a crash could leave them: the DER comes out, or
// InvalidInput, and the DER is what the Base64 body says.
#include "common/errors.hpp"
#include "receiver/identity/identity.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view pem(reinterpret_cast<const char*>(data), size);
    std::string der;
    try {
        der = vantorel::receiver::certificate_der(pem);
    } catch (const vantorel::InvalidInput&) {
        return 0;
    }
    if (der.size() > size) std::abort();
    // Encoding the DER again must give back the body's letters, white space aside.
    std::string encoded(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    encoded.resize(static_cast<std::size_t>(length));
    std::string body;
    for (const char c : pem.substr(27, pem.find_last_of('-') + 1 - 27 - 25)) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') body += c;
    }
    // Only the unused low bits of the letter before the padding may differ.
    if (body.size() != encoded.size()) std::abort();
    const std::size_t loose = body.find('=') == std::string::npos ? body.size() : body.find('=') - 1;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (i != loose && body[i] != encoded[i]) std::abort();
    }
    return 0;
}
