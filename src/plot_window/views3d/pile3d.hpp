#pragma once
// The 3D stacked view of a time window, window-free: the visible curves and their planes, the
// period, the thinned trace of a curve on its plane and the texts of the value list.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plot_window/mod.hpp"
#include "plot_window/views3d/xyz.hpp"

namespace plot_window::vues3d {

std::vector<std::size_t> visible_curve_indices(std::span<const Curve> curves);
// Depth of plane p of n: −0.45 … +0.45, 0 for a single plane.
float plane_depth(std::size_t p, std::size_t n);
// The followed period when it runs forward, else the recording's span, else 0 … 1.
std::pair<double, double> stack_period(const PlotWindow& w, const Recording& rec);
// The front index after the frame's PageDown / PageUp presses, for n visible curves.
std::size_t next_front(std::size_t front, std::size_t n, bool page_down, bool page_up);

// The curve's samples in the period, thinned to about 700, on the plane at depth y.
struct StackTrace {
    std::vector<P3> points;
    std::vector<double> times;  // shifted sample times
};
StackTrace stack_trace(const Curve& c, const Recording& rec, std::pair<double, double> period, float depth);

// The curve's value at the sample nearest time t − shift; NaN without one.
double value_near(const Curve& c, const Recording& rec, double t);
// "▶ Speed [km/h] = 12.500  Δ+1.000", localised.
std::string stack_value_row(const Curve& c, const Recording& rec, double cursor, std::optional<double> datum,
                            bool front_mark);

}  // namespace plot_window::vues3d
