#include "damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarsk::damage {

namespace {

constexpr std::uint64_t PRIME = 0x100000001b3ull;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * PRIME;
}

std::uint64_t bits(float f) {
    std::uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

std::uint64_t vertex_hash(const ImDrawVert& v) {
    std::uint64_t h = mix(bits(v.pos.x), bits(v.pos.y) << 32);
    h = mix(h, bits(v.uv.x) | bits(v.uv.y) << 32);
    return mix(h, v.col);
}

Rect intersect(const Rect& a, const Rect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

bool empty(const Rect& r) {
    return r.x1 <= r.x0 || r.y1 <= r.y0;
}

// A coordinate as a pixel index kept just outside [0, limit].
int pixel(float v, int limit) {
    return static_cast<int>(std::clamp(v, -1.0f, static_cast<float>(limit) + 1.0f));
}

Rect join(const Rect& a, const Rect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

Rect scissor_of(const ImVec4& clip, int height) {
    // The renderer's own arithmetic: GL rows counted from the bottom, sizes truncated.
    const int x = static_cast<int>(clip.x);
    const int w = static_cast<int>(clip.z - clip.x);
    const int gy = static_cast<int>(static_cast<float>(height) - clip.w);
    const int h = static_cast<int>(clip.w - clip.y);
    return {x, height - gy - h, x + w, height - gy};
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
    // Too many pieces: join the two whose bounding box adds the least area, until few enough.
    while (out.size() > max_rects) {
        std::size_t bi = 0, bj = 1;
        long best = -1;
        for (std::size_t i = 0; i < out.size(); ++i)
            for (std::size_t j = i + 1; j < out.size(); ++j) {
                const long added =
                    static_cast<long>(join(out[i], out[j]).area()) - out[i].area() - out[j].area();
                if (best < 0 || added < best) best = added, bi = i, bj = j;
            }
        out[bi] = join(out[bi], out[bj]);
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(bj));
    }
    return out;
}

Frame Tracker::update(const ImDrawData& dd, int width, int height, ImU32 clear,
                      const TextureVersion& version) {
    ++frame_;
    Frame f;
    const bool resized = width != width_ || height != height_;
    width_ = width;
    height_ = height;
    cols_ = (width + TILE - 1) / TILE;
    rows_ = (height + TILE - 1) / TILE;
    const std::size_t count = static_cast<std::size_t>(cols_) * rows_;
    // Every tile starts from the cleared display.
    next_.assign(
        count,
        mix(mix(clear, static_cast<std::uint64_t>(width) << 32 | static_cast<std::uint32_t>(height)), 1));
    const Rect display{0, 0, width, height};
    bool callback = false;
    for (int n = 0; n < dd.CmdListsCount; ++n) {
        const ImDrawList* list = dd.CmdLists[n];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) {
                // Another renderer draws there: its pixels cannot be known from here.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) callback = true;
                continue;
            }
            const Rect clip = intersect(scissor_of(cmd.ClipRect, height), display);
            if (empty(clip)) continue;
            const std::optional<std::uint64_t> v = version(cmd.TextureId);
            std::uint64_t state = mix(reinterpret_cast<std::uintptr_t>(cmd.TextureId), v ? *v : ~frame_);
            state =
                mix(state, static_cast<std::uint64_t>(clip.x0) << 32 | static_cast<std::uint32_t>(clip.y0));
            state =
                mix(state, static_cast<std::uint64_t>(clip.x1) << 32 | static_cast<std::uint32_t>(clip.y1));
            const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                const ImDrawVert& a = vtx[idx[i]];
                const ImDrawVert& b = vtx[idx[i + 1]];
                const ImDrawVert& c = vtx[idx[i + 2]];
                // Every pixel whose centre the triangle may hold, a pixel wider on each side.
                const float lx = std::min({a.pos.x, b.pos.x, c.pos.x}),
                            hx = std::max({a.pos.x, b.pos.x, c.pos.x});
                const float ly = std::min({a.pos.y, b.pos.y, c.pos.y}),
                            hy = std::max({a.pos.y, b.pos.y, c.pos.y});
                if (!(lx <= hx && ly <= hy)) continue;  // not a number: nothing drawn
                const Rect box =
                    intersect({pixel(std::floor(lx) - 1.0f, width), pixel(std::floor(ly) - 1.0f, height),
                               pixel(std::floor(hx) + 2.0f, width), pixel(std::floor(hy) + 2.0f, height)},
                              clip);
                if (empty(box)) continue;
                const std::uint64_t t = mix(mix(mix(state, vertex_hash(a)), vertex_hash(b)), vertex_hash(c));
                for (int ty = box.y0 / TILE; ty <= (box.y1 - 1) / TILE; ++ty)
                    for (int tx = box.x0 / TILE; tx <= (box.x1 - 1) / TILE; ++tx) {
                        std::uint64_t& h = next_[static_cast<std::size_t>(ty) * cols_ + tx];
                        h = mix(h, t);
                    }
            }
        }
    }
    const bool whole = resized || tiles_.size() != count || callback;
    if (!whole) {
        std::vector<bool> dirty(count);
        bool any = false;
        for (std::size_t i = 0; i < count; ++i) any |= (dirty[i] = next_[i] != tiles_[i]);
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

void render_inside(ImDrawData& dd, const Rect& r, int height,
                   const std::function<void(ImDrawData&)>& render) {
    // Each list that reaches `r` gets, for the time of the call, an index buffer holding only the
    // triangles whose bounds reach their command's cut scissor: a curve across a whole plot sends
    // the renderer the few triangles of a narrow rectangle, not all of them once per rectangle.
    struct Kept {
        ImDrawList* list;
        ImVector<ImDrawIdx> indices;  // the list's own, while the trimmed ones stand in
    };
    std::vector<Kept> kept;
    std::vector<ImDrawList*> lists;
    struct Saved {
        ImVec4 clip;
        unsigned int offset, count;
    };
    std::vector<Saved> saved;
    for (int n = 0; n < dd.CmdListsCount; ++n) {
        ImDrawList* list = dd.CmdLists[n];
        ImVector<ImDrawIdx> trimmed;
        bool reaches = false;
        for (ImDrawCmd& cmd : list->CmdBuffer) {
            saved.push_back({cmd.ClipRect, cmd.IdxOffset, cmd.ElemCount});
            if (cmd.UserCallback || cmd.ElemCount == 0) continue;
            // The command's own scissor cut to `r`, in whole pixels, so that the renderer sets
            // exactly the pixels of both.
            const Rect s = intersect(scissor_of(cmd.ClipRect, height), r);
            const unsigned int from = cmd.IdxOffset, count = cmd.ElemCount;
            cmd.IdxOffset = static_cast<unsigned int>(trimmed.Size);
            cmd.ElemCount = 0;
            if (empty(s)) {
                cmd.ClipRect = ImVec4(0, 0, 0, 0);
                continue;
            }
            cmd.ClipRect = ImVec4(static_cast<float>(s.x0), static_cast<float>(s.y0),
                                  static_cast<float>(s.x1), static_cast<float>(s.y1));
            // A pixel is drawn when its centre is inside a triangle, so inside its bounds; a
            // pixel's margin more keeps every triangle that may touch the scissor.
            const float x0 = static_cast<float>(s.x0) - 1, y0 = static_cast<float>(s.y0) - 1;
            const float x1 = static_cast<float>(s.x1) + 1, y1 = static_cast<float>(s.y1) + 1;
            const ImDrawVert* v = list->VtxBuffer.Data + cmd.VtxOffset;
            const ImDrawIdx* idx = list->IdxBuffer.Data + from;
            for (unsigned int i = 0; i + 2 < count; i += 3) {
                const ImVec2 a = v[idx[i]].pos, b = v[idx[i + 1]].pos, c = v[idx[i + 2]].pos;
                if (std::max({a.x, b.x, c.x}) < x0 || std::min({a.x, b.x, c.x}) > x1 ||
                    std::max({a.y, b.y, c.y}) < y0 || std::min({a.y, b.y, c.y}) > y1)
                    continue;
                trimmed.push_back(idx[i]);
                trimmed.push_back(idx[i + 1]);
                trimmed.push_back(idx[i + 2]);
                cmd.ElemCount += 3;
            }
            if (cmd.ElemCount == 0) {
                cmd.ClipRect = ImVec4(0, 0, 0, 0);
                continue;
            }
            reaches = true;
        }
        if (!reaches) {
            // Nothing of it drawn: its commands as they were.
            for (int c = list->CmdBuffer.Size; c-- > 0;) {
                const Saved& was = saved[saved.size() - list->CmdBuffer.Size + c];
                list->CmdBuffer[c].ClipRect = was.clip;
                list->CmdBuffer[c].IdxOffset = was.offset;
                list->CmdBuffer[c].ElemCount = was.count;
            }
            saved.resize(saved.size() - list->CmdBuffer.Size);
            continue;
        }
        kept.push_back({list, {}});
        kept.back().indices.swap(list->IdxBuffer);
        list->IdxBuffer.swap(trimmed);
        lists.push_back(list);
    }
    ImDrawData part = dd;
    part.CmdLists = lists.data();
    part.CmdListsCount = static_cast<int>(lists.size());
    part.TotalVtxCount = part.TotalIdxCount = 0;
    for (ImDrawList* l : lists) {
        part.TotalVtxCount += l->VtxBuffer.Size;
        part.TotalIdxCount += l->IdxBuffer.Size;
    }
    if (!lists.empty()) render(part);
    for (Kept& k : kept) k.list->IdxBuffer.swap(k.indices);
    std::size_t k = 0;
    for (ImDrawList* l : lists)
        for (ImDrawCmd& cmd : l->CmdBuffer) {
            cmd.ClipRect = saved[k].clip;
            cmd.IdxOffset = saved[k].offset;
            cmd.ElemCount = saved[k].count;
            ++k;
        }
}

}  // namespace tarsk::damage
