/*
 * Reads a Plural-Forms rule into an expression tree and evaluates it to pick a form for a count.
 * from_header finds the line, parse cuts out its two fields and hands each to a Parser, and index
 * walks the finished tree with evaluate. A syntax error travels as Malformed and ends in parse,
 * which returns the default rule; a division by zero travels as an empty optional and ends in
 * index, which asks the default rule for that count alone. Trees are not changed once built, so
 * copies of a PluralForms share one.
 */
#include "localization/plural_forms.hpp"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::localization {

// One operator or leaf of the tree. The number of operands follows from op, and evaluate indexes
// them unchecked: none for number and n, one for negate, three for choose (test, then, else), two
// for the rest.
struct PluralForms::Node {
    // negate is the logical "!", not a minus sign; both and either are "&&" and "||".
    enum class Op { number, n, negate, multiply, divide, modulo, add, subtract, less, greater, less_equal,
                    greater_equal, equal, not_equal, both, either, choose };
    Op op = Op::number;
    // Meaningful for number alone.
    std::uint64_t value = 0;
    std::vector<std::shared_ptr<const Node>> operands;
};

namespace {

using Node = PluralForms::Node;
using Op = Node::Op;
using NodePtr = std::shared_ptr<const Node>;

// No real rule comes near this; it keeps a hostile header from recursing without end.
constexpr int MAX_DEPTH = 64;
// More forms than any language has: a larger count is a damaged header.
constexpr std::uint64_t MAX_FORMS = 16;

// Carries no detail because parse answers any syntax error in the same way, with the default rule.
struct Malformed {};

NodePtr make(Op op, std::vector<NodePtr> operands = {}, std::uint64_t value = 0) {
    auto node = std::make_shared<Node>();
    node->op = op;
    node->value = value;
    node->operands = std::move(operands);
    return node;
}

// Recursive descent, one function per precedence level of C, lowest first.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    NodePtr whole() {
        NodePtr rule = conditional(0);
        skip_blanks();
        // Leftover text condemns the whole rule: "n != 1 x" is refused rather than read as "n !=
        // 1".
        if (at_ != text_.size()) throw Malformed{};
        return rule;
    }

