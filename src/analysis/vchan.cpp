/*
 * Compiles channel formulas and computes the channels they define. Text goes through tokenize,
 * then through a recursive-descent parser whose functions share one FormulaParser holding the
 * token position, nesting depth and referenced channels, and ends as a tree of Expr nodes.
 * Evaluation walks that tree with an EvalContext that supplies a time base and one series per
 * referenced channel, NaN marking missing samples. eval_virtual_channels ties it together: it
 * orders the formula channels by dependency, then evaluates each on the time base of its most
 * densely sampled input and writes the result back into the recording.
 */
#include "analysis/vchan.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "system/base.hpp"
#include "system/lang.hpp"

namespace analysis::vchan {

namespace {
// Marks a missing sample throughout; arithmetic carries it along, and the comparisons and logic
// below pass it on explicitly.
constexpr double nan_v = std::numeric_limits<double>::quiet_NaN();
}

// Linear interpolation of (t, v) at the query times in one forward sweep. Both t and query must
// ascend, because j never moves back. Queries outside the range of t give NaN rather than an
// extrapolated value, and if t and v differ in length only the common part is used.
std::vector<double> resample_linear(std::span<const double> t, std::span<const double> v,
                                    std::span<const double> query) {
    std::vector<double> out(query.size(), nan_v);
    const std::size_t m = std::min(t.size(), v.size());
    if (m == 0 || query.empty()) return out;
    std::size_t j = 0;
    const double first = t[0], last = t[m - 1];
    for (std::size_t i = 0; i < query.size(); ++i) {
        const double q = query[i];
        while (j + 1 < m && q >= t[j + 1]) ++j;
        if (q < first || q > last) continue;
        // Reached only for a query on the last time stamp, where no right neighbour exists to
        // interpolate with.
        if (j == m - 1) {
            out[i] = v[m - 1];
            continue;
        }
        const double a = v[j], b = v[j + 1];
        // A missing neighbour on either side makes the result missing, even for a query that falls
        // exactly on the finite left sample. Gaps are thus never bridged.
        if (!std::isfinite(a) || !std::isfinite(b)) continue;
        const double dt = t[j + 1] - t[j];
        // With samples 10 at 1 s and 20 at 2 s, a query at 1.25 s gives 10 + 0.25 * 10 / 1 = 12.5.
        // The test on dt keeps a zero step from dividing by zero.
        out[i] = dt > 0.0 ? a + ((q - t[j]) * (b - a)) / dt : a;
    }
    return out;
}

// ---- Tokens -----------------------------------------------------------------------------

namespace {

std::string guillemets(const char* msg, std::string_view detail) {
    std::string s = msg;
    s += " « ";
    s += detail;
    s += " »";
    return s;
}

std::string colon(std::string_view a, std::string_view b) {
    std::string s(a);
    s += " : ";
    s += b;
    return s;
}

std::string nested_too_deeply() {
    return sys::tr("Formule trop imbriquée", "Formula nested too deeply");
}

// Uses the Unicode property, so a no-break space pasted into a formula separates tokens like a
// plain one.
bool is_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool is_alpha(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
// Wider than is_digit: it also takes characters such as a superscript two, which may continue a
// name but never start a number.
bool is_numeric(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}
bool is_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Code points of `text`; an invalid byte ends the text with U+FFFD, which no rule accepts.
std::vector<char32_t> decode(std::string_view text) {
    // Receives the offset of the first invalid byte; only the text before it is decoded.
    std::size_t bad = text.size();
    const bool ok = sys::base::valid_utf8(text, &bad);
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::string_view good = ok ? text : text.substr(0, bad);
    for (std::size_t pos = 0; pos < good.size();) out.push_back(sys::base::decode_utf8(good, pos));
    if (!ok) out.push_back(0xFFFD);
    return out;
}

// Turns the half-open range [a, b) of code points back into UTF-8.
std::string encode(const std::vector<char32_t>& cps, std::size_t a, std::size_t b) {
    std::string s;
    for (std::size_t i = a; i < b; ++i) sys::base::append_utf8(s, cps[i]);
    return s;
}

}  // namespace

// Scans left to right, trying at each position a number, a name, a bracketed name, a two-character
// operator and then a single character. The first error ends the scan and is returned as a message
// for the user. Signs are not part of numbers: "-3" becomes an operator and a number, which
// parse_unary joins later.
std::expected<std::vector<FormulaToken>, std::string> tokenize(std::string_view text) {
    const std::vector<char32_t> c = decode(text);
    const std::size_t n = c.size();
    std::vector<FormulaToken> out;
    auto op = [&](const char* spelling) { out.push_back({FormulaToken::Kind::Op, 0.0, spelling}); };
    std::size_t i = 0;
    while (i < n) {
        const char32_t ch = c[i];
        if (is_space(ch)) {
            ++i;
            continue;
        }
        // A leading dot starts a number only when a digit follows, so ".5" is accepted and a lone
        // "." ends as an unexpected character.
        if (is_digit(ch) || (ch == '.' && i + 1 < n && is_digit(c[i + 1]))) {
            // Digits and dots are collected without counting the dots; parse_f64 judges the
            // complete spelling.
            std::size_t j = i;
            while (j < n && (is_digit(c[j]) || c[j] == '.')) ++j;
            // The exponent is taken only when a digit really follows. "2e3" is one number, 2000,
            // whereas "2e" yields the number 2 and then the name "e".
            if (j < n && (c[j] == 'e' || c[j] == 'E')) {
                std::size_t k = j + 1;
                if (k < n && (c[k] == '+' || c[k] == '-')) ++k;
                if (k < n && is_digit(c[k])) {
                    while (k < n && is_digit(c[k])) ++k;
                    j = k;
                }
            }
            const std::string num = encode(c, i, j);
            auto v = sys::base::parse_f64(num);
            if (!v) return std::unexpected(colon(sys::tr("Nombre illisible", "Unreadable number"), num));
            out.push_back({FormulaToken::Kind::Number, *v, {}});
            i = j;
            continue;
        }
        // Names may contain dots and non-ASCII letters or digits after the first character.
        // Operators and spaces end them, so a channel called "Speed-GPS" has to be written in
        // brackets.
        if (is_ascii_letter(ch) || ch == '_' || (ch >= 0x80 && is_alpha(ch))) {
            std::size_t j = i + 1;
            while (j < n && (c[j] == '_' || c[j] == '.' || is_alpha(c[j]) || is_numeric(c[j]))) ++j;
            out.push_back({FormulaToken::Kind::Name, 0.0, encode(c, i, j)});
            i = j;
            continue;
        }
        // Everything up to the next "]" is the name, with outer blanks trimmed. There is no
        // escape, so a name containing "]" cannot be written this way.
        if (ch == '[') {
            std::size_t j = i + 1;
            while (j < n && c[j] != ']') ++j;
            if (j == n) return std::unexpected(std::string(sys::tr("« ] » manquant", "Missing “]”")));
            const std::string inner = encode(c, i + 1, j);
            out.push_back({FormulaToken::Kind::Name, 0.0, std::string(sys::base::trim(inner))});
            i = j + 1;
            continue;
        }
        // Pairs come before single characters; otherwise "<=" would be read as "<" followed by a
        // rejected "=".
        if (i + 1 < n) {
            static constexpr const char* two[] = {"<=", ">=", "==", "!=", "&&", "||"};
            bool taken = false;
            for (const char* t : two) {
                if (ch == static_cast<char32_t>(t[0]) && c[i + 1] == static_cast<char32_t>(t[1])) {
                    op(t);
                    i += 2;
                    taken = true;
                    break;
                }
            }
            if (taken) continue;
        }
        switch (ch) {
            case '!':
                op("!");
                break;
            case '%':
                op("%");
                break;
            case '(':
                op("(");
                break;
            case ')':
                op(")");
                break;
            case '*':
                op("*");
                break;
            case '+':
                op("+");
                break;
            case ',':
                op(",");
                break;
            case '-':
                op("-");
                break;
            case '/':
                op("/");
                break;
            case '<':
                op("<");
                break;
            case '>':
                op(">");
                break;
            case '^':
                op("^");
                break;
            // A single "&" or "|" gets the spelling of its doubled form, so the grammar knows only
            // one of each.
            case '&':
                op("&&");
                break;
            case '|':
                op("||");
                break;
            case '=':
                return std::unexpected(std::string(
                    sys::tr("« = » : utilisez « == » pour comparer", "“=”: use “==” to compare")));
            default: {
                std::string s;
                sys::base::append_utf8(s, ch);
                return std::unexpected(guillemets(sys::tr("Caractère inattendu", "Unexpected character"), s));
            }
        }
        ++i;
    }
    // Text made only of blanks also ends here, so a successful result holds at least one token.
    if (out.empty()) return std::unexpected(std::string(sys::tr("Formule vide", "Empty formula")));
    return out;
}

// ---- Grammar ----------------------------------------------------------------------------

namespace {

// Also false past the last token, which lets callers test for an operator without checking the
// position first.
bool at_op(const FormulaParser& p, std::string_view spelling) {
    return p.pos < p.tokens.size() && p.tokens[p.pos].kind == FormulaToken::Kind::Op &&
           p.tokens[p.pos].text == spelling;
}

// Builds an inner node, taking ownership of its children and refusing a tree that is too high.
// Unused operands are null. The limit matters because eval recurses once per level of height,
// while eval_binary handles a left chain in a loop. Hence a + b + c is no higher than a + b, but a
// + (b + c) is one level higher.
ParseResult make_node(Expr::Kind kind, std::string name, ExprPtr a, ExprPtr b = nullptr,
                      ExprPtr c = nullptr) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->name = std::move(name);
    // The left operand of a binary operator continues its chain (a + b + c…) without nesting.
    int h = kind == Expr::Kind::Binary && a ? a->height - 1 : 0;
    for (const ExprPtr* child : {&a, &b, &c})
        if (*child && !(kind == Expr::Kind::Binary && child == &a)) h = std::max(h, (*child)->height);
    e->height = h + 1;
    e->a = std::move(a);
    e->b = std::move(b);
    e->c = std::move(c);
    if (e->height > max_formula_depth) return std::unexpected(nested_too_deeply());
    return e;
}

ExprPtr leaf(Expr::Kind kind, double number = 0.0, std::size_t channel = 0) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->number = number;
    e->channel = channel;
    return e;
}

// One left-associative level: operands from `next`, joined by any of `ops`.
template <class Next>
ParseResult binary_level(FormulaParser& p, std::initializer_list<std::string_view> ops, Next next) {
    // The loop folds each new operand into what has been read so far, which makes the operators
    // left-associative: 8 - 3 - 2 becomes (8 - 3) - 2 = 3. Operands come from the next tighter
    // level, and that is what gives the operators their precedence.
    auto left = next(p);
    if (!left) return left;
    for (;;) {
        const std::string_view* found = nullptr;
        // Spellings are compared whole, so "<" does not match a "<=" token and the order of the
        // list does not matter.
        for (const auto& o : ops)
            if (at_op(p, o)) found = &o;
        if (!found) return left;
        std::string spelling(*found);
        ++p.pos;
        auto right = next(p);
        if (!right) return right;
        auto node = make_node(Expr::Kind::Binary, std::move(spelling), std::move(*left), std::move(*right));
        if (!node) return node;
        left = std::move(node);
    }
}

// Folds only A to Z; accented letters must match byte for byte.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Looks for an exactly matching channel, then for one that differs only in ASCII case, and only
// then for the built-in names. A channel called "T" or "g" therefore hides the time variable or
// the constant. Among several matches of the same kind the first channel wins.
ParseResult resolve_name(FormulaParser& p, const std::string& name) {
    std::optional<std::size_t> idx;
    const auto& chans = p.rec->channels;
    for (std::size_t i = 0; i < chans.size() && !idx; ++i)
        if (chans[i].name == name) idx = i;
    for (std::size_t i = 0; i < chans.size() && !idx; ++i)
        if (ascii_iequal(chans[i].name, name)) idx = i;
    if (idx) {
        // Each channel is listed once, in order of first use, so evaluate_channel prepares its
        // samples only once however often the formula names it.
        if (std::find(p.refs.begin(), p.refs.end(), *idx) == p.refs.end()) p.refs.push_back(*idx);
        return leaf(Expr::Kind::ChannelRef, 0.0, *idx);
    }
    const std::string low = sys::base::lower(name);
    if (low == "t" || low == "time") return leaf(Expr::Kind::Time);
    if (low == "g") return leaf(Expr::Kind::Number, 9.80665);
    if (low == "e") return leaf(Expr::Kind::Number, 2.718281828459045);
    if (low == "pi") return leaf(Expr::Kind::Number, 3.141592653589793);
    return std::unexpected(guillemets(sys::tr("Canal inconnu", "Unknown channel"), name));
}

// Reads a number, a parenthesised expression, a name or a function call. Running out of tokens is
// reported as an incomplete expression, which is how "a +" fails.
ParseResult parse_primary(FormulaParser& p) {
    if (p.pos >= p.tokens.size())
        return std::unexpected(std::string(sys::tr("Expression incomplète", "Incomplete expression")));
    const FormulaToken& tok = p.tokens[p.pos];
    switch (tok.kind) {
        case FormulaToken::Kind::Number:
            ++p.pos;
            return leaf(Expr::Kind::Number, tok.number);
        case FormulaToken::Kind::Op: {
            if (tok.text != "(")
                return std::unexpected(
                    guillemets(sys::tr("Symbole inattendu", "Unexpected symbol"), tok.text));
            ++p.pos;
            // Parentheses restart at the loosest level, so any expression may stand inside them.
            auto inner = parse_or(p);
            if (!inner) return inner;
            if (auto close = expect_close_paren(p); !close) return std::unexpected(close.error());
            return inner;
        }
        case FormulaToken::Kind::Name:
            break;
    }
    const std::string name = tok.text;
    ++p.pos;
    // A name directly followed by "(" is a function call, even when a channel bears that name.
    if (!at_op(p, "(")) return resolve_name(p, name);
    ++p.pos;
    std::vector<ExprPtr> args;
    for (;;) {
        // At least one argument is required: in "abs()" the ")" is rejected as an unexpected
        // symbol before the arity is checked.
        auto arg = parse_or(p);
        if (!arg) return arg;
        args.push_back(std::move(*arg));
        if (!at_op(p, ",")) break;
        ++p.pos;
    }
    if (auto close = expect_close_paren(p); !close) return std::unexpected(close.error());
    // Lowercasing makes function names case-insensitive and fits the lowercase lists in
    // build_call.
    return build_call(sys::base::lower(name), std::move(args));
}

// Leaves the nesting counter as it found it.
struct DepthGuard {
    int& d;
    explicit DepthGuard(int& depth) : d(depth) { ++d; }
    ~DepthGuard() { --d; }
};

}  // namespace

