/*
 * Moves the interface scale along a fixed ladder of factors and offers that through command ids,
 * shortcuts, menu entries and status-bar buttons. Each route writes straight into the caller's
 * Settings, using the same two step functions or setting 1.0 for a reset. Apart from the command
 * route, those that act on the scale return whether it really moved, so a step at the end of the
 * ladder reports no change. The widgets apply a click at once, so whatever is drawn after it
 * already shows the new scale.
 */
#include "zoom.hpp"

#include <cmath>

#include "fonts.hpp"
#include "imgui.h"
#include "keys.hpp"
#include "paint.hpp"
#include "system/lang.hpp"
#include "widgets.hpp"

namespace tarsk::zoom {

// The tolerance keeps a scale just under a rung from stepping onto that same rung: 1.0995 counts
// as 1.1 and goes to 1.25. Anything at or beyond the top gives 2.0, and so does NaN, since its
// comparisons fail.
float step_up(float s) {
    const float c = s + TOLERANCE;
    for (float v : LADDER)
        if (v > c) return v;
    return LADDER.back();
}

// Mirrors step_up from the top rung down: 1.2 gives 1.1, and 0.5 or less stays at or returns to
// 0.5.
float step_down(float s) {
    const float c = s - TOLERANCE;
    for (auto it = LADDER.rbegin(); it != LADDER.rend(); ++it)
        if (*it < c) return *it;
    return LADDER.front();
}

std::string percent_text(float s) {
    double v = std::round(static_cast<double>(s) * 100.0);
    // Converting NaN or an out-of-range double to an integer is undefined behaviour, so NaN
    // becomes 0 and huge values are clamped before the cast.
    long long n = std::isnan(v) ? 0 : static_cast<long long>(std::clamp(v, -1e15, 1e15));
    return std::to_string(n) + (sys::is_english() ? "%" : "\u00a0%");
}

namespace {
bool changed(float a, float b) {
    return std::fabs(a - b) > TOLERANCE;
}
}  // namespace

// True means the id was recognised, even if the scale stayed put, as when zooming in at 2.0. False
// leaves the settings untouched, so the caller can try other handlers.
bool apply_command(std::string_view id, Settings& s) {
    if (id == ZOOM_IN)
        s.scale = step_up(s.scale);
    else if (id == ZOOM_OUT)
        s.scale = step_down(s.scale);
    else if (id == ZOOM_RESET)
        s.scale = 1.0f;
    else
        return false;
    return true;
}

bool handle_keys(ImGuiContext* ctx, Settings& s) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    // A null ctx keeps the current context. The previous one is restored before returning in
    // either case.
    if (ctx) ImGui::SetCurrentContext(ctx);
    using input::Key;
    const float old = s.scale;
    // At most one action runs per call, in the order reset, in, out; once a key matches, the later
    // ones are not consumed.
    if (input::consume_key(input::COMMAND, Key::Num0))
        s.scale = 1.0f;
    else if (input::consume_key(input::COMMAND, Key::Plus) || input::consume_key(input::COMMAND, Key::Equals))
        s.scale = step_up(s.scale);
    else if (input::consume_key(input::COMMAND, Key::Minus) ||
             input::consume_key(input::COMMAND, Key::KeypadSubtract))
        s.scale = step_down(s.scale);
    ImGui::SetCurrentContext(previous);
    return changed(old, s.scale);
}

std::vector<PaletteCommand> palette_commands(std::string_view group) {
    std::vector<PaletteCommand> out;
    // The ids are the ones apply_command accepts, so a chosen entry's id can be passed straight to
    // it.
    auto add = [&](std::string_view id, const char* icon, const char* label, const char* secondary) {
        PaletteCommand c = PaletteCommand::make(id, icon, label);
        c.secondary = secondary;
        c.group = group;
        out.push_back(std::move(c));
    };
    add(ZOOM_IN, "zoom-in", sys::tr("Agrandir l'interface", "Zoom in"), "Ctrl +");
    add(ZOOM_OUT, "zoom-out", sys::tr("Réduire l'interface", "Zoom out"), "Ctrl \u2212");
    add(ZOOM_RESET, "undo-2", sys::tr("Taille réelle", "Actual size"), "Ctrl 0");
    return out;
}

