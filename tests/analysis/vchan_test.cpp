/*
 * Pins the behaviour of formula channels, from text to stored samples. parse_formula turns text
 * into a node tree plus the indices of the channels it mentions, eval_node computes a tree, and
 * eval_virtual_channels does both for the virtual channels of a Recording and writes the results
 * into it. The tests climb the same path: resampling first, then parsing and scalar results, then
 * whole recordings with time bases, calibration, dependencies and series functions. Small builders
 * make the recordings, and because evaluation changes a Recording in place, the order of calls
 * inside a test matters. NaN stands for "no value" throughout.
 */
#include "analysis/vchan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "system/lang.hpp"

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Compares sample by sample and treats NaN as a value to be matched, since NaN never equals itself
// and a plain comparison would fail on each expected gap. The default tolerance of 0 asks for
// exact equality. The size check returns from this helper only, which keeps the loop from reading
// past the end of `got`; the calling test carries on.
void expect_same(const std::vector<double>& got, const std::vector<double>& want, double tol = 0.0) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << "at " << i << ": " << got[i];
        else
            EXPECT_NEAR(got[i], want[i], tol) << "at " << i;
    }
}

// ---- resampler ----

TEST(ResampleLinear, Table) {
    // Sample times, sample values, query times and expected answers. Queries outside the sampled
    // range give NaN, and inside it the answer lies on the line between neighbours: at 0.25
    // between (0, 0) and (1, 10) it is 2.5.
    struct Case {
        std::vector<double> t, v, q, want;
    };
    // The last two rows show that the search only moves forward through the samples. After the
    // query 1.5 the segment is 1 to 2, so 0.5 is read off that segment's line: 10 + (0.5 - 1) * 10
    // = 5. After a query at the last sample there is no segment left, and an earlier time returns
    // that sample, 20.
    const Case cases[] = {
        {{0, 1}, {0, 10}, {}, {}},
        {{}, {}, {0, 1}, {nan, nan}},
        {{0, 1, 2}, {0, 10}, {0.5, 1, 2}, {5, 10, nan}},  // cut to the shorter length
        {{0, 1}, {0, 10}, {-0.1, 0, 0.25, 1, 1.1}, {nan, 0, 2.5, 10, nan}},
        {{0, 1}, {0, nan}, {0.5, 1}, {nan, nan}},  // last sample as stored
        {{5}, {7}, {4, 5, 6}, {nan, 7, nan}},
        {{0, 1, 2}, {1, 2, nan}, {0, 1, 1.5}, {1, nan, nan}},  // exact sample time next to NaN
        {{0, 1, 2}, {1, inf, 3}, {0.5, 1.5}, {nan, nan}},
        {{0, 1, 1, 2}, {0, 5, 8, 10}, {1}, {8}},        // duplicated stamps: last of them
        {{0, 1, 2}, {0, 10, 20}, {1.5, 0.5}, {15, 5}},  // out of order: same segment's line
        {{0, 1, 2}, {0, 10, 20}, {2, 0.5}, {20, 20}},   // cursor on the last sample
    };
    for (const auto& c : cases) expect_same(analysis::vchan::resample_linear(c.t, c.v, c.q), c.want, 1e-12);
}

// ---- parser ----

Recording rec_with(std::vector<std::string> names, std::size_t n = 4) {
    // Each channel gets the same values whatever its name: with the default n, times 0, 1, 2, 3
    // and values 1, 2, 3, 4. ManyFlatTermsEvaluate relies on these numbers.
    Recording r;
    for (std::size_t i = 0; i < n; ++i) r.time.push_back(static_cast<double>(i));
    for (auto& name : names) {
        Channel c;
        c.name = name;
        for (std::size_t i = 0; i < n; ++i) c.values.push_back(static_cast<double>(i + 1));
        r.channels.push_back(std::move(c));
    }
    return r;
}