// Loosest level of the ladder and the entry point for whole formulas, bracketed parts and
// arguments. Each function below hands on to the next tighter one, ending at the signs, powers and
// primaries.
ParseResult parse_or(FormulaParser& p) {
    return binary_level(p, {"||"}, parse_and);
}
ParseResult parse_and(FormulaParser& p) {
    return binary_level(p, {"&&"}, parse_comparison);
}
// Comparisons chain to the left like other operators: 1 < x < 3 means (1 < x) < 3, which compares
// a 0 or 1 with 3 and gives 1 unless x is NaN.
ParseResult parse_comparison(FormulaParser& p) {
    return binary_level(p, {"<", "<=", ">", ">=", "==", "!="}, parse_additive);
}
ParseResult parse_additive(FormulaParser& p) {
    return binary_level(p, {"+", "-"}, parse_multiplicative);
}
ParseResult parse_multiplicative(FormulaParser& p) {
    return binary_level(p, {"*", "/", "%"}, parse_unary);
}

// Handles the prefix operators and the power. The operand of a sign is itself a unary expression
// that includes any "^", so -2^2 is -(2^2) = -4.
ParseResult parse_unary(FormulaParser& p) {
    DepthGuard guard(p.depth);
    // Parentheses, arguments, repeated signs and exponents all recurse through this function, so
    // one check here bounds the parser's use of the stack. The guard lowers the count again on
    // each return path.
    if (p.depth > max_formula_depth) return std::unexpected(nested_too_deeply());
    for (const auto& [spelling, kind] : {std::pair{"!", Expr::Kind::Not}, std::pair{"-", Expr::Kind::Neg}}) {
        if (at_op(p, spelling)) {
            ++p.pos;
            auto operand = parse_unary(p);
            if (!operand) return operand;
            return make_node(kind, {}, std::move(*operand));
        }
    }
    auto base = parse_primary(p);
    if (!base) return base;
    if (!at_op(p, "^")) return base;
    ++p.pos;
    // Reading the exponent as a unary expression allows 2^-1 and makes powers right-associative:
    // 2^3^2 is 2^9 = 512.
    auto exponent = parse_unary(p);
    if (!exponent) return exponent;
    return make_node(Expr::Kind::Binary, "^", std::move(*base), std::move(*exponent));
}

