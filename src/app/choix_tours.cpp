// The lap picker of the menu bar, in its least form: lap buttons with their markers, a click ticks
// or unticks a lap, "Tout"/"All" goes back to the whole file. The marker menu comes with the lap tools.
#include <algorithm>

#include "app/barre_menus.hpp"
#include "imgui.h"
#include "lang.hpp"
#include "paint.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace app::barre_menus {

using tarsk::Slot;
using tarsk::tr;

// Joins the lap's label and its marker's name with a middle dot: label "3" with marker 3 gives
// "3·BEST". A label that already says the same, such as "IN" with marker 0, is left as it is.
std::string lap_button_text(const Lap& lap, std::size_t lap_count, std::uint8_t marker) {
    static constexpr const char* names[] = {"IN", "OUT", "LAP", "BEST"};
    std::string label = laps::lap_label(lap, lap_count);
    // The range test comes first, so `names` is never indexed past its four entries.
    if (marker > 3 || label == names[marker]) return label;
    return label + "\u00b7" + names[marker];
}

// Selection is only read here: a click is reported through `picked`, which stays untouched
// otherwise, and the caller changes the selection.
void lap_picker(std::span<const Lap> laps, std::span<const std::size_t> selected_laps,
                std::span<const std::uint8_t> lap_markers, std::optional<std::uint64_t>& picked,
                MarkerChoice& marker) {
    (void)marker;  // the marker menu comes with the lap tools
    const tarsk::Palette& p = tarsk::theme::current_palette();
    const tarsk::fonts::FontId font{tarsk::fonts::PROPORTIONAL,
                                    tarsk::theme::text_style(tarsk::theme::TextStyle::Body).size};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // At one pixel per point, a frame height of 22 gives 18, while 16 gives the minimum of 14.
    const float h = std::max(ImGui::GetFrameHeight() - tarsk::pts(4), tarsk::pts(14));
    auto button = [&](std::string_view salt, const std::string& text, bool selected) {
        tarsk::paint::TextRun run{font, text, selected ? p[Slot::accent] : p[Slot::text]};
        const ImVec2 ts = tarsk::paint::measure(run);
        // The 12 points are the 6 left on each side of the text when it is drawn below.
        tarsk::paint::Item it =
            tarsk::paint::add_item(tarsk::paint::make_id(salt, text), ImVec2(ts.x + tarsk::pts(12), h), true);
        if (it.visible) {
            // The selected look takes precedence over the hover one.
            if (selected) {
                dl->AddRectFilled(it.min, it.max, tarsk::to_imgui(p[Slot::accent_bg]), tarsk::pts(3));
                dl->AddRect(it.min, it.max, tarsk::to_imgui(p[Slot::accent]), tarsk::pts(3));
            } else if (it.hovered) {
                dl->AddRectFilled(it.min, it.max, tarsk::to_imgui(p[Slot::hover_bg]), tarsk::pts(3));
            }
            tarsk::paint::draw_text(dl, ImVec2(it.min.x + tarsk::pts(6), (it.min.y + it.max.y - ts.y) * 0.5f),
                                    run);
        }
        return tarsk::paint::response_of(it);
    };
    for (std::size_t i = 0; i < laps.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        // A lap without a marker entry gets 255, which lap_button_text treats as no marker.
        const std::uint8_t m = i < lap_markers.size() ? lap_markers[i] : 255;
        const bool selected = std::find(selected_laps.begin(), selected_laps.end(), i) != selected_laps.end();
        // Two laps may have the same text, so the index goes on the id stack.
        ImGui::PushID(static_cast<int>(i));
        if (button("trelvo_lap_pick", lap_button_text(laps[i], laps.size(), m), selected).clicked) picked = i;
        ImGui::PopID();
    }
    // Offered only while some lap is selected; otherwise the whole file is already shown.
    if (!selected_laps.empty()) {
        ImGui::SameLine();
        const tarsk::Response r = button("trelvo_lap_all", tr("Tout", "All"), false);
        if (r.hovered) {
            ImGui::BeginTooltip();
            tarsk::text_coloured(
                tr("Afficher tout le fichier (désélectionner)", "Show the whole file (deselect)"),
                p[Slot::text]);
            ImGui::EndTooltip();
        }
        // Shares the output used for lap indices, so the caller must test for ALL_LAPS before
        // indexing with it.
        if (r.clicked) picked = ALL_LAPS;
    }
}

}  // namespace app::barre_menus
