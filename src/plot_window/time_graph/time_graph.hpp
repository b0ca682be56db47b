#pragma once
// Time graph: the window-free rules (areas, bands, Y ranges, view clamping, scales, snapping,
// readout statistics and texts) and the drawing of the window body.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/laps.hpp"
#include "plot_window/mod.hpp"

namespace plot_window {

using Range = std::pair<double, double>;

inline constexpr std::size_t max_areas = 10;

// The abscissa of a time graph: Time with the older `x_dist` flag counts as Distance.
XAxis effective_x_axis(const PlotWindow& w);
// Outside compare mode: on a Distance axis the recording's "distance" channel (its finite samples,
// never decreasing); none on the other axes or without a usable channel (a plain time graph).
std::optional<XMapping> x_mapping(const PlotWindow& w, const Recording& rec);
// A time through an optional mapping, and back.
double time_to_x(const std::optional<XMapping>& m, double t);
double x_to_time(const std::optional<XMapping>& m, double x);
// "temps (s)" on the time axis, "distance (m)" with a mapping.
const char* x_axis_label(bool mapped);
// Link group of the X axis: shared by the linked time graphs on a time axis, the window's own
// otherwise.
std::string x_link_group(const PlotWindow& w, bool mapped);

// Empty weights become [1]; more than ten are cut to the first ten.
void normalise_area_heights(std::vector<float>& weights);
// One normalised band (0 bottom, 1 top) per weight, area 0 at the top.
std::vector<Range> area_bands(std::span<const float> weights);
// Two or more areas, or the Overlay, Lanes or Manual layouts.
bool bands_in_use(const PlotWindow& w);
// Area of a curve: its index, the last area beyond it.
std::size_t curve_area(const Curve& c, std::size_t areas);
// Per-curve bands, parallel to the curves; none when bands are not in use.
std::optional<std::vector<Range>> curve_bands(const PlotWindow& w);
// Width of the column of Y scales, in pixels. `every_curve`: each curve has a scale of its own
// (compare mode), side by side with the others of its area outside Lanes.
float scale_column_width(const PlotWindow& w, bool every_curve = false);
// New weights after dragging the divider under area i by `drag_px` over a plot `plot_h` high.
void drag_divider(std::vector<float>& weights, std::size_t i, float drag_px, float plot_h);

// Common range of the visible curves over [t0, t1] (SharedAutoVisible).
Range shared_visible_range(std::span<const Curve> curves, const Recording& rec, double t0, double t1);
// One Y range per curve (hidden ones included) for [t0, t1], outside compare mode.
std::vector<Range> curve_y_ranges(const PlotWindow& w, const Recording& rec, double t0, double t1);

// The visible X range after the wheel (delta in points, zoom about the cursor), a pending range,
// and keeping it inside the full range (l, h).
Range apply_view(Range current, double wheel, double cursor_x, std::optional<Range> pending, Range full);

struct ScaleTick {
    double value;
    std::string label;  // localised
};
struct YScale {
    double step = 0.0;
    int decimals = 0;
    std::vector<ScaleTick> ticks;
};
// Ticks of a Y scale showing (b, c) over a band `band_px` pixels high; empty unless b < c.
YScale y_scale(double b, double c, float band_px);

// Cursor snapped to the nearest sample of the visible curve with most samples.
double nearest_sample_time(std::span<const Curve> curves, const Recording& rec, double t);
// Value of a series at the sample nearest to t (earlier on ties); NaN when there is none, when
// that sample lies past the values' end, or when t is more than one sample interval (the first
// or the last one) outside the times. When that sample is missing but lies between two finite
// samples at most `bridge` seconds apart (a sparse column), the nearer of those two.
double value_at(std::span<const double> times, std::span<const double> values, double t, double bridge = 0.0);

// Statistic of the readout over the samples with times in [t0, t1], or at the cursor; Mean and
// σ use finite samples only.
double readout_stat(ReadMode mode, std::span<const double> times, std::span<const double> values, double t0,
                    double t1, double cursor, double bridge = 0.0);
struct RangeStats {
    double min = 0.0, min_t = 0.0, max = 0.0, max_t = 0.0, mean = 0.0, mean_abs = 0.0, stddev = 0.0;
    std::size_t count = 0;
};
// Statistics of the finite samples in [t0, t1]; none without any (σ by Welford's method).
std::optional<RangeStats> range_stats(std::span<const double> times, std::span<const double> values,
                                      double t0, double t1);

// "name [unit]" (unit trimmed, left out when empty); empty for a channel out of range.
std::string curve_label(const Recording& rec, const Curve& c);
// Readout suffix of a mode (" min", " max"…).
const char* read_mode_suffix(ReadMode m);
// "12.500 s" and, with a datum, "  Δ+2.500 s"; with a distance mapping "<x> m  " first. Localised.
std::string cursor_label(double cursor, std::optional<double> cursor_m, std::optional<double> datum);
// One readout line (without the selection mark).
std::string readout_line(const std::string& label, ReadMode mode, double stat,
                         std::optional<double> datum_value);

// Tick text with the decimals the step needs, localised.
std::string default_tick_label(double v, double step);
// Time tick measured from an origin: clamp(ceil(−log10(step)), 0, 6) decimals, localised.
std::string time_tick_label(double origin, double v, double step);

struct BandEntry {
    std::string label;
    double start = 0.0, end = 0.0;
    std::size_t index = 0;  // position in its row: the lap's, or the sector's within its lap
};
struct BandRows {
    std::vector<BandEntry> laps, sectors;
};
// The lap row and the sector row ("S1", "S2"… of laps with two sectors or more).
BandRows lap_band_rows(std::span<const Lap> laps, std::span<const std::vector<double>> sectors,
                       std::size_t lap_count);
// Which of the lap lines at these screen x (in order) get a label: each more than 34 px right of
// the last labelled one.
std::vector<bool> labelled_lap_lines(std::span<const float> xs);
// Whether a hint from `left`, `width` wide, ends before `right` and stays 6 px clear of every
// span of `taken` (texts on the same line).
bool hint_fits(float left, float width, float right, std::span<const std::pair<float, float>> taken);

// The time graph's key presses of one frame.
struct GraphKeys {
    bool left = false, right = false;           // ← →: cursor step
    bool datum = false, clear_datum = false;    // D, Ctrl+D
    bool maxmin = false, minmax_marks = false;  // Ctrl+M, Shift+M
    bool go_to = false;                         // Insert
    bool home = false;                          // full range
    bool zoom_in = false, zoom_out = false;     // + or =, −
    bool undo = false, redo = false;            // Ctrl+Z, Ctrl+Y
};
// Applies the presses to the window (zoom requests and history, datum, tool windows, min/max
// marks) and returns the cursor asked for by ← or →, unclamped. `current` and `full_x` are in X
// units; zooming by keys scales the range by 0.6 (in) or 1/0.6 (out) about the cursor's X.
std::optional<double> apply_time_graph_keys(const GraphKeys& keys, double cursor, double step, PlotWindow& w,
                                            Range current, Range full_x, const std::optional<XMapping>& map);

// End of a right-button box zoom between two screen points (with their plot coordinates).
// Returns true when the view changed.
bool finish_box_zoom(PlotWindow& w, float sx0, float sx1, float sy0, float sy1, Range px, Range py,
                     bool ctrl);

}  // namespace plot_window