// Evaluates a formula against a recording without channels, so names can only resolve to built-in
// ones. It returns NaN when parsing fails or the result is not a single number, but the EXPECT has
// already recorded a failure by then, so a test that expects NaN cannot pass by that route.
double eval_scalar(const std::string& text) {
    Recording r = rec_with({});
    auto p = analysis::vchan::parse_formula(r, text);
    EXPECT_TRUE(p.has_value()) << text << ": " << (p ? "" : p.error());
    // EXPECT_TRUE does not stop the function, so this return is what prevents dereferencing a
    // missing result below.
    if (!p) return nan;
    analysis::vchan::EvalContext ctx;
    auto v = analysis::vchan::eval_node(*p->root, ctx);
    EXPECT_TRUE(std::holds_alternative<double>(v)) << text;
    return std::holds_alternative<double>(v) ? std::get<double>(v) : nan;
}

TEST(FormulaParse, ErrorsInBothLanguages) {
    // "Speed" and "Speed FL" are both present on purpose: written without brackets, "Speed FL"
    // reads as the channel "Speed" followed by a leftover name, hence the trailing-symbols error.
    const Recording r = rec_with({"acc_x", "Speed FL", "Speed"});
    struct Case {
        const char* text;
        const char* fr;
        const char* en;
    };
    // Several rows fix which error wins. "zz = 1" complains about the single "=" although zz is
    // unknown too, and "FOO(1)" is reported in lower case because function names are folded before
    // lookup. "1,5" shows that a comma is no decimal separator: the 1 is a complete expression and
    // the rest is left over.
    const Case cases[] = {
        {"", "Formule vide", "Empty formula"},
        {" \t\u00a0", "Formule vide", "Empty formula"},
        {"1 +", "Expression incomplète", "Incomplete expression"},
        {"sin(", "Expression incomplète", "Incomplete expression"},
        {"zz = 1", "« = » : utilisez « == » pour comparer", "“=”: use “==” to compare"},
        {"foo(1)", "Fonction inconnue « foo »", "Unknown function « foo »"},
        {"FOO(1)", "Fonction inconnue « foo »", "Unknown function « foo »"},
        {"sqrt(1, 2)", "sqrt : 1 argument attendu", "sqrt : 1 argument expected"},
        {"min(1)", "min : 2 arguments attendus", "min : 2 arguments expected"},
        {"if(1, 2)", "if : 3 arguments attendus", "if : 3 arguments expected"},
        {"zz + 1", "Canal inconnu « zz »", "Unknown channel « zz »"},
        {"[ no such ]", "Canal inconnu « no such »", "Unknown channel « no such »"},
        {"[]", "Canal inconnu «  »", "Unknown channel «  »"},
        {"sqrt", "Canal inconnu « sqrt »", "Unknown channel « sqrt »"},
        {"[acc_x", "« ] » manquant", "Missing “]”"},
        {"1..2", "Nombre illisible : 1..2", "Unreadable number : 1..2"},
        {"1 # 2", "Caractère inattendu « # »", "Unexpected character « # »"},
        {"1 \u2212 2", "Caractère inattendu « \u2212 »", "Unexpected character « \u2212 »"},
        {"90\u00b0", "Caractère inattendu « \u00b0 »", "Unexpected character « \u00b0 »"},
        {"1,5", "Symboles en trop après l'expression", "Trailing symbols after the expression"},
        {"+1", "Symbole inattendu « + »", "Unexpected symbol « + »"},
        {"sin()", "Symbole inattendu « ) »", "Unexpected symbol « ) »"},
        {"(1 + 2", "Attendu « ) »", "Expected « ) »"},
        {"max(1, 2", "Attendu « ) »", "Expected « ) »"},
        {"1 2", "Symboles en trop après l'expression", "Trailing symbols after the expression"},
        {"1.5e", "Symboles en trop après l'expression", "Trailing symbols after the expression"},
        {"Speed FL", "Symboles en trop après l'expression", "Trailing symbols after the expression"},
        {"1)", "Symboles en trop après l'expression", "Trailing symbols after the expression"},
        {"unknown_a == [", "« ] » manquant", "Missing “]”"},  // tokenizing errors come first
        {"a\xff", "Caractère inattendu « \ufffd »", "Unexpected character « \ufffd »"},
    };
    for (const auto& c : cases) {
        for (auto lang : {sys::Lang::Fr, sys::Lang::En}) {
            // The language has to be set before the call and stay set through the comparison, so
            // the guard lives for one pass of the inner loop.
            sys::ScopedLanguage scope(lang);
            auto p = analysis::vchan::parse_formula(r, c.text);
            // Must be fatal: reading error() from a formula that parsed would be invalid.
            ASSERT_FALSE(p.has_value()) << c.text;
            EXPECT_EQ(p.error(), lang == sys::Lang::Fr ? c.fr : c.en) << c.text;
        }
    }
}

