#include "plot_window/xy/best_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "plot_window/series.hpp"
#include "source_paths.hpp"
#include "system/lang.hpp"

using namespace plot_window;

namespace {

// Reference values written by tests/fixtures/best_fit_reference.py from numpy.linalg.lstsq.
const std::map<std::string, std::vector<double>>& reference() {
    static const auto table = [] {
        std::map<std::string, std::vector<double>> t;
        std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/best_fit_reference.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream ls(line);
            std::string name, word;
            ls >> name;
            std::vector<double> v;
            while (ls >> word) v.push_back(std::strtod(word.c_str(), nullptr));
            t[name] = std::move(v);
        }
        return t;
    }();
    return table;
}
const std::vector<double>& refv(const std::string& name) {
    const auto it = reference().find(name);
    EXPECT_NE(it, reference().end()) << name;
    static const std::vector<double> none;
    return it == reference().end() ? none : it->second;
}

// The fit against numpy's coefficients in powers of x, compared where they are defined: on the
// data's own x, where both are exact.
void expect_same_curve(const PolyFit& got, const std::vector<double>& want, std::span<const double> xs,
                       double tol, const std::string& what) {
    ASSERT_EQ(got.coefficients.size(), want.size()) << what;
    for (double x : xs) {
        if (!std::isfinite(x)) continue;
        const double w = xy::eval_polynomial(want, x);
        EXPECT_LE(std::abs(got(x) - w), tol * std::max(1.0, std::abs(w))) << what << " at " << x;
    }
}

// Reads a shown polynomial back: the x0 of its "(x - x0)" (0 for plain x) and its coefficients,
// lowest power first.
std::pair<double, std::vector<double>> read_polynomial(const std::string& text) {
    std::istringstream in(text.substr(text.find('=') + 1));
    std::string term;
    double x0 = 0.0;
    std::map<int, double> by_power;
    const std::string dot = "\u00b7";
    while (in >> term) {
        const auto at = term.find(dot);
        const double c = std::strtod(term.substr(0, at).c_str(), nullptr);
        int power = 0;
        if (at != std::string::npos) {
            std::string tail = term.substr(at + dot.size());  // "x^k", "x", or "(x" then "-", "x0)^k"
            if (tail == "(x") {
                std::string sign, rest;
                in >> sign >> rest;
                x0 = std::strtod(rest.c_str(), nullptr) * (sign == "-" ? 1.0 : -1.0);
                tail = rest;
            }
            const auto hat = tail.find('^');
            power = hat == std::string::npos ? 1 : std::atoi(tail.c_str() + hat + 1);
        }
        by_power[power] = c;
    }
    std::vector<double> coefficients(by_power.empty() ? 0 : by_power.rbegin()->first + 1, 0.0);
    for (const auto& [p, c] : by_power) coefficients[static_cast<std::size_t>(p)] = c;
    return {x0, coefficients};
}

Recording one_channel(std::vector<double> values) {
    Recording r;
    for (std::size_t i = 0; i < values.size(); ++i) r.time.push_back(static_cast<double>(i));
    Channel c;
    c.name = "y";
    c.values = std::move(values);
    r.channels.push_back(std::move(c));
    return r;
}

}  // namespace

TEST(BestFit, AgreesWithNumpyLstsqOnStoredCases) {
    ASSERT_FALSE(reference().empty()) << "fixture missing";
    for (const char* name : {"line", "parabola", "cubic", "sextic", "degree0"}) {
        const std::string n = name;
        const auto degree = static_cast<std::size_t>(refv(n + "_degree").at(0));
        const auto fit = xy::fit_polynomial(refv(n + "_x"), refv(n + "_y"), degree);
        ASSERT_TRUE(fit) << n;
        expect_same_curve(*fit, refv(n + "_coef"), refv(n + "_x"), 1e-9, n);
    }
}