std::expected<void, std::string> expect_close_paren(FormulaParser& p) {
    if (at_op(p, ")")) {
        ++p.pos;
        return {};
    }
    return std::unexpected(guillemets(sys::tr("Attendu", "Expected"), ")"));
}

// Checks the function name and the argument count, and picks the node kind that decides which
// evaluator runs. A function added to these lists also needs a branch in eval_call1 or eval_call2;
// without one it parses but evaluates to NaN.
ParseResult build_call(const std::string& name, std::vector<ExprPtr> args) {
    static constexpr std::string_view one[] = {"abs",   "sqrt",  "sin",   "cos",   "tan",   "asin",
                                               "acos",  "atan",  "exp",   "ln",    "log",   "log10",
                                               "floor", "ceil",  "round", "sign",  "deg",   "rad",
                                               "deriv", "integ", "chavg", "chmin", "chmax", "chstd"};
    static constexpr std::string_view two[] = {"atan2", "pow",  "min", "max", "lag",
                                               "lead",  "mavg", "lp",  "hp"};
    int arity = 0;
    Expr::Kind kind = Expr::Kind::Call1;
    if (std::find(std::begin(one), std::end(one), name) != std::end(one)) {
        arity = 1;
    } else if (std::find(std::begin(two), std::end(two), name) != std::end(two)) {
        arity = 2;
        kind = Expr::Kind::Call2;
    } else if (name == "clamp") {
        arity = 3;
        kind = Expr::Kind::Call3;
    } else if (name == "if") {
        arity = 3;
        kind = Expr::Kind::If;
    } else {
        return std::unexpected(guillemets(sys::tr("Fonction inconnue", "Unknown function"), name));
    }
    if (static_cast<int>(args.size()) != arity) {
        const char* msg = arity == 1   ? sys::tr("1 argument attendu", "1 argument expected")
                          : arity == 2 ? sys::tr("2 arguments attendus", "2 arguments expected")
                                       : sys::tr("3 arguments attendus", "3 arguments expected");
        return std::unexpected(colon(name, msg));
    }
    // Fills the missing operands with null pointers. The evaluators dereference only the operands
    // that the node kind guarantees, which is why the count is checked first.
    args.resize(3);
    return make_node(kind, name, std::move(args[0]), std::move(args[1]), std::move(args[2]));
}