TEST(FormulaParse, PrecedenceAndOperators) {
    // Power binds tighter than the minus before it and groups from the right: -2^2 is -(2^2) = -4
    // and 2^3^2 is 2^9 = 512. Comparisons chain from the left, so 3 < 2 < 1 is 0 < 1 = 1, and &&
    // binds before ||. The remainder takes the sign of its left operand. When clamp's bounds are
    // crossed the lower one wins: 7 is cut to 5, then raised to 10. min skips a NaN argument.
    const std::pair<const char*, double> cases[] = {
        {"-2^2", -4},
        {"2^3^2", 512},
        {"2^-2", 0.25},
        {"7 % -3", 1},
        {"-7 % 3", -1},
        {"1 + 2 * 3", 7},
        {"(1 + 2) * 3", 9},
        {"10 - 4 - 3", 3},
        {"8 / 4 / 2", 1},
        {"3 < 2 < 1", 1},
        {"!0 < 1", 0},
        {"!2^2", 0},
        {"1 & 0", 0},
        {"0 | 2", 1},
        {"1 || 0 && 0", 1},
        {"1.5e3", 1500},
        {".5", 0.5},
        {"2E-1", 0.2},
        {"PI", M_PI},
        {"Pi - pi", 0},
        {"g", 9.80665},
        {"e", M_E},
        {"SQRT(16)", 4},
        {"atan2(1, 0)", M_PI / 2},
        {"clamp(7, 10, 5)", 10},
        {"clamp(7, 0, 5)", 5},
        {"if(0, 1, 2)", 2},
        {"min(3, 0/0)", 3},
        {"sign(-0.0)", 0},
        {"round(-2.5)", -3},
        {"deg(pi)", 180},
        {"0^0", 1},
        {"log(1000) + ln(e)", 4},
        {"5 >= 5 == 1", 1},
        {"1 != 1", 0},
    };
    for (const auto& [text, want] : cases) EXPECT_NEAR(eval_scalar(text), want, 1e-12) << text;
    // An undefined operand makes comparisons and logic undefined too: 1 < 0/0 is NaN and not 0, so
    // a gap in the data cannot pass for a false condition. A constant has no spread to measure, so
    // chstd(3) is NaN as well.
    for (const char* text : {"1 < 0/0", "0/0 != 1", "(0/0) && 1", "!(0/0)", "7 % 0", "sign(0/0)",
                             "clamp(0/0, 1, 2)", "if(0/0, 1, 2)", "chstd(3)"})
        EXPECT_TRUE(std::isnan(eval_scalar(text))) << text;
}

TEST(FormulaParse, NameResolution) {
    // The position in this list is the index expected below. "SPEED" stands before "speed" so that
    // a search stopping at the first case-insensitive match would return 0 instead of 1.
    Recording r = rec_with({"SPEED", "speed", "ACC", "g", "time", "Speed FL", "GoPro:gps_lat", "acc_x"});
    // Returns the channel indices a formula depends on, or an empty list after recording a
    // failure, so one bad text does not end the test.
    auto ref = [&](const char* text) -> std::vector<std::size_t> {
        auto p = analysis::vchan::parse_formula(r, text);
        EXPECT_TRUE(p.has_value()) << text;
        return p ? p->refs : std::vector<std::size_t>{};
    };
    EXPECT_EQ(ref("speed"), std::vector<std::size_t>{1});  // exact wins over an earlier case variant
    EXPECT_EQ(ref("acc"), std::vector<std::size_t>{2});    // ASCII case-insensitive
    EXPECT_EQ(ref("g * 2"), std::vector<std::size_t>{3});  // a channel hides the constant
    EXPECT_EQ(ref("TIME"), std::vector<std::size_t>{4});
    EXPECT_EQ(ref("[Speed FL]"), std::vector<std::size_t>{5});
    EXPECT_EQ(ref("[  Speed FL  ]"), std::vector<std::size_t>{5});
    EXPECT_EQ(ref("[GoPro:gps_lat]"), std::vector<std::size_t>{6});
    // Indices come in order of first mention and without repeats: acc_x appears three times but is
    // listed once, ahead of ACC.
    EXPECT_EQ(ref("acc_x + ACC * acc_x - acc_x"), (std::vector<std::size_t>{7, 2}));
    // With no channel of that name, both spellings become the time node; above, a channel called
    // "time" took precedence.
    auto p = analysis::vchan::parse_formula(rec_with({}), "T + Time");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->root->a->kind, analysis::vchan::Expr::Kind::Time);
    EXPECT_EQ(p->root->b->kind, analysis::vchan::Expr::Kind::Time);
    // Non-ASCII letters start names and superscript digits continue them.
    Recording u = rec_with({"température", "x²"});
    auto q = analysis::vchan::parse_formula(u, "température + x²");
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(q->refs, (std::vector<std::size_t>{0, 1}));
    EXPECT_FALSE(analysis::vchan::parse_formula(u, "TEMPÉRATURE"));  // only ASCII letters fold
}

