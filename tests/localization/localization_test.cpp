/*
 * Checks how a language is chosen from the environment, how messages are looked up and filled in,
 * how failures are worded, and where the data directory is found. The first tests call the pure
 * functions with tables of inputs. The fixture tests write catalogs and a desktop copy to a
 * temporary directory, set LANGUAGE, call initialize and then look texts up. Environment variables
 * and the loaded catalog chain belong to the whole process, so each change must be undone before
 * the next test. Tests outside the fixture that call t() depend on the chain that was loaded
 * before them.
 */
#include "localization/localization.hpp"

#include "common/errors.hpp"
#include "localization/mo_catalog.hpp"
#include "support/environment.hpp"
#include "support/mo_builder.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::localization {
namespace {

using namespace std::string_literals;

using test::build_mo;
using test::MoEntries;
using test::TempDir;
using test::UTF8_HEADER;
using test::write_file;

// Sets or clears an environment variable for one scope and puts the old value back.
class EnvOverride {
public:
    // The old value is copied into a string before the variable changes, because the pointer from
    // getenv may not survive a change to the environment. The name is kept only as a pointer, so
    // it must outlive the object; string literals do.
    EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        apply(value);
    }
    ~EnvOverride() { apply(old_); }
    // A copy would put the old value back a second time, possibly over a later change.
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    // An empty string sets the variable to empty, while nullopt removes it. The restore relies on
    // this difference too.
    void apply(const std::optional<std::string>& value) {
        if (value) {
            vantorel::test::set_environment(name_, value->c_str());
        } else {
            vantorel::test::unset_environment(name_);
        }
    }
    const char* name_;
    // Stays nullopt when the variable was not set, so the destructor removes it instead of leaving
    // it empty.
    std::optional<std::string> old_;
};

TEST(ChooseLanguage, FollowsThePreferenceOrderAndNormalisation) {
    struct Case {
        LanguagePreferences preferences;
        std::string expected;
    };
    // Region and charset are cut off before matching, so "fr_CA.ISO-8859-1@euro" gives "fr", and
    // any Portuguese gives "pt-BR". Matching is case-sensitive: "De" is passed over and LANG's
    // "nl_NL.UTF-8" decides. A source with no supported language hands over to the next:
    // "zh-Hans-CN" is skipped for "fr-FR", and "xx" then "sv_SE" lead on to "tr_TR.UTF-8". When
    // nothing matches, the result is "en".
    const Case cases[] = {
        {{"de", {}, "", ""}, "de"},
        {{"", {}, "", ""}, "en"},
        {{"pt", {}, "", ""}, "pt-BR"},
        {{"pt_PT.UTF-8", {}, "", ""}, "pt-BR"},
        {{"pt-AO", {}, "", ""}, "pt-BR"},
        {{"pt_BR.UTF-8", {}, "", ""}, "pt-BR"},
        {{"en_GB.UTF-8", {}, "", ""}, "en"},
        {{"de-AT", {}, "", ""}, "de"},
        {{"nl_BE", {}, "", ""}, "nl"},
        {{"fr_CA.ISO-8859-1@euro", {}, "", ""}, "fr"},
        {{"zh-Hans-CN", {}, "", ""}, "en"},
        {{"EN_us", {}, "", ""}, "en"},
        {{"PT-br", {}, "", ""}, "en"},
        {{"De", {}, "", "nl_NL.UTF-8"}, "nl"},
        {{"", {"zh-Hans-CN", "fr-FR"}, "", ""}, "fr"},
        {{"de", {"zh-Hans-CN", "fr-FR"}, "", ""}, "de"},
        {{"", {"it-IT"}, "ru_RU", "es_ES.UTF-8"}, "it"},
        {{"", {}, "ru_RU", "es_ES.UTF-8"}, "ru"},
        {{"", {}, "", "es_ES.UTF-8"}, "es"},
        {{"", {"", "xx"}, "sv_SE", "tr_TR.UTF-8"}, "tr"},
        {{"", {}, "", "C"}, "en"},
    };
    for (const Case& c : cases) {
        const auto& p = c.preferences;
        std::string systems;
        // The comma after each entry keeps an empty entry visible in the trace.
        for (const auto& s : p.system_languages) systems += s + ",";
        SCOPED_TRACE("LANGUAGE=" + p.language_env + " system=" + systems + " ctype=" + p.ctype_locale +
                     " LANG=" + p.lang_env);
        EXPECT_EQ(choose_language(p), c.expected);
    }
}

