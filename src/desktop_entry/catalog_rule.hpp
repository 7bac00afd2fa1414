#pragma once
// The rule every installed message catalog is held to by the diagnostics: each
// language's catalog read by itself (no English fallback), exactly CATALOG_ENTRIES
// entries besides its header, every text non-empty and none beginning "T10" (an
// untranslated message ID left in place of its text).
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::desktop_entry {

inline constexpr int CATALOG_ENTRIES = 94;

// The entry count of `code`'s catalog under `data_directory`. IoFailure for a missing
// or damaged catalog, InvalidInput for one that breaks the rule.
int check_catalog(const std::filesystem::path& data_directory, std::string_view code);

// check_catalog for every code of SUPPORTED, in that order; stops at the first failure.
std::vector<std::pair<std::string, int>> check_catalogs(const std::filesystem::path& data_directory);

}  // namespace vantorel::desktop_entry
