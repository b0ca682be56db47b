#pragma once
// Curves drawn once per compared source: each source's samples within its span, their range,
// display points in lap-relative X, the re-zero of delta channels and the Max & Min rows.
// Window-free.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plot_window/mod.hpp"
#include "plot_window/series.hpp"
#include "plot_window/time_graph/compare_overlay.hpp"

namespace plot_window {

// A curve's channel in one source: times and displayed values of the samples within its span.
struct OverlaySeries {
    std::span<const double> times, values;  // the span's samples only
    ChannelValues own;                      // holds the values when they had to be computed
    const double* key = nullptr;            // the stored data the values come from
    std::size_t key_len = 0;
};
// The curve's channel (by exact name) in the overlay's recording, its samples from the first time
// ≥ start to the last ≤ end; none when the source lacks it. The plotted recording's own channel
// uses the curve's processed values.
std::optional<OverlaySeries> overlay_series(const Recording& plotted, const Curve& curve,
                                            const CompareOverlay& overlay);

// Finite minimum and maximum of the curve's channel over every source's span; none without any.
std::optional<std::pair<double, double>> compare_curve_range(const Recording& plotted, const Curve& curve,
                                                             std::span<const CompareOverlay> overlays);

// Lap-relative X range holding every source: from the smallest offset to the largest
// end − start + offset; (0, 1) without a usable source.
std::pair<double, double> compare_x_range(std::span<const CompareOverlay> overlays);

// A source's mapping on a Distance axis: time since its start (s) to distance since its start
// (m), from its recording's "distance" channel; none without one or with fewer than two points.
std::optional<XMapping> overlay_distance_map(const CompareOverlay& overlay);
// One mapping per overlay, rebuilt only for the sources whose recording, distance data or span
// changed since the last call.
std::span<const std::optional<XMapping>> overlay_distance_maps(std::span<const CompareOverlay> overlays,
                                                               OverlayMapsCache& cache);
// On a Position axis: each source's time since its start paired with its matched position along
// the first source's path (GPS); all none when that path has fewer than two points. Rebuilt
// whole when any source changed.
std::span<const std::optional<XMapping>> overlay_position_maps(std::span<const CompareOverlay> overlays,
                                                               OverlayMapsCache& cache);
// Every overlay placed at distance d since its start: the source time read from the mappings a
// distance graph keeps (still built from the same source and span), else found by `map_time`.
void place_by_distance(std::span<CompareOverlay> overlays, double d, const OverlayMapsCache& cache);
// The crossing for overlay `k` through the mappings a distance graph keeps (still built from the
// same sources and spans); none on a position axis or when either mapping is missing.
std::optional<DistanceCrossing> distance_crossing(std::span<const CompareOverlay> overlays,
                                                  const OverlayMapsCache& cache, std::size_t k);
// From 0 to the farthest last distance of the mappings (at least 1e-6); none without a mapping.
std::optional<std::pair<double, double>> mapped_x_range(std::span<const std::optional<XMapping>> maps);
// The source time under an X: start + x − offset on the time axis (no mapping), else start + the
// time its mapping gives for x.
double overlay_time_at(const CompareOverlay& overlay, const XMapping* map, double x);
// The X of a source time: t − start + offset, or the mapping of t − start.
double overlay_x_of(const CompareOverlay& overlay, const XMapping* map, double t);

// Whether a channel is re-zeroed at the view's left edge: its name after the last ':' starts
// with "delta_".
bool is_delta_channel(std::string_view name);
// The first finite value at or after the X `x0` (its source time clamped into the span), 0
// without one; X through the source's mapping when it has one.
double rezero_value(const OverlaySeries& s, const CompareOverlay& overlay, double x0,
                    const XMapping* map = nullptr);

// Display points of one source in lap-relative X for the view [x0, x1] and a plot width, kept in
// the curve's cache for that source while the view and the data stay the same. With a mapping
// the source is decimated over the times of [x0, x1] and its points are X through the mapping.
const DecimatedSeries& overlay_points(const Curve& curve, std::size_t overlay_index, const OverlaySeries& s,
                                      const CompareOverlay& overlay, double x0, double x1, std::size_t width);
std::vector<std::pair<double, double>> overlay_points(const Curve& curve, std::size_t overlay_index,
                                                      const OverlaySeries& s, const CompareOverlay& overlay,
                                                      const XMapping* map, double x0, double x1,
                                                      std::size_t width, double& y_min, double& y_max);

// "<curve label> — <source label>".
std::string overlay_line_name(const std::string& curve_label, const CompareOverlay& overlay);

// Max & Min rows in compare mode: for each visible curve, one row per source holding its channel,
// over the X range [x0, x1] (each source's whole span with `all`); X in lap-relative s, or in
// metres through each source's mapping when `maps` holds one per overlay (a source without one
// gives no row).
std::vector<CurveRangeStats> compare_maxmin_rows(std::span<const Curve> curves, const Recording& plotted,
                                                 std::span<const CompareOverlay> overlays,
                                                 std::pair<double, double> x, bool all,
                                                 std::span<const std::optional<XMapping>> maps = {});

}  // namespace plot_window
