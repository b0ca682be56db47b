/*
 * Keeps a paint session as data: each drawing call of RecordingPainter appends one PaintOp to
 * `ops_`, except a polyline of fewer than two points and an empty text, which leave no record.
 * Position in the list is therefore paint order, and a clip covers the records between its push
 * and its pop. The queries count, texts and find_text scan that same list and change nothing.
 * Rect::intersect stands apart as plain geometry.
 */
#include "studio/painter.hpp"

#include <algorithm>

#include "system/base.hpp"
#include "system/i18n.hpp"

namespace studio {

// Each axis is cut on its own and an inverted one is collapsed onto its minimum, so width and
// height never come out negative for ordered inputs. Example: (0,0)-(10,10) with (20,5)-(30,15)
// first gives x from 20 to 10, then max.x becomes 20: width 0, height 5.
Rect Rect::intersect(const Rect& o) const {
    Rect r{{std::max(min.x, o.min.x), std::max(min.y, o.min.y)},
           {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
    if (r.max.x < r.min.x) r.max.x = r.min.x;
    if (r.max.y < r.min.y) r.max.y = r.min.y;
    return r;
}

void RecordingPainter::line(Vec2 a, Vec2 b, float width, Rgba colour) {
    ops_.push_back({.kind = PaintOp::Kind::Line, .points = {a, b}, .width = width, .colour = colour});
}

void RecordingPainter::polyline(std::span<const Vec2> points, float width, Rgba colour) {
    if (points.size() < 2) return;
    ops_.push_back({.kind = PaintOp::Kind::Polyline,
                    .points = {points.begin(), points.end()},
                    .width = width,
                    .colour = colour});
}

void RecordingPainter::circle_filled(Vec2 centre, float radius, Rgba colour) {
    ops_.push_back(
        {.kind = PaintOp::Kind::CircleFilled, .points = {centre}, .radius = radius, .colour = colour});
}

void RecordingPainter::circle_stroke(Vec2 centre, float radius, float width, Rgba colour) {
    ops_.push_back({.kind = PaintOp::Kind::CircleStroke,
                    .points = {centre},
                    .radius = radius,
                    .width = width,
                    .colour = colour});
}

// Corners are stored as min then max; rect_stroke, image and push_clip use the same order.
void RecordingPainter::rect_filled(const Rect& r, float rounding, Rgba colour) {
    ops_.push_back({.kind = PaintOp::Kind::RectFilled,
                    .points = {r.min, r.max},
                    .rounding = rounding,
                    .colour = colour});
}

void RecordingPainter::rect_stroke(const Rect& r, float rounding, float width, Rgba colour) {
    ops_.push_back({.kind = PaintOp::Kind::RectStroke,
                    .points = {r.min, r.max},
                    .width = width,
                    .rounding = rounding,
                    .colour = colour});
}

TextRect RecordingPainter::text(Vec2 pos, Anchor anchor, std::string_view text, Font font, Rgba colour) {
    // Localising comes first, so the measured width and the recorded string both belong to the
    // text as shown.
    std::string shown = sys::i18n::localize_number_text(std::string(text));
    std::size_t chars = 0;
    // The loop has no increment because decode_utf8 moves `i` past one character. Counting bytes
    // would overstate the width: a true minus sign is three bytes in UTF-8 but one character.
    for (std::size_t i = 0; i < shown.size();) {
        sys::base::decode_utf8(shown, i);
        ++chars;
    }
    // Example: "12.5" at size 10 is 4 characters, so 0.6 × 10 × 4 = 24 wide and 10 high.
    const float w = shown.empty() ? 0.0f : 0.6f * font.size * static_cast<float>(chars);
    const float h = shown.empty() ? 0.0f : font.size;
    const TextRect r = draw::anchored_rect(pos.x, pos.y, w, h, anchor);
    // `shown` is moved into the record, so nothing may read it afterwards; the rectangle is
    // already computed. The record keeps the anchor point `pos`, not the corner of the block.
    if (!shown.empty())
        ops_.push_back({.kind = PaintOp::Kind::Text,
                        .points = {pos},
                        .colour = colour,
                        .text = std::move(shown),
                        .anchor = anchor,
                        .font = font});
    return r;
}

void RecordingPainter::image(std::uint64_t texture, const Rect& r, Vec2 uv0, Vec2 uv1, Rgba tint) {
    ops_.push_back({.kind = PaintOp::Kind::Image,
                    .points = {r.min, r.max},
                    .colour = tint,
                    .texture = texture,
                    .uv0 = uv0,
                    .uv1 = uv1});
}

// The rectangle is stored as given; intersecting it with the outer clips is left to whoever reads
// the records.
void RecordingPainter::push_clip(const Rect& r) {
    ops_.push_back({.kind = PaintOp::Kind::PushClip, .points = {r.min, r.max}});
}

void RecordingPainter::pop_clip() {
    ops_.push_back({.kind = PaintOp::Kind::PopClip});
}

std::size_t RecordingPainter::count(PaintOp::Kind k) const {
    return static_cast<std::size_t>(
        std::count_if(ops_.begin(), ops_.end(), [k](const PaintOp& o) { return o.kind == k; }));
}

std::vector<std::string> RecordingPainter::texts() const {
    std::vector<std::string> out;
    for (const auto& o : ops_)
        if (o.kind == PaintOp::Kind::Text) out.push_back(o.text);
    return out;
}

// Compares with the localised text, so in French "12,5" is found where "12.5" was passed in. The
// pointer leads into `ops_`: a later drawing call or clear() can leave it dangling.
const PaintOp* RecordingPainter::find_text(std::string_view t) const {
    for (const auto& o : ops_)
        if (o.kind == PaintOp::Kind::Text && o.text == t) return &o;
    return nullptr;
}

}  // namespace studio
