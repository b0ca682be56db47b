/*
 * Turns the studio's drawing calls into ImGui draw-list commands, converting points with im and
 * colours with to_imgui on the way. Calls are added to the list in the order they come, so later
 * shapes cover earlier ones, and a clip pushed here holds for what is drawn until it is popped.
 */
#include "studio/ui/imgui_painter.hpp"

#include <cstdint>
#include <vector>

#include "draw/ui/painted_text_ui.hpp"
#include "fonts.hpp"

namespace studio::ui {

namespace {
// Segments of a circle: enough for a smooth outline at any size the overlays use.
int segments(float radius) {
    // A radius of 11 gets 24 segments, 12 already gets 48 and 60 gets 96.
    return radius < 12.0f ? 24 : radius < 60.0f ? 48 : 96;
}
}  // namespace

void ImGuiPainter::line(studio::Vec2 a, studio::Vec2 b, float width, studio::Rgba colour) {
    dl_->AddLine(im(a), im(b), tarsk::to_imgui(colour), width);
}

void ImGuiPainter::polyline(std::span<const studio::Vec2> points, float width, studio::Rgba colour) {
    // A line needs two points; an empty or single-point span draws nothing.
    if (points.size() < 2) return;
    std::vector<ImVec2> pts;
    pts.reserve(points.size());
    for (auto p : points) pts.push_back(im(p));
    dl_->AddPolyline(pts.data(), static_cast<int>(pts.size()), tarsk::to_imgui(colour), ImDrawFlags_None,
                     width);
}

void ImGuiPainter::circle_filled(studio::Vec2 centre, float radius, studio::Rgba colour) {
    dl_->AddCircleFilled(im(centre), radius, tarsk::to_imgui(colour), segments(radius));
}

void ImGuiPainter::circle_stroke(studio::Vec2 centre, float radius, float width, studio::Rgba colour) {
    dl_->AddCircle(im(centre), radius, tarsk::to_imgui(colour), segments(radius), width);
}

void ImGuiPainter::rect_filled(const studio::Rect& r, float rounding, studio::Rgba colour) {
    dl_->AddRectFilled(im(r.min), im(r.max), tarsk::to_imgui(colour), rounding);
}

void ImGuiPainter::rect_stroke(const studio::Rect& r, float rounding, float width, studio::Rgba colour) {
    dl_->AddRect(im(r.min), im(r.max), tarsk::to_imgui(colour), rounding, ImDrawFlags_None, width);
}

studio::TextRect ImGuiPainter::text(studio::Vec2 pos, studio::Anchor anchor, std::string_view text,
                                    studio::Font font, studio::Rgba colour) {
    // Any family other than Monospace falls back to the proportional font.
    const tarsk::fonts::FontId id{
        font.family == studio::FontFamily::Monospace ? tarsk::fonts::MONOSPACE : tarsk::fonts::PROPORTIONAL,
        font.size};
    return draw::painter_text_loc_str(dl_, im(pos), anchor, text, id, colour);
}

void ImGuiPainter::image(std::uint64_t texture, const studio::Rect& r, studio::Vec2 uv0, studio::Vec2 uv1,
                         studio::Rgba tint) {
    // The 64-bit handle goes through an integer of pointer width, so the cast also holds where
    // ImTextureID is a pointer.
    dl_->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)), im(r.min), im(r.max),
                  im(uv0), im(uv1), tarsk::to_imgui(tint));
}

void ImGuiPainter::push_clip(const studio::Rect& r) {
    // True intersects with the clip already in force, so a nested clip can only narrow it.
    dl_->PushClipRect(im(r.min), im(r.max), true);
}

void ImGuiPainter::pop_clip() {
    dl_->PopClipRect();
}

}  // namespace studio::ui
