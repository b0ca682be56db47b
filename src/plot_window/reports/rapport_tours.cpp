// Lap report body: one row per lap, its sector times and the statistics of the window's curves;
// a click on a row zooms the time windows on the lap.
#include "plot_window/reports/rapport_tours.hpp"

#include <string>

#include "imgui.h"
#include "plot_window/corps.hpp"
#include "plot_window/reports/rapports_body.hpp"
#include "plot_window/reports/rapports_ui.hpp"
#include "plot_window/settings_widgets.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"

namespace plot_window::rapports {

void lap_report_settings_menu(PlotWindow& w, const Recording& rec) {
    weak_small(sys::tr("Rapport de laps", "Lap report"));
    curve_list_editor(w, rec);
}

// Rebuilds the report on each call and draws two header rows, then the laps. Clicks are only noted
// while the table is drawn and take effect at the end.
void lap_report_ui(PlotWindow& w, const Recording& rec) {
    using sys::tr;
    const LapReport r = lap_report(w, rec);
    if (r.rows.empty()) {
        centered_hint(tr("Aucune donnée.", "No data."));
        return;
    }
    const std::size_t n = r.sector_columns;
    if (r.whole_file) {
        ImGui::PushTextWrapPos(0.0f);
        tarsk::text_in({tarsk::fonts::PROPORTIONAL, 11.0f}, pal(42),
                       tr("Aucun lap défini — Séance → Laps… (le rapport couvre tout le fichier).",
                          "No laps defined — Session → Laps… (the report covers the whole file)."));
        ImGui::PopTextWrapPos();
    } else if (n == 0)
        weak_small(
            tr("Pas de secteurs — définissez des lignes de split (carte → circuit) pour afficher les "
               "colonnes S1/S2/…",
               "No sectors — define split lines (map → circuit) to show the S1/S2/… columns."));

    const tarsk::fonts::FontId small{tarsk::fonts::PROPORTIONAL, 11.0f};
    const tarsk::fonts::FontId strong{tarsk::fonts::GEIST_MONO_MEDIUM, 12.0f};
    // The first cell is blank and spans the lap, start, time and sector columns, so the curve
    // titles sit above their statistics. With three sectors it is 46 + 152 + 174 = 372 wide. These
    // widths must change together with those of the second header row and the cells.
    std::vector<Cell> h1{{46.0f + 2 * 76.0f + static_cast<float>(n) * 58.0f, {}, {}}};
    for (std::size_t j = 0; j < w.curves.size(); ++j)
        h1.push_back({3 * 76.0f, r.curve_headers[j], rgba(w.curves[j].color), small});
    std::vector<Cell> h2{{46.0f, tr("Tour", "Lap"), pal(41), strong},
                         {76.0f, tr("début (s)", "start (s)"), pal(41), strong},
                         {76.0f, tr("durée (s)", "time (s)"), pal(41), strong}};
    for (std::size_t i = 0; i < n; ++i) h2.push_back({58.0f, "S" + std::to_string(i + 1), pal(41), strong});
    const tarsk::Rgba weak = tarsk::theme::current_visuals().weak_text;
    for (std::size_t j = 0; j < w.curves.size(); ++j)
        for (const char* t : {"min", "max", tr("moy", "avg")}) h2.push_back({76.0f, t, weak, small});
    std::optional<std::pair<double, double>> zoom;
    TableArea area("lap_rep" + std::to_string(w.id), cells_width(h2));
    cell_row(h1);
    cell_row(h2);
    ImGui::Separator();
    if (area.rows()) {
        const std::string menu = "lap_rep_menu" + std::to_string(w.id);
        for (std::size_t k = 0; k < r.rows.size(); ++k) {
            const LapReportRow& row = r.rows[k];
            std::vector<Cell> cells{{46.0f, row.number, pal(40)},
                                    {76.0f, row.start, pal(40)},
                                    {76.0f, row.duration.text, pal(row.duration.best ? 42 : 40)}};
            for (const LapReportCell& s : row.sectors)
                cells.push_back({58.0f, s.text, pal(s.best ? 42 : 40)});
            // Bounded by the row's own statistics, which may cover fewer curves than the window
            // has but follow the same order, so j also finds the curve's colour.
            for (std::size_t j = 0; j < row.stats.size(); ++j)
                for (const std::string& t : row.stats[j])
                    cells.push_back({76.0f, t, rgba(faded(w.curves[j].color, 0.85))});
            // The window id and row index keep rows with identical text apart for ImGui.
            ImGui::PushID(("lap_row" + std::to_string(w.id) + "/" + std::to_string(k)).c_str());
            const RowResponse resp = cell_row(cells, true);
            ImGui::PopID();
            if (resp.clicked) zoom = std::pair{row.lap.start, row.lap.end};
            // ImGui derives a popup's id from the current ID stack, so this has to come after
            // PopID to match the BeginPopup below, which runs outside any row's ID.
            if (resp.secondary) ImGui::OpenPopup(menu.c_str());
        }
        // Drawn after the row loop because the menu holds the curve list editor, while the loop
        // indexes the window's curves with counts taken when the report was built.
        if (ImGui::BeginPopup(menu.c_str())) {
            lap_report_settings_menu(w, rec);
            ImGui::EndPopup();
        }
    }
    // Written only after a click, so a request already pending on the window is not cleared by an
    // ordinary frame.
    if (zoom) w.zoom_request = zoom;
}

}  // namespace plot_window::rapports
