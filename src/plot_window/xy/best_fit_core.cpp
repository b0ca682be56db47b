// Polynomial least squares for the X/Y window's best-fit lines.
#include <Eigen/Core>
#include <Eigen/QR>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "plot_window/series.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "plot_window/xy/best_fit.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace plot_window::xy {

std::size_t effective_degree(std::size_t requested) {
    return requested == 0 ? 1 : std::min(requested, max_fit_degree);
}

std::size_t fit_stride(std::size_t m) {
    return std::max<std::size_t>(1, m / fit_thin_target);
}

std::optional<PolyFit> fit_polynomial(std::span<const double> xs, std::span<const double> ys,
                                      std::size_t degree) {
    const std::size_t p = effective_degree(degree);
    const std::size_t m = std::min(xs.size(), ys.size());
    const std::size_t s = fit_stride(m);
    std::vector<double> kx, ky;
    kx.reserve(m / s + 1);
    ky.reserve(m / s + 1);
    for (std::size_t i = 0; i < m; i += s) {
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
        kx.push_back(xs[i]);
        ky.push_back(ys[i]);
    }
    const std::size_t n = kx.size();
    if (n <= p) return std::nullopt;

    // t = (x − centre) / half-span lies in [−1, 1]: the Vandermonde matrix stays well conditioned
    // whatever the offset of x (a Unix time of 1.7e9 as well as 1).
    const auto [lo_it, hi_it] = std::minmax_element(kx.begin(), kx.end());
    const double lo = *lo_it, hi = *hi_it;
    const double centre = lo + (hi - lo) * 0.5;
    double half = (hi - lo) * 0.5;
    if (!(half > std::abs(centre) * std::numeric_limits<double>::epsilon() * 4.0) || !std::isfinite(half))
        half = 1.0;

    const auto cols = static_cast<Eigen::Index>(p + 1);
    Eigen::MatrixXd a(static_cast<Eigen::Index>(n), cols);
    Eigen::VectorXd b(static_cast<Eigen::Index>(n));
    for (std::size_t i = 0; i < n; ++i) {
        const double t = (kx[i] - centre) / half;
        double v = 1.0;
        for (Eigen::Index j = 0; j < cols; ++j) {
            a(static_cast<Eigen::Index>(i), j) = v;
            v *= t;
        }
        b(static_cast<Eigen::Index>(i)) = ky[i];
    }
    // Thin factors only: a full U would be n × n. The QR step first leaves the SVD a square of
    // the degree's size (and builds in a third of the divide-and-conquer SVD's compile time).
    Eigen::JacobiSVD<Eigen::MatrixXd, Eigen::ColPivHouseholderQRPreconditioner> svd(
        a, Eigen::ComputeThinU | Eigen::ComputeThinV);
    svd.setThreshold(fit_relative_cutoff);
    const Eigen::VectorXd at = svd.solve(b);
    if (svd.info() != Eigen::Success || !at.allFinite()) return std::nullopt;

    // Kept in t: expanded into powers of x the coefficients of degree 3 and above lose the curve
    // at a large offset (hundreds off at degree 3 on a Unix time).
    PolyFit fit{.coefficients = std::vector<double>(at.data(), at.data() + at.size()),
                .centre = centre,
                .scale = half};
    return fit;
}

bool refresh_fit(Curve& curve, const Recording& rec, std::span<const double> xs) {
    return refresh_fit(curve, xs, curve.values(rec));
}

bool refresh_fit(Curve& curve, std::span<const double> xs, std::span<const double> ys) {
    if (!curve.best_fit) {
        curve.fit_cache.reset();
        return false;
    }
    const std::size_t d = *curve.best_fit;
    if (curve.fit_cache && curve.fit_cache->first == d) return false;
    curve.fit_cache.reset();
    if (auto c = fit_polynomial(xs, ys, d)) {
        curve.fit_cache.emplace(d, std::move(*c));
        return true;
    }
    return false;
}

double eval_polynomial(std::span<const double> coefficients, double x) {
    double y = 0.0;
    for (std::size_t k = coefficients.size(); k-- > 0;) y = y * x + coefficients[k];
    return y;
}

}  // namespace plot_window::xy

double plot_window::PolyFit::operator()(double x) const {
    return xy::eval_polynomial(coefficients, (x - centre) / scale);
}