private:
    void skip_blanks() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    // Consumes the token if it comes next. Blanks before it are consumed even when the answer is
    // false, which does no harm as they carry no meaning.
    bool take(std::string_view token) {
        skip_blanks();
        if (text_.substr(at_, token.size()) != token) return false;
        // "<" must not take the first half of "<=", nor "!" that of "!=".
        if (token.size() == 1 && at_ + 1 < text_.size() && text_[at_ + 1] == '=' &&
            (token == "<" || token == ">" || token == "!" || token == "=")) {
            return false;
        }
        at_ += token.size();
        return true;
    }
    // Called from conditional and unary alone, which is enough because every cycle of the
    // recursion passes through one of them. A pair of parentheses costs nine levels, so six nested
    // pairs fit and a seventh is refused.
    void nest(int depth) const {
        if (depth > MAX_DEPTH) throw Malformed{};
    }

    NodePtr conditional(int depth) {
        nest(depth);
        NodePtr test = either(depth + 1);
        if (!take("?")) return test;
        NodePtr yes = conditional(depth + 1);
        if (!take(":")) throw Malformed{};
        // Recursing here groups chains to the right, as C does: "a ? 0 : b ? 1 : 2" puts the
        // second test in the else branch of the first.
        NodePtr no = conditional(depth + 1);
        return make(Op::choose, {test, yes, no});
    }
    NodePtr either(int depth) {
        // The binary levels loop instead of recursing on themselves, folding each result into
        // left, so operators of equal rank group from the left.
        NodePtr left = both(depth + 1);
        while (take("||")) left = make(Op::either, {left, both(depth + 1)});
        return left;
    }
    NodePtr both(int depth) {
        NodePtr left = equality(depth + 1);
        while (take("&&")) left = make(Op::both, {left, equality(depth + 1)});
        return left;
    }
    NodePtr equality(int depth) {
        NodePtr left = relation(depth + 1);
        for (;;) {
            if (take("==")) left = make(Op::equal, {left, relation(depth + 1)});
            else if (take("!=")) left = make(Op::not_equal, {left, relation(depth + 1)});
            else return left;
        }
    }
    NodePtr relation(int depth) {
        NodePtr left = sum(depth + 1);
        for (;;) {
            // The order of these tests does not matter, since take refuses "<" and ">" when "="
            // follows.
            if (take("<=")) left = make(Op::less_equal, {left, sum(depth + 1)});
            else if (take(">=")) left = make(Op::greater_equal, {left, sum(depth + 1)});
            else if (take("<")) left = make(Op::less, {left, sum(depth + 1)});
            else if (take(">")) left = make(Op::greater, {left, sum(depth + 1)});
            else return left;
        }
    }
    NodePtr sum(int depth) {
        NodePtr left = product(depth + 1);
        for (;;) {
            // Grouping from the left matters here: "5 - 2 - 1" is 2, where grouping from the right
            // would give 4.
            if (take("+")) left = make(Op::add, {left, product(depth + 1)});
            else if (take("-")) left = make(Op::subtract, {left, product(depth + 1)});
            else return left;
        }
    }
    NodePtr product(int depth) {
        NodePtr left = unary(depth + 1);
        for (;;) {
            // The three share one rank, so "n * 3 % 4" for n = 7 is 21 % 4 = 1.
            if (take("*")) left = make(Op::multiply, {left, unary(depth + 1)});
            else if (take("/")) left = make(Op::divide, {left, unary(depth + 1)});
            else if (take("%")) left = make(Op::modulo, {left, unary(depth + 1)});
            else return left;
        }
    }
    NodePtr unary(int depth) {
        nest(depth);
        // Takes another unary as its operand, so "!!n" parses, and binds tighter than the
        // arithmetic: "!n % 10" is "(!n) % 10".
        if (take("!")) return make(Op::negate, {unary(depth + 1)});
        return primary(depth + 1);
    }
    NodePtr primary(int depth) {
        if (take("(")) {
            NodePtr inner = conditional(depth + 1);
            if (!take(")")) throw Malformed{};
            // Parentheses leave no node of their own; the shape of the tree already holds the
            // grouping.
            return inner;
        }
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == 'n') {
            ++at_;
            return make(Op::n);
        }
        if (at_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[at_]))) throw Malformed{};
        std::uint64_t value = 0;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            // Leaves room for one more digit, whatever it is: the largest value let through is
            // 1844674407370955160, which with a 9 appended still fits in 64 bits. Without the test
            // a long number would wrap to a small one.
            if (value > (UINT64_MAX - 9) / 10) throw Malformed{};
            value = value * 10 + static_cast<std::uint64_t>(text_[at_++] - '0');
        }
        return make(Op::number, {}, value);
    }

    std::string_view text_;
    // Stays at or below text_.size(), which substr in take needs in order not to throw.
    std::size_t at_ = 0;
};

// Unsigned arithmetic as gettext's own evaluator does it; a division by zero has no value.
std::optional<std::uint64_t> evaluate(const Node& node, std::uint64_t n) {
    if (node.op == Op::number) return node.value;
    if (node.op == Op::n) return n;
    if (node.op == Op::choose) {
        // Evaluates just the branch taken, so "n ? 10 / n : 0" has the value 0 for n = 0 instead
        // of failing on the division.
        const auto test = evaluate(*node.operands[0], n);
        if (!test) return std::nullopt;
        return evaluate(*node.operands[*test != 0 ? 1 : 2], n);
    }
    const auto a = evaluate(*node.operands[0], n);
    if (!a) return std::nullopt;
    if (node.op == Op::negate) return *a == 0 ? 1 : 0;
    // The logical operators look at their right side only when C would.
    if (node.op == Op::both && *a == 0) return 0;
    if (node.op == Op::either && *a != 0) return 1;
    const auto b = evaluate(*node.operands[1], n);
    if (!b) return std::nullopt;
    switch (node.op) {
        case Op::multiply: return *a * *b;
        case Op::divide: return *b == 0 ? std::nullopt : std::optional<std::uint64_t>(*a / *b);
        case Op::modulo: return *b == 0 ? std::nullopt : std::optional<std::uint64_t>(*a % *b);
        case Op::add: return *a + *b;
        // Wraps below zero: for n = 0, "n - 1" is the largest 64-bit value, so "n - 1 > 5" holds.
        case Op::subtract: return *a - *b;
        case Op::less: return *a < *b;
        case Op::greater: return *a > *b;
        case Op::less_equal: return *a <= *b;
        case Op::greater_equal: return *a >= *b;
        case Op::equal: return *a == *b;
        case Op::not_equal: return *a != *b;
        // Reached when the left side did not settle the result, so the right side decides;
        // comparing with 0 turns it into 0 or 1.
        case Op::both:
        case Op::either: return *b != 0;
        default: return std::nullopt;
    }
}

