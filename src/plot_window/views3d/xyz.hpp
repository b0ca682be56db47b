#pragma once
// The XYZ window's cloud and the orbit projection shared with the 3D stacked view, window-free:
// values of a curve on another curve's times, the thinned and normalised cloud and its cache,
// the projection, the pick of the nearest point and the view line.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plot_window/mod.hpp"

namespace plot_window::vues3d {

using P3 = std::array<float, 3>;
using P2 = std::array<float, 2>;

// What the cloud was built from; period bounds compared bit for bit.
struct XyzKey {
    std::size_t x = 0, y = 0;
    std::optional<std::size_t> z;
    std::size_t x_len = 0;
    std::uint64_t start_bits = 0, end_bits = 0;
    std::array<std::uint64_t, 3> generations{};  // the curves' data generations
    friend bool operator==(const XyzKey&, const XyzKey&) = default;
};

struct XyzCache {
    std::vector<P3> points;     // normalised into −0.5 … 0.5
    std::vector<double> times;  // of each point
    XyzKey key;
    std::array<std::pair<double, double>, 3> ranges{};
    bool has_z = false;
};

struct OrbitProjection {
    float cy = 1, sy = 0, cp = 1, sp = 0;
    float cx = 0, cyc = 0, scale = 1;
    bool persp = false;
    // scale = min(width, height) × 0.52 × zoom, centred on the rectangle.
    static OrbitProjection make(float yaw, float pitch, float zoom, bool persp, P2 min, P2 max);
    P2 operator()(P3 p) const;
};

// The curve's sample times: the channel's own, else the recording's time base.
std::span<const double> curve_times(const Curve& c, const Recording& rec);
// The curve's values at `times`: copied when its own times are that very list, else resampled
// linearly (NaN outside its span).
std::vector<double> curve_values_on(const Curve& c, const Recording& rec, std::span<const double> times);
// (x, y, z, t) to (x', y', z') with v' = (v − low) / max(high − low, ε) − 0.5.
std::vector<P3> normalize_points(std::span<const std::array<double, 4>> points,
                                 const std::array<std::pair<double, double>, 3>& ranges);
std::vector<P2> project_points(std::span<const P3> points, const OrbitProjection& proj);

// The period of the cloud: the followed period when following, else the whole series.
std::pair<double, double> xyz_period(const PlotWindow& w);
XyzKey xyz_key(const PlotWindow& w, const Recording& rec);
// The cloud of the window's X, Y (and Z) curves; none without both X and Y.
std::optional<XyzCache> build_xyz(const PlotWindow& w, const Recording& rec);
// The window's cloud, rebuilt when the key changed; null without X or Y.
const XyzCache* xyz_cached(PlotWindow& w, const Recording& rec);

// Index of the time nearest `t` (the earlier on a tie); none for no times.
std::optional<std::size_t> nearest_time_index(std::span<const double> times, double t);
// The first of the screen points nearest (x, y) when it is closer than `max_dist`.
std::optional<std::size_t> pick_point(std::span<const P2> points, float x, float y, float max_dist);

// "θ  40°   φ  24°   ×1.00   1234 pts" and "   persp." with perspective.
std::string xyz_view_line(float yaw, float pitch, float zoom, std::size_t points, bool persp);
// "θ …°   φ …°   ×… " and the drag hint, as the stacked view shows it.
std::string stack_view_line(float yaw, float pitch, float zoom);

// Axis name: "X — " and the channel label.
std::string axis_name(const char* axis, const Recording& rec, std::size_t channel);

}  // namespace plot_window::vues3d
