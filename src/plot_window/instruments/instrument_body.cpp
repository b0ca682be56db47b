/*
 * Sets up the area an instrument draws in and draws long curves on it. begin_surface claims the
 * remaining space, records clicks and pushes a clip rectangle that end_surface must pop on the
 * same draw list.
 */
#include "plot_window/instruments/instrument_body.hpp"

#include <algorithm>

#include "imgui_internal.h"
#include "paint.hpp"

namespace plot_window::inst {

Surface begin_surface(const char* salt, std::uint64_t window_id) {
    Surface s;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // ImGui does not accept a zero-sized invisible button, so each side is at least 1.
    const ImVec2 size{std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)};
    ImGui::InvisibleButton((std::string(salt) + std::to_string(window_id)).c_str(), size,
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    s.clicked_left = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    s.clicked_right = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    s.pointer = ImGui::GetIO().MousePos;
    s.l = at.x, s.t = at.y, s.r = at.x + size.x, s.b = at.y + size.y;
    s.dl = ImGui::GetWindowDrawList();
    s.dl->PushClipRect({s.l, s.t}, {s.r, s.b}, true);
    return s;
}

void end_surface(const Surface& s) {
    s.dl->PopClipRect();
}

void polyline(ImDrawList* dl, const ImVec2* pts, std::size_t n, ImU32 colour, float width) {
    constexpr std::size_t piece = 4096;
    // Neighbouring pieces share one point, so no gap shows: 5000 points become 0 to 4095 and 4095
    // to 4999.
    for (std::size_t s = 0; s + 1 < n; s += piece - 1) {
        const std::size_t k = std::min(piece, n - s);
        dl->AddPolyline(pts + s, static_cast<int>(k), colour, ImDrawFlags_None, width);
    }
}

}  // namespace plot_window::inst