// Runs the complete path from text to tree. The refs and channel nodes are indices into
// rec.channels, so the result fits only this recording and only while its channel order is
// unchanged.
std::expected<ParsedFormula, std::string> parse_formula(const Recording& rec, std::string_view text) {
    auto tokens = tokenize(text);
    if (!tokens) return std::unexpected(tokens.error());
    FormulaParser p;
    p.tokens = std::move(*tokens);
    p.rec = &rec;
    auto root = parse_or(p);
    if (!root) return std::unexpected(root.error());
    // A complete expression may end before the tokens do: "2 3" parses as 2 and leaves the 3.
    if (p.pos < p.tokens.size())
        return std::unexpected(std::string(
            sys::tr("Symboles en trop après l'expression", "Trailing symbols after the expression")));
    return ParsedFormula{std::move(*root), std::move(p.refs)};
}

// Parses and additionally refuses a formula that names the channel `own`, which is where its
// result is to go. Only this direct reference is tested, not a loop that passes through other
// formulas.
std::expected<ParsedFormula, std::string> check_formula(const Recording& rec, std::string_view text,
                                                        std::optional<std::size_t> own) {
    auto parsed = parse_formula(rec, text);
    if (parsed && own && std::find(parsed->refs.begin(), parsed->refs.end(), *own) != parsed->refs.end())
        return std::unexpected(
            std::string(sys::tr("La formule se réfère à elle-même", "The formula references itself")));
    return parsed;
}

// ---- Evaluation -------------------------------------------------------------------------

const std::span<const double>* EvalContext::input(std::size_t channel) const {
    // Null means no samples were supplied for the channel; eval then uses a series of NaN.
    for (const auto& [idx, values] : inputs)
        if (idx == channel) return &values;
    return nullptr;
}

std::vector<double> vec_filled_f64(std::size_t n, double v) {
    return std::vector<double>(n, v);
}

// Spreads a scalar over n samples, or cuts or pads a series with NaN to that length. This overload
// reuses the series' storage.
std::vector<double> to_series(FormulaValue&& v, std::size_t n) {
    if (auto* s = std::get_if<double>(&v)) return vec_filled_f64(n, *s);
    auto out = std::move(std::get<std::vector<double>>(v));
    out.resize(n, nan_v);
    return out;
}

std::vector<double> to_series(const FormulaValue& v, std::size_t n) {
    // The explicit copy is a temporary, so the call goes to the overload above instead of back to
    // this one.
    return to_series(FormulaValue(v), n);
}

namespace {

// A node's value: a scalar, an owned series, or a series borrowed from the context.
struct Val {
    // Exactly one form is active: s when scalar is set, the external range p and n when p is set,
    // otherwise own. A borrowed range must outlive the Val and is never written to; code that
    // modifies samples in place has to check owned() first.
    bool scalar = true;
    double s = 0.0;
    std::vector<double> own;
    const double* p = nullptr;
    std::size_t n = 0;

    static Val of(double v) { return Val{true, v, {}, nullptr, 0}; }
    static Val of(std::vector<double> v) { return Val{false, 0.0, std::move(v), nullptr, 0}; }
    static Val borrow(std::span<const double> v) { return Val{false, 0.0, {}, v.data(), v.size()}; }
    const double* data() const { return p ? p : own.data(); }
    std::size_t size() const { return p ? n : own.size(); }
    bool owned() const { return !scalar && !p; }

