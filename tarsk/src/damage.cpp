#include "damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <tuple>

namespace tarsk::damage {

namespace {

// The helpers of the loops over every triangle of a frame are inlined there.
constexpr std::uint64_t PRIME = 0x100000001b3ull;

[[gnu::always_inline]] inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * PRIME;
}

[[gnu::always_inline]] inline std::uint64_t bits(float f) {
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

[[gnu::always_inline]] inline std::uint64_t vertex_hash(const ImDrawVert& v) {
    std::uint64_t h = mix(bits(v.pos.x), bits(v.pos.y) << 32);
    h = mix(h, bits(v.uv.x) | bits(v.uv.y) << 32);
    return mix(h, v.col);
}

// Whether the triangles from `i` on are the two of an axis-aligned rectangle of one colour and one
// texel, as the toolkit lays a fill (corners a b c d, triangles a b c and a c d): its pixels in a
// tile are those of its part there, however far it reaches beyond. Its corners in `lo`, `hi`.
[[gnu::always_inline]] inline bool fill_quad(const ImDrawIdx* idx, const ImDrawVert* vtx, unsigned i,
                                             unsigned n, ImVec2& lo, ImVec2& hi) {
    if (i + 5 >= n || idx[i + 3] != idx[i] || idx[i + 4] != idx[i + 2]) return false;
    const ImDrawVert &a = vtx[idx[i]], &b = vtx[idx[i + 1]], &c = vtx[idx[i + 2]], &d = vtx[idx[i + 5]];
    if (a.pos.y != b.pos.y || b.pos.x != c.pos.x || c.pos.y != d.pos.y || d.pos.x != a.pos.x) return false;
    if (a.col != b.col || a.col != c.col || a.col != d.col) return false;
    if (a.uv.x != b.uv.x || a.uv.x != c.uv.x || a.uv.x != d.uv.x || a.uv.y != b.uv.y || a.uv.y != c.uv.y ||
        a.uv.y != d.uv.y)
        return false;
    lo = {std::min(a.pos.x, c.pos.x), std::min(a.pos.y, c.pos.y)};
    hi = {std::max(a.pos.x, c.pos.x), std::max(a.pos.y, c.pos.y)};
    return true;
}

[[gnu::always_inline]] inline Rect intersect(const Rect& a, const Rect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

[[gnu::always_inline]] inline bool empty(const Rect& r) {
    return r.x1 <= r.x0 || r.y1 <= r.y0;
}

// A coordinate as a pixel index kept just outside [0, limit].
[[gnu::always_inline]] inline int pixel(float v, int limit) {
    return static_cast<int>(std::clamp(v, -1.0f, static_cast<float>(limit) + 1.0f));
}

[[gnu::always_inline]] inline Rect join(const Rect& a, const Rect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Many pieces: neighbours in reading order joined by pairs, the cheapest pairs first, each
// piece in one pair a round, until `target` are left.
void join_neighbours(std::vector<Rect>& out, std::size_t target) {
    std::vector<std::size_t> order;
    std::vector<long> cost;
    std::vector<char> taken;
    while (out.size() > target) {
        std::sort(out.begin(), out.end(), [](const Rect& a, const Rect& b) {
            return std::tie(a.y0, a.x0, a.y1, a.x1) < std::tie(b.y0, b.x0, b.y1, b.x1);
        });
        const std::size_t pairs = out.size() - 1;
        cost.resize(pairs);
        order.resize(pairs);
        for (std::size_t i = 0; i < pairs; ++i) {
            cost[i] = static_cast<long>(join(out[i], out[i + 1]).area()) - out[i].area() - out[i + 1].area();
            order[i] = i;
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return cost[a] < cost[b]; });
        taken.assign(out.size(), 0);
        std::size_t left = out.size();
        for (std::size_t i : order) {
            if (left <= target) break;
            if (taken[i] || taken[i + 1]) continue;
            out[i] = join(out[i], out[i + 1]);
            taken[i] = 1, taken[i + 1] = 2;  // 2: joined into the one before
            --left;
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (taken[i] != 2) out[kept++] = out[i];
        out.resize(kept);
    }
}

// The pictures declared in the frame of one toolkit context.
struct Picture {
    const ImDrawList* list = nullptr;
    unsigned begin = 0, end = 0;
    Rect rect;
    std::uint64_t fingerprint = 0;
    bool mixed = false;  // into this update's tiles
};
struct Pictures {
    const ImGuiContext* ctx = nullptr;
    int frame = -1;
    double time = -1;  // the context's clock too: a later context at the same address is another
    std::vector<Picture> list;
};
Pictures& declared() {
    static Pictures p;
    return p;
}

bool inside(const Rect& a, const Rect& b) {
    return a.x0 >= b.x0 && a.y0 >= b.y0 && a.x1 <= b.x1 && a.y1 <= b.y1;
}

// This frame's pictures that may stand for their triangles: every command they reach clipped
// inside their rectangle, none of them another renderer's drawing. The tracker and the fills'
// pass both read them.
std::vector<Picture> pictures_of_frame(const ImDrawData& dd, int height, const Rect& display) {
    Pictures& d = declared();
    std::vector<Picture> out;
    const ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx || d.ctx != ctx || d.frame != ImGui::GetFrameCount() || d.time != ImGui::GetTime()) return out;
    for (const Picture& p : d.list) {
        bool listed = false;
        for (int n = 0; n < dd.CmdListsCount && !listed; ++n) listed = dd.CmdLists[n] == p.list;
        if (!listed) continue;
        bool fits = true;
        for (const ImDrawCmd& cmd : p.list->CmdBuffer) {
            const unsigned from = cmd.IdxOffset, to = cmd.IdxOffset + cmd.ElemCount;
            const bool reached =
                cmd.ElemCount == 0 ? from >= p.begin && from < p.end : from < p.end && to > p.begin;
            if (!reached) continue;
            const Rect clip = intersect(scissor_of(cmd.ClipRect, height), display);
            if ((cmd.UserCallback && cmd.UserCallback != ImDrawCallback_ResetRenderState) ||
                (!empty(clip) && !inside(clip, p.rect)))
                fits = false;
        }
        if (fits) out.push_back(p);
    }
    return out;
}

}  // namespace

void declare_picture(const ImDrawList* list, unsigned idx_begin, unsigned idx_end, Rect rect,
                     std::uint64_t fingerprint) {
    const ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (!ctx || !list) return;
    Pictures& d = declared();
    if (d.ctx != ctx || d.frame != ImGui::GetFrameCount() || d.time != ImGui::GetTime()) {
        d.list.clear();
        d.ctx = ctx;
        d.frame = ImGui::GetFrameCount();
        d.time = ImGui::GetTime();
    }
    if (idx_end > idx_begin && !empty(rect)) d.list.push_back({list, idx_begin, idx_end, rect, fingerprint});
}

// The greedy joining, each piece holding its cheapest partner (least added area, then first in
// order) so that a joint costs one pass over the pieces, not one over every pair. Beyond a few
// hundred pieces, neighbours are joined by pairs first.
void join_until(std::vector<Rect>& out, std::size_t max_rects) {
    if (out.size() <= std::max<std::size_t>(max_rects, 1)) return;
    if (max_rects <= 1) {
        // Joined to one: the bounds of all, whatever the order.
        Rect all = out[0];
        for (const Rect& r : out) all = join(all, r);
        out.assign(1, all);
        return;
    }
    constexpr std::size_t GREEDY_MOST = 128;
    if (out.size() > std::max(GREEDY_MOST, max_rects)) join_neighbours(out, std::max(GREEDY_MOST, max_rects));
    const std::size_t n = out.size();
    if (n <= max_rects) return;
    const auto added = [&](std::size_t i, std::size_t j) {
        return static_cast<long>(join(out[i], out[j]).area()) - out[i].area() - out[j].area();
    };
    constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::vector<char> gone(n, 0);
    std::vector<long> cost(n);
    std::vector<std::size_t> partner(n, NONE);
    const auto better = [&](long c, std::size_t j, std::size_t k) {
        return partner[k] == NONE || c < cost[k] || (c == cost[k] && j < partner[k]);
    };
    const auto best_of = [&](std::size_t k) {
        partner[k] = NONE;
        for (std::size_t j = 0; j < n; ++j)
            if (j != k && !gone[j]) {
                const long c = added(k, j);
                if (better(c, j, k)) cost[k] = c, partner[k] = j;
            }
    };
    for (std::size_t k = 0; k < n; ++k) best_of(k);
    for (std::size_t left = n; left > max_rects; --left) {
        // The first piece of a cheapest joint: its partner comes after it.
        std::size_t a = NONE;
        for (std::size_t k = 0; k < n; ++k)
            if (!gone[k] && (a == NONE || cost[k] < cost[a])) a = k;
        const std::size_t b = partner[a];
        out[a] = join(out[a], out[b]);
        gone[b] = 1;
        best_of(a);
        for (std::size_t k = 0; k < n; ++k) {
            if (gone[k] || k == a) continue;
            if (partner[k] == a || partner[k] == b)
                best_of(k);
            else if (const long c = added(k, a); better(c, a, k))
                cost[k] = c, partner[k] = a;
        }
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (!gone[k]) out[kept++] = out[k];
    out.resize(kept);
}

Rect scissor_of(const ImVec4& clip, int height) {
    // The renderer's own arithmetic: GL rows counted from the bottom, sizes truncated.
    const int x = static_cast<int>(clip.x);
    const int w = static_cast<int>(clip.z - clip.x);
    const int gy = static_cast<int>(static_cast<float>(height) - clip.w);
    const int h = static_cast<int>(clip.w - clip.y);
    return {x, height - gy - h, x + w, height - gy};
}

std::vector<Rect> copies_of(const std::vector<Rect>& rects, long copy_pixels) {
    struct Copy {
        Rect box;
        long pixels;  // of the rectangles inside it
        bool gone = false;
    };
    std::vector<Copy> copies;
    for (const Rect& r : rects) copies.push_back({r, static_cast<long>(r.area())});
    const auto overlap = [](const Rect& a, const Rect& b) { return !empty(intersect(a, b)); };
    const auto join = [](const Rect& a, const Rect& b) {
        return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
    };
    // The box of copies i and j with every copy it meets taken in, until it meets no other.
    const auto closure = [&](std::size_t i, std::size_t j, std::vector<std::size_t>& in) {
        Rect box = join(copies[i].box, copies[j].box);
        in = {i, j};
        for (bool grew = true; grew;) {
            grew = false;
            for (std::size_t k = 0; k < copies.size(); ++k) {
                if (copies[k].gone || std::find(in.begin(), in.end(), k) != in.end() ||
                    !overlap(box, copies[k].box))
                    continue;
                box = join(box, copies[k].box);
                in.push_back(k);
                grew = true;
            }
        }
        return box;
    };
    // The cheapest joint first, while one is worth its pixels.
    for (;;) {
        double best = 1.0;
        std::vector<std::size_t> best_in, in;
        Rect best_box;
        for (std::size_t i = 0; i < copies.size(); ++i)
            for (std::size_t j = i + 1; j < copies.size(); ++j) {
                if (copies[i].gone || copies[j].gone) continue;
                const Rect box = closure(i, j, in);
                long pixels = 0;
                for (std::size_t k : in) pixels += copies[k].pixels;
                const double cost = static_cast<double>(box.area() - pixels) /
                                    (static_cast<double>(copy_pixels) * static_cast<double>(in.size() - 1));
                if (cost <= best) best = cost, best_in = in, best_box = box;
            }
        if (best_in.empty()) break;
        long pixels = 0;
        for (std::size_t k : best_in) pixels += copies[k].pixels, copies[k].gone = true;
        copies[best_in[0]] = {best_box, pixels};
    }
    std::vector<Rect> out;
    for (const Copy& c : copies)
        if (!c.gone) out.push_back(c.box);
    return out;
}

std::vector<Rect> group_tiles(const std::vector<bool>& dirty, int cols, int rows, std::size_t max_rects) {
    std::vector<Rect> out;
    std::vector<Rect> open;  // runs of the row above, still growing downwards
    for (int y = 0; y < rows; ++y) {
        std::vector<Rect> next;
        for (int x = 0; x < cols;) {
            if (!dirty[static_cast<std::size_t>(y) * cols + x]) {
                ++x;
                continue;
            }
            int end = x;
            while (end < cols && dirty[static_cast<std::size_t>(y) * cols + end]) ++end;
            Rect run{x, y, end, y + 1};
            auto same = std::find_if(open.begin(), open.end(),
                                     [&](const Rect& r) { return r.x0 == x && r.x1 == end; });
            if (same != open.end()) {
                run.y0 = same->y0;
                open.erase(same);
            }
            next.push_back(run);
            x = end;
        }
        out.insert(out.end(), open.begin(), open.end());
        open = std::move(next);
    }
    out.insert(out.end(), open.begin(), open.end());
    join_until(out, max_rects);
    // A joint's bounds may reach over a third piece: each pixel is drawn once a rectangle it lies
    // in, so overlapping ones are joined too (fewer each time) until none overlap.
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < out.size() && !joined; ++i)
            for (std::size_t j = i + 1; j < out.size(); ++j)
                if (!empty(intersect(out[i], out[j]))) {
                    out[i] = join(out[i], out[j]);
                    out.erase(out.begin() + static_cast<std::ptrdiff_t>(j));
                    joined = true;
                    break;
                }
    }
    return out;
}

Frame Tracker::update(const ImDrawData& dd, int width, int height, ImU32 clear,
                      const TextureVersion& version) {
    ++frame_;
    Frame f;
    const int old_w = width_, old_h = height_, old_cols = cols_;
    width_ = width;
    height_ = height;
    cols_ = (width + TILE - 1) / TILE;
    rows_ = (height + TILE - 1) / TILE;
    const std::size_t count = static_cast<std::size_t>(cols_) * rows_;
    // Every tile starts from the cleared display.
    next_.assign(count, mix(clear, 1));
    const Rect display{0, 0, width, height};
    bool callback = false;
    walked_ = 0;
    std::vector<Picture> pictures = pictures_of_frame(dd, height, display);
    // A picture is one item over its rectangle, mixed where its first triangle comes.
    const auto mix_picture = [&](Picture& p, std::uint64_t state) {
        p.mixed = true;
        const Rect r = intersect(p.rect, display);
        if (empty(r)) return;
        const std::uint64_t t = mix(mix(state, p.fingerprint), 0x7069637475726521ull);
        for (int ty = r.y0 / TILE; ty <= (r.y1 - 1) / TILE; ++ty)
            for (int tx = r.x0 / TILE; tx <= (r.x1 - 1) / TILE; ++tx) {
                const Rect tile{tx * TILE, ty * TILE, tx * TILE + TILE, ty * TILE + TILE};
                const Rect cut = intersect(r, tile);
                std::uint64_t& h = next_[static_cast<std::size_t>(ty) * cols_ + tx];
                h = mix(h, t);
                if (cut != tile)
                    h = mix(h, static_cast<std::uint64_t>(cut.x0 - tile.x0) << 24 |
                                   static_cast<std::uint64_t>(cut.y0 - tile.y0) << 16 |
                                   static_cast<std::uint64_t>(cut.x1 - tile.x0) << 8 |
                                   static_cast<std::uint64_t>(cut.y1 - tile.y0));
            }
    };
    std::vector<Picture*> here;
    for (int n = 0; n < dd.CmdListsCount; ++n) {
        const ImDrawList* list = dd.CmdLists[n];
        here.clear();
        for (Picture& p : pictures)
            if (p.list == list) here.push_back(&p);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) {
                // Another renderer draws there: its pixels cannot be known from here.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) callback = true;
                continue;
            }
            // A tile's pixels depend on the part of the scissor inside it alone: a clip that only
            // grows or shrinks elsewhere (a list longer in a taller window) leaves it as it is.
            const Rect scissor = scissor_of(cmd.ClipRect, height);
            const Rect clip = intersect(scissor, display);
            if (empty(clip)) continue;
            const std::optional<std::uint64_t> v = version(cmd.TextureId);
            const std::uint64_t state =
                mix(reinterpret_cast<std::uintptr_t>(cmd.TextureId), v ? *v : ~frame_);
            const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                if (!here.empty()) {
                    // Inside a picture: its triangles are passed over.
                    const unsigned at = cmd.IdxOffset + i;
                    const auto p = std::find_if(here.begin(), here.end(), [&](const Picture* q) {
                        return q->begin <= at && at < q->end;
                    });
                    if (p != here.end()) {
                        if (!(*p)->mixed) mix_picture(**p, state);
                        const unsigned end = std::min((*p)->end - cmd.IdxOffset, cmd.ElemCount);
                        i = std::max(end, i + 3) - 3;
                        continue;
                    }
                }
                ++walked_;
                const ImDrawVert& a = vtx[idx[i]];
                const ImDrawVert& b = vtx[idx[i + 1]];
                const ImDrawVert& c = vtx[idx[i + 2]];
                ImVec2 lo, hi;
                const bool fill = fill_quad(idx, vtx, i, cmd.ElemCount, lo, hi);
                if (!fill) {
                    lo = {std::min({a.pos.x, b.pos.x, c.pos.x}), std::min({a.pos.y, b.pos.y, c.pos.y})};
                    hi = {std::max({a.pos.x, b.pos.x, c.pos.x}), std::max({a.pos.y, b.pos.y, c.pos.y})};
                }
                if (fill) i += 3;                               // both triangles at once
                if (!(lo.x <= hi.x && lo.y <= hi.y)) continue;  // not a number: nothing drawn
                // Every pixel whose centre the triangle may hold, a pixel wider on each side.
                const Rect box =
                    intersect({pixel(std::floor(lo.x) - 1.0f, width), pixel(std::floor(lo.y) - 1.0f, height),
                               pixel(std::floor(hi.x) + 2.0f, width), pixel(std::floor(hi.y) + 2.0f, height)},
                              clip);
                if (empty(box)) continue;
                const std::uint64_t t =
                    fill ? mix(state, vertex_hash({{0, 0}, a.uv, a.col}) ^ 0x5bd1e995u)
                         : mix(mix(mix(state, vertex_hash(a)), vertex_hash(b)), vertex_hash(c));
                for (int ty = box.y0 / TILE; ty <= (box.y1 - 1) / TILE; ++ty)
                    for (int tx = box.x0 / TILE; tx <= (box.x1 - 1) / TILE; ++tx) {
                        std::uint64_t& h = next_[static_cast<std::size_t>(ty) * cols_ + tx];
                        const Rect tile{tx * TILE, ty * TILE, tx * TILE + TILE, ty * TILE + TILE};
                        h = mix(h, t);
                        // A fill's part in the tile (pixel centres lie half a pixel inside its edges).
                        if (fill) {
                            const auto in = [](float v, int a0, int a1) {
                                return std::clamp(v, static_cast<float>(a0), static_cast<float>(a1));
                            };
                            h = mix(h, bits(in(lo.x, tile.x0, tile.x1)) | bits(in(lo.y, tile.y0, tile.y1))
                                                                              << 32);
                            h = mix(h, bits(in(hi.x, tile.x0, tile.x1)) | bits(in(hi.y, tile.y0, tile.y1))
                                                                              << 32);
                        }
                        const Rect cut = intersect(scissor, tile);
                        if (cut != tile)
                            h = mix(h, static_cast<std::uint64_t>(cut.x0 - tile.x0) << 24 |
                                           static_cast<std::uint64_t>(cut.y0 - tile.y0) << 16 |
                                           static_cast<std::uint64_t>(cut.x1 - tile.x0) << 8 |
                                           static_cast<std::uint64_t>(cut.y1 - tile.y0));
                    }
            }
        }
    }
    const bool whole = tiles_.empty() || callback;
    if (!whole) {
        // At a new size, the tiles whose part on the display lay inside the last one are where they
        // were (the picture is kept from its top left corner); the others are drawn.
        std::vector<bool> dirty(count);
        bool any = false;
        for (int ty = 0; ty < rows_; ++ty)
            for (int tx = 0; tx < cols_; ++tx) {
                const std::size_t i = static_cast<std::size_t>(ty) * cols_ + tx;
                const bool kept =
                    std::min((tx + 1) * TILE, width) <= old_w && std::min((ty + 1) * TILE, height) <= old_h;
                any |= (dirty[i] = !kept || next_[i] != tiles_[static_cast<std::size_t>(ty) * old_cols + tx]);
            }
        if (any) {
            long area = 0;
            for (const Rect& t : group_tiles(dirty, cols_, rows_, MAX_RECTS)) {
                const Rect r = intersect({t.x0 * TILE, t.y0 * TILE, t.x1 * TILE, t.y1 * TILE}, display);
                f.rects.push_back(r);
                area += r.area();
            }
            // Most of the display: one pass is cheaper than many.
            if (area * 4 > static_cast<long>(width) * height * 3)
                f.rects.clear();
            else
                f.full = false;
        } else {
            f.full = false;
        }
    }
    tiles_.swap(next_);
    if (callback) tiles_.clear();  // and the frame after it is drawn whole too
    return f;
}

