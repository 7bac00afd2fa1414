#pragma once
// Digests over the crypto library, and its failure text; not part of the cross build,
// which has no crypto library.
#include <string>
#include <string_view>

namespace vantorel {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits. A plain Failure when
// the crypto library cannot compute it (a broken installation).
std::string sha256_hex(std::string_view bytes);

// `text`, followed by the crypto library's first queued reason if there is one, as in
// "Cannot load the certificate receiver.crt: no start line"; empties the library's
// error queue.
std::string crypto_failure_text(std::string_view text);

}  // namespace vantorel