    // Exactly `len` values, cut or padded with NaN.
    std::vector<double> series(std::size_t len) && {
        if (scalar) return vec_filled_f64(len, s);
        // An owned buffer is resized and given away without copying the samples, which is why this
        // may be called only on an expiring Val.
        if (!p) {
            own.resize(len, nan_v);
            return std::move(own);
        }
        std::vector<double> out(len, nan_v);
        std::copy_n(p, std::min(n, len), out.begin());
        return out;
    }
    // Borrowed samples are copied here, so the returned value does not depend on the lifetime of
    // the context.
    FormulaValue value() && {
        if (scalar) return s;
        if (!p) return std::move(own);
        return std::vector<double>(p, p + n);
    }
};

template <class F>
Val map1(Val a, F f) {
    // A scalar stays a scalar, so constant subexpressions cost one call rather than one per
    // sample.
    if (a.scalar) return Val::of(f(a.s));
    const std::size_t n = a.size();
    // Temporary series are overwritten in place, which spares an allocation for each operator;
    // borrowed ones get a fresh buffer below.
    if (a.owned()) {
        double* d = a.own.data();
        for (std::size_t i = 0; i < n; ++i) d[i] = f(d[i]);
        return a;
    }
    std::vector<double> out(n);
    const double* x = a.data();
    for (std::size_t i = 0; i < n; ++i) out[i] = f(x[i]);
    return Val::of(std::move(out));
}

template <class F>
Val map2(Val a, Val b, F f) {
    // A scalar operand is combined with every sample of the other side through map1. The wrapping
    // lambdas keep the operand order, which matters for subtraction, division and powers.
    if (a.scalar && b.scalar) return Val::of(f(a.s, b.s));
    if (b.scalar) {
        const double y = b.s;
        return map1(std::move(a), [&](double x) { return f(x, y); });
    }
    if (a.scalar) {
        const double x = a.s;
        return map1(std::move(b), [&](double y) { return f(x, y); });
    }
    // Two series are paired by index and the longer one is cut, so both must lie on the same time
    // base for the result to have a meaning.
    const std::size_t n = std::min(a.size(), b.size());
    if (a.owned()) {
        a.own.resize(n);
        double* d = a.own.data();
        const double* y = b.data();
        for (std::size_t i = 0; i < n; ++i) d[i] = f(d[i], y[i]);
        return a;
    }
    // The right operand's buffer serves as output when the left one is borrowed, as in t - 2 * x,
    // where the product is a temporary.
    if (b.owned()) {
        b.own.resize(n);
        double* d = b.own.data();
        const double* x = a.data();
        for (std::size_t i = 0; i < n; ++i) d[i] = f(x[i], d[i]);
        return b;
    }
    std::vector<double> out(n);
    const double* x = a.data();
    const double* y = b.data();
    for (std::size_t i = 0; i < n; ++i) out[i] = f(x[i], y[i]);
    return Val::of(std::move(out));
}

// Returns 1 or 0, or NaN when either side is missing, so that a gap is not mistaken for a false
// condition.
double cmp_result(double a, double b, bool holds) {
    if (std::isnan(a) || std::isnan(b)) return nan_v;
    return holds ? 1.0 : 0.0;
}

Val eval(const Expr& e, const EvalContext& ctx);

Val apply_binary(const Expr& e, Val a, Val b);

// A chain of binary operators (a + b + c…) is a left spine as long as the chain: it is walked
// in a loop, and only the right operands (real nesting) are evaluated by recursion.
Val eval_binary(const Expr& e, const EvalContext& ctx) {
    // Collects the chain from the outermost operator inwards. For a - b - c it holds the node
    // subtracting c, then the one subtracting b.
    std::vector<const Expr*> spine{&e};
    while (spine.back()->a->kind == Expr::Kind::Binary) spine.push_back(spine.back()->a.get());
    Val acc = eval(*spine.back()->a, ctx);
    // Going back from the innermost node restores the written order: acc starts as a, then b is
    // subtracted, then c.
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
        // Both sides are evaluated in full, so && and || do not skip their right operand.
        Val b = eval(*(*it)->b, ctx);
        acc = apply_binary(**it, std::move(acc), std::move(b));
    }
    return acc;
}

Val apply_binary(const Expr& e, Val a, Val b) {
    const std::string& op = e.name;
    if (op == "+") return map2(std::move(a), std::move(b), [](double x, double y) { return x + y; });
    if (op == "-") return map2(std::move(a), std::move(b), [](double x, double y) { return x - y; });
    if (op == "*") return map2(std::move(a), std::move(b), [](double x, double y) { return x * y; });
    // Division by zero follows floating-point rules and gives an infinity or NaN instead of an
    // error.
    if (op == "/") return map2(std::move(a), std::move(b), [](double x, double y) { return x / y; });
    // The remainder takes the sign of the dividend: -1 % 3 is -1, not 2.
    if (op == "%")
        return map2(std::move(a), std::move(b), [](double x, double y) { return std::fmod(x, y); });
    if (op == "^") return map2(std::move(a), std::move(b), [](double x, double y) { return std::pow(x, y); });
    if (op == "<")
        return map2(std::move(a), std::move(b), [](double x, double y) { return cmp_result(x, y, x < y); });
    if (op == "<=")
        return map2(std::move(a), std::move(b), [](double x, double y) { return cmp_result(x, y, x <= y); });
    if (op == ">")
        return map2(std::move(a), std::move(b), [](double x, double y) { return cmp_result(x, y, x > y); });
    if (op == ">=")
        return map2(std::move(a), std::move(b), [](double x, double y) { return cmp_result(x, y, x >= y); });
    if (op == "==")
        return map2(std::move(a), std::move(b), [](double x, double y) { return cmp_result(x, y, x == y); });
    if (op == "!=")
        return map2(std::move(a), std::move(b), [](double x, double y) { return cmp_result(x, y, x != y); });
    // A missing operand wins over the other one, so 0 && NaN is NaN and not 0; the same holds for
    // 1 || NaN below.
    if (op == "&&")
        return map2(std::move(a), std::move(b),
                    [](double x, double y) { return cmp_result(x, y, x != 0.0 && y != 0.0); });
    if (op == "||")
        return map2(std::move(a), std::move(b),
                    [](double x, double y) { return cmp_result(x, y, x != 0.0 || y != 0.0); });
    return Val::of(nan_v);
}

