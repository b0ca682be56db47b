#pragma once
// Least-squares polynomial fits of an X/Y window's Y curves against its X curve: the solver, the
// per-curve cache refresh, the drawn points and the coefficients texts. Window-free.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plot_window/mod.hpp"

namespace plot_window::xy {

// Pairs kept for a fit: one in every max(1, floor(m / fit_thin_target)).
inline constexpr std::size_t fit_thin_target = 20000;
inline constexpr std::size_t max_fit_degree = 6;
// Singular values at or below this fraction of the largest count as zero.
inline constexpr double fit_relative_cutoff = 1e-12;

// The degree actually fitted: 1 for 0, at most 6.
std::size_t effective_degree(std::size_t requested);
// Stride of the thinning for m pair indices.
std::size_t fit_stride(std::size_t m);

// Least-squares fit y ≈ Σ cj·t^j over the pairs with finite x and y, taken with the thinning
// stride, t = (x − centre) / scale in [−1, 1] over the pairs' x (thin SVD, relative cut-off,
// minimum-norm). None with fewer finite pairs than p + 1 or when the solve gives non-finite values.
std::optional<PolyFit> fit_polynomial(std::span<const double> xs, std::span<const double> ys,
                                      std::size_t degree);

// Brings the curve's fit cache in line with its requested degree against the X series `xs`;
// computes only when the degree changed or nothing is cached. True when a fit was computed.
bool refresh_fit(Curve& curve, const Recording& rec, std::span<const double> xs);
// The same with the curve's values already paired with `xs`.
bool refresh_fit(Curve& curve, std::span<const double> xs, std::span<const double> ys);

// Horner's rule, highest coefficient first.
double eval_polynomial(std::span<const double> coefficients, double x);
// 201 points of the polynomial over [x_left, x_right], y moved into the band (lo, hi) from the
// curve's Y range (min, max).
std::vector<std::pair<double, double>> fit_curve_points(const PolyFit& fit, std::pair<double, double> x_view,
                                                        std::pair<double, double> band,
                                                        std::pair<double, double> y_range);

// A fit's text: its polynomial in x ("y = +2.000000·x +1.000000"), or in x less a round number
// near the data where the powers of x would not give the curve back ("y = +4.000000·(x − 1700000000)^3 …").
std::string format_fit(const PolyFit& fit, bool localised = true);
// "{label}\t{degree}\t{fit text}\n" per fitted curve, numbers in C form.
std::string best_fit_copy_text(const Recording& rec, std::span<const Curve> curves);
// Heading of a fitted curve: "label — degré 2".
std::string best_fit_heading(const Recording& rec, const Curve& c);

}  // namespace plot_window::xy
