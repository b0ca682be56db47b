#pragma once
// The G-G diagram's window-free rules: the period, the thinned cloud, the scale and its rings,
// the trail and the label lines.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plot_window/instruments/instrument_caches.hpp"
#include "plot_window/mod.hpp"

namespace plot_window::instruments {

// The time base's span (0 … 1 without one), intersected with the followed period when given.
std::pair<double, double> gg_period(const Recording& rec, std::optional<std::pair<double, double>> followed);
// Y resampled at the X times; every step-th X sample of [t0, t1] with both values finite, at most
// about 20000 points.
GgCloud gg_cloud(std::span<const double> xt, std::span<const double> xv, std::span<const double> yt,
                 std::span<const double> yv, double t0, double t1);
// n XOR the bits of both curves' full-range maxima.
std::uint64_t gg_fingerprint(std::size_t n, double x_max, double y_max);

// The scale: gg_max when it is a finite value above 0, else nice(largest finite |coordinate|).
double gg_scale(double gg_max, const GgCloud& cloud);
struct GgRings {
    double step = 1.0;
    int decimals = 0;
    std::vector<double> radii;  // at most gg_ring_limit
};
inline constexpr std::size_t gg_ring_limit = 64;
GgRings gg_rings(double scale);
// Radius in points: max(min(w, h) / 2 − 22, 30).
float gg_radius(float width, float height);

// Trail points (in channel units) of the X samples in the 1.5 s before the cursor, each with the
// Y sample nearest in time.
std::vector<std::pair<double, double>> gg_trail(std::span<const double> xt, std::span<const double> xv,
                                                std::span<const double> yt, std::span<const double> yv,
                                                double cursor);
// "name [unit] = 1.234" ("NaN" when missing), in C form: the painter localises it.
std::string gg_label(const Recording& rec, const Curve& c, double v);

}  // namespace plot_window::instruments