TEST(BestFit, LongSeriesAreThinnedBeforeTheSolve) {
    std::vector<double> x(100000), y(100000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<double>(i) * 0.001;
        const double noise = static_cast<double>((i * 7919) % 1000) / 1000.0 - 0.5;
        y[i] = 0.5 * x[i] * x[i] - 3.0 * x[i] + 7.0 + noise;
    }
    EXPECT_EQ(xy::fit_stride(x.size()), 5u);
    EXPECT_EQ(x.size() / xy::fit_stride(x.size()), static_cast<std::size_t>(refv("thinned_count").at(0)));
    const auto fit = xy::fit_polynomial(x, y, 2);
    ASSERT_TRUE(fit);
    expect_same_curve(*fit, refv("thinned_coef"), x, 1e-9, "thinned");
}

// A Unix-time X channel: the raw Vandermonde matrix is singular in double there.
TEST(BestFit, UnixTimeXIsFittedAsWellAsSmallX) {
    std::vector<double> x(40000), y(40000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double di = static_cast<double>(i);
        x[i] = 1.7e9 + di * 0.05;
        const double u = di * 0.05 - 1000.0;
        const double noise = static_cast<double>((i * 7919) % 1000) / 1000.0 - 0.5;
        y[i] = 1e-4 * u * u + 0.02 * u + 3.0 + noise;
    }
    const auto fit = xy::fit_polynomial(x, y, 2);
    ASSERT_TRUE(fit);
    for (double c : fit->coefficients) EXPECT_TRUE(std::isfinite(c));
    // numpy's centred fit at a few times.
    const auto& px = refv("unix_probe_x");
    const auto& py = refv("unix_probe_y");
    for (std::size_t k = 0; k < px.size(); ++k) EXPECT_NEAR((*fit)(px[k]), py[k], 1e-9) << px[k];
    // The same data on x ≈ 1 gives the same curve.
    std::vector<double> small(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) small[i] = static_cast<double>(i) * 0.05 - 1000.0;
    const auto near_one = xy::fit_polynomial(small, y, 2);
    ASSERT_TRUE(near_one);
    EXPECT_NEAR((*near_one)(0.0), (*fit)(1.7e9 + 1000.0), 1e-9);
}

// Degrees 3 and 6 on a Unix time: exact polynomials of u = x − 1700001000 are fitted back to
// within rounding everywhere on the span, and the shown text gives the same curve (expanded in
// powers of x the drawn curve was 418 off at degree 3 and 8.6e12 at degree 6).
TEST(BestFit, HighDegreesOnALargeOffsetStayOnTheData) {
    struct Case {
        std::size_t degree;
        std::vector<double> in_u;  // exact coefficients of u / 1000, lowest first
    };
    for (const Case& k : {Case{3, {3.0, -2.0, 0.5, 4.0}}, Case{6, {1.0, 2.0, -3.0, 0.25, 5.0, -1.5, 2.0}}}) {
        std::vector<double> x(20001), y(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = 1.7e9 + static_cast<double>(i) * 0.1;
            const double s = (x[i] - 1700001000.0) / 1000.0;
            y[i] = xy::eval_polynomial(k.in_u, s);
        }
        const auto fit = xy::fit_polynomial(x, y, k.degree);
        ASSERT_TRUE(fit) << k.degree;
        EXPECT_EQ(fit->centre, 1700001000.0);
        EXPECT_EQ(fit->scale, 1000.0);
        for (std::size_t j = 0; j < k.in_u.size(); ++j) EXPECT_NEAR(fit->coefficients[j], k.in_u[j], 1e-9);
        for (std::size_t i = 0; i < x.size(); i += 997)
            EXPECT_NEAR((*fit)(x[i]), y[i], 1e-8) << k.degree << " " << x[i];
        // The drawn points over the whole span.
        const auto pts = xy::fit_curve_points(*fit, {x.front(), x.back()}, {0.0, 1.0}, {0.0, 1.0});
        for (const auto& [px, py] : pts) {
            const double want = xy::eval_polynomial(k.in_u, (px - 1700001000.0) / 1000.0);
            EXPECT_NEAR(py, want, 1e-8) << k.degree << " " << px;
        }
        // The shown text: powers of x less a round number (powers of x itself cancel past their
        // digits here); read back, it gives the data within its six significant digits.
        const sys::ScopedLanguage restore(sys::Lang::En);
        const std::string text = xy::format_fit(*fit, false);
        const auto [x0, shown] = read_polynomial(text);
        EXPECT_EQ(x0, 1700000000.0) << text;
        for (std::size_t i = 0; i < x.size(); i += 499) {
            long double v = 0.0L;
            for (std::size_t j = shown.size(); j-- > 0;)
                v = v * (static_cast<long double>(x[i]) - x0) + shown[j];
            EXPECT_NEAR(static_cast<double>(v), y[i], 1e-4 * (1.0 + std::abs(y[i])))
                << text << " at " << x[i];
        }
        if (k.degree == 3) {
            // By hand: s = u/1000 − 1 with u = x − 1.7e9 gives 4e-9·u³ − 1.15e-5·u² + 9e-3·u + 1.5.
            EXPECT_EQ(text,
                      "y = +0.00000000400000\u00b7(x - 1700000000)^3 -0.0000115000\u00b7(x - 1700000000)^2 "
                      "+0.00900000\u00b7(x - 1700000000) +1.500000");
        }
    }
}

