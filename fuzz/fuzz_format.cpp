// Message patterns with placeholders: filled, or refused with the documented failures.
#include "common/errors.hpp"
#include "localization/localization.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantorel::localization;
    const std::string_view pattern(reinterpret_cast<const char*>(data), size);
    try {
        // A value that looks like a placeholder must come out as it is, never be
        // expanded again.
        const std::string filled = format_message(pattern, {{"name", "{value}"}, {"value", 42}, {"error", "}}"}});
        if (pattern.find_first_of("{}") == std::string_view::npos && filled != pattern) std::abort();
    } catch (const vantorel::LookupFailure&) {
    } catch (const vantorel::InvalidInput&) {
    }
    return 0;
}