namespace {

// The triangles of a list that may touch each of `rects`, for `Inside`: a command a
// rectangle each command reaches, its scissor cut to it, written into a list of its own with only
// the vertices they use (numbered from 0) when those fit the index type, else with all of them.
struct Trimmer {
    const std::vector<Rect>& rects;
    int height;
    std::vector<Rect> cuts;
    std::vector<std::vector<unsigned>> picked;  // a rectangle's triangles, as vertex numbers of the list
    std::vector<std::vector<ImDrawCmd>>
        rect_cmds;  // a rectangle's commands, as `trim_by_rectangle` makes them
    std::vector<std::vector<unsigned>> rect_numbers;  // and their indices
    std::vector<unsigned> numbers;           // the list's indices kept, as vertex numbers of the list
    std::vector<std::uint32_t> seen, place;  // the list a vertex was last met in, its new number there
    std::vector<std::size_t> reached;        // the rectangles the command's scissor meets
    std::uint32_t serial = 0;

    Trimmer(const std::vector<Rect>& r, int h)
        : rects(r),
          height(h),
          cuts(r.size()),
          picked(r.size()),
          rect_cmds(r.size()),
          rect_numbers(r.size()) {}

    // The command's triangles whose bounds reach its scissor cut to each rectangle (a pixel is
    // drawn when its centre is inside a triangle, so inside its bounds; a pixel's margin more keeps
    // every triangle that may touch the cut), into `picked`; false when it reaches none.
    bool pick(const ImDrawList& list, const ImDrawCmd& cmd) {
        const Rect scissor = scissor_of(cmd.ClipRect, height);
        Rect any{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
                 std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
        reached.clear();
        for (std::size_t k = 0; k < rects.size(); ++k) {
            cuts[k] = intersect(scissor, rects[k]);
            picked[k].clear();
            if (!empty(cuts[k])) any = join(any, cuts[k]), reached.push_back(k);
        }
        if (empty(any)) return false;
        const ImDrawVert* v = list.VtxBuffer.Data + cmd.VtxOffset;
        const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
        if (reached.size() == 1 && cuts[reached[0]] == scissor) {
            // Its scissor inside one rectangle and reaching no other: every triangle, none looked at.
            std::vector<unsigned>& to = picked[reached[0]];
            const unsigned n = cmd.ElemCount / 3 * 3;
            to.resize(n);
            for (unsigned i = 0; i < n; ++i) to[i] = cmd.VtxOffset + idx[i];
            return n > 0;
        }
        const float ax0 = static_cast<float>(any.x0) - 1, ay0 = static_cast<float>(any.y0) - 1;
        const float ax1 = static_cast<float>(any.x1) + 1, ay1 = static_cast<float>(any.y1) + 1;
        bool reaches = false;
        for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
            const ImVec2 a = v[idx[i]].pos, b = v[idx[i + 1]].pos, c = v[idx[i + 2]].pos;
            const float lx = std::min({a.x, b.x, c.x}), hx = std::max({a.x, b.x, c.x});
            const float ly = std::min({a.y, b.y, c.y}), hy = std::max({a.y, b.y, c.y});
            if (hx < ax0 || lx > ax1 || hy < ay0 || ly > ay1) continue;
            for (const std::size_t k : reached) {
                const Rect& s = cuts[k];
                if (hx < static_cast<float>(s.x0) - 1 || lx > static_cast<float>(s.x1) + 1 ||
                    hy < static_cast<float>(s.y0) - 1 || ly > static_cast<float>(s.y1) + 1)
                    continue;
                for (int e = 0; e < 3; ++e) picked[k].push_back(cmd.VtxOffset + idx[i + e]);
                reaches = true;
            }
        }
        return reaches;
    }

