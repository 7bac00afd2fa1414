#pragma once
// The Plural-Forms rule of a catalog: how many forms a plural entry holds, and which one
// a count takes ("nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : ...);").
//
// The expression is the C subset gettext defines: n, decimal numbers, ! * / % + - < >
// <= >= == != && || ?: and parentheses. It is parsed once into a tree and evaluated
// without side effects; a rule that does not parse, or that divides by zero for some
// count, falls back to the Germanic rule (n != 1), since a wrong form is better than a
// missing text. Immutable once built: safe from any thread.
#include <cstdint>
#include <memory>
#include <string_view>

namespace vantorel::localization {

class PluralForms {
public:
    // Two forms, the second for every count but one: what a catalog without the header means.
    PluralForms();
    // The rule of a catalog's header entry; the default rule for a header without a
    // Plural-Forms line or with one that does not parse.
    static PluralForms from_header(std::string_view header);
    // The rule of one Plural-Forms value ("nplurals=...; plural=...;"); the default
    // rule when it does not parse.
    static PluralForms parse(std::string_view value);

    // The form index for `n`: always below count().
    std::size_t index(std::uint64_t n) const;
    std::size_t count() const { return count_; }
    // Whether the header's rule was taken (false: the default stands in for it).
    bool parsed() const { return parsed_; }

    struct Node;

private:
    std::shared_ptr<const Node> rule_;
    std::size_t count_ = 2;
    bool parsed_ = false;
};

}  // namespace vantorel::localization
