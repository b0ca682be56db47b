// The histogram's body: stacked or overlaid bands of bars, the cursor's bin and the menu.
#include "plot_window/instruments/histogram.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "draw/ui/painted_text_ui.hpp"
#include "imgui.h"
#include "plot_window/editeurs.hpp"
#include "plot_window/instruments/instrument_body.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/instruments/instrument_menus.hpp"
#include "plot_window/instruments/table_ui.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace plot_window::table_hist {

namespace {

using inst::im;
using inst::pal;
using inst::rgba;
using sys::tr;

// Each pair of selectables acts as a two-way switch on one flag, and the popup stays open so that
// several settings can be changed in a row.
void histogram_settings_menu(PlotWindow& w, const Recording& rec) {
    ImGui::TextUnformatted(tr("Histogramme", "Histogram"));
    ImGui::TextUnformatted(tr("bandes", "bins"));
    ImGui::SameLine();
    double bins = static_cast<double>(w.hist_bins);
    if (draw::drag_number("hist_bins" + std::to_string(w.id), bins, {1.0, 5.0, 200.0, ""}))
        w.hist_bins = static_cast<std::size_t>(std::clamp(std::round(bins), 5.0, 200.0));
    if (ImGui::Selectable("%", w.hist_percent, ImGuiSelectableFlags_DontClosePopups, {40, 0}))
        w.hist_percent = true;
    ImGui::SameLine();
    if (ImGui::Selectable(tr("secondes", "seconds"), !w.hist_percent, ImGuiSelectableFlags_DontClosePopups,
                          {80, 0}))
        w.hist_percent = false;
    if (ImGui::Selectable(tr("Empilés", "Stacked"), !w.hist_overlay, ImGuiSelectableFlags_DontClosePopups,
                          {80, 0}))
        w.hist_overlay = false;
    ImGui::SameLine();
    if (ImGui::Selectable(tr("Superposés", "Overlaid"), w.hist_overlay, ImGuiSelectableFlags_DontClosePopups,
                          {80, 0}))
        w.hist_overlay = true;
    ImGui::Checkbox(tr("Suivre le zoom (période visible)", "Follow zoom (visible period)"), &w.hist_follow);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr("Distribution calculée sur la période zoomée des fenêtres temps "
                                   ";\ndécoché : sur toute la série.",
                                   "Distribution computed over the time windows' zoomed period;\nunchecked: "
                                   "over the whole series."));
    inst::curves_section(w, rec, {true, false});
}

}  // namespace