    // The list's part inside the rectangles, into `out`; false when nothing of it is drawn.
    bool trim(const ImDrawList& list, ImDrawList& out) {
        out.CmdBuffer.resize(0);
        out.IdxBuffer.resize(0);
        out.VtxBuffer.resize(0);
        numbers.clear();
        const bool callbacks = std::any_of(list.CmdBuffer.begin(), list.CmdBuffer.end(),
                                           [](const ImDrawCmd& c) { return c.UserCallback != nullptr; });
        const bool reaches = callbacks ? trim_in_order(list, out) : trim_by_rectangle(list, out);
        return reaches && renumber(list, out);
    }

    // A command the toolkit's renderer draws with `cut` as its scissor.
    static ImDrawCmd cut_to(const ImDrawCmd& cmd, const Rect& cut) {
        ImDrawCmd c = cmd;
        c.ClipRect = ImVec4(static_cast<float>(cut.x0), static_cast<float>(cut.y0),
                            static_cast<float>(cut.x1), static_cast<float>(cut.y1));
        return c;
    }

    // The list's commands in their order, each followed by its cuts (another renderer's drawing
    // among them keeps its place).
    bool trim_in_order(const ImDrawList& list, ImDrawList& out) {
        bool reaches = false;
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback) {
                out.CmdBuffer.push_back(cmd);
                out.CmdBuffer.back().IdxOffset = static_cast<unsigned int>(numbers.size());
                continue;
            }
            if (cmd.ElemCount == 0 || !pick(list, cmd)) continue;
            for (std::size_t k = 0; k < rects.size(); ++k) {
                if (picked[k].empty()) continue;
                ImDrawCmd c = cut_to(cmd, cuts[k]);
                c.IdxOffset = static_cast<unsigned int>(numbers.size());
                c.ElemCount = static_cast<unsigned int>(picked[k].size());
                out.CmdBuffer.push_back(c);
                numbers.insert(numbers.end(), picked[k].begin(), picked[k].end());
                reaches = true;
            }
        }
        return reaches;
    }

    // Rectangle after rectangle (their pixels are apart, so only the order inside each counts):
    // neighbouring commands of one rectangle with the same texture and cut are one draw.
    bool trim_by_rectangle(const ImDrawList& list, ImDrawList& out) {
        for (std::size_t k = 0; k < rects.size(); ++k) {
            rect_cmds[k].clear();
            rect_numbers[k].clear();
        }
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.ElemCount == 0 || !pick(list, cmd)) continue;
            for (std::size_t k = 0; k < rects.size(); ++k) {
                if (picked[k].empty()) continue;
                std::vector<ImDrawCmd>& cmds = rect_cmds[k];
                const ImDrawCmd c = cut_to(cmd, cuts[k]);
                const auto same = [&](const ImDrawCmd& b) {
                    return b.TextureId == c.TextureId && b.VtxOffset == c.VtxOffset &&
                           b.ClipRect.x == c.ClipRect.x && b.ClipRect.y == c.ClipRect.y &&
                           b.ClipRect.z == c.ClipRect.z && b.ClipRect.w == c.ClipRect.w;
                };
                if (cmds.empty() || !same(cmds.back())) {
                    cmds.push_back(c);
                    cmds.back().IdxOffset = static_cast<unsigned int>(rect_numbers[k].size());
                    cmds.back().ElemCount = 0;
                }
                cmds.back().ElemCount += static_cast<unsigned int>(picked[k].size());
                rect_numbers[k].insert(rect_numbers[k].end(), picked[k].begin(), picked[k].end());
            }
        }
        for (std::size_t k = 0; k < rects.size(); ++k) {
            const auto base = static_cast<unsigned int>(numbers.size());
            for (ImDrawCmd c : rect_cmds[k]) {
                c.IdxOffset += base;
                out.CmdBuffer.push_back(c);
            }
            numbers.insert(numbers.end(), rect_numbers[k].begin(), rect_numbers[k].end());
        }
        return !numbers.empty();
    }

    // The indices written as the list's vertex numbers, made the part's own.
    bool renumber(const ImDrawList& list, ImDrawList& out) {
        if (numbers.empty()) return false;
        out.IdxBuffer.resize(static_cast<int>(numbers.size()));
        // The vertices used, numbered from 0 in the order met, when they fit the index type.
        if (seen.size() < static_cast<std::size_t>(list.VtxBuffer.Size)) {
            seen.resize(static_cast<std::size_t>(list.VtxBuffer.Size), 0);
            place.resize(seen.size());
        }
        ++serial;
        std::size_t used = 0;
        for (unsigned n : numbers)
            if (seen[n] != serial) seen[n] = serial, place[n] = static_cast<std::uint32_t>(used++);
        if (used <= static_cast<std::size_t>(std::numeric_limits<ImDrawIdx>::max()) + 1) {
            out.VtxBuffer.resize(static_cast<int>(used));
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                const unsigned n = numbers[i];
                out.IdxBuffer[static_cast<int>(i)] = static_cast<ImDrawIdx>(place[n]);
                out.VtxBuffer[static_cast<int>(place[n])] = list.VtxBuffer[static_cast<int>(n)];
            }
            for (ImDrawCmd& c : out.CmdBuffer) c.VtxOffset = 0;
            return true;
        }
        // Too many: all the list's vertices, each command's indices from its own first one.
        out.VtxBuffer = list.VtxBuffer;
        for (const ImDrawCmd& c : out.CmdBuffer)
            for (unsigned e = 0; e < c.ElemCount; ++e)
                out.IdxBuffer[static_cast<int>(c.IdxOffset + e)] =
                    static_cast<ImDrawIdx>(numbers[c.IdxOffset + e] - c.VtxOffset);
        return true;
    }
};

}  // namespace