TEST(CurrentPreferences, TakesOnlyTheFirstLanguageEntryAndLang) {
    {
        const EnvOverride language_env("LANGUAGE", "de:fr");
        const EnvOverride lang_env("LANG", "nl_NL.UTF-8");
        const LanguagePreferences p = current_preferences();
        EXPECT_EQ(p.language_env, "de");
        EXPECT_EQ(p.lang_env, "nl_NL.UTF-8");
        // LANGUAGE outranks LANG, so "de" wins over "nl_NL.UTF-8".
        EXPECT_EQ(language(), "de");
    }
    {
        // The empty first entry counts: "fr" is never looked at.
        const EnvOverride language_env("LANGUAGE", ":fr");
        // An unset variable has to arrive as an empty string, the same as one that is set but
        // empty.
        const EnvOverride lang_env("LANG", std::nullopt);
        EXPECT_EQ(current_preferences().language_env, "");
        EXPECT_EQ(current_preferences().lang_env, "");
        // With both variables out of play, the ctype locale of the process can still decide the
        // language, so "en" is expected only when that is empty as well.
        if (ctype_locale_name().empty()) {
            EXPECT_EQ(language(), "en");
        }
    }
}

TEST(CtypeLocaleName, DropsTheCharsetAndTheCLocale) {
    struct Case {
        const char* name;
        std::string expected;
    };
    // A modifier after a charset goes with it, as in "de_DE.ISO-8859-15@euro", but without a
    // charset it stays, as in "sr_RS@latin". "C.UTF-8" must end up empty just like plain "C". A
    // null name counts as no locale.
    const Case cases[] = {
        {"de_DE.UTF-8", "de_DE"}, {"pt_BR", "pt_BR"},        {"de_DE.ISO-8859-15@euro", "de_DE"},
        {"sr_RS@latin", "sr_RS@latin"}, {"C", ""},           {"POSIX", ""},
        {"C.UTF-8", ""},          {"", ""},                  {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
        EXPECT_EQ(locale_name_without_charset(c.name), c.expected);
    }
}

TEST(FormatMessage, FillsPlaceholdersAndDoubledBraces) {
    struct Case {
        std::string pattern;
        std::string expected;
    };
    // The name's value contains braces itself, which shows that inserted values are not scanned
    // for placeholders again. "{{{name}}}" reads as an escaped brace, the placeholder and another
    // escaped brace, giving "{Ph{o}ne}".
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"Hello {name}!", "Hello Ph{o}ne!"},
        {"{name}{name}", "Ph{o}nePh{o}ne"},
        {"{{name}}", "{name}"},
        {"{{{name}}}", "{Ph{o}ne}"},
        {"a {{ b }} c", "a { b } c"},
        {"{count} of {name}", "3 of Ph{o}ne"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // A parameter that the pattern does not mention is accepted without error.
        EXPECT_EQ(format_message(c.pattern, {{"name", "Ph{o}ne"}, {"count", 3}, {"unused", "x"}}), c.expected);
    }
}