// Fits whose powers of x hold their digits are shown in x, as numpy's own coefficients, rounded.
TEST(BestFit, ShownInPowersOfX) {
    const sys::ScopedLanguage restore(sys::Lang::En);
    // y = 0.3·x² − 1.25·x + 7 on x from −6.685 to 76.565 (the centre and half-span are not round).
    std::vector<double> x, y;
    for (int i = 0; i <= 333; ++i) {
        x.push_back(-6.685 + i * 0.25);
        y.push_back(0.3 * x.back() * x.back() - 1.25 * x.back() + 7.0);
    }
    const auto fit = xy::fit_polynomial(x, y, 2);
    ASSERT_TRUE(fit);
    EXPECT_EQ(xy::format_fit(*fit, false), "y = +0.300000\u00b7x^2 -1.250000\u00b7x +7.000000");
    // A small high power keeps six significant digits instead of vanishing at six decimals.
    const auto cubic = xy::fit_polynomial(std::vector<double>{0, 1000, 2000, 3000, 4000},
                                          std::vector<double>{0, 2.5e-3, 2e-2, 6.75e-2, 0.16}, 3);
    ASSERT_TRUE(cubic);
    EXPECT_EQ(xy::format_fit(*cubic, false), "y = +0.00000000000250000\u00b7x^3");
    sys::set_language(sys::Lang::Fr);
    EXPECT_EQ(xy::format_fit(*fit), "y = +0,300000\u00b7x^2 \u22121,250000\u00b7x +7,000000");
}

TEST(BestFit, DegenerateInputs) {
    // Too few finite pairs: no fit.
    const double nan = std::nan("");
    EXPECT_FALSE(xy::fit_polynomial(std::vector<double>{1, 2, 3, nan}, std::vector<double>{1, 4, 9, 16}, 3));
    EXPECT_FALSE(xy::fit_polynomial(std::vector<double>{}, std::vector<double>{}, 1));
    // Every x equal: the minimum-norm solution is the mean, flat.
    const auto flat = xy::fit_polynomial(std::vector<double>{5, 5, 5, 5}, std::vector<double>{1, 2, 3, 6}, 2);
    ASSERT_TRUE(flat);
    EXPECT_NEAR((*flat)(5.0), 3.0, 1e-12);
    for (double c : flat->coefficients) EXPECT_TRUE(std::isfinite(c));
    // Huge values stay finite or give no fit, never NaN coefficients.
    if (const auto big = xy::fit_polynomial(std::vector<double>{0, 1, 2, 3},
                                            std::vector<double>{1e300, -1e300, 1e300, 0}, 3)) {
        for (double c : big->coefficients) EXPECT_TRUE(std::isfinite(c));
    }
}

