#pragma once
// A reader for GNU gettext MO catalogs.
// Written by hand because no maintained library both reads MO files and lets the
// entries be enumerated (the diagnostics count them).
// A catalog is immutable once built, so its const members may be called from any thread.
#include "localization/plural_forms.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::localization {

class MoCatalog {
public:
    // Reads the whole file. IoFailure for a missing, unreadable, truncated or damaged
    // file, or a character set other than UTF-8/ASCII named in the header entry.
    static MoCatalog load(const std::filesystem::path& file);
    static MoCatalog parse(std::string_view bytes, const std::string& name);

    // Entries by message ID, the header entry (empty ID) excluded; a plural entry by its
    // first form.
    const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }
    const std::string& header() const { return header_; }
    std::optional<std::string_view> find(std::string_view id) const;
    // The form of the entry that the header's Plural-Forms rule gives for `n`; the
    // entry's only text when it has no plural forms. A form index the entry lacks
    // takes its last form.
    std::optional<std::string_view> find(std::string_view id, std::uint64_t n) const;
    // Every form of a plural entry, in order; empty for an entry without plural forms.
    const std::vector<std::string>& forms(std::string_view id) const;
    const PluralForms& plural_forms() const { return plural_forms_; }

private:
    std::map<std::string, std::string, std::less<>> entries_;
    std::map<std::string, std::vector<std::string>, std::less<>> plurals_;
    std::string header_;
    PluralForms plural_forms_;
};

// locales/<code>/LC_MESSAGES/receiver.mo under the data directory.
std::filesystem::path catalog_path(const std::filesystem::path& data_directory, std::string_view code);

}  // namespace vantorel::localization