// Two failures are kept apart: a well-formed placeholder without a matching parameter is a
// LookupFailure, and a brace that does not pair up is InvalidInput. "{}" belongs to the first
// kind, as a placeholder with an empty name.
TEST(FormatMessage, RefusesMissingParametersAndSingleBraces) {
    EXPECT_THROW(format_message("Hello {name}", {}), LookupFailure);
    EXPECT_THROW(format_message("Hello {nam}", {{"name", "x"}}), LookupFailure);
    EXPECT_THROW(format_message("{}", {{"name", "x"}}), LookupFailure);
    // Doubled braces are consumed first, which leaves a single one over: "{{name}" ends in a lone
    // "}", and "}}}" is one escaped brace plus a stray. The parameter is supplied, so a missing
    // value cannot be the cause.
    for (const char* pattern : {"{", "}", "a { b", "a } b", "{name", "name}", "{{name}", "{na{me}", "}}}"}) {
        SCOPED_TRACE(pattern);
        EXPECT_THROW(format_message(pattern, {{"name", "x"}}), InvalidInput);
    }
}

TEST(T, ReturnsUnknownIdsAndFillsEveryParameterKind) {
    EXPECT_EQ(t("T9999"), "T9999");
    EXPECT_EQ(t("no {{id}} here"), "no {id} here");  // an unknown ID is formatted too
    // The big value is 2^64 - 1, which would come out as -1 if it passed through a signed 64-bit
    // integer.
    EXPECT_EQ(format_message("{error} / {value} / {big} / {text}",
                             {{"error", std::runtime_error("disk full")},
                              {"value", -42},
                              {"big", 18446744073709551615ull},
                              {"text", std::string("x")}}),
              "disk full / -42 / 18446744073709551615 / x");
    const IoFailure failure("connection reset");
    EXPECT_EQ(format_message("{error}", {{"error", failure}}), "connection reset");
}

// Builds catalogs in a temporary data directory; puts the test main's chain back after.
class CatalogChain : public ::testing::Test {
protected:
    // Runs after the test body, whose EnvOverride has already put its old value back, so LANGUAGE
    // set here is what later tests see. It has to be set before initialize, which picks the
    // catalog by it.
    void TearDown() override {
        vantorel::test::set_environment("LANGUAGE", "en");
        initialize(VANTOREL_TEST_DATA_DIR);
    }

    // Call this before initialize, which reads the catalogs. Installing the same code again
    // replaces the file.
    void install(const std::string& code, const MoEntries& entries, bool big_endian = false) {
        write_file(catalog_path(dir.path(), code), build_mo(entries, big_endian));
    }

    // Takes effect at the next desktop() call without another initialize, because the copy is read
    // on each call.
    void write_copy(const std::string& json) { write_file(dir.path() / "desktop-copy.json", json); }

    TempDir dir;
};

TEST_F(CatalogChain, ChosenLanguageFirstThenEnglishThenTheId) {
    install("en", {{"", UTF8_HEADER}, {"T0002", "Scan"}, {"T1044", "Hello {name}"}});
    // Written big-endian while the English one is not, so one chain has to read both byte orders.
    install("de", {{"", UTF8_HEADER}, {"T0002", "Scannen"}}, true);
    const EnvOverride language_env("LANGUAGE", "de");
    initialize(dir.path());
    EXPECT_EQ(data_directory(), dir.path());
    EXPECT_EQ(t("T0002"), "Scannen");
    // The German catalog lacks this ID, so the English text serves. The braces in the value stay
    // as they are.
    EXPECT_EQ(t("T1044", {{"name", "{Pixel}"}}), "Hello {Pixel}");
    EXPECT_EQ(t("T1071"), "T1071");
    // A known text with an unfilled placeholder throws; only an unknown ID falls back to the ID
    // itself.
    EXPECT_THROW(t("T1044"), LookupFailure);
}

