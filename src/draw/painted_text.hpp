#pragma once
// Where an anchored text block goes: the window-free half of the instruments' painted texts.
#include <cstdint>

namespace draw {

enum class HAlign : std::uint8_t { Left, Center, Right };
enum class VAlign : std::uint8_t { Top, Center, Bottom };
struct Anchor {
    HAlign h = HAlign::Left;
    VAlign v = VAlign::Top;
};
inline constexpr Anchor LEFT_TOP{HAlign::Left, VAlign::Top};
inline constexpr Anchor LEFT_CENTER{HAlign::Left, VAlign::Center};
inline constexpr Anchor LEFT_BOTTOM{HAlign::Left, VAlign::Bottom};
inline constexpr Anchor CENTER_TOP{HAlign::Center, VAlign::Top};
inline constexpr Anchor CENTER_CENTER{HAlign::Center, VAlign::Center};
inline constexpr Anchor CENTER_BOTTOM{HAlign::Center, VAlign::Bottom};
inline constexpr Anchor RIGHT_TOP{HAlign::Right, VAlign::Top};
inline constexpr Anchor RIGHT_CENTER{HAlign::Right, VAlign::Center};
inline constexpr Anchor RIGHT_BOTTOM{HAlign::Right, VAlign::Bottom};

struct TextRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
};

// The rectangle of a w × h block anchored at (x, y).
TextRect anchored_rect(float x, float y, float w, float h, Anchor a);

}  // namespace draw
