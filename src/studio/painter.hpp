#pragma once
// What the studio draws with: a painter of lines, circles, rectangles, texts and pictures, in the
// caller's units (points on the canvas, pixels in an export). The toolkit's draw list is one
// painter (`studio/ui/imgui_painter.hpp`); `RecordingPainter` keeps the primitives as records,
// for tests and measurements. Colours are RGBA bytes with premultiplied alpha.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "draw/painted_text.hpp"
#include "theme.hpp"

namespace studio {

using draw::Anchor;
using draw::TextRect;
using tarsk::Rgba;

struct Vec2 {
    float x = 0, y = 0;
    friend constexpr bool operator==(Vec2, Vec2) = default;
};

struct Rect {
    Vec2 min, max;
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    Vec2 centre() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
    // Edges included.
    bool contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
    // Empty (max = min) when the two do not overlap.
    Rect intersect(const Rect& o) const;
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

enum class FontFamily : std::uint8_t { Proportional, Monospace };
struct Font {
    FontFamily family = FontFamily::Proportional;
    float size = 13.0f;
    friend constexpr bool operator==(Font, Font) = default;
};
inline Font prop_font(float size) {
    return {FontFamily::Proportional, size};
}
inline Font mono_font(float size) {
    return {FontFamily::Monospace, size};
}

class Painter {
  public:
    virtual ~Painter() = default;

    virtual void line(Vec2 a, Vec2 b, float width, Rgba colour) = 0;
    // An open line through the points (nothing for fewer than two).
    virtual void polyline(std::span<const Vec2> points, float width, Rgba colour) = 0;
    virtual void circle_filled(Vec2 centre, float radius, Rgba colour) = 0;
    virtual void circle_stroke(Vec2 centre, float radius, float width, Rgba colour) = 0;
    virtual void rect_filled(const Rect& r, float rounding, Rgba colour) = 0;
    virtual void rect_stroke(const Rect& r, float rounding, float width, Rgba colour) = 0;
    // Paints `text` with its numbers localised (decimal comma and true minus sign in French),
    // anchored at `pos`; returns the painted block's rectangle (zero width for an empty text).
    virtual TextRect text(Vec2 pos, Anchor anchor, std::string_view text, Font font, Rgba colour) = 0;
    // A picture of the toolkit (`texture` is its texture id) over `r`, texture coordinates uv0 …
    // uv1, multiplied by `tint`.
    virtual void image(std::uint64_t texture, const Rect& r, Vec2 uv0, Vec2 uv1, Rgba tint) = 0;
    // Clipping, intersected with the clip in force; pops restore it.
    virtual void push_clip(const Rect& r) = 0;
    virtual void pop_clip() = 0;
};

// Pushes a clip for its lifetime.
class ClipScope {
  public:
    ClipScope(Painter& p, const Rect& r) : p_(p) { p_.push_clip(r); }
    ~ClipScope() { p_.pop_clip(); }
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

  private:
    Painter& p_;
};

// One primitive as `RecordingPainter` keeps it.
struct PaintOp {
    enum class Kind : std::uint8_t {
        Line,
        Polyline,
        CircleFilled,
        CircleStroke,
        RectFilled,
        RectStroke,
        Text,
        Image,
        PushClip,
        PopClip
    };
    Kind kind = Kind::Line;
    std::vector<Vec2> points;  // line ends, polyline points, circle centre, rectangle corners, text position
    float radius = 0;          // circles
    float width = 0;           // strokes
    float rounding = 0;        // rectangles
    Rgba colour;
    std::string text;  // as shown (numbers localised)
    Anchor anchor;
    Font font;
    std::uint64_t texture = 0;
    Vec2 uv0, uv1;
};

// Keeps every primitive in order. Text blocks are measured as 0.6 × size per character wide and
// size high.
class RecordingPainter final : public Painter {
  public:
    void line(Vec2 a, Vec2 b, float width, Rgba colour) override;
    void polyline(std::span<const Vec2> points, float width, Rgba colour) override;
    void circle_filled(Vec2 centre, float radius, Rgba colour) override;
    void circle_stroke(Vec2 centre, float radius, float width, Rgba colour) override;
    void rect_filled(const Rect& r, float rounding, Rgba colour) override;
    void rect_stroke(const Rect& r, float rounding, float width, Rgba colour) override;
    TextRect text(Vec2 pos, Anchor anchor, std::string_view text, Font font, Rgba colour) override;
    void image(std::uint64_t texture, const Rect& r, Vec2 uv0, Vec2 uv1, Rgba tint) override;
    void push_clip(const Rect& r) override;
    void pop_clip() override;

    const std::vector<PaintOp>& ops() const { return ops_; }
    void clear() { ops_.clear(); }
    std::size_t count(PaintOp::Kind k) const;
    // The shown texts, in order.
    std::vector<std::string> texts() const;
    // The first text op whose text is `t`, or null.
    const PaintOp* find_text(std::string_view t) const;

  private:
    std::vector<PaintOp> ops_;
};

}  // namespace studio
