// Session statistics body: the kept-lap threshold and one column of labelled lap-time figures.
#include "plot_window/reports/stats_seance.hpp"

#include <string>

#include "imgui.h"
#include "lang.hpp"
#include "plot_window/corps.hpp"
#include "plot_window/reports/rapports_body.hpp"
#include "plot_window/reports/rapports_ui.hpp"
#include "tarsk.hpp"
#include "widgets.hpp"

namespace plot_window::rapports {

namespace {

void figure(const StatRow& row) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::BeginGroup();
    const float h = tarsk::pts(18.0f);
    ImGui::Dummy({tarsk::pts(190.0f), h});
    ImGui::GetWindowDrawList()->PushClipRect(at, {at.x + tarsk::pts(190.0f), at.y + h}, true);
    paint_text(ImGui::GetWindowDrawList(), {at.x, at.y + h * 0.5f}, Align::Start, Align::Centre, row.label,
               {tarsk::fonts::PROPORTIONAL, 13.0f}, pal(40));
    ImGui::GetWindowDrawList()->PopClipRect();
    ImGui::SameLine(0, 0);
    const ImVec2 v = ImGui::GetCursorScreenPos();
    const ImRect box = paint_text(ImGui::GetWindowDrawList(), {v.x, v.y + h * 0.5f}, Align::Start, Align::Centre,
                                  row.value, mono_font(13.0f), pal(row.highlight ? 42 : 41));
    ImGui::Dummy({std::max(box.GetWidth(), 1.0f), h});
    ImGui::EndGroup();
    if (!row.hover.empty() && ImGui::IsItemHovered()) tarsk::tooltip_text(row.hover);
}

}  // namespace

void session_stats_ui(PlotWindow& w, const Recording& rec) {
    using tarsk::tr;
    const SessionStats s = session_stats(w, rec);
    if (s.no_data) {
        centered_hint(tr("Aucune donnée.", "No data."));
        return;
    }
    weak_small(tr("Tours retenus ≤", "Laps kept ≤"));
    ImGui::SameLine();
    double pct = w.keep_pct;
    const double lo = 100.0, hi = 200.0;
    ImGui::SetNextItemWidth(tarsk::pts(80.0f));
    ImGui::PushID(("session_pct" + std::to_string(w.id)).c_str());
    if (ImGui::DragScalar("##keep", ImGuiDataType_Double, &pct, 0.5f, &lo, &hi, "%.1f %%",
                          ImGuiSliderFlags_AlwaysClamp))
        w.keep_pct = pct;
    ImGui::PopID();
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(tr("Seuil, en % du meilleur tour, au-delà duquel un tour est écarté des moyennes "
                               "(entrée/sortie de stand, trafic)",
                               "Threshold, in % of the best lap, above which a lap is excluded from averages "
                               "(in/out laps, traffic)"));
    ImGui::SameLine();
    weak_small(s.kept);
    ImGui::Separator();
    const std::string child = "session" + std::to_string(w.id);
    if (ImGui::BeginChild(child.c_str(), {0, 0}, false, ImGuiWindowFlags_HorizontalScrollbar)) {
        for (const StatRow& row : s.figures) figure(row);
        if (!s.sectors.empty()) {
            ImGui::Separator();
            weak_small(tr("Meilleurs secteurs", "Best sectors"));
            for (const StatRow& row : s.sectors) figure(row);
        }
        if (s.speeds) {
            ImGui::Separator();
            weak_small(tr("Vitesses", "Speeds"));
            for (const StatRow& row : *s.speeds) figure(row);
        }
    }
    ImGui::EndChild();
}

}  // namespace plot_window::rapports
