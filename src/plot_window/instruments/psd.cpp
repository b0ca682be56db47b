// The PSD window's body: one Welch estimate per curve (on a worker for long selections), the
// plot with its hover label, the curve labels and the menu.
#include "plot_window/instruments/psd.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "draw/ui/painted_text_ui.hpp"
#include "draw/ui/plot.hpp"
#include "imgui.h"
#include "plot_window/instruments/instrument_body.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/instruments/instrument_menus.hpp"
#include "plot_window/instruments/instruments_ui.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace plot_window::spectre {

namespace {

using inst::im;
using inst::rgba;
using sys::tr;

// Edits the window's settings directly. psd_ui draws this menu last, so a new length, window or
// period choice reaches the cache key on the next frame.
void psd_settings_menu(PlotWindow& w, const Recording& rec, std::optional<std::pair<double, double>> period) {
    inst::weak_caption(tr("Analyse PSD (Welch)", "PSD analysis (Welch)"));
    inst::weak_caption(psd_period_text(period));
    ImGui::Checkbox(tr("Suivre le zoom (période visible)", "Follow zoom (visible period)"), &w.psd_follow);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "%s",
            tr("PSD calculée sur la période zoomée des fenêtres temps ;\ndécoché : sur toute la série.",
               "PSD computed over the time windows' zoomed period;\nunchecked: over the whole series."));
    // The title shows the current length, so the fixed id after ### keeps the menu open when that
    // text changes.
    if (ImGui::BeginMenu(
            (std::string(tr("Longueur FFT", "FFT length")) + " : " + std::to_string(w.psd_nfft) + "###psdfft")
                .c_str())) {
        for (std::size_t n : {256u, 512u, 1024u, 2048u, 4096u, 8192u})
            if (ImGui::Selectable(std::to_string(n).c_str(), w.psd_nfft == n)) w.psd_nfft = n;
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu(
            (std::string(tr("Fenêtre", "Window")) + " : " + psd_window_name(w.psd_window) + "###psdwin")
                .c_str())) {
        for (PsdWindow k : {PsdWindow::Hann, PsdWindow::Hamming, PsdWindow::Rect})
            if (ImGui::Selectable(psd_window_name(k), w.psd_window == k)) w.psd_window = k;
        ImGui::EndMenu();
    }
    // The scale is not part of PsdKey: switching it replots the stored densities without a new
    // estimate. The popup stays open, so both scales can be tried in turn.
    if (ImGui::Selectable("dB", w.psd_db, ImGuiSelectableFlags_DontClosePopups, {50, 0})) w.psd_db = true;
    ImGui::SameLine();
    if (ImGui::Selectable(tr("linéaire", "linear"), !w.psd_db, ImGuiSelectableFlags_DontClosePopups, {70, 0}))
        w.psd_db = false;
    inst::curves_section(w, rec, {true, true});
}

}  // namespace