TEST(FormulaParse, NestingIsBoundedWithoutStackOverflow) {
    sys::ScopedLanguage en(sys::Lang::En);
    const Recording r = rec_with({});
    // Deep enough to exhaust the call stack if the parser recursed without a limit; the refusal
    // must therefore come while descending, not after the tree is built.
    const std::string deep_groups = std::string(100000, '(') + "1" + std::string(100000, ')');
    std::string long_sum = "1";
    for (int i = 0; i < 100000; ++i) long_sum += "+1";
    std::string powers = "2";
    for (int i = 0; i < 100000; ++i) powers += "^2";
    // Right operands nest: 1+(1+(1+…)).
    std::string right_nested = "1";
    // Stays at 300 levels, since the string is rebuilt on each pass. It must be refused, while 100
    // plain parentheses are accepted further down, so the limit lies between those two depths.
    for (int i = 0; i < 300; ++i) right_nested = "1+(" + right_nested + ")";
    // The run of unclosed "(" must report the depth and not an incomplete expression, because the
    // limit is reached before the end of the text.
    for (const std::string& text : {deep_groups, std::string(100000, '('), std::string(100000, '-') + "1",
                                    powers, std::string(100000, '!') + "1", right_nested}) {
        auto p = analysis::vchan::parse_formula(r, text);
        ASSERT_FALSE(p);
        EXPECT_EQ(p.error(), "Formula nested too deeply");
    }
    // Overrides the English guard, which is still alive; the guards are destroyed in reverse
    // order, so the outer one is restored last.
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(analysis::vchan::parse_formula(r, deep_groups).error(), "Formule trop imbriquée");
    const std::string ok = std::string(100, '(') + "1" + std::string(100, ')');
    EXPECT_TRUE(analysis::vchan::parse_formula(r, ok));
    // The terms of one chain do not nest, however many there are; freeing them does not recurse.
    EXPECT_EQ(eval_scalar(long_sum), 100001.0);
}

TEST(FormulaEval, ManyFlatTermsEvaluate) {
    std::string sum = "a", mixed = "1";
    for (int i = 1; i < 1000; ++i) {
        sum += "+a";
        // i runs from 1 to 999, giving 500 odd steps of -6 and 499 even steps of +7. Pairing them
        // leaves 499 gains of 1 and one spare -6: 1 + 499 - 6 = 494.
        mixed += i % 2 ? "-2*3" : "+7";  // 1 - 6 + 7 - 6 + 7 …
    }
    EXPECT_EQ(eval_scalar(mixed), 1.0 + 499.0 * 1.0 - 6.0);
    Recording rec = rec_with({"a"});
    Channel f;
    f.name = "sum";
    f.formula = sum;
    f.is_virtual = true;
    rec.channels.push_back(std::move(f));
    analysis::vchan::eval_virtual_channels(rec);
    // The formula holds 1000 copies of a, whose values are 1, 2, 3, 4. The sums are whole numbers
    // that a double holds exactly, so plain equality is fine.
    EXPECT_EQ(rec.channels[1].values, (std::vector<double>{1000, 2000, 3000, 4000}));
}