// Each catalog picks its form by its own rule: a Polish text counts 22 as "few",
// and the English fallback behind it still says "items" for 0.
TEST_F(CatalogChain, CountedTextsTakeTheFormOfTheCatalogThatHoldsThem) {
    // For 22, n%10 is 2 and n%100 is at least 20, so form 1 applies. For 12, n%10 is also 2 but
    // n%100 lies between 10 and 19, so form 2 applies, as it does for 5.
    const std::string polish_header = UTF8_HEADER +
        "Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\n";
    // The s suffix matters: the forms are separated by zero bytes, and a plain literal converted
    // to a string would end at the first one.
    install("en", {{"", UTF8_HEADER + "Plural-Forms: nplurals=2; plural=(n != 1);\n"},
                   {"T1083\0T1083"s, "{value} phone\0{value} phones"s},
                   {"T0002", "Scan"}});
    install("pl", {{"", polish_header},
                   {"T1047\0T1047"s, "{value} znak\0{value} znaki\0{value} znak\xc3\xb3w"s}});
    const EnvOverride language_env("LANGUAGE", "pl");
    initialize(dir.path());
    for (const auto& [n, text] : std::vector<std::pair<int, std::string>>{
             {1, "1 znak"}, {2, "2 znaki"}, {5, "5 znak\xc3\xb3w"}, {12, "12 znak\xc3\xb3w"}, {22, "22 znaki"}}) {
        // The count selects the form, and the number shown in the text is passed separately as a
        // parameter.
        EXPECT_EQ(tn("T1047", n, {{"value", n}}), text);
    }
    EXPECT_EQ(tn("T1083", 1, {{"value", 1}}), "1 phone");
    EXPECT_EQ(tn("T1083", 0, {{"value", 0}}), "0 phones");
    // A plural entry looked up without a count gives its first form; a singular one
    // looked up with a count gives its only text; an unknown ID stays the ID.
    EXPECT_EQ(t("T1047", {{"value", 3}}), "3 znak");
    EXPECT_EQ(tn("T0002", 5), "Scan");
    EXPECT_EQ(tn("T1071", 5), "T1071");
}

// A failure raised with a reason is put into words only when described, in the active
// language; a fixed text stays as it is; a reason whose words cannot be made still
// says something instead of throwing at the window.
TEST_F(CatalogChain, FailuresAreDescribedByTheirReason) {
    install("en", {{"", UTF8_HEADER}, {"T1040", "Bring a window to the front."}, {"T1078", "{path} is a link."}});
    install("de", {{"", UTF8_HEADER}, {"T1040", "Holen Sie ein Fenster nach vorn."}, {"T1046", "Fehler: {error}"}});
    write_copy(R"({"de": {"access": "Zugriff erlauben"}})");
    const EnvOverride language_env("LANGUAGE", "de");
    initialize(dir.path());
    const RuntimeRefusal refusal(Reason("T1040"));
    EXPECT_EQ(refusal.kind(), FailureKind::refusal);
    // what() carries only the ID, independent of the language; describe() makes the words.
    EXPECT_EQ(std::string(refusal.what()), "T1040");
    EXPECT_EQ(describe(refusal), "Holen Sie ein Fenster nach vorn.");
    EXPECT_EQ(describe(IoFailure(Reason("T1078", {{"path", "/s/{x}"}}))), "/s/{x} is a link.");
    EXPECT_EQ(describe(PermissionFailure(Reason("access", {}, Reason::Source::desktop_copy))), "Zugriff erlauben");
    EXPECT_EQ(describe(IoFailure("Connection reset by peer")), "Connection reset by peer");
    EXPECT_EQ(describe(std::runtime_error("plain")), "plain");
    // An exception passed as a parameter is inserted by its description, not by its what(), so the
    // reason inside is translated too.
    EXPECT_EQ(t("T1046", {{"error", refusal}}), "Fehler: Holen Sie ein Fenster nach vorn.");
    EXPECT_NE(describe(IoFailure(Reason("T1078"))).find("path"), std::string::npos);  // the lookup's failure tells
    EXPECT_NE(describe(PermissionFailure(Reason("help", {}, Reason::Source::desktop_copy))).find("help"),
              std::string::npos);
}

