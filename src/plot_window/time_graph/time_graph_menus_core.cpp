// Commands behind the time graph's menus and keys, without drawing.
#include <algorithm>
#include <cmath>
#include <limits>

#include "plot_window/time_graph/time_graph_menus.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"

namespace plot_window {

// Showing everything can itself be undone, because the range on screen is pushed before the extent
// is requested.
void tg_show_all(PlotWindow& w, Range visible, Range extent) {
    w.push_zoom_undo(visible);
    w.pending_x_range = extent;
}

// Scales the distances from the pinned point to both edges by k, so that point keeps its relative
// place. With 0…10 visible, the cursor at 4 and k = 0.5, the request is 2…7, and 4 still sits 40 %
// across.
void tg_zoom(PlotWindow& w, Range visible, Range extent, double cursor_x, double k) {
    const auto [lo, hi] = visible;
    if (!(lo <= hi)) return;  // unordered or NaN: nothing to zoom about
    w.push_zoom_undo(visible);
    // A cursor outside the range pins the nearer edge, and a NaN cursor pins the middle.
    const double c = std::isnan(cursor_x) ? (lo + hi) * 0.5 : std::clamp(cursor_x, lo, hi);
    double a = c - (c - lo) * k, b = c + (hi - c) * k;
    // std::max and std::min return their first argument when the second is NaN, so a NaN extent
    // leaves that edge unclipped.
    if (const double m = std::max(a, extent.first); !std::isnan(m)) a = m;
    if (const double m = std::min(b, extent.second); !std::isnan(m)) b = m;
    w.pending_x_range = Range{a, b};
}

void tg_undo(PlotWindow& w, Range visible) {
    if (w.zoom_undo.empty()) return;
    w.pending_x_range = w.zoom_undo.back();
    w.zoom_undo.pop_back();
    // The range being left goes on the redo list, so a redo can return to it.
    w.zoom_redo.push_back(visible);
}

void tg_redo(PlotWindow& w, Range visible) {
    if (w.zoom_redo.empty()) return;
    w.pending_x_range = w.zoom_redo.back();
    w.zoom_redo.pop_back();
    // Pushed directly, not through push_zoom_undo, which would empty the redo entries still
    // waiting. The limit is therefore applied here too, dropping the oldest entry at the front.
    w.zoom_undo.push_back(visible);
    if (w.zoom_undo.size() > zoom_undo_limit) w.zoom_undo.erase(w.zoom_undo.begin());
}

YLayout shared_fixed_bounds(std::span<const Curve> curves) {
    // Starting from reversed infinities lets the first usable bound win. With no curve they stay
    // infinite and the 0 … 1 fallback applies, as it does for a flat range where hi equals lo.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const Curve& c : curves) {
        if (!std::isnan(c.full_min)) lo = std::min(lo, c.full_min);
        if (!std::isnan(c.full_max)) hi = std::max(hi, c.full_max);
    }
    if (std::isfinite(lo) && std::isfinite(hi) && hi > lo) return YLayout::shared_fixed(lo, hi);
    return YLayout::shared_fixed(0.0, 1.0);
}

void add_area(std::vector<float>& heights) {
    if (heights.size() >= max_areas) return;
    double sum = 0.0;
    for (float h : heights) sum += h;
    // The new area gets the mean of the existing heights, but at least 0.1: 0.5 and 0.3 give 0.4.
    const double mean = heights.empty() ? 0.1 : sum / static_cast<double>(heights.size());
    heights.push_back(static_cast<float>(std::max(mean, 0.1)));
}

void remove_last_area(std::vector<Curve>& curves, std::vector<float>& heights) {
    // One area always remains, which also keeps the size − 1 below from wrapping. Curves of the
    // removed area move to the new last one.
    if (heights.size() < 2) return;
    heights.pop_back();
    const std::size_t last = heights.size() - 1;
    for (Curve& c : curves)
        if (c.area > last) c.area = last;
}

bool has_ref_kind(std::span<const RefLine> lines, RefLine::Kind kind) {
    return std::any_of(lines.begin(), lines.end(), [kind](const RefLine& r) { return r.kind == kind; });
}

void toggle_ref_kind(std::vector<RefLine>& lines, RefLine::Kind kind) {
    if (has_ref_kind(lines, kind))
        std::erase_if(lines, [kind](const RefLine& r) { return r.kind == kind; });
    else
        lines.push_back(RefLine{kind, 0.0});
}

void set_band(Curve& c, double top_pct, double bottom_pct) {
    // Capping the top at 0.98 leaves room for the smallest band of 0.02, so the bottom's lower
    // limit does not pass 1. Inputs of 50 and 40 give 0.5 and 0.52.
    const double t = std::clamp(std::isfinite(top_pct) ? top_pct / 100.0 : 0.0, 0.0, 0.98);
    const double b = std::clamp(std::isfinite(bottom_pct) ? bottom_pct / 100.0 : 1.0, t + 0.02, 1.0);
    c.man_top = static_cast<float>(t);
    c.man_bottom = static_cast<float>(b);
}

double usable_step_ms(double step_ms) {
    if (!std::isfinite(step_ms)) return 10.0;
    return std::clamp(step_ms, 0.1, 60000.0);
}

std::string curve_row_label(const Recording& rec, const Curve& c) {
    return "\u25cf " + curve_label(rec, c);
}

std::string safe_label(std::string_view text) {
    std::string s(text);
    // The search resumes just after the first mark, so runs are split throughout: "###" ends with
    // a zero-width space between each pair of marks.
    for (std::size_t p = s.find("##"); p != std::string::npos; p = s.find("##", p + 2))
        s.insert(p + 1, "\u200b");
    return s;
}

std::string goto_text_of(double cursor) {
    return sys::i18n::localize_number_text(sys::base::fixed(cursor, 3));
}

void apply_selection_keys(const SelectionKeys& k, PlotWindow& w) {
    const std::size_t n = w.curves.size();
    // Tab starts at the first curve and wraps after the last; a selection beyond the list also
    // returns to 0. It runs before the hide key, so both in one frame act on the newly selected
    // curve.
    if (k.tab && n > 0)
        w.selected_curve = !w.selected_curve || *w.selected_curve + 1 >= n ? 0 : *w.selected_curve + 1;
    if (k.hide && w.selected_curve && *w.selected_curve < n)
        w.curves[*w.selected_curve].hidden = !w.curves[*w.selected_curve].hidden;
    // Escape first cancels a pending datum pick; the selection is cleared only by a press with no
    // pick active.
    if (k.escape) {
        if (w.datum_pick)
            w.datum_pick = false;
        else
            w.selected_curve.reset();
    }
}

}  // namespace plot_window
