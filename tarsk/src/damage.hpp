#pragma once
// What a frame's draw data paints differently from the last frame's, and that draw data drawn
// again inside a rectangle only.
//
// The display is cut into square tiles; each tile keeps a fingerprint of every triangle that may
// touch its pixels, in drawing order, with its clip rectangle and texture. A tile whose
// fingerprint is unchanged would be painted exactly as it already is, so only the changed tiles
// need drawing, grouped into a few rectangles.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "imgui.h"

namespace tarsk::damage {

// Whole pixels, top-left origin: columns [x0, x1), rows [y0, y1).
struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int area() const { return (x1 - x0) * (y1 - y0); }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The version of a texture's pixels: a texture whose pixels never change once made keeps one;
// none for a texture that may change in place, whose area is drawn again every frame.
using TextureVersion = std::function<std::optional<std::uint64_t>(ImTextureID)>;

struct Frame {
    bool full = true;         // draw everything (the first frame, a draw callback, most of it changed)
    std::vector<Rect> rects;  // otherwise these, disjoint; none when nothing changed
};

class Tracker {
  public:
    static constexpr int TILE = 16;
    // At most this many rectangles; more are joined where that adds the least area.
    static constexpr std::size_t MAX_RECTS = 16;

    // This frame's changes against the last frame's draw data, in pixels of a display of
    // `width` × `height` cleared to `clear` before drawing. At a new size the picture is taken as
    // kept from its top left corner: what lay inside the last display and is drawn the same is
    // left as it is.
    Frame update(const ImDrawData& dd, int width, int height, ImU32 clear, const TextureVersion& version);
    // The next frame is drawn whole (the picture on screen was lost).
    void invalidate() { tiles_.clear(); }
    // The triangles the last update looked at one by one (those of declared pictures are not).
    std::size_t triangles_walked() const { return walked_; }

  private:
    std::size_t walked_ = 0;
    int width_ = 0, height_ = 0, cols_ = 0, rows_ = 0;
    std::uint64_t frame_ = 0;
    std::vector<std::uint64_t> tiles_, next_;
};

// The indices [idx_begin, idx_end) of `list`, in this frame of the current toolkit context, paint
// one picture inside `rect` that its maker knows by `fingerprint` (what it is drawn from, where,
// and how: equal fingerprints paint equal pixels). The tracker takes the picture as one item over
// `rect` and does not look at its triangles; a picture whose commands are not all clipped inside
// `rect`, or hold another renderer's drawing, is looked at triangle by triangle as any other.
void declare_picture(const ImDrawList* list, unsigned idx_begin, unsigned idx_end, Rect rect,
                     std::uint64_t fingerprint);

// The scissor, in whole pixels with a top-left origin, that the toolkit's GL renderer sets for a
// clip rectangle on a display `height` pixels high.
Rect scissor_of(const ImVec4& clip, int height);

// Draw data holding only what paints inside the disjoint rectangles `rects`: lists of its own for
// the lists that reach one, with for each command one command a rectangle it reaches, clipped to
// it and holding only the triangles that may touch it and their vertices. The draw data it is
// made from is left as it is, and may change afterwards.
class Inside {
  public:
    Inside(const ImDrawData& dd, const std::vector<Rect>& rects, int height);
    // None when nothing reaches the rectangles.
    ImDrawData* data() {
        if (lists_.empty()) return nullptr;
        data_.CmdLists = lists_.data();  // where the lists are now, the object having moved
        return &data_;
    }

  private:
    std::vector<std::unique_ptr<ImDrawList>> parts_;
    std::vector<ImDrawList*> lists_;
    ImDrawData data_;
};

// Rectangles of one colour that change no pixel: the parts of an opaque one that later opaque
// ones cover, and the parts of one of the clear colour laid where nothing but the clear colour was
// drawn before (window backgrounds on the cleared display). `skip_unseen_fills` cuts each such
// rectangle into a few that hold the pixels it still sets, or drops it, rewriting the lists that
// hold them, so that the draw data paints the same picture. The rectangles are told by whole
// corners and by `solid`, the texture and coordinate every solid fill samples. A rectangle of a
// texture `opaque` holds (every texel opaque), drawn in an opaque colour on whole corners, covers
// what lies under it as an opaque fill does. The returned record puts the draw data back
// (`restore`).
struct SolidTexel {
    ImTextureID texture = nullptr;
    ImVec2 uv;
    bool (*opaque)(ImTextureID) = nullptr;
};
// What is painted before the lists: a rectangle of whole pixels in one opaque colour, or, with
// a texture, the pixels inside the rectangle of the toolkit's rectangle `quad` of an opaque
// picture (its corners a b c d, drawn as triangles a b c and a c d).
struct FirstPaint {
    Rect rect;
    ImU32 col = 0;
    ImTextureID texture = nullptr;
    std::array<ImDrawVert, 4> quad{};
};
struct Item;
class SkippedFills {
  public:
    void restore();
    long pixels() const { return pixels_; }              // no longer drawn
    std::size_t lists() const { return saved_.size(); }  // rewritten
    // What is taken out of the lists to be painted before them, in this order (`lift`).
    const std::vector<FirstPaint>& first() const { return first_; }

  private:
    friend SkippedFills skip_unseen_fills(ImDrawData&, int, int, ImU32, SolidTexel, const std::vector<Rect>&,
                                          bool);
    // The list drawn again with these fills (in drawing order) cut to their pieces.
    void rewrite(ImDrawList* list, const std::vector<const Item*>& fills);
    // A list's own indices and commands, set aside whole (the list draws new ones meanwhile), and
    // its vertices as they were: its length, and those changed with their values before.
    struct Saved {
        ImDrawList* list = nullptr;
        ImVector<ImDrawIdx> idx;
        ImVector<ImDrawCmd> cmds;
        int vtx_size = 0;
        std::vector<std::pair<int, ImDrawVert>> vtx;
    };
    std::vector<Saved> saved_;
    std::vector<FirstPaint> first_;
    long pixels_ = 0;
};
// Only the pixels inside `within` count (the rectangles a frame drawn in part draws; none given:
// the whole display): a fill is cut to them when it changes, left as it is otherwise. Anything
// drawn all under later opaque fills and pictures is left out too. With `lift`, the opaque fills
// and pictures under which the lists keep nothing (before another renderer's drawing) are taken
// out of them, to be painted first (`first`), each at its pixels inside its scissor: the software
// renderer paints those without blending, many times faster.
SkippedFills skip_unseen_fills(ImDrawData& dd, int width, int height, ImU32 clear, SolidTexel solid,
                               const std::vector<Rect>& within = {}, bool lift = false);

// Joins the two rectangles of `out` whose bounding box adds the least area (the first such pair in
// order on a tie) until at most `max_rects` are left; every pixel of the pieces stays covered.
// Past 128 pieces, neighbours in reading order are first joined by pairs down to 128.
void join_until(std::vector<Rect>& out, std::size_t max_rects);

// The tiles of `dirty` (cols × rows, true where changed) as disjoint rectangles of whole tiles
// (in tile units), at most `max_rects` of them.
std::vector<Rect> group_tiles(const std::vector<bool>& dirty, int cols, int rows, std::size_t max_rects);

// The copies that show the disjoint rectangles `rects` of a back buffer that holds the whole
// picture: neighbours joined into their bounding box while that adds at most `copy_pixels`
// pixels (the cost of one copy more) for each copy it saves. The copies are disjoint and cover
// every rectangle.
std::vector<Rect> copies_of(const std::vector<Rect>& rects, long copy_pixels);

}  // namespace tarsk::damage
