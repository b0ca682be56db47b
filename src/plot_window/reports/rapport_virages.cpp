// Corner report body: the detection settings, then one row per corner (and per compared lap in
// compare mode) with speeds, braking, lateral acceleration and time; a row click zooms on it.
#include "plot_window/reports/rapport_virages.hpp"

#include <string>

#include "imgui.h"
#include "plot_window/corps.hpp"
#include "plot_window/reports/rapports_body.hpp"
#include "plot_window/reports/rapports_ui.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "widgets.hpp"

namespace plot_window::rapports {

// Draws the settings first, then the table. The rows come from the settings as they stood on
// entry; an edit made here changes the key, and so the rows, at the next call. A non-empty overlay
// list switches on compare mode, which adds the lap and Δ columns.
void corner_report_ui(PlotWindow& w, const Recording& rec, double cursor,
                      std::span<const ReportOverlay> overlays) {
    using sys::tr;
    std::vector<ReportSource> sources = window_sources(w, rec, cursor, overlays, false);
    if (sources.empty()) {
        centered_hint(tr("Aucune donnée.", "No data."));
        return;
    }
    // This refers to the cache held by the window. Nothing below may trigger a recomputation, or
    // the rows being drawn could be released.
    const CornerCache& cache = corner_rows_cached(w, rec, std::move(sources));
    CornerConfig cfg = w.corner_cfg;
    // Scopes the short widget names to this window, so two corner reports on screen do not share a
    // drag field.
    ImGui::PushID(("corner_set" + std::to_string(w.id)).c_str());
    weak_label(tr("Rayon max", "Max radius"));
    ImGui::SameLine();
    // AlwaysClamp applies these limits to typed values as well as to dragging.
    const double r_lo = 20.0, r_hi = 1000.0, a_lo = 5.0, a_hi = 180.0;
    ImGui::SetNextItemWidth(tarsk::pts(80.0f));
    ImGui::DragScalar("##r", ImGuiDataType_Double, &cfg.r_enter, 5.0f, &r_lo, &r_hi, "%.0f m",
                      ImGuiSliderFlags_AlwaysClamp);
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(tr("Au-dessous de ce rayon de courbure, on est en virage",
                               "Below this curvature radius, the car is cornering"));
    ImGui::SameLine();
    weak_label(tr("Angle min", "Min angle"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(tarsk::pts(70.0f));
    ImGui::DragScalar("##a", ImGuiDataType_Double, &cfg.min_angle_deg, 1.0f, &a_lo, &a_hi, "%.0f °",
                      ImGuiSliderFlags_AlwaysClamp);
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(tr("Changement de cap minimal pour retenir un virage",
                               "Minimum heading change to keep a corner"));
    // The count whole on one line: after the settings when they leave it room, else below them.
    const std::string count = std::to_string(corner_count(cache.rows)) + " " + tr("virages", "corners");
    const float bar = ImGui::CalcTextSize("|").x + ImGui::GetStyle().ItemSpacing.x;
    // The cursor has to return to the settings line before the remaining width can be measured. If
    // the separator takes 10 and the count 70, at least 80 must be left.
    ImGui::SameLine();
    if (ImGui::GetContentRegionAvail().x >= bar + ImGui::CalcTextSize(count.c_str()).x) {
        ImGui::TextDisabled("|");
        ImGui::SameLine();
    } else {
        // Ends the line that SameLine had resumed, so the count starts below the settings.
        ImGui::NewLine();
    }
    tarsk::note_label(count);
    ImGui::PopID();
    // Compares just the two fields the widgets edit. Assigning the copy gives the next call a
    // different key, which brings a new detection.
    if (cfg.r_enter != w.corner_cfg.r_enter || cfg.min_angle_deg != w.corner_cfg.min_angle_deg)
        w.corner_cfg = cfg;

    // Comes after the settings, so the radius can still be raised when nothing is detected.
    if (cache.rows.empty()) {
        centered_hint(tr("Aucun virage détecté — vérifiez la trace GPS, ou augmentez le rayon max.",
                         "No corner detected — check the GPS track, or raise the max radius."));
        return;
    }
    const bool compare = !overlays.empty();
    const tarsk::fonts::FontId strong{tarsk::fonts::GEIST_MEDIUM, 13.0f};
    ImGui::Separator();
    std::vector<Cell> header{{52.0f, tr("Virage", "Corner"), pal(41), strong}};
    // The optional columns depend on the same flag here and in the row cells; header and cells
    // must keep the same order and widths.
    if (compare) header.push_back({150.0f, tr("tour", "lap"), pal(41), strong});
    for (const auto& [wd, t] :
         std::initializer_list<std::pair<float, const char*>>{{58.0f, tr("entrée m", "entry m")},
                                                              {62.0f, tr("V ent.", "V entry")},
                                                              {62.0f, "V apex"},
                                                              {62.0f, tr("V sort.", "V exit")},
                                                              {66.0f, tr("frein. m", "brake m")},
                                                              {66.0f, tr("long. fr.", "brake len")},
                                                              {52.0f, "ay g"},
                                                              {58.0f, tr("temps s", "time s")}})
        header.push_back({wd, t, pal(41), strong});
    if (compare) header.push_back({62.0f, "Δ s", pal(41), strong});
    std::optional<std::pair<double, double>> zoom;
    TableArea area("corner_rep" + std::to_string(w.id), cells_width(header));
    cell_row(header);
    ImGui::Separator();
    if (area.rows()) {
        for (std::size_t k = 0; k < cache.rows.size(); ++k) {
            const CornerRow& row = cache.rows[k];
            // Separates the groups of laps by corner; the first group already has the line under
            // the header.
            if (compare && k > 0 && row.first_of_corner) ImGui::Separator();
            const CornerMetrics& m = row.metrics;
            std::vector<Cell> cells{
                {52.0f, !compare || row.first_of_corner ? analysis::corners::corner_label(row.corner) : "",
                 pal(42)}};
            if (compare) cells.push_back({150.0f, row.label, rgba(row.colour)});
            cells.push_back({58.0f, number_cell(row.corner.start, 0), pal(40)});
            cells.push_back({62.0f, number_cell(m.v_entry, 1), pal(40)});
            cells.push_back({62.0f, number_cell(m.v_min, 1), rgba(row.colour)});
            cells.push_back({62.0f, number_cell(m.v_exit, 1), pal(40)});
            cells.push_back(
                {66.0f, m.brake_before_entry ? number_cell(*m.brake_before_entry, 0) : "—", pal(40)});
            cells.push_back({66.0f, m.brake_to_apex ? number_cell(*m.brake_to_apex, 0) : "—", pal(40)});
            cells.push_back({52.0f, number_cell(m.lat_g, 2), pal(40)});
            cells.push_back({58.0f, number_cell(m.duration_s, 3), pal(40)});
            if (compare) {
                // The first lap measured in a corner is what the others are compared with and
                // shows "réf". A follow-up of 4.210 s against 4.250 s shows −0.040 in entry 46; a
                // positive difference takes 47.
                if (row.follow_up && std::isfinite(row.delta))
                    cells.push_back({62.0f, signed_cell(row.delta), pal(row.delta > 0 ? 47 : 46)});
                else
                    cells.push_back({62.0f, "réf", pal(40)});
            }
            // Different laps can produce identical cells, so the row index makes the ImGui id
            // unique.
            ImGui::PushID(static_cast<int>(k));
            const RowResponse resp = cell_row(cells, true);
            ImGui::PopID();
            if (resp.hovered) tarsk::tooltip_text(corner_hover(row.corner));
            if (resp.clicked)
                if (auto z = zoom_for(cache.key.sources[row.source], rec, m.t_start - 1.0, m.t_end + 1.0))
                    zoom = z;
        }
    }
    // Set after the table is complete, and only when a click gave a range.
    if (zoom) w.zoom_request = zoom;
}

}  // namespace plot_window::rapports
