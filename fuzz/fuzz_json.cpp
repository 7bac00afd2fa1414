// The strict JSON reader against the general-purpose library, which it agrees with
// except where the protocol rules differ on purpose.
#include "common/errors.hpp"
#include "common/text.hpp"
#include "protocol/json_reader.hpp"
#include "support/same_json.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using Json = nlohmann::json;

std::size_t depth(std::string_view text) {
    std::size_t deepest = 0;
    std::size_t now = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++now);
        } else if ((c == ']' || c == '}') && now > 0) {
            --now;
        }
    }
    return deepest;
}

[[noreturn]] void disagree(std::string_view text, const char* what) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        vantorel::text::decode_utf8(text);
    } catch (const vantorel::InvalidInput&) {
        return 0;  // the line reader never passes anything else on
    }

    std::optional<Json> ours;
    try {
        ours = vantorel::protocol::parse_json_strict(text);
    } catch (const vantorel::InvalidInput&) {
    }
    std::optional<Json> theirs;
    std::string their_failure;
    try {
        theirs = Json::parse(text);
    } catch (const Json::exception& e) {
        their_failure = e.what();
    }

    // The deliberate differences: a byte-order mark is refused, nesting limited and a
    // lone surrogate escape accepted.
    if (text.starts_with("\xEF\xBB\xBF")) {
        if (ours) disagree(text, "byte-order mark accepted");
        return 0;
    }
    if (depth(text) > vantorel::protocol::MAX_JSON_DEPTH) {
        if (ours) disagree(text, "nesting beyond the limit accepted");
        return 0;
    }
    // The library takes a NUL byte for the end of its input; no JSON text holds one.
    if (text.find('\0') != std::string_view::npos) {
        if (ours) disagree(text, "NUL byte accepted");
        return 0;
    }
    if (ours && !theirs && their_failure.find("surrogate") != std::string::npos) return 0;

    if (ours.has_value() != theirs.has_value()) disagree(text, ours ? "accepted, library refuses" : "refused, library accepts");
    if (ours && !vantorel::test::same_json(*ours, *theirs)) disagree(text, "different values");
    return 0;
}
