// X/Y window rules that draw nothing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "plot_window/xy/xy.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"

namespace plot_window::xy {

namespace {

// Turns a position measured in cells into an index from 0 to n - 1: with n = 10, q = 3.7 gives 3,
// while q = 10.0, the upper edge, gives 9. Both bounds are tested before the cast because
// converting a NaN, negative or too large double to an unsigned integer is undefined. n must be at
// least 1, or n - 1 wraps.
std::size_t cell(double q, std::size_t n) {
    if (!(q > 0.0)) return 0;  // NaN too
    if (q >= static_cast<double>(n)) return n - 1;
    return std::min(static_cast<std::size_t>(q), n - 1);
}

}  // namespace

bool normalise_x_slot(PlotWindow& w) {
    if (w.xy_x_curves.empty()) {
        // Two curves are needed here: one moves to X and at least one must stay to be drawn
        // against it.
        if (w.curves.size() < 2) return false;
        w.xy_x_curves.push_back(std::move(w.curves.front()));
        w.curves.erase(w.curves.begin());
    }
    if (w.curves.empty()) return false;
    // The slot holds at least one entry by now, so this only cuts extras.
    w.xy_x_curves.resize(1);
    for (Curve& c : w.curves) c.x_axis = 0;
    // Checked after the erase above, which may have shortened the list these indices point into.
    if (w.solo_curve && *w.solo_curve >= w.curves.size()) w.solo_curve.reset();
    if (w.selected_curve && *w.selected_curve >= w.curves.size()) w.selected_curve.reset();
    return true;
}

// Indices into w.curves, ascending. A solo curve that is itself hidden leaves the list empty.
std::vector<std::size_t> visible_curve_indices(const PlotWindow& w) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < w.curves.size(); ++i)
        if (!w.curves[i].hidden && (!w.solo_curve || *w.solo_curve == i)) out.push_back(i);
    return out;
}

std::vector<Range> xy_bands(const PlotWindow& w) {
    const std::size_t n = std::max<std::size_t>(w.curves.size(), 1);
    std::vector<Range> out(w.curves.size(), normal_band);
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        if (w.y_layout.kind == YLayout::Kind::Lanes) {
            // Lanes stack from the top, so the first curve gets the highest k. With two curves,
            // curve 0 has k = 1 and the band 0.53 to 0.98, curve 1 the band 0.03 to 0.48.
            const double k = static_cast<double>(n - 1 - i);
            out[i] = {(k + 0.06) / static_cast<double>(n), (k + 0.96) / static_cast<double>(n)};
        } else if (w.y_layout.kind == YLayout::Kind::Manual) {
            // Manual edges are measured downwards from the top, bands upwards from the bottom: top
            // 0.1 and bottom 0.4 become the band 0.6 to 0.9. Holding t at 0.98 or less leaves room
            // for the minimum height of 0.02 and keeps the next clamp's lower limit from passing
            // its upper one.
            const double t = std::clamp(static_cast<double>(w.curves[i].man_top), 0.0, 0.98);
            const double b = std::clamp(static_cast<double>(w.curves[i].man_bottom), t + 0.02, 1.0);
            out[i] = {1.0 - b, 1.0 - t};
        }
    }
    // Applied last, so a solo curve takes the whole height whatever the layout gave it.
    if (w.solo_curve && *w.solo_curve < out.size()) out[*w.solo_curve] = normal_band;
    return out;
}

Range curve_range(const Curve& c, const Recording& rec) {
    // What the last refresh found, without reading the values again.
    if (c.flat) {
        // The outer optional says whether a refresh recorded anything, the inner one holds the
        // value of a constant series. An empty inner one means the series varies and its stored
        // range can be used.
        if (!*c.flat) return {c.full_min, c.full_max};
        if (!std::isfinite(**c.flat)) return {0.0, 1.0};
        return widen_flat(**c.flat, **c.flat);
    }
    if (c.full_max > c.full_min && !(c.full_min == 0.0 && c.full_max == 1.0)) return {c.full_min, c.full_max};
    // 0 … 1 is also what a constant or empty series gets: look at the values.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (double v : c.values(rec)) {
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // With no finite value lo is still +infinity and hi -infinity, so the test fails and the unit
    // range is returned.
    if (!(lo <= hi)) return {0.0, 1.0};
    if (hi > lo) return {lo, hi};
    return widen_flat(lo, hi);
}

// `times` must be ascending for the binary search. It finds the first sample not before t, then
// compares it with its left neighbour: for samples 0 and 10, t = 5 gives index 0 and t = 6 gives
// index 1.
std::optional<std::size_t> cursor_index(std::span<const double> times, double t) {
    if (times.empty()) return std::nullopt;
    const auto c = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
    if (c == 0) return 0;
    if (c == times.size()) return times.size() - 1;
    return (t - times[c - 1] <= times[c] - t) ? c - 1 : c;
}