double sign_of(double x) {
    if (std::isnan(x)) return nan_v;
    return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : 0.0;
}

// Evaluates the one-argument functions in two groups. Those in the table work sample by sample and
// keep a scalar scalar; the rest need the time base or the whole series.
Val eval_call1(const Expr& e, const EvalContext& ctx) {
    Val a = eval(*e.a, ctx);
    const std::string& f = e.name;
    using F = double (*)(double);
    // Only lambdas without captures fit here, since they must convert to plain function pointers.
    // "ln" is the natural logarithm, while "log" and "log10" are both base 10.
    static const std::pair<std::string_view, F> simple[] = {
        {"abs", [](double x) { return std::fabs(x); }},
        {"sqrt", [](double x) { return std::sqrt(x); }},
        {"exp", [](double x) { return std::exp(x); }},
        {"ln", [](double x) { return std::log(x); }},
        {"log", [](double x) { return std::log10(x); }},
        {"log10", [](double x) { return std::log10(x); }},
        {"sin", [](double x) { return std::sin(x); }},
        {"cos", [](double x) { return std::cos(x); }},
        {"tan", [](double x) { return std::tan(x); }},
        {"asin", [](double x) { return std::asin(x); }},
        {"acos", [](double x) { return std::acos(x); }},
        {"atan", [](double x) { return std::atan(x); }},
        {"floor", [](double x) { return std::floor(x); }},
        {"ceil", [](double x) { return std::ceil(x); }},
        {"round", [](double x) { return std::round(x); }},
        {"sign", sign_of},
        {"deg", [](double x) { return x * 57.29577951308232; }},
        {"rad", [](double x) { return x * 0.017453292519943295; }},
    };
    for (const auto& [name, fn] : simple)
        if (f == name) return map1(std::move(a), fn);

    const std::span<const double> t = ctx.time;
    const std::size_t n = t.size();
    // From here on a scalar is spread over the time base, so x and t have the same length n.
    std::vector<double> x = std::move(a).series(n);
    if (f == "deriv") {
        std::vector<double> out(n, nan_v);
        // Slope between the two neighbours, or towards the single neighbour at either end. Values
        // 0, 1, 4 at 0, 1, 2 s give 1, 2, 3. A lone sample, a time step that is not positive or a
        // missing neighbour leaves NaN.
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t l = i > 0 ? i - 1 : 0;
            const std::size_t h = std::min(i + 1, n - 1);
            const double dt = t[h] - t[l];
            if (l == h || !(dt > 0.0) || !std::isfinite(x[l]) || !std::isfinite(x[h])) continue;
            out[i] = (x[h] - x[l]) / dt;
        }
        return Val::of(std::move(out));
    }
    if (f == "integ") {
        std::vector<double> out(n, 0.0);
        double sum = 0.0;
        for (std::size_t i = 1; i < n; ++i) {
            // Trapezoidal sum: values 2 and 4 half a second apart add 1.5. An interval with a
            // missing end adds nothing, so the total holds its level across a gap instead of
            // turning to NaN, and a backward time step counts as zero.
            if (std::isfinite(x[i]) && std::isfinite(x[i - 1]))
                sum += (x[i] + x[i - 1]) * 0.5 * std::max(t[i] - t[i - 1], 0.0);
            out[i] = sum;
        }
        return Val::of(std::move(out));
    }
    // One pass over the finite samples serves all the whole-channel figures. These come back as
    // scalars, so x - chavg(x) subtracts one number from every sample.
    double sum = 0.0, lo = nan_v, hi = nan_v;
    std::size_t count = 0;
    for (double v : x) {
        if (!std::isfinite(v)) continue;
        sum += v;
        ++count;
        // Written as a negation so that the first finite value replaces the initial NaN, with
        // which every ordered comparison is false.
        if (!(v >= lo)) lo = v;
        if (!(v <= hi)) hi = v;
    }
    if (f == "chmin") return Val::of(lo);
    if (f == "chmax") return Val::of(hi);
    const double mean = count > 0 ? sum / static_cast<double>(count) : nan_v;
    if (f == "chavg") return Val::of(mean);
    if (f == "chstd") {
        // The sample deviation divides by count - 1 and so is undefined for fewer than two values.
        if (count < 2) return Val::of(nan_v);
        double ss = 0.0;
        for (double v : x)
            if (std::isfinite(v)) ss += (v - mean) * (v - mean);
        return Val::of(std::sqrt(ss / static_cast<double>(count - 1)));
    }
    return Val::of(nan_v);
}

