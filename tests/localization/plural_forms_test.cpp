/*
 * Tests the gettext plural rule, a small C expression that turns a count into the index of a text
 * form. Rules enter as text through parse, or within a whole catalog header through from_header,
 * and index then evaluates them for a count. A rule that cannot be read raises no error: parsed
 * turns false and the object answers with two forms, split by n != 1.
 */
#include "localization/plural_forms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::localization {
namespace {

// The rules the shipped catalogs declare.
const std::string RUSSIAN =
    "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);";
// Only the first branch differs from the Russian rule: it tests n itself, not its last digit.
const std::string POLISH = "nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);";
// A comparison yields 0 or 1, which serves directly as the form index.
const std::string FRENCH = "nplurals=2; plural=(n > 1);";
const std::string ENGLISH = "nplurals=2; plural=(n != 1);";

TEST(PluralForms, PicksEachLanguagesFormForItsCounts) {
    struct Case {
        const std::string* rule;
        std::vector<std::pair<std::uint64_t, std::size_t>> forms;  // count, form
    };
    // 112 ends in 2, but 112%100 is 12, neither below 10 nor at least 20, so it takes form 2.
    // 122%100 is 22, so it takes form 1.
    const Case cases[] = {
        // 1 символ, 2 символа, 5 символов; 11-14 take the many-form, 21 the one-form again.
        {&RUSSIAN, {{0, 2}, {1, 0}, {2, 1}, {4, 1}, {5, 2}, {11, 2}, {12, 2}, {14, 2}, {21, 0}, {22, 1},
                    {25, 2}, {101, 0}, {111, 2}, {112, 2}, {122, 1}}},
        // Polish has the one-form for 1 alone: 21 and 101 are "many".
        {&POLISH, {{0, 2}, {1, 0}, {2, 1}, {5, 2}, {11, 2}, {12, 2}, {21, 2}, {22, 1}, {25, 2}, {101, 2},
                   {111, 2}, {112, 2}, {122, 1}}},
        // French counts 0 with 1.
        {&FRENCH, {{0, 0}, {1, 0}, {2, 1}, {5, 1}, {11, 1}, {12, 1}, {21, 1}, {22, 1}, {25, 1}, {101, 1}, {111, 1}}},
        {&ENGLISH, {{0, 1}, {1, 0}, {2, 1}, {5, 1}, {11, 1}, {12, 1}, {21, 1}, {22, 1}, {25, 1}, {101, 1}, {111, 1}}},
    };
    for (const auto& [rule, forms] : cases) {
        const PluralForms parsed = PluralForms::parse(*rule);
        // Stops here on failure, since an unread rule would still answer, with the fallback's
        // forms.
        ASSERT_TRUE(parsed.parsed()) << *rule;
        for (const auto& [n, form] : forms) EXPECT_EQ(parsed.index(n), form) << *rule << " n=" << n;
    }
    EXPECT_EQ(PluralForms::parse(RUSSIAN).count(), 3u);
    EXPECT_EQ(PluralForms::parse(FRENCH).count(), 2u);
}

TEST(PluralForms, EvaluatesCPrecedenceAndOperators) {
    struct Case {
        std::string rule;
        std::uint64_t n;
        std::size_t form;
    };
    // nplurals is set high where the arithmetic needs room, or a result past it would turn into
    // form 0. Grouped to the right, n/2%3 would be 10/(2%3) = 5 instead of 2. Grouped to the left,
    // the nested ?: would give 0 for n = 0 instead of 2.
    const Case cases[] = {
        {"nplurals=9; plural=1+2*3;", 0, 7},          // * before +
        {"nplurals=9; plural=(1+2)*3-1;", 0, 8},
        {"nplurals=9; plural=n/2%3;", 10, 2},         // left to right: (10/2)%3
        {"nplurals=2; plural=!n;", 0, 1},
        {"nplurals=2; plural=!(n!=0);", 3, 0},
        {"nplurals=2; plural=n<=1;", 1, 1},
        {"nplurals=2; plural=n>=2 || n==0;", 0, 1},
        {"nplurals=2; plural=n>=2 && n<1;", 5, 0},
        {"nplurals=3; plural=n==0 ? 2 : n==1 ? 0 : 1;", 0, 2},  // ?: groups to the right
        {"nplurals=3; plural=n==0 ? 2 : n==1 ? 0 : 1;", 7, 1},
        {"nplurals=1; plural=0;", 5, 0},
        {" nplurals = 2 ; plural = ( n != 1 ) ; ", 1, 0},
        // A form past nplurals takes the first, as gettext does.
        {"nplurals=2; plural=n;", 7, 0},
        // 0 || n/0 never divides; 1 && n%0 does, and that count falls back to n != 1.
        {"nplurals=2; plural=1 || n/0;", 4, 1},
        {"nplurals=2; plural=n%0;", 1, 0},
        {"nplurals=2; plural=n%0;", 2, 1},
    };
    for (const auto& [rule, n, form] : cases) {
        const PluralForms parsed = PluralForms::parse(rule);
        // Division by zero spoils only the count being evaluated, so even those rules count as
        // parsed.
        EXPECT_TRUE(parsed.parsed()) << rule;
        EXPECT_EQ(parsed.index(n), form) << rule << " n=" << n;
    }
}

TEST(PluralForms, MalformedRulesFallBackToOneAgainstMany) {
    // Balanced and otherwise valid, so it is refused for its nesting depth alone.
    const std::string deep = "nplurals=2; plural=" + std::string(5000, '(') + "n" + std::string(5000, ')') + ";";
    // Either half missing, a form count of 0 or 1000, and a number too large for 64 bits are
    // refused just like broken syntax.
    for (const std::string& rule : std::vector<std::string>{
             "", "nplurals=2;", "plural=(n != 1);", "nplurals=x; plural=n;", "nplurals=0; plural=0;",
             "nplurals=1000; plural=0;", "nplurals=2; plural=(n != 1;", "nplurals=2; plural=n ? 1;",
             "nplurals=2; plural=n = 1;", "nplurals=2; plural=m;", "nplurals=2; plural=n 1;",
             "nplurals=2; plural=99999999999999999999999;", "nplurals=2; plural=;", deep}) {
        const PluralForms parsed = PluralForms::parse(rule);
        EXPECT_FALSE(parsed.parsed()) << rule.substr(0, 60);
        // The fallback has its own count of 2, whatever nplurals the rule declared.
        EXPECT_EQ(parsed.count(), 2u);
        EXPECT_EQ(parsed.index(1), 0u);
        EXPECT_EQ(parsed.index(0), 1u);
        EXPECT_EQ(parsed.index(5), 1u);
    }
}

TEST(PluralForms, ReadsTheRuleFromItsHeaderLine) {
    // The X-Other line is a decoy: its plural=0 would give form 0 for 22, where the Russian rule
    // gives 1.
    const PluralForms russian = PluralForms::from_header(
        "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: " + RUSSIAN + "\nX-Other: plural=0;\n");
    EXPECT_TRUE(russian.parsed());
    EXPECT_EQ(russian.index(22), 1u);
    // The rule lives on its own line only; a value elsewhere is not taken for it.
    const PluralForms none = PluralForms::from_header("X-Note: nplurals=3; plural=2;\n");
    EXPECT_FALSE(none.parsed());
    // The X-Note rule would have answered 2; the fallback answers 1.
    EXPECT_EQ(none.index(5), 1u);
}

}  // namespace
}  // namespace vantorel::localization
