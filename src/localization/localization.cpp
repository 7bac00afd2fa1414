/*
 * Picks a language from the environment and the system, loads its message catalog with English
 * behind it, and turns message IDs into finished text. initialize() publishes the catalogs through
 * one atomic pointer; t() and tn() read it, try the first catalog and then the second, and run the
 * text found through format_message(). Failures are described by the same route or through
 * desktop(), which takes only the directory from the chain and reads its JSON file at each call.
 * Before initialize(), a lookup yields the ID itself.
 */
#include "localization/localization.hpp"

#include "common/errors.hpp"
#include "common/read_file.hpp"
#include "common/text.hpp"
#include "localization/mo_catalog.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace vantorel::localization {
namespace {

// A published chain has a primary, because initialize() throws before publishing one without it;
// lookup() dereferences it unchecked on that ground. The fallback may be empty.
struct Chain {
    std::filesystem::path data_directory;
    std::optional<MoCatalog> primary;
    std::optional<MoCatalog> fallback;
};

// Set by initialize() before other threads start and only read afterwards, so t() takes
// no lock. A second initialize() swaps it while nobody reads: start-up and tests only.
// Chains are never destroyed, so no lookup ever finds its chain gone: not one that read
// the pointer just before a swap, nor one made while static objects are destroyed.
std::atomic<const Chain*> chain{nullptr};

// The vector is allocated with new and not freed, so no static destructor takes the chains down at
// exit. It has no lock, so calls must not overlap. Each successful initialize() adds one chain for
// the life of the process.
void keep_forever(std::unique_ptr<Chain> built) {
    static auto* built_chains = new std::vector<std::unique_ptr<const Chain>>;
    built_chains->push_back(std::move(built));
}

// Unset and empty look the same to the caller. The value is copied because a later change to the
// environment may invalidate getenv's pointer.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool is_supported(std::string_view code) {
    return std::find(SUPPORTED.begin(), SUPPORTED.end(), code) != SUPPORTED.end();
}

// Tries the full tag first and then the bare language: "de_AT.UTF-8" becomes "de-AT", and if that
// is not supported, "de" is tried. Portuguese has a rule of its own: "pt" or "pt_PT" gives "pt-BR"
// unless the tag itself is supported. The comparison is case-sensitive.
std::optional<std::string> match(std::string_view value) {
    std::string normal(value.substr(0, value.find('.')));
    std::replace(normal.begin(), normal.end(), '_', '-');
    if (is_supported(normal)) return normal;
    const std::string base = normal.substr(0, normal.find('-'));
    if (base == "pt") return std::string("pt-BR");
    if (is_supported(base)) return base;
    return std::nullopt;
}

// The first entry wins when a name is passed twice. The pointer leads into the caller's span and
// is good only as long as that is.
const Param* find_param(std::string_view name, ParamSpan parameters) {
    for (const auto& [key, value] : parameters) {
        if (key == name) return &value;
    }
    return nullptr;
}

}  // namespace

// The order of the list is the precedence: LANGUAGE, the system's languages, LC_CTYPE, LANG. A
// value that is empty or unsupported is passed over and the search goes on. The views point into
// `preferences`, so nothing is copied until a match.
std::string choose_language(const LanguagePreferences& preferences) {
    std::vector<std::string_view> values;
    values.push_back(preferences.language_env);
    values.insert(values.end(), preferences.system_languages.begin(), preferences.system_languages.end());
    values.push_back(preferences.ctype_locale);
    values.push_back(preferences.lang_env);
    for (const std::string_view value : values) {
        if (auto code = match(value)) return *code;
    }
    return "en";
}

std::string ctype_locale_name() {
    static std::once_flag once;
    static std::string name;
    // setlocale changes the whole process and returns storage that a later call may overwrite, so
    // it runs once and the name is copied at once.
    std::call_once(once, [] {
        const char* taken = std::setlocale(LC_CTYPE, "");
        // An environment naming a missing locale leaves the process in the C locale.
        if (taken == nullptr) taken = std::setlocale(LC_CTYPE, nullptr);
        name = locale_name_without_charset(taken);
    });
    return name;
}