// Evaluates the two-argument functions. The first four combine their operands sample by sample;
// the others treat the second operand as a single parameter applied to the series in the first.
Val eval_call2(const Expr& e, const EvalContext& ctx) {
    Val a = eval(*e.a, ctx);
    Val b = eval(*e.b, ctx);
    const std::string& f = e.name;
    if (f == "atan2")
        return map2(std::move(a), std::move(b), [](double y, double x) { return std::atan2(y, x); });
    if (f == "pow")
        return map2(std::move(a), std::move(b), [](double x, double y) { return std::pow(x, y); });
    // fmin and fmax return the other operand when one is NaN, so min and max fill gaps where the
    // operators would pass them on.
    if (f == "min")
        return map2(std::move(a), std::move(b), [](double x, double y) { return std::fmin(x, y); });
    if (f == "max")
        return map2(std::move(a), std::move(b), [](double x, double y) { return std::fmax(x, y); });

    const std::span<const double> t = ctx.time;
    const std::size_t n = t.size();
    // The parameter must be one number. If the second argument is a series, its first finite value
    // is used and the rest ignored; with no finite value it stays NaN.
    double p = nan_v;
    if (b.scalar) {
        p = b.s;
    } else {
        const double* d = b.data();
        for (std::size_t i = 0; i < b.size(); ++i)
            if (std::isfinite(d[i])) {
                p = d[i];
                break;
            }
    }
    std::vector<double> x = std::move(a).series(n);
    // A zero, negative or missing parameter switches the function off: the signal comes back
    // unchanged, not as NaN.
    if (!(std::isfinite(p) && p > 0.0)) return Val::of(std::move(x));
    if (f == "lag" || f == "lead") {
        // Lag reads the past and lead the future: lag(x, 0.5) at 2 s takes x at 1.5 s. The shift
        // is constant, so the queries ascend as t does, which resample_linear requires. Times
        // shifted beyond either end of the recording give NaN.
        const double shift = f == "lag" ? -p : p;
        std::vector<double> q(n);
        for (std::size_t i = 0; i < n; ++i) q[i] = t[i] + shift;
        return Val::of(resample_linear(t, x, q));
    }
    if (f == "mavg") return Val::of(dsp::moving_average(t, x, p * 1000.0));
    if (f == "lp") return Val::of(dsp::low_pass(t, x, p));
    // The high-pass is the signal minus its own low-pass, so lp and hp with the same parameter add
    // up to the signal again, apart from rounding.
    if (f == "hp") {
        const auto low = dsp::low_pass(t, x, p);
        for (std::size_t i = 0; i < n; ++i) x[i] -= low[i];
        return Val::of(std::move(x));
    }
    return Val::of(nan_v);
}

Val eval_call3(const Expr& e, const EvalContext& ctx) {
    Val a = eval(*e.a, ctx);
    Val b = eval(*e.b, ctx);
    Val c = eval(*e.c, ctx);
    auto fn = [&](double x, double y, double z) {
        // All three operands have been evaluated by now, but only the chosen one reaches the
        // result, so NaN in the other branch does no harm. A missing condition gives NaN rather
        // than the else branch.
        if (e.kind == Expr::Kind::If) return std::isnan(x) ? nan_v : x != 0.0 ? y : z;
        if (std::isnan(x) || std::isnan(y) || std::isnan(z)) return nan_v;
        // The operands are value, lower limit and upper limit. An upper limit below the lower one
        // is raised to it: clamp(5, 10, 3) becomes min(10, 10) = 10.
        return std::min(std::max(x, y), std::max(z, y));
    };
    // Three scalars give a scalar; as soon as one operand is a series, all are brought to the
    // length of the time base.
    if (a.scalar && b.scalar && c.scalar) return Val::of(fn(a.s, b.s, c.s));
    const std::size_t n = ctx.time.size();
    auto x = std::move(a).series(n);
    auto y = std::move(b).series(n);
    auto z = std::move(c).series(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = fn(x[i], y[i], z[i]);
    return Val::of(std::move(x));
}

// Computes a node by evaluating its children first. Time and channel nodes only borrow from the
// context, so ctx must stay alive and unchanged while the returned Val is in use.
Val eval(const Expr& e, const EvalContext& ctx) {
    switch (e.kind) {
        case Expr::Kind::Number:
            return Val::of(e.number);
        case Expr::Kind::Time:
            return Val::borrow(ctx.time);
        case Expr::Kind::ChannelRef: {
            if (const auto* in = ctx.input(e.channel)) return Val::borrow(*in);
            // A channel without supplied samples counts as missing over the entire time base and
            // does not abort the evaluation.
            return Val::of(vec_filled_f64(ctx.time.size(), nan_v));
        }
        case Expr::Kind::Binary:
            return eval_binary(e, ctx);
        case Expr::Kind::Neg:
            return map1(eval(*e.a, ctx), [](double x) { return -x; });
        case Expr::Kind::Not:
            return map1(eval(*e.a, ctx), [](double x) {
                // Not of a missing value stays missing; any nonzero value becomes 0.
                return std::isnan(x) ? nan_v : x == 0.0 ? 1.0 : 0.0;
            });
        case Expr::Kind::Call1:
            return eval_call1(e, ctx);
        case Expr::Kind::Call2:
            return eval_call2(e, ctx);
        case Expr::Kind::Call3:
        case Expr::Kind::If:
            return eval_call3(e, ctx);
    }
    return Val::of(nan_v);
}

}  // namespace

FormulaValue eval_node(const Expr& e, const EvalContext& ctx) {
    return eval(e, ctx).value();
}

// Formula channels in recording order; evaluation_order uses this list for its starting points.
std::vector<std::size_t> formula_channel_indices(const Recording& rec) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < rec.channels.size(); ++i)
        if (rec.channels[i].formula) out.push_back(i);
    return out;
}

// Virtual channels that carry no formula, and which eval_virtual_channels therefore leaves alone.
std::vector<std::size_t> computed_channel_indices(const Recording& rec) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < rec.channels.size(); ++i)
        if (rec.channels[i].is_virtual && !rec.channels[i].formula) out.push_back(i);
    return out;
}