// Linear and unclamped: a value outside the range lands outside the band. Range 0 to 10 into band
// 0.02 to 0.98 puts 5 at 0.5. The epsilon floor avoids a division by zero when the range has no
// width.
double band_y(double v, Range band, Range range) {
    return band.first + (band.second - band.first) * (v - range.first) /
                            std::max(range.second - range.first, std::numeric_limits<double>::epsilon());
}

// Three visible overlaid curves take 3 × 52 + 6 = 162 px; with none visible the width of one is
// kept.
float scale_column(const PlotWindow& w) {
    const auto k = w.y_layout.kind;
    if (k == YLayout::Kind::Overlay || k == YLayout::Kind::Manual)
        return 52.0f * static_cast<float>(std::max<std::size_t>(1, visible_curve_indices(w).size())) + 6.0f;
    return 58.0f;
}

std::pair<std::size_t, std::size_t> Grid::cell_of(double x, double y, Range xr, Range yr) const {
    const double dx = std::max(xr.second - xr.first, std::numeric_limits<double>::epsilon()),
                 dy = std::max(yr.second - yr.first, std::numeric_limits<double>::epsilon());
    // A pair outside the ranges falls into the nearest edge cell instead of being dropped, so
    // density_grid counts it there.
    return {cell((x - xr.first) / dx * static_cast<double>(cols), cols),
            cell((y - yr.first) / dy * static_cast<double>(rows), rows)};
}

Grid density_grid(std::span<const double> xs, std::span<const double> ys, Range xr, Range yr,
                  std::size_t cols, std::size_t rows) {
    Grid g;
    // At least one cell each way, which `cell` needs for n - 1 and max_element needs to have
    // something to point to.
    g.cols = std::max<std::size_t>(cols, 1);
    g.rows = std::max<std::size_t>(rows, 1);
    g.counts.assign(g.cols * g.rows, 0);
    const std::size_t n = std::min(xs.size(), ys.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
        const auto [c, r] = g.cell_of(xs[i], ys[i], xr, yr);
        std::uint32_t& k = g.counts[r * g.cols + c];
        // A full cell stays at its maximum rather than wrapping to 0; the total is summed in 64
        // bits and clamped below for the same reason.
        if (k < std::numeric_limits<std::uint32_t>::max()) ++k;
        ++total;
    }
    g.total = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(total, 1, std::numeric_limits<std::uint32_t>::max()));
    g.peak = std::max<std::uint32_t>(1, *std::max_element(g.counts.begin(), g.counts.end()));
    return g;
}

// Blends linearly between the two stops around v, cutting fractions: v = 0.2 is halfway from the
// first to the second and gives 35, 112, 144. A non-finite v takes the first stop's colour.
Rgba8 density_colour(double v) {
    struct Stop {
        double at, r, g, b;
    };
    static constexpr Stop stops[] = {
        {0.0, 24, 42, 74}, {0.4, 47, 182, 214}, {0.7, 245, 166, 35}, {1.0, 224, 58, 58}};
    v = std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0);
    // The bound on s keeps stops[s + 1] inside the table, so v = 1 uses the last pair of stops
    // with u = 1.
    std::size_t s = 0;
    while (s + 2 < std::size(stops) && v > stops[s + 1].at) ++s;
    const Stop& a = stops[s];
    const Stop& b = stops[s + 1];
    const double u = (v - a.at) / (b.at - a.at);
    auto ch = [u](double x, double y) {
        return static_cast<std::uint8_t>(std::clamp(x + (y - x) * u, 0.0, 255.0));
    };
    return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), 190};
}

void show_all(PlotWindow& w, const Rect& current, Range x) {
    w.xy_undo.push_back(current);
    w.xy_redo.clear();
    // The bands lie within 0 to 1 on Y, so this shows them all with a margin of 0.02 at each end.
    w.pending_bounds = Rect{x.first, x.second, -0.02, 1.02};
}

// k scales the distance of each side from the centre: 0.6 turns 0 to 10 into 2 to 8, and
// zoom_out_factor, its inverse, brings that back up to rounding.
void zoom_by(PlotWindow& w, const Rect& r, double k) {
    w.xy_undo.push_back(r);
    w.xy_redo.clear();
    const double cx = (r[0] + r[1]) * 0.5, cy = (r[2] + r[3]) * 0.5;
    w.pending_bounds =
        Rect{cx - (cx - r[0]) * k, cx + (r[1] - cx) * k, cy - (cy - r[2]) * k, cy + (r[3] - cy) * k};
}