namespace plot_window::xy {

namespace {

// The fit's coefficients in powers of u = x − x0: t = (u + d) / h with d = x0 − centre, each
// (u + d)^j expanded by its binomials, in long double.
std::vector<double> in_powers_of_shifted_x(const PolyFit& fit, double x0) {
    const long double d = static_cast<long double>(x0) - fit.centre, h = fit.scale;
    std::vector<long double> q;  // Horner's rule on polynomials: q = q·(u + d)/h + c_j
    for (std::size_t j = fit.coefficients.size(); j-- > 0;) {
        std::vector<long double> next(q.size() + 1, 0.0L);
        for (std::size_t k = 0; k < q.size(); ++k) {
            next[k] += q[k] * d / h;
            next[k + 1] += q[k] / h;
        }
        next[0] += fit.coefficients[j];
        q = std::move(next);
    }
    // Terms that move the curve less than a billionth of its size over the fitted span are the
    // solve's rounding: shown, they would read as real terms.
    double size = 1e-300;
    for (int k = 0; k <= 16; ++k)
        size = std::max(size, std::abs(fit(fit.centre + fit.scale * (-1.0 + k / 8.0))));
    const long double reach =
        std::max(std::abs(fit.centre - fit.scale - x0), std::abs(fit.centre + fit.scale - x0));
    std::vector<double> out(q.size());
    long double power = 1.0L;
    for (std::size_t k = 0; k < q.size(); ++k, power *= reach)
        out[k] = std::abs(q[k] * power) < 1e-9L * size ? 0.0 : static_cast<double>(q[k]);
    return out;
}

// Whether the shown coefficients, read back from their text, give the fitted curve over the
// fitted span: in a far offset the powers of x cancel past what their digits hold.
bool shown_form_holds(const PolyFit& fit, double x0, std::span<const double> shown) {
    double worst = 0.0, size = 1e-300;
    for (int k = 0; k <= 16; ++k) {
        const double x = fit.centre + fit.scale * (-1.0 + k / 8.0);
        long double y = 0.0L;
        const long double u = static_cast<long double>(x) - x0;
        for (std::size_t j = shown.size(); j-- > 0;) y = y * u + shown[j];
        const double want = fit(x);
        worst = std::max(worst, static_cast<double>(std::abs(y - want)));
        size = std::max(size, std::abs(want));
    }
    return worst <= 1e-5 * size;
}

std::vector<double> read_back(std::span<const double> coefficients) {
    std::vector<double> out;
    for (double c : coefficients) out.push_back(std::strtod(coefficient_text(c).c_str(), nullptr));
    return out;
}

// x0 with `digits` significant digits.
double rounded_to(double x, int digits) {
    if (x == 0.0 || !std::isfinite(x)) return x;
    const double step = std::pow(10.0, std::floor(std::log10(std::abs(x))) - digits + 1);
    return std::round(x / step) * step;
}

}  // namespace

std::string format_fit(const PolyFit& fit, bool localised) {
    // Powers of x where their shown digits give the curve back; else powers of x less a round
    // number near the data, the shortest that does.
    for (const int digits : {0, 1, 2, 3, 4, 6, 9, 12, 17}) {
        const double x0 = digits == 0 ? 0.0 : rounded_to(fit.centre, digits);
        if (digits > 0 && x0 == 0.0) continue;
        const std::vector<double> c = in_powers_of_shifted_x(fit, x0);
        if (digits < 17 && !shown_form_holds(fit, x0, read_back(c))) continue;
        if (x0 == 0.0) return format_polynomial(c, localised, "x");
        const bool french = localised && !sys::is_english();
        const std::string minus = french ? "\u2212 " : "- ";
        std::string variable =
            "(x " + (x0 < 0.0 ? std::string("+ ") : minus) + sys::base::plain_number(std::abs(x0)) + ")";
        return format_polynomial(c, localised, variable);
    }
    return format_polynomial(fit.coefficients, localised, "x");
}

std::vector<std::pair<double, double>> fit_curve_points(const PolyFit& fit, std::pair<double, double> x_view,
                                                        std::pair<double, double> band,
                                                        std::pair<double, double> y_range) {
    std::vector<std::pair<double, double>> out;
    out.reserve(201);
    const BandMap m{band, y_range};
    for (int k = 0; k <= 200; ++k) {
        const double x = x_view.first + k * (x_view.second - x_view.first) / 200.0;
        out.emplace_back(x, to_band(fit(x), m));
    }
    return out;
}

std::string best_fit_heading(const Recording& rec, const Curve& c) {
    const std::size_t d = c.fit_cache ? c.fit_cache->first : c.best_fit.value_or(0);
    return curve_label(rec, c) + " \u2014 " + sys::tr("degré", "degree") + " " + std::to_string(d);
}

std::string best_fit_copy_text(const Recording& rec, std::span<const Curve> curves) {
    std::string out;
    for (const Curve& c : curves) {
        if (!c.fit_cache) continue;
        out += curve_label(rec, c) + "\t" + std::to_string(c.fit_cache->first) + "\t" +
               format_fit(c.fit_cache->second, false) + "\n";
    }
    return out;
}

}  // namespace plot_window::xy