TEST_F(CatalogChain, EnglishServesWhenTheChosenLanguageHasNoCatalog) {
    install("en", {{"", UTF8_HEADER}, {"T0002", "Scan"}});
    write_copy(R"({"en": {"help": "Help"}})");
    const EnvOverride language_env("LANGUAGE", "tr");
    initialize(dir.path());
    EXPECT_EQ(t("T0002"), "Scan");
    // The English entry exists, yet "tr" does not reach it.
    EXPECT_THROW(desktop("help"), LookupFailure);  // no fallback language for the desktop copy
}

TEST_F(CatalogChain, NoCatalogAtAllNamesTheDomain) {
    // French is neither the chosen language nor the fallback, so its catalog does not help.
    install("fr", {{"", UTF8_HEADER}, {"T0002", "Scanner"}});
    const EnvOverride language_env("LANGUAGE", "de");
    try {
        initialize(dir.path());
        FAIL() << "initialize succeeded without a catalog";
    } catch (const IoFailure& failure) {
        const std::string text = failure.what();
        EXPECT_NE(text.find("\"receiver\""), std::string::npos) << text;
        EXPECT_NE(text.find((dir.path() / "locales").string()), std::string::npos) << text;
    }
}

TEST_F(CatalogChain, AnInvalidCatalogFailsEvenWithAGoodOne) {
    install("en", {{"", UTF8_HEADER}, {"T0002", "Scan"}});
    // An MO file with one entry needs at least 44 bytes, 28 for the header and 16 for its table
    // entries, so cutting at 40 leaves a readable header with incomplete tables. A missing catalog
    // is skipped, but a damaged one must not be.
    write_file(catalog_path(dir.path(), "de"), build_mo({{"T0002", "Scannen"}}).substr(0, 40));
    const EnvOverride language_env("LANGUAGE", "de");
    EXPECT_THROW(initialize(dir.path()), IoFailure);
    // This is the textual source form of a catalog, not the binary one, placed where the binary is
    // expected.
    write_file(catalog_path(dir.path(), "de"), "msgid \"T0002\"\nmsgstr \"Scannen\"\n");
    EXPECT_THROW(initialize(dir.path()), IoFailure);
}

TEST(T, ServesTheShippedEnglishCatalog) {
    const MoCatalog english = MoCatalog::load(catalog_path(VANTOREL_TEST_DATA_DIR, "en"));
    // Without this, an empty catalog would skip the loop and the test would pass having checked
    // nothing.
    ASSERT_FALSE(english.entries().empty());
    // Needs a value for every placeholder used in the shipped English texts. A text with a new
    // placeholder name makes t() throw here until the name is added.
    const Params all = {{"name", "N"}, {"error", "E"}, {"kind", "K"}, {"status", "S"}, {"value", 7}, {"computer", "C"},
                        {"path", "P"}, {"owner", "O"}, {"permissions", "M"}, {"old", "D"}, {"new", "W"}};
    for (const auto& [id, text] : english.entries()) {
        SCOPED_TRACE(id);
        EXPECT_NE(t(id, all), id);
        EXPECT_EQ(t(id, all), format_message(text, all));
    }
}

TEST_F(CatalogChain, DesktopCopyIsReadAfreshInTheCurrentLanguage) {
    install("en", {{"", UTF8_HEADER}});
    write_copy(R"({"en": {"help": "Help"}, "de": {"help": "Hilfe"}})");
    const EnvOverride language_env("LANGUAGE", "en");
    initialize(dir.path());
    EXPECT_EQ(desktop("help"), "Help");
    write_copy(R"({"en": {"help": "Help me"}, "de": {"help": "Hilfe"}})");
    EXPECT_EQ(desktop("help"), "Help me");
    // No initialize follows: desktop() works out the language on each call. The EnvOverride above
    // still restores the value from before the test.
    vantorel::test::set_environment("LANGUAGE", "de");
    EXPECT_EQ(desktop("help"), "Hilfe");
    EXPECT_THROW(desktop("access"), LookupFailure);
}

