#pragma once
// Plot and instrument windows: the window and curve records, the curve pipeline (processed series,
// cached display decimation, Y range) and the staleness test used before drawing. Window-free.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/corners.hpp"
#include "analysis/laps.hpp"
#include "draw/number_text.hpp"
#include "dsp/dsp.hpp"
#include "plot_window/decimation.hpp"
#include "plot_window/instruments/instrument_caches.hpp"
#include "plot_window/time_graph/compare_overlay.hpp"
#include "plot_window/xy/paint_slot.hpp"
#include "recording/data.hpp"
#include "records/circuits.hpp"
#include "records/prefs_enums.hpp"
#include "records/window_settings.hpp"
#include "system/lang.hpp"

namespace plot_window {

namespace rapports {
struct DeltaCache;
struct CornerCache;
}  // namespace rapports
namespace vues3d {
struct XyzCache;
}  // namespace vues3d
namespace xy {
struct Picture;
struct DensityCache;
struct PairedSeries;
}  // namespace xy

// What a time graph's readout shows per curve.
enum class ReadMode : std::uint8_t { Cursor, Min, Max, Range, Delta, Mean };
// One-shot placement request of a floating frame.
enum class PlaceMode : std::uint8_t { PositionOnly, PositionAndSize, None };

using Rgba8 = std::array<std::uint8_t, 4>;

// Finite-value statistics of one curve within one lap (NaN and 0 without any).
struct LapStat {
    double min = 0.0, max = 0.0, mean = 0.0;
    std::uint64_t count = 0;
};

// Statistics of one curve over a range: one row of the Max & Min window.
struct CurveRangeStats {
    std::string label;
    double min = 0.0, min_x = 0.0, max = 0.0, max_x = 0.0, mean = 0.0, mean_abs = 0.0, std_dev = 0.0;
    std::uint64_t count = 0;
    Rgba8 colour{};
};
using MaxMinRow = CurveRangeStats;

// The Max & Min rows and the range and scope they were computed for.
struct MaxMinCache {
    double t1 = 0.0, t2 = 0.0;
    bool all = false;
    std::uint64_t data_key = 0;  // the curves and their series generations
    std::vector<CurveRangeStats> rows;
};

// A least-squares polynomial in the centred variable t = (x − centre) / scale: evaluated in t, it
// stays exact on an X of any offset (a Unix time of 1.7e9 as well as a speed).
struct PolyFit {
    std::vector<double> coefficients;  // of t, lowest power first
    double centre = 0.0;
    double scale = 1.0;
    double operator()(double x) const;
};

// A curve: its stored settings (the base) and its channel in the recording shown.
struct Curve : CurveSettings {
    std::size_t channel = 0;

    // Working fields, rebuilt by refresh().
    std::optional<std::vector<double>> series;  // none: the channel's raw values are used
    double full_min = 0.0;
    double full_max = 1.0;
    double mean = 0.0;
    // From the last refresh: the one value of a series without two different finite values (NaN
    // without any), none when full_min … full_max is its own range. Unset before any refresh.
    std::optional<std::optional<double>> flat;
    // Longest span (s) between finite samples that missing values in between may be drawn and
    // read through (a column logged sparsely, NaN between its samples); 0 for a full column.
    double nan_bridge = 0.0;
    std::optional<std::pair<std::size_t, PolyFit>> fit_cache;  // requested degree, fit
    // Display points of the last view asked for. Written by one thread at a time: the scheduler
    // hands each window to a single job and joins them all before drawing.
    mutable std::optional<DecimatedSeries> decimated;
    // The extremes by blocks of the values, built with the first long view decimated.
    mutable std::shared_ptr<const ExtremeLevels> levels;
    // In compare mode, the display points of each compared source, by overlay position.
    mutable std::vector<OverlayPointsCache> overlay_cache;
    // Changes whenever the curve's data changes (every refresh); keys the caches built on it.
    std::uint64_t generation = 0;

    static Curve make(std::size_t channel, Rgba8 color) {
        Curve c;
        c.channel = channel;
        c.color = color;
        return c;
    }
    // A curve with stored settings; its series is not built.
    static Curve with_settings(std::size_t channel, const CurveSettings& settings) {
        Curve c;
        c.settings() = settings;
        c.channel = channel;
        return c;
    }
    bool operator==(const Curve&) const = delete;  // the settings' equality would ignore the rest