TEST(BestFit, CacheFollowsTheRequestedDegree) {
    const Recording rec = one_channel({1, 3, 5, 7, 9});  // y = 2x + 1 on x = 0..4
    const std::vector<double> xs{0, 1, 2, 3, 4};
    Curve c = Curve::make(0, {1, 2, 3, 255});
    EXPECT_FALSE(xy::refresh_fit(c, rec, xs));
    EXPECT_FALSE(c.fit_cache);
    c.best_fit = 0;  // a line, shown as degree 0
    EXPECT_TRUE(xy::refresh_fit(c, rec, xs));
    ASSERT_TRUE(c.fit_cache);
    EXPECT_EQ(c.fit_cache->first, 0u);
    ASSERT_EQ(c.fit_cache->second.coefficients.size(), 2u);
    EXPECT_NEAR(c.fit_cache->second(0.0), 1.0, 1e-12);
    EXPECT_NEAR(c.fit_cache->second(10.0), 21.0, 1e-12);
    EXPECT_FALSE(xy::refresh_fit(c, rec, xs));  // cached
    c.best_fit = 9;
    EXPECT_FALSE(xy::refresh_fit(c, rec, xs));  // 5 pairs cannot hold a sextic: no fit, retried
    EXPECT_FALSE(c.fit_cache);
    c.best_fit = 3;
    EXPECT_TRUE(xy::refresh_fit(c, rec, xs));
    EXPECT_EQ(c.fit_cache->second.coefficients.size(), 4u);
    c.best_fit.reset();
    xy::refresh_fit(c, rec, xs);
    EXPECT_FALSE(c.fit_cache);
}

TEST(BestFit, TextsAndCopy) {
    const std::vector<double> line{1.0, 2.0};
    const sys::ScopedLanguage restore(sys::Lang::En);
    EXPECT_EQ(xy::format_polynomial(line), "y = +2.000000\u00b7x +1.000000");
    EXPECT_EQ(xy::format_polynomial(std::vector<double>{0.0, 0.0}), "y = 0");
    sys::set_language(sys::Lang::Fr);
    EXPECT_EQ(xy::format_polynomial(line), "y = +2,000000\u00b7x +1,000000");
    EXPECT_EQ(xy::format_polynomial(std::vector<double>{-0.5, 0.0, 3.25}),
              "y = +3,250000\u00b7x^2 \u22120,500000");

    Recording rec = one_channel({1, 3, 5});
    rec.channels[0].cal = ChannelCal{1.0, 0.0, " km/h "};
    std::vector<Curve> curves(2, Curve::make(0, {1, 2, 3, 255}));
    curves[0].fit_cache.emplace(2, PolyFit{{-0.5, 0.0, 3.25}, 1700000000.5, 0.25});
    curves[1].fit_cache.emplace(1, PolyFit{line, -2.0, 1.0});
    EXPECT_EQ(xy::best_fit_heading(rec, curves[0]), "y [km/h] \u2014 degr\u00e9 2");
    // y = −0.5 + 3.25·(4·(x − 1700000000.5))² = 52·u² − 52·u + 12.5 with u = x − 1700000000;
    // y = 1 + 2·(x + 2) = 2·x + 5.
    EXPECT_EQ(
        xy::format_fit(curves[0].fit_cache->second),
        "y = +52,000000\u00b7(x \u2212 1700000000)^2 \u221252,000000\u00b7(x \u2212 1700000000) +12,500000");
    // Copied text in C form, whatever the language.
    EXPECT_EQ(
        xy::best_fit_copy_text(rec, curves),
        "y [km/h]\t2\ty = +52.000000\u00b7(x - 1700000000)^2 -52.000000\u00b7(x - 1700000000) +12.500000\n"
        "y [km/h]\t1\ty = +2.000000\u00b7x +5.000000\n");
    sys::set_language(sys::Lang::En);
    const auto pts = xy::fit_curve_points(PolyFit{line}, {0.0, 2.0}, {0.0, 1.0}, {1.0, 5.0});
    ASSERT_EQ(pts.size(), 201u);
    EXPECT_DOUBLE_EQ(pts.front().second, 0.0);
    EXPECT_DOUBLE_EQ(pts.back().second, 1.0);
    EXPECT_DOUBLE_EQ(pts[100].first, 1.0);
}
