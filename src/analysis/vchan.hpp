#pragma once
// Formula (virtual) channels: the linear resampler, the formula language and its evaluation.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "recording/data.hpp"

namespace analysis::vchan {

// Values of (t, v) at each query time by straight-line interpolation; NaN outside [t0, t_last]
// and next to a non-finite sample. Query and sample times ascending.
std::vector<double> resample_linear(std::span<const double> t, std::span<const double> v,
                                    std::span<const double> query);

// ---- Formula language -------------------------------------------------------------------

// Deepest nesting of a formula tree (groups, calls, prefix operators, right operands); the terms
// of one chain (a + b + c…) do not nest.
inline constexpr int max_formula_depth = 256;

struct FormulaToken {
    enum class Kind : std::uint8_t { Number, Name, Op };
    Kind kind = Kind::Number;
    double number = 0.0;
    std::string text;  // name, or operator spelling
};

// Splits a formula into tokens; the first error ends it.
std::expected<std::vector<FormulaToken>, std::string> tokenize(std::string_view text);

struct Expr {
    enum class Kind : std::uint8_t { Number, Time, ChannelRef, Binary, Neg, Not, Call1, Call2, Call3, If };
    Kind kind = Kind::Number;
    double number = 0.0;
    std::size_t channel = 0;
    std::string name;  // operator spelling (Binary) or canonical function name (calls)
    std::unique_ptr<Expr> a, b, c;
    int height = 1;  // nesting levels from here down (a chain's left operands add none)

    Expr() = default;
    Expr(Expr&&) = default;
    Expr& operator=(Expr&&) = default;
    // A long chain is a deep left spine: it is freed in a loop, not by recursion.
    ~Expr() {
        while (a && a->kind == Kind::Binary) {
            std::unique_ptr<Expr> next = std::move(a->a);
            a = std::move(next);
        }
    }
};
using ExprPtr = std::unique_ptr<Expr>;

struct ParsedFormula {
    ExprPtr root;
    std::vector<std::size_t> refs;  // referenced channels, once each, in order of first use
};

struct FormulaParser {
    std::vector<FormulaToken> tokens;
    std::size_t pos = 0;
    const Recording* rec = nullptr;
    std::vector<std::size_t> refs;
    int depth = 0;
};

using ParseResult = std::expected<ExprPtr, std::string>;

std::expected<ParsedFormula, std::string> parse_formula(const Recording& rec, std::string_view text);
ParseResult parse_or(FormulaParser& p);
ParseResult parse_and(FormulaParser& p);
ParseResult parse_comparison(FormulaParser& p);
ParseResult parse_additive(FormulaParser& p);
ParseResult parse_multiplicative(FormulaParser& p);
ParseResult parse_unary(FormulaParser& p);
ParseResult build_call(const std::string& lower_name, std::vector<ExprPtr> args);
std::expected<void, std::string> expect_close_paren(FormulaParser& p);

// The editor's check before saving `text` as the formula of channel `own` (none for a new
// channel): the parse, refusing a formula that names its own channel.
std::expected<ParsedFormula, std::string> check_formula(const Recording& rec, std::string_view text,
                                                        std::optional<std::size_t> own);

// ---- Evaluation -------------------------------------------------------------------------

using FormulaValue = std::variant<double, std::vector<double>>;  // Scalar or Series

struct EvalContext {
    std::span<const double> time;  // master time base
    // Prepared inputs: (channel index, values on the master time base). The values are either
    // held in `storage` or read in place from a channel already in the right form.
    std::vector<std::pair<std::size_t, std::span<const double>>> inputs;
    std::vector<std::vector<double>> storage;
    const std::span<const double>* input(std::size_t channel) const;
};

FormulaValue eval_node(const Expr& e, const EvalContext& ctx);

std::vector<double> to_series(const FormulaValue& v, std::size_t n);
std::vector<double> to_series(FormulaValue&& v, std::size_t n);
std::vector<double> vec_filled_f64(std::size_t n, double v);

std::vector<std::size_t> formula_channel_indices(const Recording& rec);
std::vector<std::size_t> computed_channel_indices(const Recording& rec);

// Recomputes every formula channel, referenced formula channels first; returns the order used.
std::vector<std::size_t> eval_virtual_channels(Recording& rec);

}  // namespace analysis::vchan
