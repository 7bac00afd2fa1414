/*
 * Checks the message catalogs of the supported languages for completeness; the first one that
 * breaks a rule ends the whole run with an InvalidInput.
 */
#include "desktop_entry/catalog_rule.hpp"

#include "common/errors.hpp"
#include "localization/localization.hpp"
#include "localization/mo_catalog.hpp"

namespace vantorel::desktop_entry {

int check_catalog(const std::filesystem::path& data_directory, std::string_view code) {
    const std::filesystem::path file = localization::catalog_path(data_directory, code);
    const auto catalog = localization::MoCatalog::load(file);
    const auto& entries = catalog.entries();  // the header entry is already left out
    // The count must match exactly, so a missing message and an extra one are both refused before
    // any text is read.
    if (entries.size() != CATALOG_ENTRIES) {
        throw InvalidInput("The message catalog " + file.string() + " holds " + std::to_string(entries.size()) +
                           " messages instead of " + std::to_string(CATALOG_ENTRIES));
    }
    for (const auto& [id, text] : entries) {
        if (text.empty()) throw InvalidInput("The message catalog " + file.string() + " has no text for " + id);
        // Only the start of the text counts, and case matters: "T10 Send" is refused, "Send T10"
        // is not.
        if (text.starts_with("T10")) {
            throw InvalidInput("The message catalog " + file.string() + " has an untranslated text for " + id +
                               ": \"" + text + "\"");
        }
    }
    return static_cast<int>(entries.size());
}

std::vector<std::pair<std::string, int>> check_catalogs(const std::filesystem::path& data_directory) {
    std::vector<std::pair<std::string, int>> counts;
    for (const std::string_view code : localization::SUPPORTED) {
        // The result follows the order of SUPPORTED, one pair per language.
        counts.emplace_back(std::string(code), check_catalog(data_directory, code));
    }
    return counts;
}

}  // namespace vantorel::desktop_entry