TEST(FormulaCheck, RefusesOwnChannel) {
    sys::ScopedLanguage en(sys::Lang::En);
    const Recording r = rec_with({"a", "b"});
    // The last argument is the index of the channel that will own the formula; nullopt means it
    // has none yet, so nothing can count as a self-reference.
    EXPECT_TRUE(analysis::vchan::check_formula(r, "a * 2", 1));
    EXPECT_TRUE(analysis::vchan::check_formula(r, "b * 2", std::nullopt));
    // "B" resolves to channel "b" at index 1 regardless of case, so the self-reference test has to
    // compare resolved indices, not spelled names.
    auto self = analysis::vchan::check_formula(r, "a + B", 1);
    ASSERT_FALSE(self);
    EXPECT_EQ(self.error(), "The formula references itself");
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(analysis::vchan::check_formula(r, "b", 1).error(), "La formule se réfère à elle-même");
    EXPECT_EQ(analysis::vchan::check_formula(r, "zz", 1).error(), "Canal inconnu « zz »");
}

// ---- evaluation ----

Channel chan(std::string name, std::vector<double> values, std::optional<std::vector<double>> times = {}) {
    // When `times` is left out it stays empty, and the channel's samples then sit on the
    // recording's own time.
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    c.times = std::move(times);
    return c;
}

Channel formula(std::string name, std::string text) {
    Channel c;
    c.name = std::move(name);
    // No values are set, so they stay empty until eval_virtual_channels fills them; tests that
    // need earlier results assign them by hand.
    c.formula = std::move(text);
    c.is_virtual = true;
    return c;
}

std::vector<double> ramp(std::size_t n, double step, double start = 0.0) {
    std::vector<double> v(n);
    // Multiplying instead of adding step by step keeps rounding from piling up. Steps such as
    // 0.125 are exact in binary, which lets time bases be compared with ==.
    for (std::size_t i = 0; i < n; ++i) v[i] = start + static_cast<double>(i) * step;
    return v;
}

TEST(EvalVirtualChannels, ConstantsUseCommonTimeBase) {
    Recording r;
    r.time = ramp(5, 0.5);
    r.channels.push_back(formula("k", "sin(pi / 2)"));
    // A leftover time base from an earlier evaluation. The formula mentions no channel, so its
    // result goes on the recording's five times and these two stale entries must be cleared.
    r.channels[0].times = std::vector<double>{1, 2};
    EXPECT_EQ(analysis::vchan::eval_virtual_channels(r), std::vector<std::size_t>{0});
    expect_same(r.channels[0].values, {1, 1, 1, 1, 1});
    EXPECT_FALSE(r.channels[0].times);
}

TEST(EvalVirtualChannels, MasterTimeBaseAndResampling) {
    Recording r;
    r.time = ramp(11, 0.1);
    // The input with the most samples supplies the time base, here "fast" with 9. "slow" is
    // interpolated onto it: at 0.375 s it is 2.5 while fast is 3, giving 5.5. Outside 0.25 to 0.75
    // s slow has no value and the sum is NaN.
    r.channels.push_back(chan("slow", {0, 10}, std::vector<double>{0.25, 0.75}));  // 2 samples
    r.channels.push_back(chan("fast", ramp(9, 1.0), ramp(9, 0.125)));              // 9 samples
    r.channels.push_back(formula("f", "slow + fast"));
    analysis::vchan::eval_virtual_channels(r);
    const Channel& f = r.channels[2];
    ASSERT_TRUE(f.times);
    EXPECT_EQ(*f.times, ramp(9, 0.125));
    expect_same(f.values, {nan, nan, 0 + 2, 2.5 + 3, 5 + 4, 7.5 + 5, 10 + 6, nan, nan}, 1e-9);

    // Equal counts: the channel referenced later sets the time base.
    Recording s;
    s.time = ramp(3, 1.0);
    s.channels.push_back(chan("a", {1, 2, 3}, std::vector<double>{0, 1, 2}));
    s.channels.push_back(chan("b", {1, 2, 3}, std::vector<double>{0.5, 1.5, 2.5}));
    s.channels.push_back(formula("ab", "a * b"));
    s.channels.push_back(formula("ba", "b * a"));
    analysis::vchan::eval_virtual_channels(s);
    EXPECT_EQ(*s.channels[2].times, (std::vector<double>{0.5, 1.5, 2.5}));
    EXPECT_EQ(*s.channels[3].times, (std::vector<double>{0, 1, 2}));
    // On b's times, a is read halfway between its samples: 1.5 at 0.5 s and 2.5 at 1.5 s. At 2.5 s
    // it has already ended, hence NaN.
    expect_same(s.channels[2].values, {1.5 * 1, 2.5 * 2, nan}, 1e-12);
}

