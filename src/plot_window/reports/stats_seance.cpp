// Session statistics body: the kept-lap threshold and one column of labelled lap-time figures.
#include "plot_window/reports/stats_seance.hpp"

#include <algorithm>
#include <string>

#include "imgui.h"
#include "paint.hpp"
#include "plot_window/corps.hpp"
#include "plot_window/reports/rapports_body.hpp"
#include "plot_window/reports/rapports_ui.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "widgets.hpp"

namespace plot_window::rapports {

namespace {

// A label and its value on one line; in a narrow tile the label column shrinks and both end in
// "…" where they would be cut, the whole of them shown on hover.
void figure(const StatRow& row) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // The label gets 45 % of the width, between 40 and 190 points. At one pixel per point, 300
    // gives 135, 600 gives 190 and 60 gives 40.
    const float label_w = std::min(tarsk::pts(190.0f), std::max(avail * 0.45f, tarsk::pts(40.0f)));
    // The group joins label and value into one item, so the hover test after EndGroup covers both.
    ImGui::BeginGroup();
    const float h = tarsk::pts(18.0f);
    // Reserves the label's space, since painted text takes none; without it the value would start
    // on top of the label.
    ImGui::Dummy({label_w, h});
    const tarsk::paint::TextRun label{{tarsk::fonts::PROPORTIONAL, 13.0f}, row.label, pal(40)};
    const std::string label_shown = tarsk::paint::elide(label, label_w - tarsk::pts(4.0f));
    paint_text(ImGui::GetWindowDrawList(), {at.x, at.y + h * 0.5f}, Align::Start, Align::Centre, label_shown,
               label.font, label.colour);
    ImGui::SameLine(0, 0);
    const ImVec2 v = ImGui::GetCursorScreenPos();
    const tarsk::paint::TextRun value{mono_font(13.0f), row.value, pal(row.highlight ? 42 : 41)};
    const std::string value_shown = tarsk::paint::elide(value, std::max(avail - label_w, 1.0f));
    const ImRect box = paint_text(ImGui::GetWindowDrawList(), {v.x, v.y + h * 0.5f}, Align::Start,
                                  Align::Centre, value_shown, value.font, value.colour);
    // As wide as the painted value, so empty space to its right does not trigger the tooltip.
    ImGui::Dummy({std::max(box.GetWidth(), 1.0f), h});
    ImGui::EndGroup();
    if (!ImGui::IsItemHovered()) return;
    // An explanation takes precedence; the full text is offered only for a row without one, and
    // only when something was cut.
    if (!row.hover.empty())
        tarsk::tooltip_text(row.hover);
    else if (label_shown != row.label || value_shown != row.value)
        tarsk::tooltip_text(row.label + " " + row.value);
}

}  // namespace

// The statistics are computed anew on each call, before the threshold field is drawn, so an edited
// threshold shows in the figures from the next call on.
void session_stats_ui(PlotWindow& w, const Recording& rec) {
    using sys::tr;
    const SessionStats s = session_stats(w, rec);
    if (s.no_data) {
        centered_hint(tr("Aucune donnée.", "No data."));
        return;
    }
    // The row's texts on the field's middle line; the count goes below when the tile is too narrow.
    ImGui::AlignTextToFramePadding();
    weak_small(tr("Tours retenus ≤", "Laps kept ≤"));
    ImGui::SameLine();
    // The field edits a copy, and the window's threshold is written only when ImGui reports a
    // change. With a best lap of 90 s, 107 % puts the limit at 96.3 s.
    double pct = w.keep_pct;
    const double lo = 100.0, hi = 200.0;
    ImGui::SetNextItemWidth(tarsk::pts(80.0f));
    // The window's id keeps the fields of several statistics windows apart, as they share the
    // label "##keep".
    ImGui::PushID(("session_pct" + std::to_string(w.id)).c_str());
    if (ImGui::DragScalar("##keep", ImGuiDataType_Double, &pct, 0.5f, &lo, &hi, "%.1f %%",
                          ImGuiSliderFlags_AlwaysClamp))
        w.keep_pct = pct;
    ImGui::PopID();
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(
            tr("Seuil, en % du meilleur tour, au-delà duquel un tour est écarté des moyennes "
               "(entrée/sortie de stand, trafic)",
               "Threshold, in % of the best lap, above which a lap is excluded from averages "
               "(in/out laps, traffic)"));
    ImGui::SameLine();
    // SameLine has already moved the cursor up beside the field, so the width left there can be
    // measured; NewLine undoes the move when the count does not fit.
    if (ImGui::GetContentRegionAvail().x < ImGui::CalcTextSize(s.kept.c_str()).x) ImGui::NewLine();
    ImGui::AlignTextToFramePadding();
    weak_small(s.kept);
    ImGui::Separator();
    const std::string child = "session" + std::to_string(w.id);
    // The figures are skipped when the child is clipped away, but EndChild below must run in both
    // cases.
    if (ImGui::BeginChild(child.c_str(), {0, 0}, false, ImGuiWindowFlags_HorizontalScrollbar)) {
        for (const StatRow& row : s.figures) figure(row);
        if (!s.sectors.empty()) {
            ImGui::Separator();
            weak_small(tr("Meilleurs secteurs", "Best sectors"));
            for (const StatRow& row : s.sectors) figure(row);
        }
        // Tests whether the section exists, not whether it has rows: an absent value means no
        // speed channel was found.
        if (s.speeds) {
            ImGui::Separator();
            weak_small(tr("Vitesses", "Speeds"));
            for (const StatRow& row : *s.speeds) figure(row);
        }
    }
    ImGui::EndChild();
}

}  // namespace plot_window::rapports
