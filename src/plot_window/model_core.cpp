/*
 * Implements the curve pipeline and the window operations built on it. refresh turns a channel
 * into a processed series with its statistics, decimate reduces that series to display points for
 * one view, and y_range reuses the extremes of those points when the view matches. A curve must be
 * refreshed after its channel or filter changes, since the caches below test views, lengths and
 * generations, not the samples themselves. The window functions keep the undo lists, lap
 * statistics, picked curves and dropped channels consistent with the curve list.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "plot_window/mod.hpp"

namespace plot_window {

namespace {

// Shared by the curves of all windows, so two refreshes never get the same number. It starts at 1,
// leaving 0 to curves that were never refreshed. Relaxed order is enough because uniqueness is the
// one thing needed, not the ordering of other memory.
std::atomic<std::uint64_t> next_generation{1};

bool same(double a, double b) {
    return a == b;
}  // NaN never equal

}  // namespace

std::span<const double> Curve::times(const Recording& rec) const {
    if (channel >= rec.channels.size()) return {};
    return rec.times_of(rec.channels[channel]);
}

std::span<const double> Curve::values(const Recording& rec) const {
    // The channel is tested before the series, so a curve whose channel is out of range reads as
    // empty even if it still holds a built series.
    if (channel >= rec.channels.size()) return {};
    if (series) return *series;
    return rec.channels[channel].values;
}

void Curve::refresh(const Recording& rec) {
    // Points and extremes are dropped before the range test, so a curve that lost its channel does
    // not keep drawing old data. The new generation also makes per_lap_stats recompute its table.
    decimated.reset();
    levels.reset();
    generation = next_generation.fetch_add(1, std::memory_order_relaxed);
    if (channel >= rec.channels.size()) {
        series.reset();
        full_min = 0.0;
        full_max = 1.0;
        flat.reset();
        nan_bridge = 0.0;
        return;
    }
    fit_cache.reset();
    const Channel& ch = rec.channels[channel];
    ProcessedSeries p = process(ch, rec.times_of(ch), filter);
    series = std::move(p.series);
    full_min = p.full_min;
    full_max = p.full_max;
    flat = p.flat;
    mean = p.mean;
    // Must come after the series is stored: values() returns the processed series when there is
    // one, and the span has to describe what will be drawn.
    nan_bridge = nan_bridge_span(times(rec), values(rec));
}

// The returned reference points into the curve's own cache and holds until the next decimate with
// another view or the next refresh. The method is const but writes mutable fields, so two threads
// must not call it on the same curve at once.
const DecimatedSeries& Curve::decimate(const Recording& rec, double x0, double x1, std::size_t width) const {
    const auto y = values(rec);
    // The key holds the view, the width, the shift and the length. A new series of equal length
    // would pass this test, which is why refresh has to reset the points.
    if (decimated && decimated->matches(x0, x1, width, shift_x, y.size())) return *decimated;
    // Built once per series, on the worker that decimates, when the series is long enough to need it.
    if ((!levels || !levels->covers(y, times(rec))) && y.size() > 16 * bucket_count(width))
        levels = std::make_shared<const ExtremeLevels>(y, times(rec));
    // The last view's columns lend their extremes: the series is the same until a refresh.
    const std::optional<DecimatedSeries> before = std::move(decimated);
    // The previous points were moved into a local that outlives this call, so they can be read
    // while their replacement is built.
    decimated = plot_window::decimate(times(rec), y, x0, x1, width, shift_x, nan_bridge, levels.get(),
                                      before ? &*before : nullptr);
    return *decimated;
}

// The full and fixed modes ignore t0 and t1; the visible mode looks for the extremes inside them.
std::pair<double, double> Curve::y_range(const Recording& rec, double t0, double t1) const {
    switch (y_mode.kind) {
        case CurveYMode::Kind::AutoFull:
            return {full_min, full_max};
        case CurveYMode::Kind::Fixed:
            return {y_mode.min, y_mode.max};
        case CurveYMode::Kind::AutoVisible:
            break;
    }
    double lo, hi;
    // The comparison is exact: the cached extremes belong to one view and shift, and a slightly
    // different range has to be scanned again. A NaN bound never matches and goes to the scan too.
    if (decimated && same(decimated->key_x0, t0) && same(decimated->key_x1, t1) &&
        same(decimated->key_shift_x, shift_x)) {
        lo = decimated->y_min;
        hi = decimated->y_max;
    } else {
        // Sample times are unshifted, so the view is moved back instead: a view of 10 to 20 with a
        // shift of 2 scans 8 to 18.
        std::tie(lo, hi) = visible_min_max(times(rec), values(rec), t0 - shift_x, t1 - shift_x);
    }
    // A view without finite extremes, such as a gap in the data, falls back to the full range
    // rather than giving the axis NaN bounds.
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {full_min, full_max};
    return widen_flat(lo, hi);
}

// Tests the same range, width and shift that decimation_worker passes to decimate, so the two must
// change together or windows would look stale forever. Hidden curves are skipped in both.
bool PlotWindow::decimation_stale(const Recording& rec) const {
    if (kind != WindowKind::Time || curves.empty()) return false;
    const auto [t0, t1] = visible_times();
    for (const Curve& c : curves) {
        if (c.hidden) continue;
        if (!c.decimated) return true;
        if (!c.decimated->matches(t0, t1, plot_width, c.shift_x, c.data_len(rec))) return true;
    }
    return false;
}

void PlotWindow::push_zoom_undo(std::pair<double, double> range) {
    zoom_undo.push_back(range);
    // The oldest range goes first: the 51st push removes the first one.
    if (zoom_undo.size() > zoom_undo_limit) zoom_undo.erase(zoom_undo.begin());
    zoom_redo.clear();
}

void PlotWindow::note_view_gesture(std::pair<double, double> before, std::pair<double, double> after,
                                   double now, bool dragging) {
    // Each moving frame renews the instant, so notches at 0.0, 0.5 and 1.0 s are one gesture
    // although they span more than 0.6 s. A drag held still for two seconds remains open through
    // the first half of the test.
    const bool open =
        view_gesture_at && ((dragging && view_gesture_drag) || now - *view_gesture_at <= view_gesture_gap);
    // The movement threshold is relative to the width: on a 100 s range the two ends must move by
    // more than 1e-7 s in total, which filters rounding noise. The tiny floor keeps the threshold
    // above zero for an empty range.
    const double width = std::max(std::abs(before.second - before.first), 1e-300);
    const bool moved =
        std::abs(after.first - before.first) + std::abs(after.second - before.second) > width * 1e-9;
    if (moved) {
        // An empty or reversed range is not worth returning to, so it is not pushed, yet the
        // gesture still starts.
        if (!open && before.second > before.first) push_zoom_undo(before);
        view_gesture_at = now;
        view_gesture_drag = dragging;
    } else if (!open) {
        view_gesture_at.reset();
    }
}

void decimation_worker(PlotWindow& window, const Recording& rec) {
    const auto [t0, t1] = window.visible_times();
    for (const Curve& c : window.curves) {
        if (c.hidden) continue;
        (void)c.decimate(rec, t0, t1, window.plot_width);
    }
}

}  // namespace plot_window

#include <bit>

#include "system/base.hpp"
#include "system/i18n.hpp"

namespace plot_window {

// Both ends are inclusive: with samples at 0, 1, 2 and 3, a span from 1 to 2 uses indices 1 and 2,
// and a sample exactly on the border of two laps counts in both. Times must be ascending for the
// searches.
LapStat series_lap_stat(std::span<const double> times, std::span<const double> values, double start,
                        double end) {
    LapStat s;
    const std::size_t n = std::min(times.size(), values.size());
    const auto tb = times.begin(), te = times.begin() + static_cast<std::ptrdiff_t>(n);
    const auto a = static_cast<std::size_t>(std::lower_bound(tb, te, start) - tb);
    const auto b = static_cast<std::size_t>(std::upper_bound(tb, te, end) - tb);
    double sum = 0.0;
    for (std::size_t i = a; i < b; ++i) {
        const double v = values[i];
        if (!std::isfinite(v)) continue;
        // The first finite value is taken whatever it is; otherwise the initial 0 would remain the
        // minimum of a series such as 5, 7.
        if (s.count == 0 || v < s.min) s.min = v;
        if (s.count == 0 || v > s.max) s.max = v;
        sum += v;
        ++s.count;
    }
    if (s.count == 0) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan, nan, 0};
    }
    s.mean = sum / static_cast<double>(s.count);
    return s;
}

std::vector<std::vector<LapStat>> per_lap_stats(PlotWindow& window, const Recording& rec,
                                                std::span<const Lap> laps) {
    std::uint64_t h = 14695981039346656037ull;
    // Folding depends on order, so swapping two curves changes the hash, as it must for a table
    // indexed by curve position.
    auto fold = [&h](std::uint64_t w) { h = (h ^ w) * 1099511628211ull; };
    for (const Lap& l : laps) {
        fold(std::bit_cast<std::uint64_t>(l.start));
        fold(std::bit_cast<std::uint64_t>(l.end));
    }
    for (const Curve& c : window.curves) {
        fold(c.channel);
        fold(std::bit_cast<std::uint64_t>(c.full_min));
        fold(std::bit_cast<std::uint64_t>(c.full_max));
        fold(c.data_len(rec));
        fold(c.generation);  // any change of the curve's data
    }
    if (!window.lap_stats || window.lap_stats_hash != h) {
        std::vector<std::vector<LapStat>> table;
        table.reserve(window.curves.size());
        for (const Curve& c : window.curves) {
            auto& row = table.emplace_back();
            row.reserve(laps.size());
            for (const Lap& l : laps)
                row.push_back(series_lap_stat(c.times(rec), c.values(rec), l.start, l.end));
        }
        window.lap_stats = std::move(table);
        window.lap_stats_hash = h;
    }
    return *window.lap_stats;
}

// Removing curve 1 while curve 2 is selected and curve 1 is solo leaves the selection at 1, the
// same curve, and no solo.
void remove_curve(PlotWindow& window, std::size_t index) {
    if (index >= window.curves.size()) return;
    window.curves.erase(window.curves.begin() + static_cast<std::ptrdiff_t>(index));
    // A picked curve keeps pointing at the same curve, or at none once it is gone.
    for (std::optional<std::size_t>* pick : {&window.selected_curve, &window.solo_curve}) {
        if (!*pick) continue;
        if (**pick == index)
            pick->reset();
        else if (**pick > index)
            --**pick;
    }
    window.lap_stats.reset();
    window.lap_stats_hash = 0;
    window.inst = InstrumentCaches{};  // their entries follow the curve list; textures released
}

std::optional<double> number_field_commit(std::string_view shown_on_focus, std::string_view text,
                                          double value) {
    // Leaving an untouched field must not commit its rounded display: a value of 1.23456 shown as
    // 1.23 would otherwise lose its last digits.
    if (text == shown_on_focus) return std::nullopt;
    const auto v = sys::i18n::parse_number(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    if (*v == value) return std::nullopt;
    return *v;
}

}  // namespace plot_window

namespace plot_window {

bool accept_dropped_channel(PlotWindow& w, const Recording& rec, std::size_t channel,
                            std::span<const Rgba8> series_colors) {
    for (const Curve& c : w.curves)
        if (c.channel == channel) return false;
    const std::size_t n = w.xy_x_curves.size() + w.curves.size();
    // Colours repeat once used up: with 8 colours, the curve added after 9 others takes index 1.
    const Rgba8 colour =
        series_colors.empty() ? Rgba8{255, 255, 255, 255} : series_colors[n % series_colors.size()];
    Curve c = Curve::make(channel, colour);
    // Refreshing here gives the full range that the shared scale below is widened with.
    c.refresh(rec);
    const bool xy = w.kind == WindowKind::Xy || w.kind == WindowKind::Xyz;
    if (xy && w.xy_x_curves.empty()) {
        w.xy_x_curves = {std::move(c)};
    } else if ((w.kind == WindowKind::Xyz || w.kind == WindowKind::Gg) && w.curves.size() >= 2) {
        w.curves[1] = std::move(c);
    } else {
        // A fixed shared scale widens to take the new curve in; nothing else could rescale it.
        if (w.kind == WindowKind::Time && w.y_layout.kind == YLayout::Kind::SharedFixed &&
            std::isfinite(c.full_min) && std::isfinite(c.full_max)) {
            w.y_layout.min = std::min(w.y_layout.min, c.full_min);
            w.y_layout.max = std::max(w.y_layout.max, c.full_max);
        }
        w.curves.push_back(std::move(c));
    }
    return true;
}

// The floor wins on small areas: 800 × 600 with margins of 16 × 40 gives 784 × 560, while 50 × 20
// gives 60 × 30.
std::array<float, 2> maximized_size(std::array<float, 2> area, std::array<float, 2> margins) {
    return {std::max(area[0] - margins[0], 60.0f), std::max(area[1] - margins[1], 30.0f)};
}

}  // namespace plot_window