Inside::Inside(const ImDrawData& dd, const std::vector<Rect>& rects, int height) : data_(dd) {
    // Lists of its own: a curve across a whole plot gives the few triangles and vertices of
    // narrow rectangles, each uploaded once for all of them.
    Trimmer trimmer(rects, height);
    for (int n = 0; n < dd.CmdListsCount; ++n) {
        const ImDrawList& list = *dd.CmdLists[n];
        if (parts_.size() == lists_.size()) parts_.push_back(std::make_unique<ImDrawList>(list._Data));
        ImDrawList& part = *parts_.back();
        if (!trimmer.trim(list, part)) continue;
        part._OwnerName = list._OwnerName;
        part.Flags = list.Flags;
        lists_.push_back(&part);
    }
    data_.CmdLists = lists_.data();
    data_.CmdListsCount = static_cast<int>(lists_.size());
    data_.TotalVtxCount = data_.TotalIdxCount = 0;
    for (ImDrawList* l : lists_) {
        data_.TotalVtxCount += l->VtxBuffer.Size;
        data_.TotalIdxCount += l->IdxBuffer.Size;
    }
}

namespace {

// Which pixels of `area` something other than the clear colour may have reached, a byte each, in
// `bytes` (kept from frame to frame: a new megabyte each time would be mapped page by page).
// Every rectangle asked about lies inside `area`.
class Painted {
  public:
    Painted(const Rect& area, std::vector<std::uint8_t>& bytes)
        : area_(area), w_(area.x1 - area.x0), px_(bytes) {
        const std::size_t n = static_cast<std::size_t>(w_) * static_cast<std::size_t>(area.y1 - area.y0);
        if (px_.size() < n) px_.resize(n);
        std::memset(px_.data(), 0, n);
    }

