/*
 * Draws a tinted icon and its text inside one ImGui group, so that the pair counts as a single
 * item for whatever follows it.
 */
#include "app/widgets/lignes.hpp"

#include "icons.hpp"
#include "imgui.h"
#include "tarsk.hpp"
#include "widgets.hpp"

namespace app {

void icon_label(std::string_view icon, std::array<std::uint8_t, 4> colour, std::string_view text) {
    const tarsk::Rgba c{colour[0], colour[1], colour[2], colour[3]};
    ImGui::BeginGroup();
    tarsk::icons::show(tarsk::icons::icon(icon, 14.0f, c));
    ImGui::SameLine();
    tarsk::text_coloured(text, c);
    ImGui::EndGroup();
}

}  // namespace app
