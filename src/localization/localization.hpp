#pragma once
// Language choice, message catalogs and desktop copy.
//
// initialize() builds the catalog chain once, on the main thread, before any other
// unit runs; afterwards t() is safe from any thread without locking (the chain is
// never changed). language(), system_languages() and desktop() hold no state.
#include "common/errors.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel::localization {

inline constexpr std::string_view SUPPORTED_CODES[] = {
#include "localization/languages.inc"
};
inline constexpr auto SUPPORTED = std::to_array(SUPPORTED_CODES);

// The user's preferred languages as the platform reports them; may be empty.
std::vector<std::string> system_languages();

// The inputs of the language choice, gathered apart so the choice can be tested.
struct LanguagePreferences {
    std::string language_env;                   // LANGUAGE up to its first ':', "" when unset
    std::vector<std::string> system_languages;  // in order
    std::string ctype_locale;                   // LC_CTYPE name without charset, "" for C/POSIX
    std::string lang_env;                       // LANG, "" when unset
};

// Pure choice over given preferences: a code of SUPPORTED, "en" when nothing matches.
std::string choose_language(const LanguagePreferences& preferences);

// The preferences of this process now.
LanguagePreferences current_preferences();

// choose_language(current_preferences()).
std::string language();

// Name of the process's LC_CTYPE locale without its character set; "" for C/POSIX.
// Takes the locale from the environment once (setlocale(LC_CTYPE, "")) on first use.
std::string ctype_locale_name();

// `name` (a setlocale result, may be null) cut at its first '.'; "" for null, C and POSIX.
std::string locale_name_without_charset(const char* name);

// Where an installed copy keeps its data, relative to the executable's directory
// (FHS layout: bin/ beside share/). Set by the build from its install directories.
#ifndef VANTOREL_INSTALLED_DATA
#define VANTOREL_INSTALLED_DATA "../share/vantorel-receiver"
#endif
inline constexpr std::string_view INSTALLED_DATA_FROM_EXECUTABLE = VANTOREL_INSTALLED_DATA;

// The data directory of a program whose executable lies in `executable_directory`: that
// directory itself when it holds "locales" (the build tree, Windows), else
// INSTALLED_DATA_FROM_EXECUTABLE from it when that holds "locales" (installed), else the
// executable's directory again, so that a missing catalog is reported beside the program.
std::filesystem::path data_directory_for(const std::filesystem::path& executable_directory);

// The directory that holds "locales" and "desktop-copy.json" for this process: beside
// the executable, installed under ../share, or in the application bundle's Resources.
std::filesystem::path installed_data_directory();

// Builds the catalog chain from `data_directory` (the installed one by default).
// Throws IoFailure when neither the chosen language nor English has a catalog
// (naming the domain "receiver") or a catalog is not a valid MO file.
// Calling it again replaces the chain; that is for start-up and tests only, never while
// other threads may call t(). A failed call leaves the previous chain in place.
void initialize();
void initialize(const std::filesystem::path& data_directory);

// The data directory the chain was built from (desktop() reads from it too).
std::filesystem::path data_directory();

// A failure as a person reads it: its reason in words of the catalog chain (or the
// desktop copy), or its fixed text. A reason whose words cannot be found is told by
// the text of that lookup's failure, so that describing never throws.
std::string describe(const std::exception& failure);
std::string describe(const Reason& reason);

// One named parameter of a message: a text, a whole number, or a failure, described.
class Param {
public:
    Param(std::string value) : text_(std::move(value)) {}
    Param(std::string_view value) : text_(value) {}
    Param(const char* value) : text_(value) {}
    Param(int value) : text_(std::to_string(value)) {}
    Param(long value) : text_(std::to_string(value)) {}
    Param(long long value) : text_(std::to_string(value)) {}
    Param(unsigned value) : text_(std::to_string(value)) {}
    Param(unsigned long value) : text_(std::to_string(value)) {}
    Param(unsigned long long value) : text_(std::to_string(value)) {}
    Param(const std::exception& failure) : text_(describe(failure)) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

using Params = std::initializer_list<std::pair<std::string_view, Param>>;
// The same, gathered at run time (a notice's values).
using ParamSpan = std::span<const std::pair<std::string_view, Param>>;

// The message's text in the catalog chain (the ID itself when neither catalog holds
// it), placeholders filled in. LookupFailure for a placeholder not passed;
// InvalidInput for an unmatched single brace.
std::string t(std::string_view message_id, Params parameters = {});

// As t(), for a text that shows a count: a plural entry gives the form that its
// catalog's Plural-Forms rule picks for `count`. The count is not passed as a
// parameter by itself; a text that shows it names it among `parameters`.
std::string tn(std::string_view message_id, std::uint64_t count, Params parameters = {});
std::string t(std::string_view message_id, ParamSpan parameters);
std::string tn(std::string_view message_id, std::uint64_t count, ParamSpan parameters);

// Fills "{name}" placeholders and "{{"/"}}" in `pattern` (exposed for tests).
std::string format_message(std::string_view pattern, Params parameters);
std::string format_message(std::string_view pattern, ParamSpan parameters);

// The desktop copy for `key` in language(), read afresh from desktop-copy.json.
// IoFailure for a missing/unreadable file, InvalidInput for non-UTF-8 or non-JSON
// (a BOM counts as not JSON), LookupFailure for a missing language or key.
std::string desktop(std::string_view key);

}  // namespace vantorel::localization