    void set(const Rect& r, std::uint8_t v) {
        for (int y = r.y0; y < r.y1; ++y) std::memset(at(r.x0, y), v, static_cast<std::size_t>(r.x1 - r.x0));
    }
    // Whether a pixel inside `r` holds `v`.
    bool holds(const Rect& r, std::uint8_t v) const {
        const std::size_t n = static_cast<std::size_t>(r.x1 - r.x0);
        for (int y = r.y0; y < r.y1; ++y)
            if (std::memchr(at(r.x0, y), v, n)) return true;
        return false;
    }
    // The bounds of the pixels inside `r` holding `v` (empty when none does).
    Rect bounds_of(const Rect& r, std::uint8_t v) const {
        Rect b{r.x1, r.y1, r.x0, r.y0};
        const std::size_t n = static_cast<std::size_t>(r.x1 - r.x0);
        for (int y = r.y0; y < r.y1; ++y) {
            const std::uint8_t* p = at(r.x0, y);
            const void* first = std::memchr(p, v, n);
            if (!first) continue;
            const int x0 = r.x0 + static_cast<int>(static_cast<const std::uint8_t*>(first) - p);
            int x1 = r.x1;
            while (x1 - 1 > x0 && p[x1 - 1 - r.x0] != v) --x1;
            b = {std::min(b.x0, x0), std::min(b.y0, y), std::max(b.x1, x1), y + 1};
        }
        return b;
    }
    // The pixels inside `r` holding `v`, as at most `max` rectangles (joined ones may take in
    // other pixels of `r` too).
    std::vector<Rect> regions(const Rect& r, std::uint8_t v, std::size_t max) const {
        std::vector<Rect> out;
        if (!exactly(r, v, 4 * max, out)) {
            // Many runs: their bounds instead.
            const Rect b = bounds_of(r, v);
            return empty(b) ? std::vector<Rect>{} : std::vector<Rect>{b};
        }
        join_until(out, max);
        return out;
    }
    // The pixels inside `r` holding `v` and no other, as rectangles (the runs of a row, each
    // joined with the same columns' runs of the rows above), into `out`; false when they take
    // more than `most`.
    bool exactly(const Rect& r, std::uint8_t v, std::size_t most, std::vector<Rect>& out) const {
        std::vector<Rect> open, next;
        out.clear();
        const std::uint8_t other = v ? 0 : 1;
        const std::size_t n = static_cast<std::size_t>(r.x1 - r.x0);
        for (int y = r.y0; y < r.y1; ++y) {
            const std::uint8_t* p = at(r.x0, y);
            next.clear();
            for (std::size_t x = 0; x < n;) {
                const void* f = std::memchr(p + x, v, n - x);
                if (!f) break;
                const std::size_t x0 = static_cast<std::size_t>(static_cast<const std::uint8_t*>(f) - p);
                const void* g = std::memchr(p + x0, other, n - x0);
                const std::size_t x1 =
                    g ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(g) - p) : n;
                Rect run{r.x0 + static_cast<int>(x0), y, r.x0 + static_cast<int>(x1), y + 1};
                auto same = std::find_if(open.begin(), open.end(),
                                         [&](const Rect& o) { return o.x0 == run.x0 && o.x1 == run.x1; });
                if (same != open.end()) {
                    run.y0 = same->y0;
                    open.erase(same);
                }
                next.push_back(run);
                x = x1;
            }
            out.insert(out.end(), open.begin(), open.end());
            std::swap(open, next);
            if (out.size() + open.size() > most) return false;
        }
        out.insert(out.end(), open.begin(), open.end());
        return true;
    }

