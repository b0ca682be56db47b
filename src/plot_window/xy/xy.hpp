#pragma once
// The X/Y window's window-free rules: the X slot, bands, ranges, the cursor index, the density
// grids and their ramp, the zoom history and the keys. The body is drawn by xy_ui.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plot_window/mod.hpp"

namespace plot_window::xy {

using Range = std::pair<double, double>;
// x min, x max, y min, y max in plot units.
using Rect = std::array<double, 4>;

inline constexpr Range normal_band{0.02, 0.98};
inline constexpr double zoom_in_factor = 0.6;
inline constexpr double zoom_out_factor = 1.0 / 0.6;

// The X slot filled from the first Y curve when empty, cut to one entry, every x_axis 0, the
// solo curve dropped when out of range. False when the window has nothing to plot.
bool normalise_x_slot(PlotWindow& w);
// Visible Y curves: not hidden and, with a solo curve, that one only.
std::vector<std::size_t> visible_curve_indices(const PlotWindow& w);
// One band per Y curve (hidden ones included).
std::vector<Range> xy_bands(const PlotWindow& w);
// A curve's range: its full range; a constant series is widened around its value, so its points
// are on screen.
Range curve_range(const Curve& c, const Recording& rec);
// Nearest sample of `times` to t (the earlier on a tie); none when empty.
std::optional<std::size_t> cursor_index(std::span<const double> times, double t);
// v from (min, max) into the band.
double band_y(double v, Range band, Range range);
// The scale column width: 52 px per visible curve + 6 for Overlay and Manual, else 58.
float scale_column(const PlotWindow& w);

// Counts of the finite pairs per cell; row 0 at the bottom, column 0 at the left.
struct Grid {
    std::size_t cols = 0, rows = 0;
    std::vector<std::uint32_t> counts;  // rows × cols, row-major
    std::uint32_t total = 1, peak = 1;  // at least 1
    std::uint32_t at(std::size_t c, std::size_t r) const { return counts[r * cols + c]; }
    std::pair<std::size_t, std::size_t> cell_of(double x, double y, Range xr, Range yr) const;
};
Grid density_grid(std::span<const double> xs, std::span<const double> ys, Range xr, Range yr,
                  std::size_t cols, std::size_t rows);
// The smooth mode's ramp at v in 0..1 (straight RGB, opacity 190).
Rgba8 density_colour(double v);

// Zoom commands on the history; `current` is the view shown, `x` the X data range.
void show_all(PlotWindow& w, const Rect& current, Range x);
void zoom_by(PlotWindow& w, const Rect& current, double k);
void zoom_undo(PlotWindow& w, const Rect& current);
void zoom_redo(PlotWindow& w, const Rect& current);
// End of a secondary drag: a rectangle with both sides above 8 px becomes the view (history
// pushed, redo emptied). True when taken.
bool finish_box(PlotWindow& w, const Rect& current, std::array<float, 4> screen, const Rect& plot_rect);

// The finite pairs (x, band_y(y)) to draw in `view` on the screen rectangle {left, top, right,
// bottom}, thinned at one pixel so the picture is the same: a line keeps a pair only when it
// leaves the last kept pair's pixel (and always the last pair); markers keep the first pair of
// each pixel of the rectangle grown by `margin` px and drop the rest.
std::vector<std::pair<double, double>> screen_pairs(std::span<const double> xs, std::span<const double> ys,
                                                    Range band, Range range, const Rect& view,
                                                    std::array<float, 4> screen, bool markers, float margin);
// The same pairs handed one by one to emit(x, band y), without a list.
template <class Emit>
void visit_screen_pairs(std::span<const double> xs, std::span<const double> ys, Range band, Range range,
                        const Rect& view, std::array<float, 4> screen, bool markers, float margin,
                        Emit&& emit) {
    const std::size_t n = std::min(xs.size(), ys.size());
    const double vw = view[1] - view[0], vh = view[3] - view[2];
    const double sw = static_cast<double>(screen[2] - screen[0]),
                 sh = static_cast<double>(screen[3] - screen[1]);
    if (!(vw > 0.0) || !(vh > 0.0) || !std::isfinite(vw) || !std::isfinite(vh) || !(sw > 0.0) ||
        !(sh > 0.0)) {
        for (std::size_t i = 0; i < n; ++i)
            if (std::isfinite(xs[i]) && std::isfinite(ys[i])) emit(xs[i], band_y(ys[i], band, range));
        return;
    }
    const double m = std::max(0.0, static_cast<double>(margin));
    const auto cols = static_cast<std::int64_t>(std::ceil(sw + 2.0 * m)) + 1;
    const auto rows = static_cast<std::int64_t>(std::ceil(sh + 2.0 * m)) + 1;
    std::vector<bool> seen;
    if (markers) seen.assign(static_cast<std::size_t>(cols * rows), false);
    std::int64_t last_c = INT64_MIN, last_r = INT64_MIN;
    std::optional<std::pair<double, double>> pending;  // a dropped line pair, kept if it ends the line
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
        const double y = band_y(ys[i], band, range);
        const double px = (xs[i] - view[0]) / vw * sw, py = (view[3] - y) / vh * sh;
        if (markers) {
            if (!(px >= -m && px <= sw + m && py >= -m && py <= sh + m)) continue;
            const auto c = static_cast<std::int64_t>(px + m), r = static_cast<std::int64_t>(py + m);
            const auto cell = static_cast<std::size_t>(r * cols + c);
            if (seen[cell]) continue;
            seen[cell] = true;
            emit(xs[i], y);
            continue;
        }
        // Far outside the screen the pixel index is clamped: only its side matters.
        const auto c = static_cast<std::int64_t>(std::floor(std::clamp(px, -1e9, 1e9)));
        const auto r = static_cast<std::int64_t>(std::floor(std::clamp(py, -1e9, 1e9)));
        if (c == last_c && r == last_r) {
            pending = std::pair{xs[i], y};
            continue;
        }
        last_c = c, last_r = r;
        pending.reset();
        emit(xs[i], y);
    }
    if (pending) emit(pending->first, pending->second);
}

// The keys of a hovered X/Y plot in one frame.
struct Keys {
    bool home = false, zoom_in = false, zoom_out = false, undo = false, redo = false;
    bool right = false, left = false, tab = false, hide = false, escape = false;
};
// Applies them in the table's order; true when a view was asked for.
bool apply_keys(const Keys& k, PlotWindow& w, const Rect& current, Range x);

// A readout line "label = 1.234" (the value with three decimals, "NaN" when missing), the fit
// degree suffix and the selection mark. Localised.
std::string readout_line(const std::string& label, double value, std::optional<std::size_t> fit_degree,
                         bool selected);

}  // namespace plot_window::xy
