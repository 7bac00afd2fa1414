#pragma once
// Digests over the crypto library; not part of the cross build, which has none.
#include <string>
#include <string_view>

namespace vantorel {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits. A plain Failure when
// the crypto library cannot compute it (a broken installation).
std::string sha256_hex(std::string_view bytes);

}  // namespace vantorel