    // Rebuilds the processed series and its full-range statistics; drops the decimated points.
    void refresh(const Recording& rec);
    // Display points for the view [x0, x1] (times before the shift is undone) and a plot width.
    const DecimatedSeries& decimate(const Recording& rec, double x0, double x1, std::size_t width) const;
    // The curve's Y range over [t0, t1] under its Y mode.
    std::pair<double, double> y_range(const Recording& rec, double t0, double t1) const;

    // The curve's sample times (channel's own, else the time base); empty when out of range.
    std::span<const double> times(const Recording& rec) const;
    // The processed series, else the channel's raw values; empty when out of range.
    std::span<const double> values(const Recording& rec) const;
    // Length of values(rec).
    std::size_t data_len(const Recording& rec) const { return values(rec).size(); }
};

// A plot or instrument window: its stored settings (the base), its curves and its view state.
struct PlotWindow : WindowSettings {
    // Identity and content.
    std::uint64_t id = 0;
    std::vector<Curve> curves;
    std::vector<Curve> xy_x_curves;

    // View state.
    std::pair<double, double> x_range{0.0, 1.0};
    // The visible range in seconds as last drawn when the X axis is a distance (x_range is then
    // in metres); the decimation ahead of drawing uses it. None on a time axis.
    std::optional<std::pair<double, double>> x_time_range;
    std::size_t plot_width = 1200;
    bool drawn = false;                   // the body has been drawn at least once
    std::optional<XyMode> xy_drawn_mode;  // the X/Y mode of the last drawing: a change fits the view
    std::optional<std::pair<double, double>> pending_x_range;
    // A range in seconds to show at the next drawing, through the window's X axis (metres on a
    // distance axis): what lap and sector zooms ask for.
    std::optional<std::pair<double, double>> pending_time_range;
    std::optional<std::pair<double, double>> linked_range;
    std::vector<std::pair<double, double>> zoom_undo, zoom_redo;
    // The last instant a wheel or drag changed the range: a gesture goes on the undo list once.
    std::optional<double> view_gesture_at;
    bool view_gesture_drag = false;  // that gesture is a drag: it lasts while the button is held
    std::vector<std::array<double, 4>> xy_undo, xy_redo;
    std::optional<std::array<double, 4>> pending_bounds;
    std::optional<std::pair<float, float>> box_zoom_start;
    std::optional<std::size_t> selected_curve, solo_curve;
    std::optional<double> datum;
    bool datum_pick = false;
    ReadMode read_mode = ReadMode::Cursor;
    bool cursor_key_hold = false;  // a key moved the cursor; the pointer takes it back when it moves
    std::optional<std::pair<double, double>> followed_period;
    std::optional<double> cursor_distance;
    std::optional<double> cut_request;
    std::optional<double> time_shift_request;
    // A range in seconds posted by the window for every time graph of the panel (a report row).
    std::optional<std::pair<double, double>> zoom_request;
    std::optional<std::pair<std::size_t, std::optional<ChannelCal>>> calibration_request;
    std::string goto_text;
    bool goto_open = false, maxmin_open = false, maxmin_all = false;
    std::optional<MaxMinCache> maxmin_cache;
    bool show_fit_window = false;
    bool auto_zoom_request = false;
    bool open = true;
    bool maximize_request = false;
    std::optional<std::array<float, 4>> pending_rect;
    std::array<float, 2> place_pos{0.0f, 0.0f}, place_size{0.0f, 0.0f};
    PlaceMode place_mode = PlaceMode::None;

    // Context copied in by the application every frame.
    std::vector<Lap> laps;
    std::size_t lap_count = 0;
    std::vector<std::vector<double>> lap_sectors;
    std::vector<Seg> split_lines;
    std::vector<double> manual_cuts;
    // Compare mode: the compared sources (empty outside it), and whether a horizontal drag shifts
    // the selected source instead of panning (reported in time_shift_request).
    std::vector<CompareOverlay> overlays;
    bool offset_drag = false;
    OverlayMapsCache overlay_maps;  // the sources' distance mappings on a Distance axis
    // While a compared graph shows distance: how the shown recording's times and the shared
    // cursor meet at equal metres (one per frame, shared by the windows); none: by the shift.
    std::shared_ptr<const DistanceCrossing> crossing;

