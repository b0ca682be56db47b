/*
 * Puts a plot body into a floating window with its own title row, and passes channels dropped on
 * the body to the plot. Placement requests are stored in the window object, used for one frame and
 * then cleared. The title row is handled before the body, and the returned rectangle includes a
 * move made in the same frame.
 */
#include "plot_window/frame.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "imgui_internal.h"
#include "paint.hpp"
#include "plot_window/corps.hpp"
#include "system/lang.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace plot_window {

std::array<Rgba8, 8> series_colors() {
    const auto& p = tarsk::theme::current_palette();
    std::array<Rgba8, 8> out;
    for (std::size_t i = 0; i < 8; ++i) {
        const tarsk::Rgba c = p.colours[i];
        out[i] = {c.r, c.g, c.b, c.a};
    }
    return out;
}

void frame(PlotWindow& w, const Recording& rec, double& cursor) {
    if (auto channel = show_body(w, rec, cursor)) {
        // The palette is read only once a channel has been dropped, not in each frame.
        const auto colors = series_colors();
        accept_dropped_channel(w, rec, *channel, colors);
    }
}

std::optional<FloatingResult> floating_window(PlotWindow& w, const Recording& rec, double& cursor,
                                              ImVec2 area_min, ImVec2 area_max) {
    if (!w.open) return std::nullopt;
    const ImGuiStyle& style = ImGui::GetStyle();
    // A maximise request becomes an ordinary placement, which the code below uses in this same
    // frame. The flag is cleared at once so that it acts a single time.
    if (w.maximize_request) {
        w.maximize_request = false;
        w.place_pos = {area_min.x, area_min.y};
        w.place_size = maximized_size({area_max.x - area_min.x, area_max.y - area_min.y},
                                      {style.WindowPadding.x * 2, style.WindowPadding.y * 2});
        w.place_mode = PlaceMode::PositionAndSize;
    }
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse;
    ImGui::SetNextWindowSize({580, 380}, ImGuiCond_FirstUseEver);
    // The upper limit is never below the lower one: an area 50 wide still gives a maximum of 96.
    ImGui::SetNextWindowSizeConstraints(
        {96, 32}, {std::max(area_max.x - area_min.x, 96.0f), std::max(area_max.y - area_min.y, 32.0f)});
    if (w.place_mode != PlaceMode::None) {
        ImGui::SetNextWindowPos({w.place_pos[0], w.place_pos[1]});
        if (w.place_mode == PlaceMode::PositionAndSize) {
            ImGui::SetNextWindowSize({w.place_size[0], w.place_size[1]});
            flags |= ImGuiWindowFlags_NoResize;
        }
        // Cleared after use, otherwise the window would be put back in each frame and could not be
        // dragged. NoResize therefore holds only for the frame that sets the size.
        w.place_mode = PlaceMode::None;
    }
    // The title is outside text: it never reaches the toolkit as an id or a format.
    const std::string id = "##plot_window/" + std::to_string(w.id);
    const bool shown = ImGui::Begin(id.c_str(), nullptr, flags);
    std::optional<FloatingResult> out;
    // A collapsed or fully clipped window skips its content and returns nothing, but End is still
    // required after each Begin.
    if (shown) {
        ImGuiWindow* win = ImGui::GetCurrentWindow();
        // Title bar: close, maximise, (X/Y) auto-zoom from the right, the title on the left.
        const float row_h = ImGui::GetFrameHeight();
        const ImVec2 row = ImGui::GetCursorScreenPos();
        const float x = row.x + ImGui::GetContentRegionAvail().x;
        title_bar_controls(w);
        // Dragging the title row moves the window.
        const ImRect title_rect(row, {x, row.y + row_h});
        const ImGuiID drag_id = tarsk::paint::make_id("title_drag", std::to_string(w.id));
        ImGui::SetCursorScreenPos(row);
        ImGui::ItemAdd(title_rect, drag_id);
        bool hovered = false, held = false;
        ImGui::ButtonBehavior(title_rect, drag_id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
        bool dragged = false;
        if (held && (ImGui::GetIO().MouseDelta.x != 0 || ImGui::GetIO().MouseDelta.y != 0)) {
            // The window follows the mouse step of this frame: at 100, 50 with a step of 4, -2 it
            // goes to 104, 48.
            ImGui::SetWindowPos(
                {win->Pos.x + ImGui::GetIO().MouseDelta.x, win->Pos.y + ImGui::GetIO().MouseDelta.y});
            dragged = true;
        }
        // The drag area was placed by hand over the title row, so the cursor is set below it
        // explicitly before the body is laid out.
        ImGui::SetCursorScreenPos({row.x, row.y + row_h + style.ItemSpacing.y});
        ImGui::Separator();
        frame(w, rec, cursor);
        // A title that is held without moving also counts as dragged.
        out = FloatingResult{win->Pos, {win->Pos.x + win->Size.x, win->Pos.y + win->Size.y}, dragged || held};
    }
    ImGui::End();
    return out;
}

}  // namespace plot_window