  private:
    std::uint8_t* at(int x, int y) {
        return &px_[static_cast<std::size_t>(y - area_.y0) * w_ + static_cast<std::size_t>(x - area_.x0)];
    }
    const std::uint8_t* at(int x, int y) const {
        return &px_[static_cast<std::size_t>(y - area_.y0) * w_ + static_cast<std::size_t>(x - area_.x0)];
    }
    Rect area_;
    int w_;
    std::vector<std::uint8_t>& px_;
};

bool whole(float v) {
    return v == std::floor(v);
}

bool uses(const ImDrawIdx* idx, unsigned from, unsigned to, const ImDrawIdx* corners) {
    for (unsigned k = from; k < to; ++k)
        for (int c = 0; c < 4; ++c)
            if (idx[k] == corners[c]) return true;
    return false;
}

}  // namespace

void SkippedFills::restore() {
    for (Saved& s : saved_) {
        s.list->IdxBuffer.swap(s.idx);
        s.list->CmdBuffer.swap(s.cmds);
        for (auto v = s.vtx.rbegin(); v != s.vtx.rend(); ++v) s.list->VtxBuffer[v->first] = v->second;
        s.list->VtxBuffer.resize(s.vtx_size);
    }
    saved_.clear();
    pixels_ = 0;
}

// One thing a command draws, in drawing order: a rectangle of one colour on whole pixels, a
// rectangle of an opaque picture on whole pixels, or anything else (bounded by `box`), or another
// renderer's drawing inside the scissor.
struct Item {
    enum Kind { Fill, Cover, Other, Callback } kind;
    ImDrawList* list;
    unsigned at;           // of its first index in the list
    ImDrawIdx corners[4];  // of a fill or a picture, in the command's vertices
    unsigned vtx_offset;
    Rect box;  // the pixels it may set, inside the scissor
    ImU32 col;
    std::vector<Rect> pieces = {};  // of a fill, what it still sets
    bool changed = false;
    unsigned count = 0;    // indices
    bool dropped = false;  // not a fill: taken out of its list
    bool cut = false;      // not a fill: drawn in its list inside its pieces only
    ImTextureID texture = nullptr;
};

namespace {

bool opaque(ImU32 col) {
    return (col >> IM_COL32_A_SHIFT & 0xff) == 0xff;
}

// What the draw data draws that reaches one of `within` (inside `area`, their bounds; none: the
// whole display), into `out` (its room kept from frame to frame: a frame holds tens of thousands).
void items_of(ImDrawData& dd, int width, int height, SolidTexel solid, const Rect& area,
              const std::vector<Rect>& within, std::vector<Item>& out) {
    out.clear();
    const Rect display = intersect({0, 0, width, height}, area);
    const auto seen = [&](const Rect& box) {
        if (empty(box)) return false;
        if (within.empty()) return true;
        for (const Rect& r : within)
            if (!empty(intersect(box, r))) return true;
        return false;
    };
    const std::vector<Picture> pictures = pictures_of_frame(dd, height, {0, 0, width, height});
    std::vector<const Picture*> here;
    for (int n = 0; n < dd.CmdListsCount; ++n) {
        ImDrawList* list = dd.CmdLists[n];
        here.clear();
        for (const Picture& p : pictures)
            if (p.list == list) here.push_back(&p);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            const Rect clip = intersect(scissor_of(cmd.ClipRect, height), display);
            if (cmd.UserCallback) {
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState && !empty(clip))
                    out.push_back({Item::Callback, list, cmd.IdxOffset, {}, 0, clip, 0});
                continue;
            }
            if (empty(clip)) continue;
            // The part of the clip inside the rectangles: nothing outside it is looked at further.
            Rect reach = within.empty() ? clip : Rect{width, height, 0, 0};
            for (const Rect& r : within)
                if (const Rect c = intersect(clip, r); !empty(c)) reach = join(reach, c);
            if (empty(reach)) continue;
            const bool solid_texture = cmd.TextureId == solid.texture;
            const bool opaque_texture = !solid_texture && solid.opaque && solid.opaque(cmd.TextureId);
            const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
            const auto bounds = [&](const ImDrawIdx* corners, int count) -> Rect {
                float x0 = vtx[corners[0]].pos.x, x1 = x0, y0 = vtx[corners[0]].pos.y, y1 = y0;
                for (int k = 1; k < count; ++k) {
                    const ImVec2 p = vtx[corners[k]].pos;
                    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y),
                    y1 = std::max(y1, p.y);
                }
                if (x1 < static_cast<float>(reach.x0) - 1 || x0 > static_cast<float>(reach.x1) + 1 ||
                    y1 < static_cast<float>(reach.y0) - 1 || y0 > static_cast<float>(reach.y1) + 1)
                    return {};
                return intersect({pixel(std::floor(x0), width), pixel(std::floor(y0), height),
                                  pixel(std::ceil(x1), width), pixel(std::ceil(y1), height)},
                                 clip);
            };
            for (unsigned i = 0; i + 2 < cmd.ElemCount;) {
                // A picture's triangles in this command: one item that may set any pixel of its
                // rectangle.
                const unsigned at = cmd.IdxOffset + i;
                const auto pic = std::find_if(here.begin(), here.end(), [&](const Picture* q) {
                    return q->begin <= at && at < q->end;
                });
                if (pic != here.end()) {
                    const unsigned end = std::min((*pic)->end - cmd.IdxOffset, cmd.ElemCount);
                    const Rect box = intersect((*pic)->rect, clip);
                    if (seen(box)) {
                        out.push_back({Item::Other, list, at, {}, cmd.VtxOffset, box, 0});
                        out.back().count = end - i;
                    }
                    i = end;
                    continue;
                }
                // A rectangle as the toolkit lays it: corners a b c d, triangles a b c and a c d,
                // its corners used by no neighbouring triangle (not the start of a fan).
                if ((solid_texture || opaque_texture) && i + 5 < cmd.ElemCount && idx[i + 3] == idx[i] &&
                    idx[i + 4] == idx[i + 2]) {
                    Item it{Item::Other,
                            list,
                            cmd.IdxOffset + i,
                            {idx[i], idx[i + 1], idx[i + 2], idx[i + 5]},
                            cmd.VtxOffset,
                            {},
                            0};
                    it.count = 6;
                    it.texture = cmd.TextureId;
                    it.box = bounds(it.corners, 4);
                    if (!seen(it.box)) {
                        i += 6;
                        continue;
                    }
                    const ImDrawVert* q[4] = {&vtx[it.corners[0]], &vtx[it.corners[1]], &vtx[it.corners[2]],
                                              &vtx[it.corners[3]]};
                    bool fill = q[0]->pos.y == q[1]->pos.y && q[1]->pos.x == q[2]->pos.x &&
                                q[2]->pos.y == q[3]->pos.y && q[3]->pos.x == q[0]->pos.x;
                    for (const ImDrawVert* v : q)
                        fill = fill && whole(v->pos.x) && whole(v->pos.y) &&
                               (opaque_texture
                                    ? opaque(v->col)
                                    : v->col == q[0]->col && v->uv.x == solid.uv.x && v->uv.y == solid.uv.y);
                    fill = fill && !uses(idx, i >= 3 ? i - 3 : 0, i, it.corners) &&
                           !uses(idx, i + 6, std::min(i + 9, cmd.ElemCount), it.corners);
                    if (fill && opaque_texture) {
                        it.kind = Item::Cover;
                    } else if (fill) {
                        // Whole corners: exactly the pixels whose centres lie inside.
                        it.kind = Item::Fill;
                        it.col = q[0]->col;
                    }
                    out.push_back(std::move(it));
                    i += 6;
                    continue;
                }
                const Rect box = bounds(idx + i, 3);
                if (seen(box)) {
                    out.push_back({Item::Other, list, cmd.IdxOffset + i, {}, cmd.VtxOffset, box, 0});
                    out.back().count = 3;
                }
                i += 3;
            }
        }
    }
}

