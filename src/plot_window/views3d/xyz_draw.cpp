/*
 * Turns mouse input over the body into yaw, pitch and zoom, and paints long point lists in pieces
 * small enough for 16-bit vertex indices. orbit_surface updates the view in place, so it has to
 * run before the caller projects its points; the two drawing functions take positions already
 * projected to the screen.
 */
#include "plot_window/views3d/xyz_draw.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "plot_window/series.hpp"

namespace plot_window::vues3d {

OrbitSurface orbit_surface(const std::string& id, float& yaw, float& pitch, float& zoom, float pitch_limit,
                           float zoom_lo, float zoom_hi) {
    // A view read from a layout is brought into range; a non-finite angle or zoom restarts.
    yaw = std::isfinite(yaw) ? yaw : 0.0f;
    // The finite test comes first because std::clamp would let a NaN through.
    pitch = std::clamp(std::isfinite(pitch) ? pitch : 0.0f, -pitch_limit, pitch_limit);
    zoom = std::clamp(std::isfinite(zoom) ? zoom : 1.0f, zoom_lo, zoom_hi);
    OrbitSurface s;
    s.min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // InvisibleButton does not accept a zero size, so a collapsed body still gets one pixel each
    // way.
    s.max = {s.min.x + std::max(avail.x, 1.0f), s.min.y + std::max(avail.y, 1.0f)};
    ImGui::InvisibleButton(id.c_str(), {s.max.x - s.min.x, s.max.y - s.min.y},
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const ImGuiIO& io = ImGui::GetIO();
    s.hovered = ImGui::IsItemHovered();
    // The greatest distance since the left press is tested, squared: under 16 means within 4
    // pixels. Dragging away and back is therefore no click.
    s.clicked = ImGui::IsItemDeactivated() && io.MouseDragMaxDistanceSqr[0] < 16.0f;
    s.secondary = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    // With a threshold of 0 the view turns from the first pixel, at 0.01 rad per pixel: 100 pixels
    // turn it by about 57°.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0.0f)) {
        yaw += 0.01f * io.MouseDelta.x;
        pitch = std::clamp(pitch + 0.01f * io.MouseDelta.y, -pitch_limit, pitch_limit);
    }
    // One wheel notch counts as 40 points of scrolling.
    if (s.hovered && io.MouseWheel != 0.0f)
        zoom = std::clamp(zoom * std::exp(0.002f * io.MouseWheel * 40.0f), zoom_lo, zoom_hi);
    return s;
}

void draw_polyline_chunked(ImDrawList* dl, std::span<const P2> points, ImU32 colour, float width) {
    constexpr std::size_t piece = 4096;
    std::vector<ImVec2> buf;
    // Stepping by piece − 1 repeats the joining point: 5000 points give 0 … 4095, then 4095 …
    // 4999. A lone last point ends the loop, as it is already drawn.
    for (std::size_t s0 = 0; s0 + 1 < points.size(); s0 += piece - 1) {
        const std::size_t n = std::min(piece, points.size() - s0);
        buf.clear();
        for (std::size_t i = 0; i < n; ++i) buf.push_back({points[s0 + i][0], points[s0 + i][1]});
        dl->AddPolyline(buf.data(), static_cast<int>(n), colour, 0, width);
    }
}

void draw_cloud(ImDrawList* dl, std::span<const P2> screen, std::span<const P3> points, bool by_z,
                Rgba8 colour, float half) {
    // 8192 squares are 32768 vertices: each piece fits the 16-bit indices of one draw command.
    constexpr std::size_t piece = 8192;
    auto im = [](Rgba8 c) {
        // Premultiplied bytes to the toolkit's straight alpha.
        if (c[3] == 0) return IM_COL32(0, 0, 0, 0);
        // Rounded division by alpha: 64 at alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 has
        // returned above, before it could divide.
        auto un = [&](std::uint8_t v) {
            return static_cast<ImU32>(std::min(255, (v * 255 + c[3] / 2) / c[3]));
        };
        return IM_COL32(un(c[0]), un(c[1]), un(c[2]), c[3]);
    };
    const ImU32 flat = im(colour);
    for (std::size_t s0 = 0; s0 < screen.size(); s0 += piece) {
        const std::size_t n = std::min(piece, screen.size() - s0);
        // The reservation must match what PrimRect writes: 6 indices and 4 vertices per square.
        dl->PrimReserve(static_cast<int>(n * 6), static_cast<int>(n * 4));
        for (std::size_t i = s0; i < s0 + n; ++i) {
            // Normalised z starts at −0.5, so adding 0.5 gives the 0 … 1 position on the heat
            // scale.
            const ImU32 c = by_z && i < points.size() ? im(draw::heat_color(points[i][2] + 0.5f)) : flat;
            const ImVec2 p{screen[i][0], screen[i][1]};
            dl->PrimRect({p.x - half, p.y - half}, {p.x + half, p.y + half}, c);
        }
    }
}

}  // namespace plot_window::vues3d
