#include <atomic>
#include <cmath>

#include "plot_window/mod.hpp"

namespace plot_window {

namespace {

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
    if (channel >= rec.channels.size()) return {};
    if (series) return *series;
    return rec.channels[channel].values;
}

void Curve::refresh(const Recording& rec) {
    decimated.reset();
    generation = next_generation.fetch_add(1, std::memory_order_relaxed);
    if (channel >= rec.channels.size()) {
        series.reset();
        full_min = 0.0;
        full_max = 1.0;
        return;
    }
    fit_cache.reset();
    const Channel& ch = rec.channels[channel];
    ProcessedSeries p = process(ch, rec.times_of(ch), filter);
    series = std::move(p.series);
    full_min = p.full_min;
    full_max = p.full_max;
    mean = p.mean;
}

const DecimatedSeries& Curve::decimate(const Recording& rec, double x0, double x1, std::size_t width) const {
    const auto y = values(rec);
    if (decimated && decimated->matches(x0, x1, width, shift_x, y.size())) return *decimated;
    decimated = plot_window::decimate(times(rec), y, x0, x1, width, shift_x);
    return *decimated;
}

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
    if (decimated && same(decimated->key_x0, t0) && same(decimated->key_x1, t1) &&
        same(decimated->key_shift_x, shift_x)) {
        lo = decimated->y_min;
        hi = decimated->y_max;
    } else {
        std::tie(lo, hi) = visible_min_max(times(rec), values(rec), t0 - shift_x, t1 - shift_x);
    }
    if (!std::isfinite(lo) || !std::isfinite(hi)) return {full_min, full_max};
    return widen_flat(lo, hi);
}

bool PlotWindow::decimation_stale(const Recording& rec) const {
    if (kind != WindowKind::Time || curves.empty()) return false;
    for (const Curve& c : curves) {
        if (c.hidden) continue;
        if (!c.decimated) return true;
        if (!c.decimated->matches(x_range.first, x_range.second, plot_width, c.shift_x, c.data_len(rec)))
            return true;
    }
    return false;
}

void PlotWindow::push_zoom_undo(std::pair<double, double> range) {
    zoom_undo.push_back(range);
    if (zoom_undo.size() > zoom_undo_limit) zoom_undo.erase(zoom_undo.begin());
    zoom_redo.clear();
}

void decimation_worker(PlotWindow& window, const Recording& rec) {
    for (const Curve& c : window.curves) {
        if (c.hidden) continue;
        (void)c.decimate(rec, window.x_range.first, window.x_range.second, window.plot_width);
    }
}

}  // namespace plot_window
