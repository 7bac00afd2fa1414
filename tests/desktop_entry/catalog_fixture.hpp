#pragma once
// A data directory of MO catalogs that pass the diagnostics' rule, for tests to spoil.
#include "desktop_entry/catalog_rule.hpp"
#include "localization/localization.hpp"
#include "support/mo_builder.hpp"
#include "support/temp_dir.hpp"
#include "localization/mo_catalog.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vantorel::desktop_entry::fixtures {

using test::MoEntries;

// The header entry and CATALOG_ENTRIES translated messages, T1001 upwards.
inline MoEntries good_entries() {
    MoEntries entries{{"", test::UTF8_HEADER}};
    for (int i = 1; i <= CATALOG_ENTRIES; ++i) {
        entries.emplace_back("T" + std::to_string(1000 + i), "Message " + std::to_string(i));
    }
    return entries;
}

inline void write_catalog(const std::filesystem::path& data_directory, std::string_view code, const MoEntries& entries) {
    test::write_file(localization::catalog_path(data_directory, code),
                                       test::build_mo(entries));
}

// A good catalog for every code of SUPPORTED.
inline void write_catalogs(const std::filesystem::path& data_directory) {
    for (const std::string_view code : localization::SUPPORTED) write_catalog(data_directory, code, good_entries());
}

}  // namespace vantorel::desktop_entry::fixtures