// The value after `key =` up to the next ';' (or the end); nullopt when `key` is absent.
std::optional<std::string_view> field(std::string_view value, std::string_view key) {
    // In "nplurals=2; plural=(n != 1);" the key "plural" is first met at position 1, inside
    // "nplurals", and passed over; the match at 12 counts and yields "(n != 1)".
    for (std::size_t at = value.find(key); at != std::string_view::npos; at = value.find(key, at + 1)) {
        // "plural" inside "nplurals" is not the key.
        if (at > 0 && std::isalpha(static_cast<unsigned char>(value[at - 1]))) continue;
        std::size_t after = at + key.size();
        while (after < value.size() && std::isspace(static_cast<unsigned char>(value[after]))) ++after;
        if (after >= value.size() || value[after] != '=') continue;
        const std::string_view rest = value.substr(after + 1);
        // With no ';' left, find gives npos and the rest is taken whole. Blanks around the value
        // stay in it, and the Parser skips them.
        return rest.substr(0, rest.find(';'));
    }
    return std::nullopt;
}

}  // namespace

// Builds "n != 1" by hand: 1 takes form 0, any other count, 0 included, takes form 1.
PluralForms::PluralForms() : rule_(make(Op::not_equal, {make(Op::n), make(Op::number, {}, 1)})) {}

PluralForms PluralForms::parse(std::string_view value) {
    PluralForms forms;
    const auto count = field(value, "nplurals");
    const auto rule = field(value, "plural");
    if (!count || !rule) return forms;
    try {
        // The count goes through the same parser, so blanks are allowed and "3x" is refused.
        const NodePtr count_tree = Parser(*count).whole();
        // It must be a plain number: "1 + 1" parses but gives an add node, and the default is
        // returned.
        if (count_tree->op != Op::number || count_tree->value == 0 || count_tree->value > MAX_FORMS) return forms;
        // Count and rule are taken together or not at all; if the rule throws, the untouched
        // default goes back.
        PluralForms taken;
        taken.rule_ = Parser(*rule).whole();
        taken.count_ = static_cast<std::size_t>(count_tree->value);
        taken.parsed_ = true;
        return taken;
    } catch (const Malformed&) {
        return forms;
    }
}

PluralForms PluralForms::from_header(std::string_view header) {
    std::size_t line_start = 0;
    while (line_start < header.size()) {
        std::size_t line_end = header.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = header.size();
        const std::string_view line = header.substr(line_start, line_end - line_start);
        constexpr std::string_view KEY = "Plural-Forms:";
        // The name must match in this exact case at the start of a line. The first such line
        // decides, even when its value does not parse.
        if (line.starts_with(KEY)) return parse(line.substr(KEY.size()));
        line_start = line_end + 1;
    }
    return PluralForms();
}

std::size_t PluralForms::index(std::uint64_t n) const {
    auto form = evaluate(*rule_, n);
    // The default rule contains no division, so form holds a value from here on and can be
    // dereferenced. Its answer still passes the range check below: a catalog with one form gets 0
    // even where the default rule says 1.
    if (!form) form = evaluate(*PluralForms().rule_, n);
    // A rule that names a form the catalog does not have gets the first, as gettext does.
    return *form < count_ ? static_cast<std::size_t>(*form) : 0;
}

}  // namespace vantorel::localization
