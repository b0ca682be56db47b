/*
 * Lets code written against studio::Painter draw into an ImGui draw list, and converts between the
 * studio's points and ImGui's in both directions. A painter holds nothing but the list pointer, so
 * it is cheap to make for one frame and drop afterwards.
 */
#pragma once
// The studio's painter over the toolkit's draw list.
#include "imgui.h"
#include "studio/painter.hpp"

namespace studio::ui {

class ImGuiPainter : public studio::Painter {
  public:
    explicit ImGuiPainter(ImDrawList* dl) : dl_(dl) {}

    void line(studio::Vec2 a, studio::Vec2 b, float width, studio::Rgba colour) override;
    void polyline(std::span<const studio::Vec2> points, float width, studio::Rgba colour) override;
    void circle_filled(studio::Vec2 centre, float radius, studio::Rgba colour) override;
    void circle_stroke(studio::Vec2 centre, float radius, float width, studio::Rgba colour) override;
    void rect_filled(const studio::Rect& r, float rounding, studio::Rgba colour) override;
    void rect_stroke(const studio::Rect& r, float rounding, float width, studio::Rgba colour) override;
    studio::TextRect text(studio::Vec2 pos, studio::Anchor anchor, std::string_view text, studio::Font font,
                          studio::Rgba colour) override;
    void image(std::uint64_t texture, const studio::Rect& r, studio::Vec2 uv0, studio::Vec2 uv1,
               studio::Rgba tint) override;
    void push_clip(const studio::Rect& r) override;
    void pop_clip() override;

    ImDrawList* draw_list() const { return dl_; }

  private:
    // Borrowed, not owned: the list must not be null and must stay alive for as long as the
    // painter draws.
    ImDrawList* dl_;
};

inline ImVec2 im(studio::Vec2 v) {
    return {v.x, v.y};
}
inline studio::Vec2 vec(ImVec2 v) {
    return {v.x, v.y};
}

}  // namespace studio::ui