// From the first drawn on: an opaque fill's pixels that nothing left in the lists painted before
// it are painted first, into `first`, its others where it was (in one rectangle, so that its list
// needs no vertex more); so are an opaque picture's (its triangles kept in their list for the
// others, in commands cut to them). Another renderer may read the pixels drawn so far: nothing
// after its drawing is taken.
void paint_first(std::vector<Item>& items, const Rect& region, const std::vector<Rect>& within,
                 std::vector<FirstPaint>& first, std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t MAX_FIRST = 8;
    Painted kept(region, bytes);
    std::vector<Rect> parts, free, held, runs;
    // `parts` split into the pixels nothing kept reaches and the others, each part into at most
    // MAX_FIRST rectangles of each, `most_held` of the others in all; false when they take more,
    // or when nothing is free.
    const auto split = [&](std::size_t most_held) {
        free.clear();
        held.clear();
        for (const Rect& p : parts) {
            if (!kept.holds(p, 1)) {
                free.push_back(p);
                continue;
            }
            if (!kept.exactly(p, 0, MAX_FIRST, runs)) return false;
            free.insert(free.end(), runs.begin(), runs.end());
            if (!kept.exactly(p, 1, MAX_FIRST, runs)) return false;
            held.insert(held.end(), runs.begin(), runs.end());
            if (held.size() > most_held) return false;
        }
        return !free.empty();
    };
    // Only up to the last fill or picture that may be lifted: what is drawn after it lifts nothing.
    const auto last = std::find_if(items.rbegin(), items.rend(), [](const Item& it) {
        return !it.dropped && ((it.kind == Item::Fill && opaque(it.col)) || it.kind == Item::Cover);
    });
    for (Item& it : std::span(items.begin(), last.base())) {
        if (it.kind == Item::Callback) break;
        if (it.dropped) continue;
        parts.clear();
        if (it.kind == Item::Fill) {
            parts = it.pieces;
        } else {
            if (within.empty()) parts.push_back(it.box);
            for (const Rect& r : within)
                if (const Rect p = intersect(it.box, r); !empty(p)) parts.push_back(p);
        }
        const bool lifted = it.kind == Item::Fill    ? opaque(it.col) && split(1)
                            : it.kind == Item::Cover ? split(std::numeric_limits<std::size_t>::max())
                                                     : false;
        if (!lifted) {
            for (const Rect& p : parts) kept.set(p, 1);
            continue;
        }
        const ImDrawVert* v = it.list->VtxBuffer.Data + it.vtx_offset;
        for (const Rect& p : free)
            if (it.kind == Item::Fill)
                first.push_back({p, it.col});
            else
                first.push_back({p,
                                 0,
                                 it.texture,
                                 {v[it.corners[0]], v[it.corners[1]], v[it.corners[2]], v[it.corners[3]]}});
        it.changed = true;
        it.pieces = held;  // those pixels are marked already
        it.dropped = it.kind == Item::Cover && held.empty();
        it.cut = it.kind == Item::Cover && !held.empty();
    }
}

}  // namespace

