/*
 * Draws the small square icon buttons and gathers what opening a file needs from the application.
 * Both buttons get their rectangle, stroke and response from icon_button_rect, then draw their own
 * lines over the background it has already painted.
 */
#include "app/mod.hpp"
#include "app/petits_outils_ui.hpp"
#include "imgui.h"
#include "paint.hpp"

namespace app {

namespace {

ImVec2 at(float x, float y) {
    return ImVec2(x, y);
}

}  // namespace

IconButton icon_button_rect() {
    IconButton out;
    const float side = icon_button_side(ImGui::GetFrameHeight(), tarsk::pts(1.0f));
    // The label is fixed, so the ID differs between buttons through the ID stack alone: callers
    // push their own ID around this call.
    const ImGuiID id = ImGui::GetID("##trelvo_icon_rect");
    tarsk::paint::Item it = tarsk::paint::add_item(id, ImVec2(side, side), true);
    out.response = tarsk::paint::response_of(it);
    const tarsk::theme::Visuals& v = tarsk::theme::current_visuals();
    // Held is tested before hovered, since a pressed button is usually both.
    const tarsk::theme::WidgetVisuals& wv = it.held ? v.active : it.hovered ? v.hovered : v.inactive;
    if (it.visible && it.hovered)
        ImGui::GetWindowDrawList()->AddRectFilled(it.min, it.max, tarsk::to_imgui(v.hovered.bg_fill),
                                                  tarsk::pts(2));
    out.glyph = icon_glyph_rect(it.min.x, it.min.y, side);
    out.stroke = wv.fg_stroke;
    return out;
}

tarsk::Response close_button() {
    ImGui::PushID("close_button");
    const IconButton b = icon_button_rect();
    ImGui::PopID();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto [l, t, r, bt] = b.glyph;
    const ImU32 c = tarsk::to_imgui(b.stroke.colour);
    // The stroke is at least one pixel wide, so a thinner theme stroke still shows.
    const float w = std::max(b.stroke.width, 1.0f);
    dl->AddLine(at(l, t), at(r, bt), c, w);
    dl->AddLine(at(r, t), at(l, bt), c, w);
    return b.response;
}

tarsk::Response maximize_button() {
    ImGui::PushID("maximize_button");
    const IconButton b = icon_button_rect();
    ImGui::PopID();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const auto [l, t, r, bt] = b.glyph;
    const ImU32 c = tarsk::to_imgui(b.stroke.colour);
    const float w = std::max(b.stroke.width, 1.0f);
    dl->AddLine(at(l, t), at(r, t), c, w);
    dl->AddLine(at(r, t), at(r, bt), c, w);
    dl->AddLine(at(r, bt), at(l, bt), c, w);
    dl->AddLine(at(l, bt), at(l, t), c, w);
    return b.response;
}

// Refreshes this object's colours from the current theme at each call, so the palette needs at
// least as many entries as `colours`. The recording pointer is null when there is neither a laps
// view nor a session.
ouverture::OpenContext OpenTarget::context(App& app) {
    const tarsk::Palette& p = tarsk::theme::current_palette();
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const tarsk::Rgba c = p.colours[i];
        colours[i] = {c.r, c.g, c.b, c.a};
    }
    // The recording the windows show: the ticked laps end to end when they are shown.
    const Recording* shown = app.laps_view ? &*app.laps_view : app.session ? &*app.session : nullptr;
    return ouverture::OpenContext{shown, app.windows, app.next_window_id, colours};
}

}  // namespace app
