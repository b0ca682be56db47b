// Delta report body: the cutting settings, then the reference's time per segment and every
// other source's loss or gain in it and since the lap start; a row click zooms on the segment.
#include "plot_window/reports/rapport_delta.hpp"

#include <algorithm>
#include <string>

#include "imgui.h"
#include "plot_window/corps.hpp"
#include "plot_window/reports/rapports_body.hpp"
#include "plot_window/reports/rapports_ui.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "widgets.hpp"

namespace plot_window::rapports {

namespace {

// Text and colour come from the same value, so they cannot disagree about its sign.
Cell delta_cell(double v, float width) {
    return {width, signed_cell(v), pal(delta_colour_index(v))};
}

}  // namespace

// Runs in one pass per frame: the settings are edited and stored, the rows are fetched for them,
// the table is drawn, and a click is posted last as a zoom request on the window. A changed
// setting thus shows in the same frame.
void delta_report_ui(PlotWindow& w, const Recording& rec, double cursor,
                     std::span<const ReportOverlay> overlays) {
    using sys::tr;
    std::vector<ReportSource> sources = window_sources(w, rec, cursor, overlays, true);
    if (sources.empty()) {
        centered_hint(tr("Aucune donnée.", "No data."));
        return;
    }
    ImGui::PushID(("delta_set" + std::to_string(w.id)).c_str());
    weak_label(tr("Découpage", "Split by"));
    // The widgets edit copies, which are written back together once they have all been drawn.
    SegMode mode = w.seg_mode;
    double step = w.seg_step_m;
    const std::pair<SegMode, const char*> modes[] = {{SegMode::Sectors, tr("Secteurs", "Sectors")},
                                                     {SegMode::Corners, tr("Virages", "Corners")},
                                                     {SegMode::Step, tr("Pas", "Step")}};
    for (const auto& [m, label] : modes) {
        ImGui::SameLine();
        ImGui::PushID(static_cast<int>(m));
        // The explicit size keeps each choice as wide as its label; by default a selectable fills
        // the rest of the line and would leave no room for the next one.
        if (ImGui::Selectable(label, mode == m, 0, ImGui::CalcTextSize(label))) mode = m;
        ImGui::PopID();
    }
    if (mode == SegMode::Step) {
        ImGui::SameLine();
        const double lo = 20.0, hi = 5000.0;
        ImGui::SetNextItemWidth(tarsk::pts(90.0f));
        // Clamping also applies to a typed value, so a step of 5 entered by keyboard becomes 20.
        ImGui::DragScalar("##step", ImGuiDataType_Double, &step, 10.0f, &lo, &hi, "%.0f m",
                          ImGuiSliderFlags_AlwaysClamp);
    }
    ImGui::PopID();
    // Has to precede the cache call below, which receives the window and not the local copies.
    if (mode != w.seg_mode || step != w.seg_step_m) w.seg_mode = mode, w.seg_step_m = step;
    if (w.seg_mode == SegMode::Sectors && w.split_lines.empty())
        weak_label(
            tr("Pas de ligne de split : le tour entier fait un seul secteur. Tracez des splits (carte → "
               "circuit) ou choisissez « Virages ».",
               "No split line: the whole lap is one sector. Draw splits (map → circuit) or pick “Corners”."));

    const DeltaCache& cache = delta_rows_cached(w, rec, std::move(sources));
    if (cache.rows.empty()) {
        centered_hint(
            tr("Trace GPS insuffisante pour découper le tour.", "GPS track too short to split the lap."));
        return;
    }
    // The local list was moved into the cache call, so labels and colours are read from the
    // cache's key from here on.
    const std::vector<ReportSource>& src = cache.key.sources;
    const std::size_t ref = cache.reference.value_or(0);
    const tarsk::fonts::FontId strong{tarsk::fonts::GEIST_MEDIUM, 13.0f};
    const tarsk::fonts::FontId normal{tarsk::fonts::PROPORTIONAL, 13.0f};
    const tarsk::Rgba weak = tarsk::theme::current_visuals().weak_text;
    ImGui::Separator();
    // Columns as wide as their heads: a source's head spans its two columns.
    std::vector<Cell> h1{{74.0f, "Segment", pal(40), strong},
                         {74.0f, src[ref].label + " (s)", rgba(src[ref].colour), strong}};
    for (Cell& c : h1) c.width = fitted_width(c);
    const float first = h1[0].width, second = h1[1].width;
    // One blank cell spans the segment and reference columns, so that the Δ and cumulative heads
    // line up under their own source.
    std::vector<Cell> h2{{first + second, {}, {}}};
    std::vector<float> halves;  // each compared source's column width
    for (std::size_t i = 0; i < src.size(); ++i) {
        // The reference has no delta columns. With three sources and the second as reference,
        // halves[0] belongs to the first source and halves[1] to the third; the deltas of a row
        // are read with the same index.
        if (i == ref) continue;
        Cell head{140.0f, src[i].label, rgba(src[i].colour), strong};
        // The wider need decides: a head of 150 gives two columns of 75, but if the cumulative
        // head needs 80, both take 80 and the source's head grows to 160.
        const float half = std::max({fitted_width(head) * 0.5f, fitted_width({70.0f, "Δ", weak, normal}),
                                     fitted_width({70.0f, tr("cumul", "cum."), weak, normal})});
        head.width = 2.0f * half;
        h1.push_back(head);
        h2.push_back({half, "Δ", weak, normal});
        h2.push_back({half, tr("cumul", "cum."), weak, normal});
        halves.push_back(half);
    }
    std::optional<std::pair<double, double>> zoom;
    // The first head row gives the table width; the second adds up to the same, as each source's
    // head is exactly twice its half.
    TableArea area("delta_rep" + std::to_string(w.id), cells_width(h1));
    cell_row(h1);
    cell_row(h2);
    ImGui::Separator();
    if (area.rows()) {
        for (std::size_t k = 0; k < cache.rows.size(); ++k) {
            const DeltaRow& row = cache.rows[k];
            std::vector<Cell> cells{{first, row.name, pal(42)},
                                    {second, number_cell(row.ref_time, 3), pal(40)}};
            for (std::size_t d = 0; d < row.deltas.size(); ++d) {
                // The fallback width covers a row with more deltas than there are compared
                // sources.
                const float half = d < halves.size() ? halves[d] : 70.0f;
                cells.push_back(delta_cell(row.deltas[d].first, half));
                cells.push_back(delta_cell(row.deltas[d].second, half));
            }
            // The row index makes the ID, so segments with the same name still respond separately.
            ImGui::PushID(static_cast<int>(k));
            const RowResponse resp = cell_row(cells, true);
            ImGui::PopID();
            if (resp.hovered)
                tarsk::tooltip_text(
                    tr("Clic : zoomer les courbes sur ce segment", "Click: zoom the plots on this segment"));
            // The click is converted through the reference source, because the segment's range
            // belongs to its lap. A row without a range, or one that zoom_for cannot convert,
            // posts nothing.
            if (resp.clicked && row.range)
                if (auto z = zoom_for(src[ref], rec, row.range->first, row.range->second)) zoom = z;
        }
        ImGui::Separator();
        std::vector<Cell> total{{first, "TOTAL", pal(41), strong},
                                {second, number_cell(cache.total, 3), pal(40), mono_font(12.0f)}};
        // The last row's cumulative value already is the total, so nothing is summed here: if it
        // ends at +0.26, that is the source's total. back() is valid because empty rows returned
        // earlier.
        const auto& last = cache.rows.back().deltas;
        for (std::size_t d = 0; d < last.size(); ++d) {
            const float half = d < halves.size() ? halves[d] : 70.0f;
            // The total sits in the Δ column and the cumulative one stays blank; both cells are
            // needed to keep the next source aligned.
            total.push_back(delta_cell(last[d].second, half));
            total.push_back({half, {}, {}});
        }
        cell_row(total);
    }
    // Written only after a click, so a request still waiting on the window is not erased by a
    // frame without one.
    if (zoom) w.zoom_request = zoom;
}

}  // namespace plot_window::rapports