TEST_F(CatalogChain, DesktopCopyFailures) {
    install("en", {{"", UTF8_HEADER}});
    const EnvOverride language_env("LANGUAGE", "en");
    initialize(dir.path());
    EXPECT_THROW(desktop("help"), IoFailure);
    // A name that opens but cannot be read (here a directory) is an I/O failure too.
    std::filesystem::create_directory(dir.path() / "desktop-copy.json");
    EXPECT_THROW(desktop("help"), IoFailure);
    // The directory has to go before write_copy can create a file of the same name.
    std::filesystem::remove(dir.path() / "desktop-copy.json");

    struct Case {
        const char* what;
        std::string content;
    };
    // These are broken as a document or hold a value of the wrong type, and give InvalidInput. In
    // the second, \xe9 alone is not a complete UTF-8 sequence; the third lacks its last closing
    // brace.
    const Case invalid[] = {
        {"byte-order mark", "\xEF\xBB\xBF{\"en\": {\"help\": \"Help\"}}"},
        {"not UTF-8", "{\"en\": {\"help\": \"Hilf\xe9\"}}"},
        {"not JSON", "{\"en\": {\"help\": \"Help\"}"},
        {"empty", ""},
        {"not a text", R"({"en": {"help": 3}})"},
    };
    for (const Case& c : invalid) {
        SCOPED_TRACE(c.what);
        write_copy(c.content);
        EXPECT_THROW(desktop("help"), InvalidInput);
    }
    // These are valid JSON in which the language or key cannot be reached. A wrong type on the way
    // there, such as a string in place of the language object, counts as not found, unlike a wrong
    // type at the key itself.
    const Case missing[] = {
        {"no language", R"({"de": {"help": "Hilfe"}})"},
        {"no key", R"({"en": {"help_label": "Help"}})"},
        {"language not an object", R"({"en": "Help"})"},
        {"top level not an object", R"(["en"])"},
    };
    for (const Case& c : missing) {
        SCOPED_TRACE(c.what);
        write_copy(c.content);
        EXPECT_THROW(desktop("help"), LookupFailure);
    }
}

// The program lies in <root>/bin; its data may lie beside it (build tree, Windows) or
// in <root>/share/vantorel-receiver (installed).
TEST(DataDirectoryFor, BesideTheProgramFirstThenTheInstalledLayout) {
    struct Case {
        const char* name;
        bool beside;
        bool installed;
        const char* expected;  // relative to <root>
    };
    const Case cases[] = {
        {"build tree", true, false, "bin"},
        {"installed", false, true, "share/vantorel-receiver"},
        {"both: beside wins", true, true, "bin"},
        {"neither: beside, to be reported missing there", false, false, "bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so directories made for one case cannot decide the next.
        const TempDir root;
        const auto bin = root.path() / "bin";
        std::filesystem::create_directories(bin);
        if (c.beside) std::filesystem::create_directories(bin / "locales");
        if (c.installed) std::filesystem::create_directories(root.path() / "share" / "vantorel-receiver" / "locales");
        // Paths compare by their elements, not by what they point to, so a result such as
        // bin/../share/vantorel-receiver would fail here.
        EXPECT_EQ(data_directory_for(bin), root.path() / c.expected);
    }
    // A file named locales is no catalog directory.
    const TempDir root;
    std::filesystem::create_directories(root.path() / "bin");
    std::filesystem::create_directories(root.path() / "share" / "vantorel-receiver" / "locales");
    write_file(root.path() / "bin" / "locales", "");
    EXPECT_EQ(data_directory_for(root.path() / "bin"), root.path() / "share" / "vantorel-receiver");
}

}  // namespace
}  // namespace vantorel::localization