    // Instruments: their caches, the numeric table's follow flag and last cursor row, and a text
    // for the status bar that the application takes once.
    InstrumentCaches inst;
    bool table_follow = true;
    std::size_t table_last_row = static_cast<std::size_t>(-1);
    std::optional<sys::Bilingual> status_request;  // read in the language in force

    // Caches.
    std::uint64_t lap_stats_hash = 0;
    std::optional<std::vector<std::vector<LapStat>>> lap_stats;  // per curve, per lap
    // Report and 3D caches, replaced whole when their key changes (never edited in place).
    std::shared_ptr<const rapports::DeltaCache> delta_cache;
    std::shared_ptr<const rapports::CornerCache> corner_cache;
    std::shared_ptr<const vues3d::XyzCache> xyz_cache;
    // X/Y: each Y curve paired with the X curve's instants, the painted points and the density
    // counts.
    std::vector<std::shared_ptr<const xy::PairedSeries>> xy_pairs;
    std::shared_ptr<const xy::Picture> xy_picture;
    xy::PaintSlot xy_paint;  // the points painted on a worker while the view moves
    std::shared_ptr<const xy::DensityCache> xy_density;
    std::size_t front_index = 0;  // the 3D stacked view's front curve

    PlotWindow() : PlotWindow(0, WindowSettings{}, {}) {}
    PlotWindow(std::uint64_t id_, std::string title_, std::vector<Curve> curves_, YLayout y_layout_)
        : PlotWindow(id_, WindowSettings{.title = std::move(title_), .y_layout = y_layout_},
                     std::move(curves_)) {}
    // A window with stored settings; one without area heights has one area.
    PlotWindow(std::uint64_t id_, WindowSettings settings_, std::vector<Curve> curves_)
        : WindowSettings(std::move(settings_)), id(id_), curves(std::move(curves_)) {
        if (area_heights.empty()) area_heights = {1.0f};
    }
    bool operator==(const PlotWindow&) const = delete;  // the settings' equality would ignore the rest

    // True for a time window with a visible curve whose decimated points no longer match the
    // window's visible time range, plot width, the curve's shift or its data.
    bool decimation_stale(const Recording& rec) const;
    // The visible range in seconds: x_time_range on a distance axis, else x_range.
    std::pair<double, double> visible_times() const { return x_time_range.value_or(x_range); }

    // Pushes the current X range on the undo list (at most 50 kept) and clears the redo list.
    void push_zoom_undo(std::pair<double, double> range);
    // A wheel or drag frame that took the range from `before` to `after` at `now` (seconds): the
    // first change of a gesture pushes `before`; notches or drag frames that follow within
    // `view_gesture_gap`, or while the drag is held, belong to it.
    void note_view_gesture(std::pair<double, double> before, std::pair<double, double> after, double now,
                           bool dragging);
};

constexpr std::size_t zoom_undo_limit = 50;
constexpr double view_gesture_gap = 0.6;

// Per curve (hidden ones included), per lap: statistics of the curve's values within the lap.
// Kept in the window and recomputed only when the laps or the curves' data change.
std::vector<std::vector<LapStat>> per_lap_stats(PlotWindow& window, const Recording& rec,
                                                std::span<const Lap> laps);
// The statistics of one series within one time span.
LapStat series_lap_stat(std::span<const double> times, std::span<const double> values, double start,
                        double end);

// A channel dropped on the window: ignored when a curve already shows it; otherwise a new curve
// (series colour by the number of curves, X curve included) becomes the X curve of an empty
// X/Y or XYZ window, replaces the second curve of a full XYZ or G-G window, or is appended.
// Returns true when the window changed.
bool accept_dropped_channel(PlotWindow& window, const Recording& rec, std::size_t channel,
                            std::span<const Rgba8> series_colors);

// Size placed by maximising over an area, less the window's inner margins, at least 60 × 30.
std::array<float, 2> maximized_size(std::array<float, 2> area, std::array<float, 2> margins);

// Removes curve `index` and drops the caches built on the curve list.
void remove_curve(PlotWindow& window, std::size_t index);

// What leaving a number field commits: the parsed text when it was edited (differs from the text
// shown on focus) and reads as a finite number different from the value.
std::optional<double> number_field_commit(std::string_view shown_on_focus, std::string_view text,
                                          double value);

// Decimates every visible curve of the window for its X range and plot width.
void decimation_worker(PlotWindow& window, const Recording& rec);

}  // namespace plot_window