void SkippedFills::rewrite(ImDrawList* list, const std::vector<const Item*>& fills) {
    // The list's own buffers are read as they are and set aside at the end, not copied; the
    // vertices changed are noted.
    Saved& s = saved_.emplace_back();
    s.list = list;
    s.vtx_size = list->VtxBuffer.Size;
    const ImVector<ImDrawIdx>& idx = list->IdxBuffer;
    ImVector<ImDrawIdx> out;
    out.reserve(idx.Size);
    ImVector<ImDrawCmd> cmds;
    cmds.reserve(list->CmdBuffer.Size);
    std::size_t f = 0;
    for (const ImDrawCmd& original : list->CmdBuffer) {
        ImDrawCmd cmd = original;
        cmd.IdxOffset = static_cast<unsigned>(out.Size);
        const unsigned from = original.IdxOffset, to = original.IdxOffset + original.ElemCount;
        for (unsigned i = from; i < to;) {
            if (f == fills.size() || fills[f]->at != i) {
                // The indices up to the next item rewritten, as they are.
                const unsigned next = f == fills.size() ? to : std::clamp(fills[f]->at, i + 1, to);
                const int at = out.Size;
                out.resize(at + static_cast<int>(next - i));
                std::memcpy(out.Data + at, idx.Data + i, (next - i) * sizeof(ImDrawIdx));
                i = next;
                continue;
            }
            const Item& it = *fills[f++];
            if (it.kind != Item::Fill) {
                if (it.cut) {
                    // Its triangles again for each piece, in a command of its own cut to it.
                    cmd.ElemCount = static_cast<unsigned>(out.Size) - cmd.IdxOffset;
                    if (cmd.ElemCount > 0) cmds.push_back(cmd);
                    for (const Rect& r : it.pieces) {
                        ImDrawCmd c = original;
                        c.ClipRect = ImVec4(static_cast<float>(r.x0), static_cast<float>(r.y0),
                                            static_cast<float>(r.x1), static_cast<float>(r.y1));
                        c.IdxOffset = static_cast<unsigned>(out.Size);
                        c.ElemCount = it.count;
                        for (unsigned k = 0; k < it.count; ++k) out.push_back(idx[i + k]);
                        cmds.push_back(c);
                    }
                    cmd = original;
                    cmd.IdxOffset = static_cast<unsigned>(out.Size);
                }
                i += it.count;
                continue;
            }
            std::vector<Rect> pieces = it.pieces;
            // Indices count from the command's first vertex.
            const std::size_t used = static_cast<std::size_t>(list->VtxBuffer.Size) - cmd.VtxOffset;
            const std::size_t most = std::numeric_limits<ImDrawIdx>::max();
            const std::size_t room = used >= most ? 0 : most - used;
            if (pieces.size() > 1 && 4 * (pieces.size() - 1) > room) join_until(pieces, 1);
            const ImDrawVert model = list->VtxBuffer[cmd.VtxOffset + it.corners[0]];
            for (std::size_t k = 0; k < pieces.size(); ++k) {
                const Rect& r = pieces[k];
                ImDrawIdx corner[4];
                for (int c = 0; c < 4; ++c) {
                    ImDrawVert v = model;
                    v.pos = ImVec2(static_cast<float>(c == 1 || c == 2 ? r.x1 : r.x0),
                                   static_cast<float>(c >= 2 ? r.y1 : r.y0));
                    if (k == 0) {
                        corner[c] = it.corners[c];
                        const int at = static_cast<int>(cmd.VtxOffset + corner[c]);
                        s.vtx.emplace_back(at, list->VtxBuffer[at]);
                        list->VtxBuffer[at] = v;
                    } else {
                        corner[c] = static_cast<ImDrawIdx>(list->VtxBuffer.Size - cmd.VtxOffset);
                        list->VtxBuffer.push_back(v);
                    }
                }
                for (int c : {0, 1, 2, 0, 2, 3}) out.push_back(corner[c]);
            }
            i += 6;
        }
        cmd.ElemCount = static_cast<unsigned>(out.Size) - cmd.IdxOffset;
        cmds.push_back(cmd);
    }
    list->IdxBuffer.swap(out);
    s.idx.swap(out);
    list->CmdBuffer.swap(cmds);
    s.cmds.swap(cmds);
}

SkippedFills skip_unseen_fills(ImDrawData& dd, int width, int height, ImU32 clear, SolidTexel solid,
                               const std::vector<Rect>& within, bool lift) {
    constexpr std::size_t MAX_PIECES = 8;
    SkippedFills out;
    const Rect display{0, 0, width, height};
    // Only pixels of `within` count: the work stays inside their bounds.
    Rect region = within.empty() ? display : Rect{width, height, 0, 0};
    for (const Rect& r : within)
        if (!empty(intersect(r, display))) region = join(region, intersect(r, display));
    if (empty(region)) return out;
    // The parts of `box` inside the rectangles drawn, each given to `f`.
    const auto each_inside = [&](const Rect& box, const auto& f) {
        if (within.empty()) return f(box);
        for (const Rect& r : within)
            if (const Rect p = intersect(box, r); !empty(p)) f(p);
    };
    thread_local std::vector<Item> items;
    items_of(dd, width, height, solid, region, within, items);
    for (Item& it : items)
        if (it.kind == Item::Fill) each_inside(it.box, [&](const Rect& p) { it.pieces.push_back(p); });
    const auto area = [](const std::vector<Rect>& rs) {
        long n = 0;
        for (const Rect& r : rs) n += r.area();
        return n;
    };
    // What a fill still sets, kept to the pixels of `mask` holding `v`.
    const auto keep = [&](Item& it, const Painted& mask, std::uint8_t v) {
        std::vector<Rect> next;
        for (const Rect& p : it.pieces) {
            if (!mask.holds(p, v ? 0 : 1)) {
                next.push_back(p);  // all of it
                continue;
            }
            for (const Rect& r : mask.regions(p, v, MAX_PIECES)) next.push_back(r);
        }
        if (next.size() > MAX_PIECES) join_until(next, MAX_PIECES);
        if (next != it.pieces) {
            out.pixels_ += area(it.pieces) - area(next);
            it.pieces = std::move(next);
            it.changed = true;
        }
    };
    // From the last drawn back: an opaque fill's pixels that a later one or a later opaque picture
    // covers are never seen, nor is anything drawn all under them (the lines of a plot's grid under
    // its picture). Another renderer may read what lies under: what it covers, it covers for the
    // draws after it only.
    // The bytes of one mask at a time.
    thread_local std::vector<std::uint8_t> bytes;
    Painted covered(region, bytes);
    Rect covered_box{width, height, 0, 0};  // the bounds of what is covered so far
    const auto cover = [&](const Rect& box) {
        each_inside(box, [&](const Rect& p) { covered.set(p, 1); });
        covered_box = join(covered_box, box);
    };
    const auto all_covered = [&](const Rect& box) {
        if (empty(intersect(box, covered_box))) return false;
        bool all = true;
        each_inside(box, [&](const Rect& p) { all = all && !covered.holds(p, 0); });
        return all;
    };
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (it->kind == Item::Callback) {
            covered.set(region, 0);
            covered_box = {width, height, 0, 0};
            continue;
        }
        if (it->kind != Item::Fill) {
            if (!empty(it->box) && all_covered(it->box)) it->dropped = it->changed = true;
            if (it->kind == Item::Cover && !it->dropped) cover(it->box);
            continue;
        }
        if (!opaque(it->col) || empty(it->box)) continue;
        keep(*it, covered, 0);
        cover(it->box);
    }
    // From the first drawn on: a fill of the clear colour on pixels still cleared changes nothing.
    // Only up to the last fill of the clear colour: what is drawn after it changes none of them.
    const auto last_clear = std::find_if(items.rbegin(), items.rend(), [&](const Item& it) {
        return it.kind == Item::Fill && it.col == clear;
    });
    if (opaque(clear) && last_clear != items.rend()) {
        Painted painted(region, bytes);
        for (Item& it : std::span(items.begin(), last_clear.base())) {
            if (it.kind != Item::Fill) {
                if (!it.dropped) each_inside(it.box, [&](const Rect& p) { painted.set(p, 1); });
                continue;
            }
            if (it.col != clear) {
                for (const Rect& p : it.pieces) painted.set(p, 1);
                continue;
            }
            const std::vector<Rect> drawn = it.pieces;
            keep(it, painted, 1);
            // The pixels it covers all show the clear colour now.
            for (const Rect& p : drawn) painted.set(p, 0);
        }
    }
    if (lift) paint_first(items, region, within, out.first_, bytes);
    // The lists holding changed fills, rewritten.
    std::vector<const Item*> fills;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (items[k].changed) fills.push_back(&items[k]);
        const bool list_ends = k + 1 == items.size() || items[k + 1].list != items[k].list;
        if (list_ends && !fills.empty()) {
            out.rewrite(items[k].list, fills);
            fills.clear();
        }
    }
    return out;
}

}  // namespace tarsk::damage