std::string locale_name_without_charset(const char* name) {
    if (name == nullptr) return "";
    std::string_view full(name);
    full = full.substr(0, full.find('.'));
    // Compared after the cut, so "C.UTF-8" counts as "C" too, while "de_DE.UTF-8" gives "de_DE".
    if (full == "C" || full == "POSIX") return "";
    return std::string(full);
}

LanguagePreferences current_preferences() {
    LanguagePreferences preferences;
    const std::string language_env = environment("LANGUAGE");
    // "de:en" gives "de"; without a colon, find returns npos and the whole value stays.
    preferences.language_env = language_env.substr(0, language_env.find(':'));
    preferences.system_languages = system_languages();
    preferences.ctype_locale = ctype_locale_name();
    preferences.lang_env = environment("LANG");
    return preferences;
}

std::string language() { return choose_language(current_preferences()); }

std::filesystem::path data_directory_for(const std::filesystem::path& executable_directory) {
    // With the error_code overload, a directory that cannot be examined counts as one without
    // catalogs instead of throwing.
    const auto holds_catalogs = [](const std::filesystem::path& directory) {
        std::error_code error;
        return std::filesystem::is_directory(directory / "locales", error);
    };
    if (holds_catalogs(executable_directory)) return executable_directory;
    // With the default setting, "/usr/bin" gives "/usr/share/vantorel-receiver". The ".." is
    // resolved in the text alone, without following links.
    const std::filesystem::path installed =
        (executable_directory / std::filesystem::path(std::string(INSTALLED_DATA_FROM_EXECUTABLE))).lexically_normal();
    if (holds_catalogs(installed)) return installed;
    return executable_directory;
}

void initialize() { initialize(installed_data_directory()); }

// The chain is built aside and published last, so a throw on the way, from loading a catalog or
// for want of one, leaves the current chain in use.
void initialize(const std::filesystem::path& data_directory) {
    auto built = std::make_unique<Chain>();
    built->data_directory = data_directory;
    std::vector<std::string> candidates{language()};
    // English as the chosen language is listed once, or the same catalog would be loaded again as
    // its own fallback.
    if (candidates.front() != "en") candidates.emplace_back("en");
    for (const std::string& code : candidates) {
        const std::filesystem::path file = catalog_path(data_directory, code);
        std::error_code error;
        // A missing file is skipped without filling a slot, so if the chosen language has no
        // catalog, English becomes the primary and there is no fallback.
        if (!std::filesystem::exists(file, error)) continue;
        (built->primary ? built->fallback : built->primary) = MoCatalog::load(file);
    }
    if (!built->primary) {
        // No catalog, so no translated advice: this text is all the user gets.
        throw IoFailure("No catalog for the message domain \"receiver\" in " + (data_directory / "locales").string() +
                        ". The program's data files are missing: install Vantorel Receiver again.");
    }
    // The atomic store comes after the last change to the chain, so a thread that sees the pointer
    // sees finished catalogs.
    chain = built.get();
    keep_forever(std::move(built));
}

std::filesystem::path data_directory() {
    // Loaded once into a local, so that the test and the use concern the same chain.
    const Chain* current = chain;
    return current ? current->data_directory : installed_data_directory();
}

namespace {

// The ID's text in the chain, each catalog choosing the form by its own rule.
std::string_view lookup(std::string_view message_id, std::optional<std::uint64_t> count) {
    const Chain* current = chain;
    if (current == nullptr) return message_id;
    const auto in = [&](const MoCatalog& catalog) {
        return count ? catalog.find(message_id, *count) : catalog.find(message_id);
    };
    if (auto found = in(*current->primary)) return *found;
    if (current->fallback) {
        if (auto second = in(*current->fallback)) return *second;
    }
    // An ID such as "T1037" has no braces, so format_message() hands it back unchanged.
    return message_id;
}

}  // namespace

std::string t(std::string_view message_id, Params parameters) {
    return format_message(lookup(message_id, std::nullopt), ParamSpan(parameters.begin(), parameters.size()));
}

std::string tn(std::string_view message_id, std::uint64_t count, Params parameters) {
    return format_message(lookup(message_id, count), ParamSpan(parameters.begin(), parameters.size()));
}

std::string t(std::string_view message_id, ParamSpan parameters) {
    return format_message(lookup(message_id, std::nullopt), parameters);
}

std::string tn(std::string_view message_id, std::uint64_t count, ParamSpan parameters) {
    return format_message(lookup(message_id, count), parameters);
}

