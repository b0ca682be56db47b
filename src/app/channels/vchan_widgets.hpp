#pragma once
// Small widgets shared by the two formula windows.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "icons.hpp"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "paint.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace app::vchan::widgets {

inline tarsk::fonts::FontId style_font(tarsk::theme::TextStyle style) {
    const auto c = tarsk::theme::text_style(style);
    return {c.family, c.size};
}
inline tarsk::Rgba icon_tint() {
    return tarsk::theme::current_palette()[tarsk::Slot::text_secondary];
}
inline tarsk::Rgba strong_colour() {
    return tarsk::theme::current_visuals().strong_text();
}
inline tarsk::Rgba weak_colour() {
    return tarsk::theme::current_visuals().weak_text;
}

inline void tooltip(const tarsk::Response& r, std::string_view text) {
    if (!r.hovered) return;
    ImGui::BeginTooltip();
    tarsk::text_coloured(text, tarsk::paint::body_text_colour());
    ImGui::EndTooltip();
}

// A square button showing one icon at 14 points.
inline tarsk::Response icon_button(std::string_view icon, tarsk::Rgba tint) {
    using namespace tarsk;
    const ImGuiID id = paint::make_id("vchan_icon_button", icon);
    const float side = pts(20);
    paint::Item it = paint::add_item(id, ImVec2(side, side), true);
    if (it.visible) {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        if (it.hovered)
            dl->AddRectFilled(it.min, it.max, to_imgui(theme::current_palette()[Slot::hover_bg]), pts(4));
        const float c = pts(14) * 0.5f;
        icons::paint(icons::icon(icon, 14, tint), (it.min.x + it.max.x) * 0.5f - c,
                     (it.min.y + it.max.y) * 0.5f - c);
    }
    return paint::response_of(it);
}

// Width and height of a framed text button.
inline ImVec2 button_size(std::string_view text, tarsk::fonts::FontId font, bool with_icon) {
    return tarsk::framed_button_size(
        {"", with_icon ? std::optional<std::string_view>("") : std::nullopt, text, font, {}, 22.0f});
}

// A framed button with an optional icon and a plain text (never a format string or an id).
inline tarsk::Response text_button(std::string_view salt, std::optional<std::string_view> icon,
                                   std::string_view text, tarsk::fonts::FontId font, tarsk::Rgba tint) {
    return tarsk::framed_button({salt, icon, text, font, tint, 22.0f});
}

// Before an item of width `w` in a wrapping row: stays on the line when it still fits.
inline void wrap_before(bool first, float w) {
    if (first) return;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float last = ImGui::GetItemRectMax().x;
    if (last + ImGui::GetStyle().ItemSpacing.x + w <= right) ImGui::SameLine();
}

// Height of a wrapping row of items of these widths in `avail` points of width.
template <class Widths>
float wrapped_height(const Widths& widths, float item_h, float avail) {
    const ImGuiStyle& st = ImGui::GetStyle();
    int lines = 0;
    float x = 0;
    for (float w : widths) {
        if (lines == 0 || x + st.ItemSpacing.x + w > avail) {
            ++lines;
            x = w;
        } else {
            x += st.ItemSpacing.x + w;
        }
    }
    return lines == 0 ? 0.0f : lines * item_h + (lines - 1) * st.ItemSpacing.y;
}

// Search icon, a one-line field with a hint and, while it holds text, a button that empties it.
inline bool search_row(std::string& text, std::string_view hint, const char* id) {
    using namespace tarsk;
    const Rgba tint = icon_tint();
    const ImGuiStyle& st = ImGui::GetStyle();
    ImGui::AlignTextToFramePadding();
    icons::show(icons::icon("search", 14, tint));
    ImGui::SameLine();
    const float clear_w = text.empty() ? 0.0f : pts(20) + st.ItemSpacing.x;
    ImGui::SetNextItemWidth(std::max(pts(40), ImGui::GetContentRegionAvail().x - clear_w));
    const std::string hint_text(hint);
    bool changed = ImGui::InputTextWithHint(id, hint_text.c_str(), &text);
    if (!text.empty()) {
        ImGui::SameLine();
        if (widgets::icon_button("x", tint).clicked) {
            text.clear();
            changed = true;
        }
    }
    return changed;
}

}  // namespace app::vchan::widgets