// Refreshes one cached distribution per curve, then draws the curves either in bands one above the
// other or over each other in the full height. The cursor's bin is worked out on each call and is
// not part of the cached result.
void histogram_ui(PlotWindow& w, const Recording& rec, double cursor) {
    const std::size_t bins = hist_bins_used(w.hist_bins);
    const auto period = inst::followed(w, w.hist_follow);
    auto& cache = w.inst.hist;
    // Entry i belongs to curve i, so the cache must match the curve count before it is indexed.
    cache.resize(w.curves.size());
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const Curve& c = w.curves[i];
        const auto ts = inst::times(rec, c);
        const auto vs = inst::values(rec, c);
        const double inf = std::numeric_limits<double>::infinity();
        // Without a followed period the bounds are −infinity and +infinity, a pair that stands for
        // the whole series and differs from any finite period.
        const HistKey key{c.channel,
                          bins,
                          period ? period->first : -inf,
                          period ? period->second : inf,
                          vs.size(),
                          inst::data_stamp(rec, c)};
        cache[i].update(key, true, [&] {
            // Everything is captured by value, so the job refers to no local of this function; the
            // two spans still view the recording's data.
            return [=, shift = c.shift_x] { return hist_compute(ts, vs, period, shift, bins); };
        });
    }

    const inst::Surface s = inst::begin_surface("hist_bg", w.id);
    tarsk::theme::paint_background(s.dl, {s.l, s.t}, {s.r, s.b});
    const std::size_t n = w.curves.size();
    // A single curve is drawn as stacked even when overlay is chosen.
    const bool overlay = w.hist_overlay && n >= 2;
    const float h = overlay ? s.h() : s.h() / static_cast<float>(n);
    // Extra headroom for the overlaid curves' labels, one 15-point row for each curve after the
    // first: three curves give 30.
    const float o = overlay ? static_cast<float>(n - 1) * 15.0f : 0.0f;
    const float bw = s.w() / static_cast<float>(bins);
    for (std::size_t j = 0; j < n; ++j) {
        const Curve& c = w.curves[j];
        const HistResult* r = cache[j].result();
        static const HistResult none;
        // An empty result draws no bars and no cursor bin, but the axis and the texts still
        // appear.
        if (!r) r = &none;
        // The 16 points under the baseline hold the range labels of the stacked layout; overlaid
        // curves all share the same band.
        const float y0 = overlay ? s.t : s.t + static_cast<float>(j) * h, y1 = y0 + h, yb = y1 - 16.0f;
        const float d = overlay ? static_cast<float>(j) * 15.0f : 0.0f;
        // Height of the tallest bar: 16 points below, 18 above and the label rows are taken off. A
        // stacked band of 100 leaves 66, and a very low band still gets 8.
        const float a = std::max(y1 - y0 - 34.0f - o, 8.0f);
        // Bars are scaled to the curve's own largest share, so heights do not compare between
        // curves. The tiny start value prevents a division by zero when all shares are zero.
        float m = 1e-6f;
        for (float f : r->fractions) m = std::max(m, f);
        const ImU32 bar = im(inst::at_strength(c.color, overlay ? 0.5f : 0.85f));
        for (std::size_t k = 0; k < r->fractions.size(); ++k) {
            const float f = r->fractions[k];
            // Written as a negation so that a NaN share is skipped along with zero.
            if (!(f > 0.0f)) continue;
            // The half point on each side leaves a one-point gap between neighbouring bars.
            s.dl->AddRectFilled({s.l + static_cast<float>(k) * bw + 0.5f, yb - f / m * a},
                                {s.l + static_cast<float>(k + 1) * bw - 0.5f, yb}, bar);
        }
        // Overlaid curves have the same baseline, so it is drawn once, with the first curve.
        if (!overlay || j == 0) s.dl->AddLine({s.l, yb}, {s.r, yb}, im(pal(43)), 1.0f);
        std::string label = curve_label(rec, c);
        // Overlaid curves may cover different ranges on the same width, so each label carries its
        // own range instead of the texts at the band's lower corners.
        if (overlay)
            label += "   [" + hist_range_text(r->lo, r->lo, r->hi) + " \u2026 " +
                     hist_range_text(r->hi, r->lo, r->hi) + "]";
        draw::painter_text_loc_str(s.dl, {s.l + 6, y0 + 3 + d}, draw::LEFT_TOP, label, draw::mono_font(12.0f),
                                   rgba(c.color));
        draw::painter_text_loc(s.dl, {s.r - 6, y0 + 3 + d}, draw::RIGHT_TOP,
                               hist_peak_text(m, w.hist_percent, r->duration), draw::mono_font(11.0f),
                               overlay ? rgba(inst::at_strength(c.color, 0.9f)) : pal(40));
        if (!overlay) {
            const tarsk::Rgba rc = rgba(inst::at_strength(c.color, 0.8f));
            draw::painter_text_loc(s.dl, {s.l + 6, y1 - 2}, draw::LEFT_BOTTOM,
                                   hist_range_text(r->lo, r->lo, r->hi), draw::mono_font(11.0f), rc);
            draw::painter_text_loc(s.dl, {s.r - 6, y1 - 2}, draw::RIGHT_BOTTOM,
                                   hist_range_text(r->hi, r->lo, r->hi), draw::mono_font(11.0f), rc);
        }
        const double v = inst::value_at_cursor(rec, c, cursor);
        // Without a finite value, or before a result exists, there is no bin to mark.
        if (std::isfinite(v) && !r->fractions.empty()) {
            const std::size_t k = hist_bin_of(v, r->lo, r->hi, bins);
            const float x = s.l + (static_cast<float>(k) + 0.5f) * bw;
            const tarsk::Rgba sc = overlay ? rgba(c.color) : pal(42);
            // The line starts level with the top of the tallest possible bar: 18 points plus the
            // label rows below the band's top.
            s.dl->AddLine({x, y0 + 18 + o}, {x, yb}, im(sc), 1.4f);
            // Keeps the centred text 30 points from both edges. At 60 points or less the clamp's
            // limits could cross, which std::clamp does not allow, so the middle is used.
            const float tx = s.r - s.l > 60.0f ? std::clamp(x, s.l + 30.0f, s.r - 30.0f) : (s.l + s.r) * 0.5f;
            // Overlaid curves each get their own row, 13 points apart, so their shares stay
            // readable when the cursor falls in nearby bins.
            const float ty = overlay ? y0 + 16 + o + static_cast<float>(j) * 13.0f : y0 + 16;
            // The bin index comes from the current bin count, so it is checked against the
            // result's size; a bin outside it reads as zero.
            const double f = k < r->fractions.size() ? r->fractions[k] : 0.0;
            draw::painter_text_loc(s.dl, {tx, ty}, draw::CENTER_TOP,
                                   hist_share_text(f, w.hist_percent, r->duration), draw::mono_font(11.0f),
                                   sc);
        }
        // Separates neighbouring bands, so there is no line after the last one.
        if (!overlay && j + 1 < n) s.dl->AddLine({s.l, y1}, {s.r, y1}, im(pal(44)), 1.0f);
    }
    inst::end_surface(s);
    // Opened after the curves have been drawn, so edits made in the menu cannot disturb the loop
    // above.
    if (inst::begin_body_menu("hist_menu", w.id, s.clicked_right)) {
        histogram_settings_menu(w, rec);
        ImGui::EndPopup();
    }
}

}  // namespace plot_window::table_hist