std::string format_message(std::string_view pattern, Params parameters) {
    return format_message(pattern, ParamSpan(parameters.begin(), parameters.size()));
}

// Works in one pass from left to right. With name = "A", "{{{name}}}" gives "{A}": the first two
// braces make one, the placeholder is filled, and the last two make one. Inserted values are not
// scanned again, so braces inside them stay as they are. Positions in the errors count bytes from
// 0.
std::string format_message(std::string_view pattern, ParamSpan parameters) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const bool doubled = i + 1 < pattern.size() && pattern[i + 1] == c;
        if (c == '}') {
            if (!doubled) {
                throw InvalidInput("Single '}' at position " + std::to_string(i) + " in the message text \"" +
                                   std::string(pattern) + "\"");
            }
            out += '}';
            ++i;
        } else if (c == '{') {
            if (doubled) {
                out += '{';
                ++i;
                continue;
            }
            // Searching for either brace catches an opening one inside a placeholder: "{a{b}"
            // stops at the second '{' and is refused.
            const std::size_t close = pattern.find_first_of("{}", i + 1);
            if (close == std::string_view::npos || pattern[close] != '}') {
                throw InvalidInput("Single '{' at position " + std::to_string(i) + " in the message text \"" +
                                   std::string(pattern) + "\"");
            }
            const std::string_view name = pattern.substr(i + 1, close - i - 1);
            const Param* value = find_param(name, parameters);
            if (value == nullptr) {
                throw LookupFailure("The message parameter \"" + std::string(name) + "\" was not passed for \"" +
                                    std::string(pattern) + "\"");
            }
            out += value->text();
            // Lands on the closing brace; the loop's own increment steps past it.
            i = close;
        } else {
            out += c;
        }
    }
    return out;
}

std::string describe(const std::exception& failure) {
    const auto* ours = dynamic_cast<const Failure*>(&failure);
    // A foreign exception, or one of ours without a reason, has only its fixed text to show.
    if (ours == nullptr || ours->reason() == nullptr) return failure.what();
    return describe(*ours->reason());
}

std::string describe(const Reason& reason) {
    try {
        if (reason.source == Reason::Source::desktop_copy) return desktop(reason.message);
        std::vector<std::pair<std::string_view, Param>> parameters;
        for (const auto& [name, value] : reason.values) parameters.emplace_back(name, value);
        return t(reason.message, ParamSpan(parameters));
    } catch (const std::exception& unreadable) {
        return unreadable.what();
    }
}

std::string desktop(std::string_view key) {
    const std::filesystem::path file = data_directory() / "desktop-copy.json";
    const std::string bytes = read_file(file);

    // The JSON reader would skip a byte-order mark silently; the file must not have one.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        throw InvalidInput("The desktop copy " + file.string() + " starts with a byte-order mark");
    }
    // Checked before parsing, so that bad encoding gets its own message instead of being reported
    // as "not JSON".
    try {
        text::decode_utf8(bytes);
    } catch (const InvalidInput& bad) {
        throw InvalidInput("The desktop copy " + file.string() + " is not UTF-8: " + bad.what());
    }
    // The false turns parse exceptions off; a syntax error comes back as a discarded value, tested
    // next.
    const nlohmann::json copy = nlohmann::json::parse(bytes, nullptr, false);
    if (copy.is_discarded()) throw InvalidInput("The desktop copy " + file.string() + " is not JSON");

    const std::string code = language();
    // The order matters: operator[] on a const object requires the key to exist, so contains()
    // must come first. Unlike the catalogs, there is no falling back to English here.
    if (!copy.is_object() || !copy.contains(code) || !copy[code].is_object()) {
        throw LookupFailure("The desktop copy has no language \"" + code + "\"");
    }
    const nlohmann::json& texts = copy[code];
    const auto it = texts.find(std::string(key));
    if (it == texts.end()) {
        throw LookupFailure("The desktop copy has no key \"" + std::string(key) + "\" for \"" + code + "\"");
    }
    if (!it->is_string()) {
        throw InvalidInput("The desktop copy for \"" + std::string(key) + "\" in \"" + code + "\" is not a text");
    }
    return it->get<std::string>();
}

}  // namespace vantorel::localization
