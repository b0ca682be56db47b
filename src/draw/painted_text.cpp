/*
 * Places a text block from its anchor: width 40, right-aligned at x = 100, spans 60 to 100.
 */
#include "draw/painted_text.hpp"

namespace draw {

TextRect anchored_rect(float x, float y, float w, float h, Anchor a) {
    const float left = a.h == HAlign::Left ? x : a.h == HAlign::Center ? x - w * 0.5f : x - w;
    const float top = a.v == VAlign::Top ? y : a.v == VAlign::Center ? y - h * 0.5f : y - h;
    return {left, top, left + w, top + h};
}

}  // namespace draw
