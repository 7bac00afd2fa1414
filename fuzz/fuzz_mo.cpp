// Damaged and hostile MO catalogs: refused with IoFailure, never read out of bounds.
#include "common/errors.hpp"
#include "localization/mo_catalog.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vantorel::localization::MoCatalog;
    try {
        const MoCatalog catalog = MoCatalog::parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz");
        for (const auto& [id, text] : catalog.entries()) {
            const auto found = catalog.find(id);
            if (!found || *found != text) std::abort();
        }
    } catch (const vantorel::IoFailure&) {
    }
    return 0;
}
