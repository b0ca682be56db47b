#pragma once
// Small widgets of the tool windows whose texts are recorded as drawn (the headless tests find
// and click them). Labels are the program's own texts; outside text goes through `text_button`
// and `text`, which never use it as a label or an id.
#include <string_view>

#include "imgui.h"
#include "keys.hpp"
#include "paint.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace draw::fenetres {

inline std::string_view visible_part(std::string_view label) {
    const std::size_t cut = label.find("##");
    return cut == std::string_view::npos ? label : label.substr(0, cut);
}

inline void text(std::string_view t) {
    tarsk::text_coloured(t, tarsk::paint::body_text_colour());
}

inline void text_palette(std::string_view t, std::size_t palette_index) {
    tarsk::text_coloured(t, tarsk::theme::current_palette().colours[palette_index]);
}

inline void weak(std::string_view t) {
    const tarsk::Rgba c = tarsk::theme::current_visuals().weak_text;
    tarsk::paint::record_text(t, c, ImGui::GetCursorScreenPos());
    ImGui::PushStyleColor(ImGuiCol_Text, tarsk::to_imgui(c));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(t.data(), t.data() + t.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Escape pressed while the current window (or one of its children) has the keyboard: the window
// closes, as a dialog does.
inline bool escape_closes() {
    return ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
           ImGui::IsKeyPressed(tarsk::input::key_code(tarsk::input::Key::Escape), false);
}

inline void hover(const char* t) {
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(t);
    ImGui::EndTooltip();
}

// A turning arc beside a running job's text, redrawn eight times a second while shown.
inline void spinner() {
    tarsk::request_repaint(ImGui::GetCurrentContext(), 125);
    const float r = tarsk::pts(7);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(2 * r + tarsk::pts(2), 2 * r + tarsk::pts(2)));
    const ImVec2 c(p.x + r + tarsk::pts(1), p.y + r + tarsk::pts(1));
    const float start = static_cast<float>(ImGui::GetTime() * 6.0);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(c, r, start, start + 4.2f, 24);
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, tarsk::pts(2));
}

inline ImVec2 padded(ImVec2 pos) {
    const ImGuiStyle& st = ImGui::GetStyle();
    return ImVec2(pos.x + st.FramePadding.x, pos.y + st.FramePadding.y);
}

// A button with a fixed program label (its "###" part is the id).
inline bool button(const char* label, bool enabled = true) {
    tarsk::paint::record_text(visible_part(label), tarsk::paint::body_text_colour(),
                              padded(ImGui::GetCursorScreenPos()));
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::Button(label);
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

// A button showing any text, drawn by hand under a fixed id.
inline bool text_button(const char* id, std::string_view t) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 ts = ImGui::CalcTextSize(t.data(), t.data() + t.size());
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    tarsk::paint::record_text(t, tarsk::paint::body_text_colour(), padded(pos));
    const bool clicked =
        ImGui::Button(id, ImVec2(ts.x + st.FramePadding.x * 2, ts.y + st.FramePadding.y * 2));
    ImGui::GetWindowDrawList()->AddText(padded(pos), ImGui::GetColorU32(ImGuiCol_Text), t.data(),
                                        t.data() + t.size());
    return clicked;
}

inline bool checkbox(const char* label, bool* value) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    tarsk::paint::record_text(
        visible_part(label), tarsk::paint::body_text_colour(),
        ImVec2(pos.x + ImGui::GetFrameHeight() + st.ItemInnerSpacing.x, pos.y + st.FramePadding.y));
    return ImGui::Checkbox(label, value);
}

inline bool selectable(const char* label, bool selected) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    tarsk::paint::record_text(visible_part(label), tarsk::paint::body_text_colour(), pos);
    const ImVec2 size = ImGui::CalcTextSize(label, nullptr, true);
    return ImGui::Selectable(label, selected, 0, size);
}

}  // namespace draw::fenetres