// The view being left goes onto the redo list, so undo and redo hand views back and forth; an
// empty history changes nothing.
void zoom_undo(PlotWindow& w, const Rect& current) {
    if (w.xy_undo.empty()) return;
    w.pending_bounds = w.xy_undo.back();
    w.xy_undo.pop_back();
    w.xy_redo.push_back(current);
}

// Unlike a new zoom, this leaves the remaining redo steps in place, so several can be replayed in
// a row.
void zoom_redo(PlotWindow& w, const Rect& current) {
    if (w.xy_redo.empty()) return;
    w.pending_bounds = w.xy_redo.back();
    w.xy_redo.pop_back();
    w.xy_undo.push_back(current);
}

bool finish_box(PlotWindow& w, const Rect& current, std::array<float, 4> s, const Rect& p) {
    // Sizes come from the screen corners in pixels, while the new view comes from `p` in plot
    // units. Written as a negated test so that a NaN corner is refused too.
    if (!(std::abs(s[1] - s[0]) > 8.0f && std::abs(s[3] - s[2]) > 8.0f)) return false;
    w.xy_undo.push_back(current);
    w.xy_redo.clear();
    // A drag may run in either direction, so the corners are sorted into min before max.
    w.pending_bounds =
        Rect{std::min(p[0], p[1]), std::max(p[0], p[1]), std::min(p[2], p[3]), std::max(p[2], p[3])};
    return true;
}

// Every zoom key starts from the same `current`, so when several are down in one frame the last
// one applied sets the view, though each new zoom still pushes an undo entry.
bool apply_keys(const Keys& k, PlotWindow& w, const Rect& current, Range x) {
    const bool had = w.pending_bounds.has_value();
    const auto before = w.pending_bounds;
    if (k.home) show_all(w, current, x);
    if (k.zoom_in) zoom_by(w, current, zoom_in_factor);
    if (k.zoom_out) zoom_by(w, current, zoom_out_factor);
    if (k.undo) zoom_undo(w, current);
    if (k.redo) zoom_redo(w, current);
    const std::size_t n = w.curves.size();
    if (n > 0) {
        // Steps through no solo, curve 0, up to curve n - 1, then back to no solo; left walks the
        // same ring backwards.
        if (k.right) {
            if (!w.solo_curve)
                w.solo_curve = 0;
            else if (*w.solo_curve + 1 >= n)
                w.solo_curve.reset();
            else
                ++*w.solo_curve;
        }
        if (k.left) {
            if (!w.solo_curve)
                w.solo_curve = n - 1;
            else if (*w.solo_curve == 0)
                w.solo_curve.reset();
            else
                --*w.solo_curve;
        }
        // Wraps from the last curve to the first and, unlike the solo ring, has no empty stop;
        // Escape clears the selection.
        if (k.tab)
            w.selected_curve = !w.selected_curve || *w.selected_curve + 1 >= n ? 0 : *w.selected_curve + 1;
        if (k.hide && w.selected_curve && *w.selected_curve < n)
            w.curves[*w.selected_curve].hidden = !w.curves[*w.selected_curve].hidden;
    }
    // Runs after the other keys, so it also cancels a solo or selection made in the same frame.
    // Hidden flags stay as they are.
    if (k.escape) {
        w.selected_curve.reset();
        w.solo_curve.reset();
    }
    // A request left over from before the call does not count, nor does a new one equal to it.
    return w.pending_bounds.has_value() && (!had || w.pending_bounds != before);
}

std::string readout_line(const std::string& label, double value, std::optional<std::size_t> fit_degree,
                         bool selected) {
    // A non-finite value is shown as a dash. A selected curve with a degree 2 fit reads like "▶ P
    // = 1.500  (BF°2)" before localisation.
    std::string line =
        label + " = " +
        (std::isfinite(value) ? sys::i18n::localize_number_text(sys::base::fixed(value, 3)) : "\u2014");
    if (fit_degree) line += "  (BF\u00b0" + std::to_string(*fit_degree) + ")";
    return selected ? "\u25b6 " + line : line;
}

std::vector<std::pair<double, double>> screen_pairs(std::span<const double> xs, std::span<const double> ys,
                                                    Range band, Range range, const Rect& view,
                                                    std::array<float, 4> screen, bool markers, float margin) {
    std::vector<std::pair<double, double>> out;
    visit_screen_pairs(xs, ys, band, range, view, screen, markers, margin,
                       [&out](double x, double y) { out.emplace_back(x, y); });
    return out;
}

}  // namespace plot_window::xy