TEST(EvalVirtualChannels, InputsAreCalibratedAndFilteredStoredRaw) {
    Recording r;
    r.time = ramp(6, 0.25);
    Channel x = chan("x", {0, 3, 6, 9, 12, 15});
    // Gain first, then offset: raw 3 becomes 3 * 2 + 1 = 7. The window at either end holds only
    // two samples, so the first result is (1 + 7) / 2 = 4.
    x.cal = ChannelCal{2.0, 1.0, "u"};
    x.filter = dsp::Filter::moving_average(500);
    r.channels.push_back(x);
    Channel f = formula("y", "x");
    f.cal = ChannelCal{10.0, 0.0, "v"};  // the formula channel's own calibration is not applied to its values
    r.channels.push_back(f);
    analysis::vchan::eval_virtual_channels(r);
    // calibrated: 1, 7, 13, 19, 25, 31; then averaged over ±0.25 s.
    expect_same(r.channels[1].values, {4, 7, 13, 19, 25, 28}, 1e-12);
    EXPECT_FALSE(r.channels[1].times);
}

TEST(EvalVirtualChannels, DependencyOrderCyclesAndSelfReference) {
    Recording r;
    r.time = ramp(3, 1.0);
    r.channels.push_back(formula("a", "b + 1"));  // needs b, which comes later
    r.channels.push_back(chan("base", {1, 2, 3}));
    r.channels.push_back(formula("b", "base * 10"));
    r.channels.push_back(formula("bad", "nope + 1"));
    // Old values are put in so the test can tell that a formula which fails to parse overwrites
    // them with NaN instead of leaving stale data.
    r.channels.back().values = {5, 5, 5};
    r.channels.push_back(formula("acc", "acc + 1"));
    r.channels.back().values = {0, 0, 0};
    auto order = analysis::vchan::eval_virtual_channels(r);
    // The returned order is the order of evaluation: b (2) is pulled ahead of a (0), which needs
    // it. The failed formula (3) and the self-referencing one (4) are still listed.
    EXPECT_EQ(order, (std::vector<std::size_t>{2, 0, 3, 4}));
    expect_same(r.channels[0].values, {11, 21, 31});
    expect_same(r.channels[3].values, {nan, nan, nan});
    expect_same(r.channels[4].values, {1, 1, 1});
    analysis::vchan::eval_virtual_channels(r);
    expect_same(r.channels[4].values, {2, 2, 2});  // builds on the previous result

    // p is visited first and asks for q; q finds p still in progress and uses its stored 100,
    // giving 101, after which p becomes 102. The stored 7 of q is never read, otherwise p would be
    // 8.
    Recording c;
    c.time = ramp(2, 1.0);
    c.channels.push_back(formula("p", "q + 1"));
    c.channels.back().values = {100, 100};
    c.channels.push_back(formula("q", "p + 1"));
    c.channels.back().values = {7, 7};
    EXPECT_EQ(analysis::vchan::eval_virtual_channels(c), (std::vector<std::size_t>{1, 0}));
    expect_same(c.channels[1].values, {101, 101});  // finished first: reads p's previous values
    expect_same(c.channels[0].values, {102, 102});

    Recording none;
    none.channels.push_back(chan("x", {1}));
    EXPECT_TRUE(analysis::vchan::eval_virtual_channels(none).empty());
}