bool menu_entries(Settings& s) {
    const float start = s.scale;
    // Disabled within 0.001 of the top rung, matching TOLERANCE. The negated comparison also
    // disables the entry for a NaN scale.
    ImGui::BeginDisabled(!(s.scale < 1.999f));
    bool in = menu_item("zoom-in", sys::tr("Agrandir", "Zoom in"), "Ctrl +").clicked;
    ImGui::EndDisabled();
    if (in) s.scale = step_up(s.scale);
    ImGui::BeginDisabled(!(s.scale > 0.501f));
    bool out = menu_item("zoom-out", sys::tr("Réduire", "Zoom out"), "Ctrl \u2212").clicked;
    ImGui::EndDisabled();
    if (out) s.scale = step_down(s.scale);
    // Built after both steps, so the percentage includes a click made in this frame.
    std::string label =
        std::string(sys::tr("Taille réelle", "Actual size")) + " (" + percent_text(s.scale) + ")";
    if (menu_item("undo-2", label, "Ctrl 0").clicked) s.scale = 1.0f;
    return changed(start, s.scale);
}

namespace {
void tooltip(const Response& r, const char* text) {
    if (r.hovered) {
        tooltip_text(text);
    }
}
}  // namespace

bool status_controls(Settings& s, const Palette& p) {
    const float start = s.scale;
    // Zero horizontal spacing joins the three controls; the vertical spacing keeps its current
    // value.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
    ImGui::BeginDisabled(s.scale <= 0.501f);
    Response out = icon_button("zoom-out", p[Slot::text_weak]);
    ImGui::EndDisabled();
    tooltip(out, sys::tr("Réduire l'interface (Ctrl \u2212)", "Zoom out (Ctrl \u2212)"));
    if (out.clicked) s.scale = step_down(s.scale);
    ImGui::SameLine(0, 0);
    // Percentage as a frameless button.
    {
        const std::string text = percent_text(s.scale);
        paint::TextRun run{fonts::mono_medium(11.0f), text, p[Slot::text_secondary]};
        const ImVec2 ts = paint::measure(run);
        const ImGuiID id = ImGui::GetID("##trelvo_zoom_percent");
        // The minimum of 44 by 20 points keeps the neighbouring button from shifting as the text
        // goes from 90% to 100%, as long as text plus padding fits.
        paint::Item it =
            paint::add_item(id, ImVec2(std::max(pts(44), ts.x + pts(8)), std::max(pts(20), ts.y)), true);
        if (it.visible)
            paint::draw_text(ImGui::GetWindowDrawList(),
                             ImVec2((it.min.x + it.max.x - ts.x) * 0.5f, (it.min.y + it.max.y - ts.y) * 0.5f),
                             run);
        Response r = paint::response_of(it);
        tooltip(r, sys::tr("Taille réelle (Ctrl 0)", "Actual size (Ctrl 0)"));
        if (r.clicked) s.scale = 1.0f;
    }
    ImGui::SameLine(0, 0);
    ImGui::BeginDisabled(s.scale >= 1.999f);
    Response in = icon_button("zoom-in", p[Slot::text_weak]);
    ImGui::EndDisabled();
    tooltip(in, sys::tr("Agrandir l'interface (Ctrl +)", "Zoom in (Ctrl +)"));
    if (in.clicked) s.scale = step_up(s.scale);
    ImGui::PopStyleVar();
    return changed(start, s.scale);
}

bool control(Settings& s) {
    const Palette& p = theme::current_palette();
    // The group makes the three controls count as one item in the caller's layout.
    ImGui::BeginGroup();
    bool r = status_controls(s, p);
    ImGui::EndGroup();
    return r;
}

}  // namespace tarsk::zoom