namespace {

// Orders the formula channels so that each comes after the formulas it reads, by a depth-first
// walk that emits a channel once its dependencies are out. The explicit stack keeps long
// dependency chains off the call stack.
std::vector<std::size_t> evaluation_order(const Recording& rec, const std::vector<std::size_t>& formulas) {
    const std::size_t count = rec.channels.size();
    std::vector<char> is_formula(count, 0);
    for (std::size_t k : formulas) is_formula[k] = 1;
    std::vector<std::vector<std::size_t>> deps(count);
    for (std::size_t k : formulas) {
        auto parsed = parse_formula(rec, *rec.channels[k].formula);
        // A formula that does not parse has no dependencies here but still gets a place in the
        // order, so that evaluate_channel can fill it with NaN.
        if (!parsed) continue;
        // Recorded channels are ready from the start, so only references to other formula channels
        // affect the order.
        for (std::size_t r : parsed->refs)
            if (r != k && is_formula[r]) deps[k].push_back(r);
    }
    enum : char { unvisited, in_progress, done };
    std::vector<char> state(count, unvisited);
    std::vector<std::size_t> order;
    // Each entry pairs a channel with a flag telling whether its dependencies have been pushed. It
    // is seen twice: first to push them, then, once they are finished, to be emitted.
    std::vector<std::pair<std::size_t, bool>> stack;
    for (std::size_t start : formulas) {
        if (state[start] != unvisited) continue;
        stack.push_back({start, false});
        while (!stack.empty()) {
            // A copy rather than a reference, because the pushes below may move the stack's
            // storage.
            auto [k, expanded] = stack.back();
            if (expanded) {
                state[k] = done;
                order.push_back(k);
                stack.pop_back();
                continue;
            }
            // Two formulas can push the same dependency before it is visited; the later copy is
            // dropped here, so no channel appears twice.
            if (state[k] != unvisited) {
                stack.pop_back();
                continue;
            }
            state[k] = in_progress;
            stack.back().second = true;
            // Dependencies still in progress are skipped as well, so a loop of formulas ends. One
            // member of the loop then runs before a channel it reads and uses the samples that
            // channel holds at that moment.
            for (std::size_t d : deps[k])
                if (state[d] == unvisited) stack.push_back({d, false});
        }
    }
    return order;
}

// Computes channel k from its formula and replaces its samples and time base. Referenced channels
// are brought to their final form on one common time base, the formula runs over them, and the
// recording is modified only after that.
void evaluate_channel(Recording& rec, std::size_t k) {
    auto parsed = parse_formula(rec, *rec.channels[k].formula);
    if (!parsed) {
        // A formula that no longer parses, for instance because a channel is gone, yields NaN over
        // the recording's own time base instead of old samples.
        rec.channels[k].values = vec_filled_f64(rec.time.size(), nan_v);
        rec.channels[k].times.reset();
        return;
    }
    // The common time base is that of the referenced channel with the most samples, the later one
    // on a tie, so the densest input is not thinned out. A formula without references, such as
    // sin(t), runs on rec.time.
    const std::vector<double>* master = &rec.time;
    std::size_t most = 0;
    bool any = false;
    for (std::size_t r : parsed->refs) {
        const Channel& ch = rec.channels[r];
        if (!any || ch.values.size() >= most) {
            most = ch.values.size();
            master = &rec.times_of(ch);
            any = true;
        }
    }
    const std::size_t n = master->size();
    EvalContext ctx;
    ctx.time = *master;
    ctx.storage.reserve(parsed->refs.size());
    for (std::size_t r : parsed->refs) {
        const Channel& ch = rec.channels[r];
        const std::vector<double>& own_t = rec.times_of(ch);
        // Time bases are compared by address: only the very same vector allows reading in place,
        // and equal contents in another vector go through resampling.
        if (!ch.cal && ch.filter.is_none() && &own_t == master && ch.values.size() == n) {
            ctx.inputs.emplace_back(r, ch.values);  // already in final form: read in place
            continue;
        }
        // Works on a copy, so the source channel keeps its raw samples. Calibration comes first,
        // then the filter on the channel's own time base, and resampling last, so the filter sees
        // the original sample spacing. A raw 20 with scale 0.5 and offset 3 becomes 13.
        std::vector<double> v = ch.values;
        if (ch.cal)
            for (double& x : v) x = x * ch.cal->scale + ch.cal->offset;
        if (!ch.filter.is_none()) v = ch.filter.apply(own_t, v);
        if (&own_t == master)
            v.resize(n, nan_v);
        else
            v = resample_linear(own_t, v, *master);
        ctx.storage.push_back(std::move(v));
        ctx.inputs.emplace_back(r, ctx.storage.back());
    }
    // The result is complete before anything is stored. The context and master may point into rec,
    // even at channel k itself if the formula names it, so writing earlier would change the inputs
    // during the calculation.
    std::vector<double> values = eval(*parsed->root, ctx).series(n);
    std::optional<std::vector<double>> times;
    // A channel on the recording's time base carries no times of its own; any other gets a copy,
    // so it does not depend on the channel it came from.
    if (master != &rec.time) times = *master;
    Channel& out = rec.channels[k];
    out.values = std::move(values);
    out.times = std::move(times);
}

}  // namespace

// Recomputes all formula channels and returns their indices in the order used. That order matters:
// a formula reading another one finds this run's samples there, with that channel's calibration
// and filter applied on reading.
std::vector<std::size_t> eval_virtual_channels(Recording& rec) {
    const auto formulas = formula_channel_indices(rec);
    if (formulas.empty()) return {};
    auto order = evaluation_order(rec, formulas);
    for (std::size_t k : order) evaluate_channel(rec, k);
    return order;
}

}  // namespace analysis::vchan