// Window and shift arguments are in seconds. In the mavg row one 0.25 s window, 0.125 s to each
// side, applies at every sample even where ok is 0 or NaN. NaN samples are left out of the mean:
// around index 5 it is (16 + 36) / 2 = 26.
TEST(EvalVirtualChannels, SeriesFunctions) {
    Recording r;
    r.time = ramp(11, 0.125);
    // Squares of the index with a gap at index 5. The ten remaining values sum to 360, so chavg(v)
    // is 36, the amount subtracted in the chavg row.
    r.channels.push_back(chan("v", {0, 1, 4, 9, 16, nan, 36, 49, 64, 81, 100}));
    r.channels.push_back(chan("ok", {1, 1, 0, 0, nan, 1, 1, 1, 1, 1, 1}));
    // A shift goes through interpolation, so a gap spreads. lag(v, 0.25) at index 6 lands exactly
    // on sample 4, but the segment from 4 to 5 ends in NaN and so does the result. Zero, negative
    // or NaN shifts leave the series as it is. deriv uses both neighbours and one-sided slopes at
    // the ends, so at index 5 it is (36 - 16) / 0.25 = 80 despite the gap. integ adds trapezoids
    // and holds its total across segments touching NaN.
    const std::pair<const char*, std::vector<double>> cases[] = {
        {"v - lag(v, 0.25)", {nan, nan, 4, 8, 12, nan, nan, nan, 28, 32, 36}},
        {"lead(v, 0.125) - v", {1, 3, 5, nan, nan, nan, 13, 15, 17, 19, nan}},
        {"lag(v, 0) + lead(v, -1) - 2 * lag(v, 0/0) + mavg(v, [ok] - 1) - v",
         {0, 0, 0, 0, 0, nan, 0, 0, 0, 0, 0}},
        {"if(ok > 0, v, 0/0)", {0, 1, nan, nan, nan, nan, 36, 49, 64, 81, 100}},
        {"ok && (v > 3)", {0, 0, 0, 0, nan, nan, 1, 1, 1, 1, 1}},
        {"min(v, 0/0)", {0, 1, 4, 9, 16, nan, 36, 49, 64, 81, 100}},
        {"v == 0/0", {nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan}},
        {"deriv(v)", {8, 16, 32, 48, nan, 80, nan, 112, 128, 144, 152}},
        {"integ(ok)", {0, 0.125, 0.1875, 0.1875, 0.1875, 0.1875, 0.3125, 0.4375, 0.5625, 0.6875, 0.8125}},
        {"clamp(v, 10, 5)", {10, 10, 10, 10, 10, nan, 10, 10, 10, 10, 10}},
        {"mavg(v, ok * 0.25)",
         {0.5, 5.0 / 3, 14.0 / 3, 29.0 / 3, 12.5, 26, 42.5, 149.0 / 3, 194.0 / 3, 245.0 / 3, 90.5}},
        {"hp(v, 1e9) + lp(v, 1e9) - v", {0, 0, 0, 0, 0, nan, 0, 0, 0, 0, 0}},
        {"v - chavg(v) + chmin(v) * chmax(v)", {-36, -35, -32, -27, -20, nan, 0, 13, 28, 45, 64}},
        {"t * 10", ramp(11, 1.25)},
    };
    for (const auto& [text, want] : cases) {
        // Drops the formula of the previous pass and keeps the inputs v and ok, so the new one
        // always lands at index 2.
        r.channels.resize(2);
        r.channels.push_back(formula("f", text));
        analysis::vchan::eval_virtual_channels(r);
        SCOPED_TRACE(text);
        expect_same(r.channels[2].values, want, 1e-9);
    }
    // Standardised channel: zero mean and unit sample deviation over its finite values.
    r.channels.resize(2);
    r.channels.push_back(formula("z", "(v - chavg(v)) / chstd(v)"));
    analysis::vchan::eval_virtual_channels(r);
    double sum = 0, ss = 0;
    int cnt = 0;
    for (double x : r.channels[2].values)
        if (std::isfinite(x)) sum += x, ss += x * x, ++cnt;
    EXPECT_EQ(cnt, 10);
    EXPECT_NEAR(sum, 0.0, 1e-12);
    // The mean is already zero, so the plain sum of squares is the sum of squared deviations.
    // Dividing by count - 1 matches the sample deviation chstd uses; dividing by the count would
    // give 0.9.
    EXPECT_NEAR(ss / (cnt - 1), 1.0, 1e-12);

    // deriv of a single sample, integ starts at 0.
    Recording one;
    one.time = {0};
    // With one sample there is no neighbour to form a slope, so deriv(t) is NaN and the sum stays
    // NaN.
    one.channels.push_back(formula("d", "deriv(t) + integ(5)"));
    analysis::vchan::eval_virtual_channels(one);
    expect_same(one.channels[0].values, {nan});
}

}  // namespace
