// UUID texts in their loose forms against a plain reading of the accepted forms.
#include "common/errors.hpp"
#include "protocol/wire.hpp"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Optional "urn:uuid:" in any case, then optional braces around the rest, then
// exactly 32 hex digits with hyphens anywhere.
std::optional<std::string> reference(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view rest = lowered;
    if (rest.starts_with("urn:uuid:")) rest.remove_prefix(9);
    if (rest.size() >= 2 && rest.front() == '{' && rest.back() == '}') rest = rest.substr(1, rest.size() - 2);
    std::string digits;
    for (const char c : rest) {
        if (c == '-') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits += c;
    }
    if (digits.size() != 32) return std::nullopt;
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
           "-" + digits.substr(20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> ours;
    try {
        ours = vantorel::protocol::canonical_uuid(text);
    } catch (const vantorel::InvalidInput&) {
    }
    if (ours != reference(text)) {
        std::fprintf(stderr, "disagree on '%.*s'\n", static_cast<int>(text.size()), text.data());
        std::abort();
    }
    if (ours && vantorel::protocol::canonical_uuid(*ours) != *ours) std::abort();
    return 0;
}
