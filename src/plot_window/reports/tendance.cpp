// Lap trend body: one point per lap and curve, the chosen statistic of the curve over the lap,
// the lap under the pointer read out, a click zooming the time windows on it.
#include "plot_window/reports/tendance.hpp"

#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "plot_window/corps.hpp"
#include "plot_window/reports/rapports.hpp"
#include "plot_window/reports/rapports_body.hpp"
#include "plot_window/reports/rapports_ui.hpp"
#include "plot_window/settings_widgets.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"

namespace plot_window::rapports {

void trend_settings_menu(PlotWindow& w, const Recording& rec) {
    using sys::tr;
    weak_small(tr("Tendance par laps", "Lap trend"));
    weak_small(tr("Statistique", "Statistic"));
    for (TrendStat s : {TrendStat::Max, TrendStat::Min, TrendStat::Avg, TrendStat::Range}) {
        ImGui::PushID(static_cast<int>(s));
        if (ImGui::Selectable(trend_stat_name(s), w.trend_stat == s)) w.trend_stat = s;
        ImGui::PopID();
    }
    ImGui::Separator();
    curve_list_editor(w, rec);
}

// Both early returns leave a hint instead of a plot. Past them there is at least one curve and
// there are at least two laps, so count - 1 and laps[shown] below cannot run out of bounds.
void trend_ui(PlotWindow& w, const Recording& rec) {
    using sys::tr;
    if (w.curves.empty()) {
        centered_hint(tr("Glissez des canaux ici : une statistique par lap, tracée par lap.",
                         "Drop channels here: one statistic per lap, plotted per lap."));
        return;
    }
    if (w.laps.size() < 2) {
        centered_hint(tr("Définissez des laps (Séance → Laps…) : la tendance trace une valeur par lap.",
                         "Define laps (Session → Laps…): the trend plots one value per lap."));
        return;
    }
    // Working on a copy keeps the lap count, the statistics and the labels on the same set of laps
    // for the whole call, whatever happens to w.laps meanwhile.
    const std::vector<Lap> laps = w.laps;
    const auto stats = per_lap_stats(w, rec, laps);
    const std::size_t count = laps.size();

    const ImVec2 r0 = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Each side is at least one pixel because ImGui asserts on an invisible button of zero size,
    // which a collapsed panel would otherwise ask for.
    const ImVec2 r1{r0.x + std::max(avail.x, 1.0f), r0.y + std::max(avail.y, 1.0f)};
    const std::string surface = "trend_bg" + std::to_string(w.id);
    ImGui::InvisibleButton(surface.c_str(), {r1.x - r0.x, r1.y - r0.y},
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    // These three queries refer to the last submitted item, so they must stay directly behind the
    // button.
    const bool hovered = ImGui::IsItemHovered();
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const bool secondary = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Paired with PopClipRect after the curves; an early return between the two would leave the
    // clip stack unbalanced.
    dl->PushClipRect(r0, r1, true);
    const float pl = r0.x + tarsk::pts(14), pt = r0.y + tarsk::pts(10), pr = r1.x - tarsk::pts(14),
                pb = r1.y - tarsk::pts(24);
    const float pw = std::max(pr - pl, 1.0f);
    const ImU32 grid = tarsk::to_imgui(pal(44));
    for (float f : {0.25f, 0.5f, 0.75f}) {
        const float y = pt + (pb - pt) * f;
        dl->AddLine({pl, y}, {pr, y}, grid, 1.0f);
    }
    // Centre of the k-th of `count` equal columns: with 4 laps over 400 pixels, lap 0 sits at pl +
    // 50 and lap 3 at pl + 350. trend_hovered_lap inverts this formula, so the two must change
    // together.
    auto lap_x = [&](std::size_t k) {
        return pl + (static_cast<float>(k) + 0.5f) * pw / static_cast<float>(count);
    };
    const std::size_t step = trend_label_step(count);
    for (std::size_t k = 0; k < count; k += step)
        paint_text(dl, {lap_x(k), r1.y - tarsk::pts(4)}, Align::Centre, Align::End,
                   analysis::laps::lap_label(laps[k], laps.size()), mono_font(10.5f), pal(40));
    std::optional<std::size_t> hover;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // The surface includes the margins; a pointer there still selects a lap, since
    // trend_hovered_lap clamps to the first or last one.
    if (hovered && ImGui::IsMousePosValid(&mouse)) {
        hover = trend_hovered_lap(mouse.x, pl, pw, count);
        dl->AddLine({lap_x(*hover), pt}, {lap_x(*hover), pb}, tarsk::to_imgui(pal(42).times(0.6f)), 1.0f);
    }
    // Without a pointer the read-out falls back to the last lap.
    const std::size_t shown = hover.value_or(count - 1);
    const std::size_t curves = std::min(w.curves.size(), stats.size());
    paint_text(dl, {r1.x - tarsk::pts(8), r0.y + tarsk::pts(4)}, Align::End, Align::Start,
               trend_lap_line(laps[shown], laps), mono_font(12.0f), pal(40));
    for (std::size_t j = 0; j < curves; ++j) {
        std::vector<double> values;
        // One entry per lap, NAN where a curve has no statistic, so that values[k] keeps matching
        // laps[k] and values[shown] stays valid.
        for (std::size_t k = 0; k < count; ++k)
            values.push_back(k < stats[j].size() ? trend_value(stats[j][k], w.trend_stat) : NAN);
        // Each curve is scaled to its own range, so heights do not compare between curves.
        // trend_range returns distinct bounds, which keeps the division below from hitting zero:
        // values 100, 105 and 110 land at the bottom, middle and top.
        const auto [lo, hi] = trend_range(values);
        std::vector<ImVec2> pts;
        for (std::size_t k = 0; k < count; ++k)
            if (std::isfinite(values[k]))
                pts.push_back({lap_x(k), pb - static_cast<float>((values[k] - lo) / (hi - lo)) * (pb - pt)});
        const ImU32 colour = tarsk::to_imgui(rgba(w.curves[j].color));
        // Laps without a finite value were left out of pts, so the line joins their neighbours
        // directly. A single point gets its dot only.
        if (pts.size() >= 2)
            dl->AddPolyline(pts.data(), static_cast<int>(pts.size()), colour, 0, tarsk::pts(1.6f));
        for (const ImVec2& p : pts) dl->AddCircleFilled(p, tarsk::pts(2.6f), colour);
        paint_text(dl, {r1.x - tarsk::pts(8), r0.y + tarsk::pts(20 + 15 * static_cast<float>(j))}, Align::End,
                   Align::Start,
                   trend_curve_line(channel_label(rec, w.curves[j].channel), w.trend_stat, values[shown]),
                   mono_font(12.0f), rgba(w.curves[j].color));
    }
    dl->PopClipRect();
    // hover is empty when the mouse position is invalid, and the click is then ignored.
    if (clicked && hover) w.zoom_request = std::pair{laps[*hover].start, laps[*hover].end};
    const std::string menu = "trend_menu" + std::to_string(w.id);
    // The popup must be opened and begun under the same ID and at the same ID stack level;
    // EndPopup is due only when BeginPopup returned true.
    if (secondary) ImGui::OpenPopup(menu.c_str());
    if (ImGui::BeginPopup(menu.c_str())) {
        trend_settings_menu(w, rec);
        ImGui::EndPopup();
    }
}

}  // namespace plot_window::rapports