// Runs in a fixed order: refresh each curve's estimate, plot the lines, fit the X axis, then draw
// labels, hover text and menu. The cache slot, the plotted values and the label row of a curve all
// share its index in w.curves.
void psd_ui(PlotWindow& w, const Recording& rec) {
    const auto period = inst::followed(w, w.psd_follow);
    const std::size_t nfft = psd_nfft_used(w.psd_nfft);
    auto& cache = w.inst.psd;
    // One slot per curve, matched by index; a new curve gets an empty slot.
    cache.resize(w.curves.size());
    bool waiting = false;
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const Curve& c = w.curves[i];
        const auto ts = inst::times(rec, c);
        const auto vs = inst::values(rec, c);
        const double inf = std::numeric_limits<double>::infinity();
        // Without a followed period the key holds infinite bounds, which differ from those of any
        // finite period. It takes the length actually used rather than the stored setting, since
        // that is what the job receives.
        const PsdKey key{c.channel,
                         nfft,
                         period ? period->first : -inf,
                         period ? period->second : inf,
                         static_cast<std::uint8_t>(w.psd_window),
                         vs.size(),
                         inst::data_stamp(rec, c)};
        const PsdSelection sel = psd_select(ts, vs.size(), period, c.shift_x);
        const double rate = c.channel < rec.channels.size()
                                ? recording::data::channel_rate_hz(rec, rec.channels[c.channel])
                                : 0.0;
        const bool cheap = sel.v_end - sel.v_first <= psd_inline_samples;
        // A local copy lets the job capture the setting by value instead of reaching into the
        // window.
        const PsdWindow win = w.psd_window;
        // The outer lambda borrows this frame's data and builds the job; the inner one owns copies
        // of the selected samples and settings. The job may run on a worker after this frame, when
        // the recording's spans could no longer be relied on.
        cache[i].update(key, cheap, [&] {
            return [t = std::vector<double>(ts.begin() + static_cast<std::ptrdiff_t>(sel.t_first),
                                            ts.begin() + static_cast<std::ptrdiff_t>(sel.t_end)),
                    v = std::vector<double>(vs.begin() + static_cast<std::ptrdiff_t>(sel.v_first),
                                            vs.begin() + static_cast<std::ptrdiff_t>(sel.v_end)),
                    rate, nfft, win] { return psd_compute(t, v, rate, nfft, win); };
        });
        waiting = waiting || cache[i].busy();
    }
    // A worker can finish without any user input, so frames are requested until its result can be
    // shown.
    if (waiting) tarsk::request_repaint(ImGui::GetCurrentContext(), 50);

    const ImVec2 body_min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const bool decoration = tarsk::theme::has_background_decoration();
    // Painted before the plot, so the curves land on top; the grid is switched off below in that
    // case.
    if (decoration)
        tarsk::theme::paint_background(
            ImGui::GetWindowDrawList(), body_min,
            {body_min.x + std::max(avail.x, 1.0f), body_min.y + std::max(avail.y, 1.0f)});
    draw::plot::Flags flags;
    flags.x_grid = flags.y_grid = !decoration;
    draw::plot::Plot p("psd" + std::to_string(w.id), {std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)},
                       flags);
    p.set_x_formatter(default_tick_label);
    p.set_y_formatter(default_tick_label);
    // Sized once for all curves, so the inner buffers stay in place while the plot uses them. An
    // empty entry marks a curve that is not plotted, and the axis fit and the hover search skip
    // it.
    std::vector<std::vector<double>> ys(w.curves.size());
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const PsdLines* l = cache[i].result();
        if (w.curves[i].hidden || !l || l->freqs.empty()) continue;
        const std::size_t n = std::min(l->freqs.size(), l->densities.size());
        ys[i].resize(n);
        for (std::size_t k = 0; k < n; ++k) ys[i][k] = psd_plotted(l->densities[k], w.psd_db);
        p.line(std::span(l->freqs).first(n), ys[i], im(w.curves[i].color), 1.5f);
    }
    // The X axis is fitted to the frequencies when they change; pan and zoom hold otherwise.
    std::optional<std::pair<double, double>> extent;
    for (std::size_t i = 0; i < w.curves.size(); ++i)
        if (const PsdLines* l = cache[i].result(); l && !ys[i].empty()) {
            // The last index comes from the plotted count, as freqs may be longer than densities.
            // Curves covering 0 to 50 and 0 to 500 give an extent of 0 to 500.
            const double lo = l->freqs.front(), hi = l->freqs[ys[i].size() - 1];
            extent = extent ? std::pair{std::min(extent->first, lo), std::max(extent->second, hi)}
                            : std::pair{lo, hi};
        }
    // The comparison is with the last fitted extent, not with the visible bounds, so a user's zoom
    // survives until the data's frequencies change. A single frequency has no width and is not
    // fitted.
    if (extent && extent->second > extent->first && extent != w.inst.psd_extent) {
        p.set_x_bounds(extent->first, extent->second);
        w.inst.psd_extent = extent;
    }
    const draw::plot::Response resp = p.response();
    // Forgetting the fitted extent makes the test above succeed on the next frame, which fits the
    // axis again.
    if (resp.double_clicked) w.inst.psd_extent.reset();
    p.finish();
    const ImVec2 pmin = p.min(), pmax = p.max();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(pmin, pmax, true);
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const PsdLines* l = cache[i].result();
        std::string label = curve_label(rec, w.curves[i]);
        // The note needs a finished but empty result. A curve still waiting for its first estimate
        // has no result and shows its plain name.
        if (l && l->freqs.empty() && !cache[i].busy())
            label += tr(" — série trop courte / cadence inconnue", " — series too short / unknown rate");
        // Hidden curves keep their label. Rows are 15 apart, so the third curve's label starts 34
        // below the plot's top.
        draw::painter_text_loc_str(dl, {pmin.x + 56, pmin.y + 4 + 15.0f * static_cast<float>(i)},
                                   draw::LEFT_TOP, label, draw::mono_font(12.0f), rgba(w.curves[i].color));
    }
    dl->PopClipRect();
    // Hover label of the point nearest the pointer.
    if (resp.hovered && resp.pointer) {
        // Starts above any on-screen squared distance, so the first point is taken.
        float best = 1e30f;
        std::optional<std::pair<double, double>> at;
        for (std::size_t i = 0; i < w.curves.size(); ++i) {
            const PsdLines* l = cache[i].result();
            if (ys[i].empty() || !l) continue;
            for (std::size_t k = 0; k < ys[i].size(); ++k) {
                const ImVec2 s = p.to_screen(l->freqs[k], ys[i][k]);
                // Measured on screen rather than in data units, as the two axes have unrelated
                // scales. Squared distances order the points the same way without a root: offsets
                // of 3 and 4 give 25.
                const float d = (s.x - resp.pointer->x) * (s.x - resp.pointer->x) +
                                (s.y - resp.pointer->y) * (s.y - resp.pointer->y);
                // On a tie the earlier point wins, as the test is strict.
                if (d < best) best = d, at = std::pair{l->freqs[k], ys[i][k]};
            }
        }
        if (at) ImGui::SetTooltip("%s", psd_hover_text(at->first, at->second, w.psd_db).c_str());
    }
    // Must stay last: the menu can remove a curve, which drops the instrument caches, and the code
    // above still uses the slots and indices of this frame.
    if (inst::begin_body_menu("psd_menu", w.id, resp.clicked[1])) {
        psd_settings_menu(w, rec, period);
        ImGui::EndPopup();
    }
}

}  // namespace plot_window::spectre
