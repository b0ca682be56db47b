#include "draw/ui/plot.hpp"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/corners.hpp"
#include "damage.hpp"
#include "draw.hpp"
#include "draw/ui/gl.hpp"
#include "imgui_internal.h"
#include "native_frames.hpp"
#include "paint.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace draw::plot {

namespace {

bool g_keep_still = true;
std::atomic<std::size_t> g_still_shown{0};

// The window's pixels over a plot's still items, copied from the frame that drew them, and shown
// as one picture while those items and what lies under them stay the same: a pixel rectangle of
// the frame (top row first), as the renderer's scissor of the items' clip takes it.
struct StillPicture {
    GLuint texture = 0;
    std::uint64_t context = 0;  // the GL context that made the texture
    int x = 0, y = 0, w = 0, h = 0, tex_w = 0, tex_h = 0;
    std::uint64_t drawn = 0;    // the items' key in the frame that last drew them
    std::uint64_t copying = 0;  // the key the copy queued in this frame holds
    std::uint64_t held = 0;     // the key of the pixels the texture holds, 0 for none
    std::uint64_t refused = 0;  // a key whose copy could not be made: drawn without a picture
    // The view the held pixels show and the one the queued copy will (the data's bounds and the
    // items' looks, not where the plot lies), and the plot's rectangle in the frame before.
    std::uint64_t held_view = 0, copying_view = 0;
    int last_x = 0, last_y = 0, last_w = 0, last_h = 0;
    int frame = 0;  // the last frame that drew the plot

    void release() {
        if (texture && context == draw::scene3d_gl::current_context()) {
            tarsk::native_texture_forgotten(texture);
            glDeleteTextures(1, &texture);
        }
        texture = 0;
        held = copying = 0;
    }
    ~StillPicture() { release(); }
};

// What a plot keeps between frames, for the toolkit context that drew it.
struct Stored {
    const ImGuiContext* ctx = nullptr;
    Bounds bounds;
    std::optional<ImVec2> box_start;
    int drag_button = -1;
    ImVec2 last_pointer{-FLT_MAX, -FLT_MAX};  // where the pointer was when the plot was last drawn
    std::shared_ptr<StillPicture> still;
};

std::unordered_map<ImGuiID, Stored>& stored() {
    static std::unordered_map<ImGuiID, Stored> s;
    return s;
}
// A group's range, with the context and frame of the plot that last published it.
struct GroupRange {
    std::pair<double, double> x;
    const ImGuiContext* ctx = nullptr;
    int frame = 0;
};
std::map<std::string, GroupRange, std::less<>>& groups() {
    static std::map<std::string, GroupRange, std::less<>> g;
    return g;
}
// The plots and groups of a toolkit context go with it, so a later context (even at the same
// address) starts afresh.
void forget_context(ImGuiContext* ctx, ImGuiContextHook*) {
    std::erase_if(stored(), [&](const auto& e) { return e.second.ctx == ctx; });
    std::erase_if(groups(), [&](const auto& e) { return e.second.ctx == ctx; });
}
void watch_context() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    static std::vector<ImGuiContext*> watched;
    if (std::find(watched.begin(), watched.end(), ctx) != watched.end()) return;
    watched.push_back(ctx);
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Callback = [](ImGuiContext* c, ImGuiContextHook* h) {
        forget_context(c, h);
        std::erase(watched, c);
    };
    ImGui::AddContextHook(ctx, &hook);
}
std::map<std::string, double, std::less<>>& cursors() {
    static std::map<std::string, double, std::less<>> c;
    return c;
}

ImU32 slot(tarsk::Slot s) {
    return tarsk::to_imgui(tarsk::theme::current_palette()[s]);
}

// Writes `n` sets of four vertices (transparent, opaque, opaque, transparent across the line)
// joined by three quads each to the next, straight into the draw list in pieces of at most 4096
// sets, so no piece needs more than 16-bit vertex indices; the last set of a piece starts the
// next. `put(i, first_of_piece, v)` writes set i at v and returns whether it is folded: the next
// set joins it read backwards.
template <class Put>
void aa_strip(ImDrawList* dl, std::size_t n, Put&& put) {
    constexpr std::size_t piece = 4096;
    for (std::size_t s0 = 0; s0 + 1 < n; s0 += piece - 1) {
        const std::size_t m = std::min(piece, n - s0);
        dl->PrimReserve(static_cast<int>((m - 1) * 18), static_cast<int>(m * 4));
        ImDrawVert* v = dl->_VtxWritePtr;
        ImDrawIdx* idx = dl->_IdxWritePtr;
        const unsigned base = dl->_VtxCurrentIdx;
        bool folded = put(s0, true, v);
        for (std::size_t i = 1; i < m; ++i) {
            const unsigned b = base + static_cast<unsigned>(i) * 4, a = b - 4;
            for (unsigned k = 0; k < 3; ++k) {
                const auto a0 = static_cast<ImDrawIdx>(a + (folded ? 3 - k : k));
                const auto a1 = static_cast<ImDrawIdx>(a + (folded ? 2 - k : k + 1));
                const auto b0 = static_cast<ImDrawIdx>(b + k), b1 = static_cast<ImDrawIdx>(b + k + 1);
                *idx++ = a0, *idx++ = a1, *idx++ = b1;
                *idx++ = a0, *idx++ = b1, *idx++ = b0;
            }
            folded = put(s0 + i, false, v + i * 4);
        }
        dl->_VtxWritePtr = v + m * 4;
        dl->_IdxWritePtr = idx;
        dl->_VtxCurrentIdx = base + static_cast<unsigned>(m) * 4;
    }
}

// Half widths of a line's opaque core and of its outer, transparent edge.
struct LineEdges {
    float core, outer;
    LineEdges(const ImDrawList* dl, float thickness) {
        core = std::max(thickness - dl->_FringeScale, 0.0f) * 0.5f;
        outer = core + dl->_FringeScale;
    }
};

// An anti-aliased polyline like the toolkit's, with one difference: where the line turns back by
// more than a right angle, a mitre has no width, so the join is folded instead: its edge bisects
// the reversed turn and the next segment uses it the other way round.
void aa_polyline(ImDrawList* dl, std::span<const ImVec2> p, ImU32 colour, float thickness) {
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    const ImU32 clear = colour & ~IM_COL32_A_MASK;
    const LineEdges e(dl, thickness);
    auto normal = [&](std::size_t i) {
        float dx = p[i + 1].x - p[i].x, dy = p[i + 1].y - p[i].y;
        const float l2 = dx * dx + dy * dy;
        if (l2 > 0.0f) {
            const float inv = 1.0f / std::sqrt(l2);
            dx *= inv, dy *= inv;
        }
        return ImVec2{dy, -dx};
    };
    auto fix = [](ImVec2 m) {
        const float d2 = m.x * m.x + m.y * m.y;
        if (d2 > 0.000001f) {
            const float inv = std::min(1.0f / d2, 100.0f);
            m.x *= inv, m.y *= inv;
        }
        return m;
    };
    ImVec2 prev_n{};  // the normal of the segment ending at the point being put
    aa_strip(dl, p.size(), [&](std::size_t i, bool first, ImDrawVert* v) {
        ImVec2 nm;
        bool folded = false;
        if (i + 1 == p.size()) {
            nm = prev_n;
        } else if (first) {
            nm = prev_n = normal(i);
        } else {
            const ImVec2 nn = normal(i);
            folded = prev_n.x * nn.x + prev_n.y * nn.y < 0.0f;
            nm = fix(folded ? ImVec2{(prev_n.x - nn.x) * 0.5f, (prev_n.y - nn.y) * 0.5f}
                            : ImVec2{(prev_n.x + nn.x) * 0.5f, (prev_n.y + nn.y) * 0.5f});
            prev_n = nn;
        }
        const ImVec2 at = p[i];
        v[0] = ImDrawVert{{at.x + nm.x * e.outer, at.y + nm.y * e.outer}, uv, clear};
        v[1] = ImDrawVert{{at.x + nm.x * e.core, at.y + nm.y * e.core}, uv, colour};
        v[2] = ImDrawVert{{at.x - nm.x * e.core, at.y - nm.y * e.core}, uv, colour};
        v[3] = ImDrawVert{{at.x - nm.x * e.outer, at.y - nm.y * e.outer}, uv, clear};
        return folded;
    });
}

// The points of a line that fall in one pixel column, one after the other.
struct Column {
    int col;
    std::size_t first, last;  // indices of its first and last point
    float top, bottom;        // its span, with the line where it crosses into the next columns
};
// One vertical span of a band.
struct BandSet {
    float x, top, bottom;
    float edge(int e) const { return e == 1 ? top : bottom; }
};

// A run of columns side by side, drawn as one band: at the centre of each column a vertical
// span covering its points and the line up to the column's edges, the band between two columns
// the trapezoid of their spans, so a step from one column to the next is drawn whole; the end
// columns reach out to their first and last points. The band's upper and lower edges are
// widened along their own normals, by the core less what the column's width already gives a
// steep edge, then by the fringe, so a steep stretch keeps the line's width and its soft edge.
// Four vertices a column however many points it holds, where a polyline would take four a point.
void aa_band(ImDrawList* dl, std::span<const Column> cols, std::span<const ImVec2> pts, ImU32 colour,
             float thickness, std::vector<BandSet>& sets) {
    sets.clear();
    const float first_x = pts[cols.front().first].x, last_x = pts[cols.back().last].x;
    for (const Column& c : cols) {
        const float x = static_cast<float>(c.col) + 0.5f;
        if (&c == &cols.front() && first_x < x) sets.push_back({first_x, c.top, c.bottom});
        sets.push_back({x, c.top, c.bottom});
        if (&c == &cols.back() && last_x > x) sets.push_back({last_x, c.top, c.bottom});
    }
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    const ImU32 clear = colour & ~IM_COL32_A_MASK;
    const LineEdges e(dl, thickness);
    const float fringe = e.outer - e.core;
    // The outward normal of edge `y` (1 upper, 2 lower) from set i to set i + 1.
    auto segment_normal = [&](std::size_t i, int y) {
        const float dx = sets[i + 1].x - sets[i].x, dy = sets[i + 1].edge(y) - sets[i].edge(y);
        const float l = std::sqrt(dx * dx + dy * dy);
        if (!(l > 0.0f)) return ImVec2{0.0f, y == 1 ? -1.0f : 1.0f};
        return y == 1 ? ImVec2{dy / l, -dx / l} : ImVec2{-dy / l, dx / l};
    };
    // The edge's normal at set i, as a mitre no longer than a right angle's; the band's
    // ends are cut square.
    auto vertex_normal = [&](std::size_t i, int y) {
        if (i == 0 || i + 1 == sets.size()) return ImVec2{0.0f, y == 1 ? -1.0f : 1.0f};
        const ImVec2 p = segment_normal(i - 1, y), n = segment_normal(i, y);
        ImVec2 m{(p.x + n.x) * 0.5f, (p.y + n.y) * 0.5f};
        const float d2 = m.x * m.x + m.y * m.y;
        if (d2 > 1e-6f) {
            const float k = std::min(1.0f / d2, 1.4142f / std::sqrt(d2));
            m.x *= k, m.y *= k;
        } else {
            m = {0.0f, y == 1 ? -1.0f : 1.0f};
        }
        return m;
    };
    aa_strip(dl, sets.size(), [&](std::size_t i, bool, ImDrawVert* v) {
        const BandSet s = sets[i];
        const ImVec2 nt = vertex_normal(i, 1), nb = vertex_normal(i, 2);
        auto core = [&](ImVec2 m) {
            const float l = std::sqrt(m.x * m.x + m.y * m.y);
            return e.core - 0.5f * std::abs(m.x) / l;
        };
        float ct = core(nt), cb = core(nb);
        if (s.top + nt.y * ct > s.bottom + nb.y * cb)
            ct = std::max(ct, 0.0f), cb = std::max(cb, 0.0f);  // too short to narrow
        v[0] = ImDrawVert{{s.x + nt.x * (ct + fringe), s.top + nt.y * (ct + fringe)}, uv, clear};
        v[1] = ImDrawVert{{s.x + nt.x * ct, s.top + nt.y * ct}, uv, colour};
        v[2] = ImDrawVert{{s.x + nb.x * cb, s.bottom + nb.y * cb}, uv, colour};
        v[3] = ImDrawVert{{s.x + nb.x * (cb + fringe), s.bottom + nb.y * (cb + fringe)}, uv, clear};
        return false;
    });
}

// One run of finite points: its points grouped by pixel column; where columns follow one
// another without a gap, as on a decimated curve, they are drawn as a band, and the points in
// between as a polyline joining the bands' end points.
void draw_finite_run(ImDrawList* dl, std::span<const ImVec2> pts, ImU32 colour, float width,
                     std::vector<Column>& cols, std::vector<BandSet>& sets) {
    cols.clear();
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const float fx = std::floor(pts[i].x);
        const int col = fx > -1e9f && fx < 1e9f ? static_cast<int>(fx) : 0;
        if (!cols.empty() && cols.back().col == col && cols.back().last + 1 == i) {
            Column& c = cols.back();
            c.last = i;
            c.top = std::min(c.top, pts[i].y), c.bottom = std::max(c.bottom, pts[i].y);
        } else {
            cols.push_back({col, i, i, pts[i].y, pts[i].y});
        }
    }
    auto adjacent = [&](std::size_t k) {
        return std::abs(pts[cols[k].first].x) < 1e9f && std::abs(pts[cols[k + 1].first].x) < 1e9f &&
               cols[k + 1].col == cols[k].col + 1;
    };
    for (std::size_t k = 0; k + 1 < cols.size(); ++k) {
        if (!adjacent(k)) continue;
        // Where the line crosses the edge between the two columns.
        const ImVec2 a = pts[cols[k].last], b = pts[cols[k + 1].first];
        const float edge = static_cast<float>(cols[k + 1].col);
        const float f = b.x > a.x ? std::clamp((edge - a.x) / (b.x - a.x), 0.0f, 1.0f) : 0.5f;
        const float y = a.y + (b.y - a.y) * f;
        cols[k].top = std::min(cols[k].top, y), cols[k].bottom = std::max(cols[k].bottom, y);
        cols[k + 1].top = std::min(cols[k + 1].top, y), cols[k + 1].bottom = std::max(cols[k + 1].bottom, y);
    }
    std::size_t line_from = 0;  // first point not yet drawn by a band
    std::size_t k = 0;
    while (k < cols.size()) {
        std::size_t end = k;
        while (end + 1 < cols.size() && adjacent(end)) ++end;
        if (end > k) {
            if (cols[k].first > line_from)
                aa_polyline(dl, pts.subspan(line_from, cols[k].first - line_from + 1), colour, width);
            aa_band(dl, std::span(cols).subspan(k, end - k + 1), pts, colour, width, sets);
            line_from = cols[end].last;
        }
        k = end + 1;
    }
    if (pts.size() - line_from >= 2) aa_polyline(dl, pts.subspan(line_from), colour, width);
}

// Runs of finite points, each drawn as a polyline, or for a curve of several points a pixel
// column as bands where its columns follow one another.
void draw_runs(ImDrawList* dl, const std::vector<ImVec2>& pts, ImU32 colour, float width, bool curve) {
    static thread_local std::vector<Column> cols;
    static thread_local std::vector<BandSet> sets;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= pts.size(); ++i) {
        const bool gap = i == pts.size() || !std::isfinite(pts[i].x) || !std::isfinite(pts[i].y);
        if (!gap) continue;
        if (i - start >= 2) {
            const auto run = std::span(pts).subspan(start, i - start);
            if (curve)
                draw_finite_run(dl, run, colour, width, cols, sets);
            else
                aa_polyline(dl, run, colour, width);
        }
        start = i + 1;
    }
}

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}
std::uint64_t mix_bytes(std::uint64_t h, const void* p, std::size_t n) {
    return mix(h, std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(p), n)));
}
std::uint64_t mix_rect(std::uint64_t h, const ImVec4& r) {
    return mix_bytes(h, &r, sizeof r);
}

// The key of a list's triangles: vertices, indices and each command's clip, texture and range.
std::uint64_t list_key(const ImDrawList& l) {
    std::uint64_t h =
        mix_bytes(0, l.VtxBuffer.Data, static_cast<std::size_t>(l.VtxBuffer.Size) * sizeof(ImDrawVert));
    h = mix_bytes(h, l.IdxBuffer.Data, static_cast<std::size_t>(l.IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& c : l.CmdBuffer) {
        h = mix(mix_rect(h, c.ClipRect), reinterpret_cast<std::uintptr_t>(c.TextureId));
        h = mix(h, static_cast<std::uint64_t>(c.VtxOffset) << 40 ^
                       static_cast<std::uint64_t>(c.IdxOffset) << 20 ^ c.ElemCount);
    }
    return h;
}

// Mixes into `h` the triangles of `l` that may reach the rectangle `r` (points); false when a
// paint callback may draw there, whose pixels cannot be known.
bool mix_under(std::uint64_t& h, const ImDrawList& l, const ImVec4& r) {
    for (const ImDrawCmd& c : l.CmdBuffer) {
        if (c.ElemCount == 0 && !c.UserCallback) continue;
        if (c.ClipRect.z <= r.x || c.ClipRect.x >= r.z || c.ClipRect.w <= r.y || c.ClipRect.y >= r.w)
            continue;
        if (c.UserCallback) {
            if (c.UserCallback != ImDrawCallback_ResetRenderState) return false;
            continue;
        }
        h = mix(mix_rect(h, c.ClipRect), reinterpret_cast<std::uintptr_t>(c.TextureId));
        const ImDrawIdx* idx = l.IdxBuffer.Data + c.IdxOffset;
        const ImDrawVert* vtx = l.VtxBuffer.Data + c.VtxOffset;
        for (unsigned i = 0; i + 2 < c.ElemCount; i += 3) {
            const ImDrawVert &a = vtx[idx[i]], &b = vtx[idx[i + 1]], &d = vtx[idx[i + 2]];
            // A pixel's margin each side: a triangle touches the pixels whose centres it holds.
            if (std::max({a.pos.x, b.pos.x, d.pos.x}) < r.x - 1 ||
                std::min({a.pos.x, b.pos.x, d.pos.x}) > r.z + 1 ||
                std::max({a.pos.y, b.pos.y, d.pos.y}) < r.y - 1 ||
                std::min({a.pos.y, b.pos.y, d.pos.y}) > r.w + 1)
                continue;
            const ImDrawVert t[3] = {a, b, d};
            h = mix_bytes(h, t, sizeof t);
        }
    }
    return true;
}

// Appends the triangles of `from` to `to`, command by command.
void append_list(ImDrawList* to, const ImDrawList& from) {
    for (const ImDrawCmd& c : from.CmdBuffer) {
        if (c.ElemCount == 0 || c.UserCallback) continue;
        const ImDrawIdx* idx = from.IdxBuffer.Data + c.IdxOffset;
        unsigned lo = ~0u, hi = 0;
        for (unsigned i = 0; i < c.ElemCount; ++i)
            lo = std::min<unsigned>(lo, idx[i]), hi = std::max<unsigned>(hi, idx[i]);
        const unsigned n = hi - lo + 1;
        to->PushClipRect({c.ClipRect.x, c.ClipRect.y}, {c.ClipRect.z, c.ClipRect.w});
        to->PushTextureID(c.TextureId);
        to->PrimReserve(static_cast<int>(c.ElemCount), static_cast<int>(n));
        std::memcpy(to->_VtxWritePtr, from.VtxBuffer.Data + c.VtxOffset + lo, n * sizeof(ImDrawVert));
        const unsigned base = to->_VtxCurrentIdx;
        for (unsigned i = 0; i < c.ElemCount; ++i)
            to->_IdxWritePtr[i] = static_cast<ImDrawIdx>(base + idx[i] - lo);
        to->_VtxWritePtr += n;
        to->_IdxWritePtr += c.ElemCount;
        to->_VtxCurrentIdx += n;
        to->PopTextureID();
        to->PopClipRect();
    }
}

// Queued after a plot's still items in the frame that draws them: the window's pixels over them,
// as they stand once those items are drawn, copied into the picture.
void copy_still(const ImDrawList*, const ImDrawCmd* cmd) {
    auto* sp = static_cast<StillPicture*>(cmd->UserCallbackData);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int gl_y = viewport[3] - sp->y - sp->h;  // GL rows start at the bottom
    if (sp->x < 0 || gl_y < 0 || sp->x + sp->w > viewport[2]) {
        sp->refused = sp->copying;
        return;
    }
    glBindTexture(GL_TEXTURE_2D, sp->texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sp->x, gl_y, sp->w, sp->h);
    sp->held = sp->copying;
    sp->held_view = sp->copying_view;
    // The window's pixels are opaque: the display is cleared opaque, and what blends over it
    // keeps it so.
    tarsk::native_texture_changed(sp->texture, true);
}

// The kept picture drawn over the rectangle `x, y, w, h` (it holds what lay under the items too,
// so it stands for all of it: on the software renderer one opaque picture is painted many times
// faster than the pixels under it blended). The texture's rows start at the bottom.
void draw_picture(ImDrawList* dl, const StillPicture& sp, int x, int y, int w, int h) {
    const auto id = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(sp.texture));
    dl->AddImage(id, {static_cast<float>(x), static_cast<float>(y)},
                 {static_cast<float>(x + w), static_cast<float>(y + h)}, {0.0f, 1.0f}, {1.0f, 0.0f});
}

void draw_dashed(ImDrawList* dl, const std::vector<ImVec2>& pts, ImU32 colour, float width, float dash) {
    dash = std::max(dash, 1.0f);
    float phase = 0.0f;  // distance into the current dash + gap period
    for (std::size_t i = 1; i < pts.size(); ++i) {
        ImVec2 a = pts[i - 1], b = pts[i];
        if (!std::isfinite(a.x + a.y + b.x + b.y)) {
            phase = 0.0f;
            continue;
        }
        const float len = std::hypot(b.x - a.x, b.y - a.y);
        float done = 0.0f;
        while (done < len) {
            const bool on = phase < dash;
            const float left = on ? dash - phase : 2 * dash - phase;
            const float step = std::min(left, len - done);
            if (on) {
                const float t0 = done / len, t1 = (done + step) / len;
                dl->AddLine({a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0},
                            {a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1}, colour, width);
            }
            done += step;
            phase += step;
            if (phase >= 2 * dash) phase = 0.0f;
        }
    }
}

void draw_marker(ImDrawList* dl, ImVec2 c, MarkerShape shape, float r, ImU32 col, bool filled) {
    switch (shape) {
        case MarkerShape::Circle:
            if (filled)
                dl->AddCircleFilled(c, r, col, 12);
            else
                dl->AddCircle(c, r, col, 12);
            break;
        case MarkerShape::Diamond: {
            const ImVec2 p[4] = {{c.x, c.y - r}, {c.x + r, c.y}, {c.x, c.y + r}, {c.x - r, c.y}};
            if (filled)
                dl->AddConvexPolyFilled(p, 4, col);
            else
                dl->AddPolyline(p, 4, col, ImDrawFlags_Closed, 1.0f);
            break;
        }
        case MarkerShape::Square:
            if (filled)
                dl->AddRectFilled({c.x - r, c.y - r}, {c.x + r, c.y + r}, col);
            else
                dl->AddRect({c.x - r, c.y - r}, {c.x + r, c.y + r}, col);
            break;
        case MarkerShape::Cross:
            dl->AddLine({c.x - r, c.y - r}, {c.x + r, c.y + r}, col);
            dl->AddLine({c.x - r, c.y + r}, {c.x + r, c.y - r}, col);
            break;
        case MarkerShape::Plus:
            dl->AddLine({c.x - r, c.y}, {c.x + r, c.y}, col);
            dl->AddLine({c.x, c.y - r}, {c.x, c.y + r}, col);
            break;
        case MarkerShape::Asterisk:
            dl->AddLine({c.x - r, c.y}, {c.x + r, c.y}, col);
            dl->AddLine({c.x - r * 0.5f, c.y - r * 0.87f}, {c.x + r * 0.5f, c.y + r * 0.87f}, col);
            dl->AddLine({c.x - r * 0.5f, c.y + r * 0.87f}, {c.x + r * 0.5f, c.y - r * 0.87f}, col);
            break;
    }
}

}  // namespace

struct Plot::Item {
    enum class Kind { Line, Curve, Dashed, Markers, HLine, VLine, Image } kind;
    std::vector<std::pair<double, double>> pts;
    ImU32 colour = 0;
    float width = 1.0f;
    float dash = 0.0f;
    MarkerShape shape = MarkerShape::Circle;
    bool filled = true;
    ImTextureID texture = nullptr;
};

std::vector<double> nice_ticks(double lo, double hi, float px, float spacing_px, double* step_out) {
    std::vector<double> out;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) return out;
    const double n =
        std::max(2.0, static_cast<double>(std::floor(std::abs(px) / std::max(spacing_px, 1.0f))));
    const double raw = (hi - lo) / n;
    const double a = std::pow(10.0, std::floor(std::log10(raw)));
    const double v = raw / a;
    const double step = v < 1.5 ? a : v < 3.5 ? a * 2 : v < 7.5 ? a * 5 : a * 10;
    if (!std::isfinite(step) || step <= 0.0) return out;
    if (step_out) *step_out = step;
    const double first = std::ceil(lo / step) * step;
    for (int i = 0; i < 200; ++i) {
        const double t = first + i * step;
        if (t > hi + 1e-9 * step) break;
        out.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
    }
    return out;
}

std::string default_format(double v, double step) {
    const int decimals =
        step >= 1.0 || !(step > 0) ? 0 : std::min(static_cast<int>(-std::floor(std::log10(step))), 6);
    return sys::i18n::localize_number_text(sys::base::fixed(v, decimals));
}

std::optional<std::pair<double, double>> group_x(std::string_view group) {
    const auto it = groups().find(group);
    if (it == groups().end()) return std::nullopt;
    // Only a group some plot showed in this frame or the last one: a group whose plots are all
    // gone (a closed file, another window) holds no range for a new plot.
    const int now = ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0;
    const GroupRange& g = it->second;
    if (g.ctx != ImGui::GetCurrentContext() || g.frame < now - 1) return std::nullopt;
    return g.x;
}
void set_group_x(std::string_view group, double x0, double x1) {
    if (ImGui::GetCurrentContext()) watch_context();
    groups()[std::string(group)] = {
        {x0, x1}, ImGui::GetCurrentContext(), ImGui::GetCurrentContext() ? ImGui::GetFrameCount() : 0};
}
double& group_cursor(std::string_view group) {
    auto it = cursors().find(group);
    if (it == cursors().end()) it = cursors().emplace(std::string(group), 0.0).first;
    return it->second;
}
void set_keep_still_items(bool on) {
    g_keep_still = on;
}
std::size_t still_pictures_shown() {
    return g_still_shown;
}
void reset_state() {
    stored().clear();
    groups().clear();
    cursors().clear();
}

Plot::Plot(std::string_view id, ImVec2 size, Flags flags) : flags_(flags) {
    id_ = tarsk::paint::make_id("plot", id);
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (size.x <= 0) size.x = std::max(avail.x, 10.0f);
    if (size.y <= 0) size.y = std::max(avail.y, 10.0f);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float left = flags_.y_axis ? 52.0f : 0.0f;
    const float bottom = flags_.x_axis ? 20.0f : 0.0f;
    min_ = {pos.x + left, pos.y};
    max_ = {pos.x + size.x, pos.y + size.y - bottom};
    const ImRect bb(pos, {pos.x + size.x, pos.y + size.y});
    ImGui::ItemSize(bb);
    ImGui::ItemAdd(ImRect(min_, max_), id_);
    dl_ = ImGui::GetWindowDrawList();

    Stored& st = stored()[id_];
    watch_context();
    if (st.ctx != ImGui::GetCurrentContext()) st = Stored{.ctx = ImGui::GetCurrentContext()};
    bounds_ = st.bounds;

    bool hovered = false, held = false;
    ImGui::ButtonBehavior(ImRect(min_, max_), id_, &hovered, &held,
                          ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                              ImGuiButtonFlags_MouseButtonMiddle | ImGuiButtonFlags_PressedOnClick);
    const ImGuiIO& io = ImGui::GetIO();
    resp_.hovered = hovered;
    const bool was_dragging = st.drag_button >= 0;
    if (held && !was_dragging) {
        for (int b = 0; b < 3; ++b)
            if (io.MouseDown[b]) {
                st.drag_button = b;
                break;
            }
        resp_.drag_started = st.drag_button >= 0;
    }
    if (!held && was_dragging) {
        resp_.drag_stopped = true;
        resp_.drag_button = st.drag_button;
        st.drag_button = -1;
    }
    if (held) {
        resp_.dragging = true;
        resp_.drag_button = st.drag_button;
        // A drag starts where its press is: the pointer's way there (a quick move and click
        // met in one frame) pans nothing.
        if (!resp_.drag_started) resp_.drag_delta = io.MouseDelta;
    }
    if (hovered)
        for (int b = 0; b < 3; ++b) resp_.clicked[b] = ImGui::IsMouseClicked(b);
    resp_.double_clicked = hovered && ImGui::IsMouseDoubleClicked(0);
    if ((hovered || held) && ImGui::IsMousePosValid()) {
        resp_.pointer = io.MousePos;
        resp_.wheel = hovered ? io.MouseWheel : 0.0f;
    }
    // Moved since the plot was last drawn, whether it was covered then or not: a pointer that comes
    // in counts as moved, a menu or dialog closing over a still pointer does not.
    const bool moved = io.MousePos.x != st.last_pointer.x || io.MousePos.y != st.last_pointer.y;
    st.last_pointer = io.MousePos;
    resp_.pointer_acted = held || (hovered && (moved || io.MouseWheel != 0.0f || ImGui::IsAnyMouseDown()));
    apply_input();
    if (resp_.pointer) resp_.at = to_plot(*resp_.pointer);
}

Plot::~Plot() {
    if (!finished_) finish();
}

void Plot::link_x(std::string_view group) {
    link_ = std::string(group);
    // This plot's own pan or zoom of this frame wins and is handed to the group at finish().
    if (x_set_) return;
    if (const auto g = group_x(group)) {
        bounds_.x0 = g->first;
        bounds_.x1 = g->second;
        if (resp_.pointer) resp_.at = to_plot(*resp_.pointer);
    }
}

void Plot::apply_input() {
    Stored& st = stored()[id_];
    const double w = std::max(max_.x - min_.x, 1.0f), h = std::max(max_.y - min_.y, 1.0f);
    if (resp_.dragging && resp_.drag_button == 0 && flags_.drag_pan &&
        (resp_.drag_delta.x != 0.0f || resp_.drag_delta.y != 0.0f)) {
        const double dx = resp_.drag_delta.x * (bounds_.x1 - bounds_.x0) / w;
        bounds_.x0 -= dx;
        bounds_.x1 -= dx;
        if (!flags_.auto_fit_y) {
            const double dy = resp_.drag_delta.y * (bounds_.y1 - bounds_.y0) / h;
            bounds_.y0 += dy;
            bounds_.y1 += dy;
        }
        resp_.drag_delta = {0, 0};  // applied once even when the link re-reads the group
        x_set_ = true;
    }
    if (flags_.wheel_zoom && resp_.wheel != 0.0f && resp_.pointer) {
        const double f = std::pow(0.9, resp_.wheel);
        const double c = bounds_.x0 + (resp_.pointer->x - min_.x) / w * (bounds_.x1 - bounds_.x0);
        bounds_.x0 = c - (c - bounds_.x0) * f;
        bounds_.x1 = c + (bounds_.x1 - c) * f;
        resp_.wheel = 0.0f;
        x_set_ = true;
    }
    if (flags_.box_zoom) {
        if (resp_.drag_started && resp_.drag_button == 1) st.box_start = resp_.pointer;
        if (resp_.drag_stopped && resp_.drag_button == 1) {
            const auto start = st.box_start;
            st.box_start.reset();
            const ImVec2 end = ImGui::GetIO().MousePos;
            if (start && std::abs(end.x - start->x) > 8.0f) {
                const auto [ax, ay] = to_plot(*start);
                const auto [bx, by] = to_plot(end);
                set_x_bounds(std::min(ax, bx), std::max(ax, bx));
                if (std::abs(end.y - start->y) > 8.0f) set_y_bounds(std::min(ay, by), std::max(ay, by));
            }
        }
    }
    if (flags_.double_click_reset && resp_.double_clicked) fit_ = true;
}

void Plot::set_x_bounds(double x0, double x1) {
    bounds_.x0 = x0;
    bounds_.x1 = x1;
    x_set_ = true;
    fit_ = false;
}
void Plot::set_y_bounds(double y0, double y1) {
    bounds_.y0 = y0;
    bounds_.y1 = y1;
    y_set_ = true;
}
void Plot::include_y(double v) {
    extra_y_.push_back(v);
}

ImVec2 Plot::to_screen(double x, double y) const {
    const double sx = min_.x + (x - bounds_.x0) / (bounds_.x1 - bounds_.x0) * (max_.x - min_.x);
    const double sy = max_.y - (y - bounds_.y0) / (bounds_.y1 - bounds_.y0) * (max_.y - min_.y);
    return {static_cast<float>(sx), static_cast<float>(sy)};
}

std::pair<double, double> Plot::to_plot(ImVec2 p) const {
    const double w = std::max(max_.x - min_.x, 1.0f), h = std::max(max_.y - min_.y, 1.0f);
    return {bounds_.x0 + (p.x - min_.x) / w * (bounds_.x1 - bounds_.x0),
            bounds_.y0 + (max_.y - p.y) / h * (bounds_.y1 - bounds_.y0)};
}

void Plot::line(std::span<const double> xs, std::span<const double> ys, ImU32 colour, float width) {
    Item it{Item::Kind::Line, {}, colour, width};
    const std::size_t n = std::min(xs.size(), ys.size());
    it.pts.reserve(n);
    for (std::size_t i = 0; i < n; ++i) it.pts.emplace_back(xs[i], ys[i]);
    items_.push_back(std::move(it));
}
void Plot::line(std::span<const std::pair<double, double>> pts, ImU32 colour, float width) {
    items_.push_back(Item{Item::Kind::Line, {pts.begin(), pts.end()}, colour, width});
}
void Plot::curve(std::span<const std::pair<double, double>> pts, ImU32 colour, float width) {
    items_.push_back(Item{Item::Kind::Curve, {pts.begin(), pts.end()}, colour, width});
}
void Plot::dashed_line(std::span<const std::pair<double, double>> pts, ImU32 colour, float width,
                       float dash) {
    items_.push_back(Item{Item::Kind::Dashed, {pts.begin(), pts.end()}, colour, width, dash});
}
void Plot::markers(std::span<const std::pair<double, double>> pts, MarkerShape shape, float radius,
                   ImU32 colour, bool filled) {
    items_.push_back(
        Item{Item::Kind::Markers, {pts.begin(), pts.end()}, colour, radius, 0.0f, shape, filled});
}
void Plot::hline(double y, ImU32 colour, float width, float dash) {
    items_.push_back(Item{Item::Kind::HLine, {{0.0, y}}, colour, width, dash});
}
void Plot::image(ImTextureID texture, ImVec2 min, ImVec2 max) {
    Item it{Item::Kind::Image, {{min.x, min.y}, {max.x, max.y}}};
    it.texture = texture;
    items_.push_back(std::move(it));
}
void Plot::vline(double x, ImU32 colour, float width, float dash) {
    items_.push_back(Item{Item::Kind::VLine, {{x, 0.0}}, colour, width, dash});
}

void Plot::keep_still_items() {
    still_ = items_.size();
}

void Plot::finish() {
    if (finished_) return;
    finished_ = true;
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (fit_ && !x_set_) {
        double lo = inf, hi = -inf;
        for (const Item& it : items_) {
            if (it.kind == Item::Kind::HLine || it.kind == Item::Kind::Image) continue;
            for (const auto& [x, y] : it.pts)
                if (std::isfinite(x)) lo = std::min(lo, x), hi = std::max(hi, x);
        }
        if (hi > lo) bounds_.x0 = lo, bounds_.x1 = hi;
    }
    if ((flags_.auto_fit_y || fit_) && !y_set_) {
        double lo = inf, hi = -inf;
        for (double v : extra_y_)
            if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
        for (const Item& it : items_) {
            if (it.kind == Item::Kind::VLine || it.kind == Item::Kind::Image) continue;
            for (const auto& [x, y] : it.pts) {
                if (!std::isfinite(y)) continue;
                if (it.kind != Item::Kind::HLine && (x < bounds_.x0 || x > bounds_.x1)) continue;
                lo = std::min(lo, y), hi = std::max(hi, y);
            }
        }
        if (std::isfinite(lo) && std::isfinite(hi)) {
            if (hi <= lo) {
                const double p = std::max(0.05 * std::abs(lo), 0.5);
                lo -= p, hi += p;
            }
            const double pad = 0.05 * (hi - lo);
            bounds_.y0 = lo - pad;
            bounds_.y1 = hi + pad;
        }
    }
    if (!(bounds_.x1 > bounds_.x0)) bounds_.x1 = bounds_.x0 + 1.0;
    if (!(bounds_.y1 > bounds_.y0)) bounds_.y1 = bounds_.y0 + 1.0;

    draw_axes();
    dl_->PushClipRect(min_, max_, true);
    std::vector<ImVec2> pts;
    draw_still_items(pts);
    for (std::size_t i = still_; i < items_.size(); ++i) draw_item(dl_, items_[i], pts);
    if (flags_.axis_titles) draw_axis_titles();
    Stored& st = stored()[id_];
    if (flags_.box_zoom && resp_.dragging && resp_.drag_button == 1 && st.box_start && resp_.pointer) {
        const ImVec2 a = *st.box_start, b = *resp_.pointer;
        const ImVec2 lo{std::min(a.x, b.x), std::min(a.y, b.y)}, hi{std::max(a.x, b.x), std::max(a.y, b.y)};
        const ImU32 c = tarsk::to_imgui(tarsk::theme::current_palette()[tarsk::Slot::cursor]);
        dl_->AddRect(lo, hi, c);
        dl_->AddRectFilled(lo, hi, (c & ~IM_COL32_A_MASK) | (16u << IM_COL32_A_SHIFT));
    }
    dl_->PopClipRect();
    st.bounds = bounds_;
    if (!link_.empty()) set_group_x(link_, bounds_.x0, bounds_.x1);
}

void Plot::draw_item(ImDrawList* dl, const Item& it, std::vector<ImVec2>& pts) const {
    if (it.kind == Item::Kind::Image) {
        dl->AddImage(it.texture, {static_cast<float>(it.pts[0].first), static_cast<float>(it.pts[0].second)},
                     {static_cast<float>(it.pts[1].first), static_cast<float>(it.pts[1].second)});
        return;
    }
    switch (it.kind) {
        case Item::Kind::HLine: {
            const float y = to_screen(0.0, it.pts[0].second).y;
            pts = {{min_.x, y}, {max_.x, y}};
            break;
        }
        case Item::Kind::VLine: {
            const float x = to_screen(it.pts[0].first, 0.0).x;
            pts = {{x, min_.y}, {x, max_.y}};
            break;
        }
        default:
            pts.clear();
            pts.reserve(it.pts.size());
            for (const auto& [x, y] : it.pts) pts.push_back(to_screen(x, y));
    }
    if (it.kind == Item::Kind::Markers) {
        for (const ImVec2& p : pts)
            if (std::isfinite(p.x) && std::isfinite(p.y))
                draw_marker(dl, p, it.shape, it.width, it.colour, it.filled);
    } else if (it.kind == Item::Kind::Dashed || it.dash > 0.0f) {
        draw_dashed(dl, pts, it.colour, it.width, it.dash > 0.0f ? it.dash : 6.0f);
    } else {
        draw_runs(dl, pts, it.colour, it.width, it.kind == Item::Kind::Curve);
    }
}

void Plot::draw_still_items(std::vector<ImVec2>& pts) {
    const ImGuiIO& io = ImGui::GetIO();
    const std::uint64_t context = draw::scene3d_gl::current_context();
    const ImVec4 clip = dl_->_CmdHeader.ClipRect;
    const int fb_w = static_cast<int>(io.DisplaySize.x), fb_h = static_cast<int>(io.DisplaySize.y);
    // The pixels the renderer's scissor gives the items' clip.
    const int x = static_cast<int>(clip.x), w = static_cast<int>(clip.z - clip.x);
    const int gl_y = static_cast<int>(static_cast<float>(fb_h) - clip.w),
              h = static_cast<int>(clip.w - clip.y);
    const int y = fb_h - gl_y - h;
    // An image item's texture may change under the same name: such items are drawn every frame.
    const bool images = std::any_of(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(still_),
                                    [](const Item& it) { return it.kind == Item::Kind::Image; });
    if (still_ == 0) return;
    if (images) {
        for (std::size_t i = 0; i < still_; ++i) draw_item(dl_, items_[i], pts);
        return;
    }
    static ImDrawList layer(nullptr);
    layer._Data = ImGui::GetDrawListSharedData();
    layer._ResetForNewFrame();
    layer.Flags = dl_->Flags;
    layer._FringeScale = dl_->_FringeScale;
    layer.PushTextureID(dl_->_CmdHeader.TextureId);
    layer.PushClipRect({clip.x, clip.y}, {clip.z, clip.w});
    for (std::size_t i = 0; i < still_; ++i) draw_item(&layer, items_[i], pts);
    const std::uint64_t triangles = list_key(layer);
    // The layer's triangles put in the window's list. Their pixels follow from them, which the
    // layer's key holds: one picture for the window's damage tracking, not the thousands of
    // triangles of the curves.
    const auto append = [&] {
        const auto idx0 = static_cast<unsigned>(dl_->IdxBuffer.Size);
        append_list(dl_, layer);
        tarsk::damage::declare_picture(dl_, idx0, static_cast<unsigned>(dl_->IdxBuffer.Size),
                                       tarsk::damage::scissor_of(clip, fb_h), triangles);
    };
    const bool keep = g_keep_still && context != 0 && io.DisplayFramebufferScale.x == 1.0f &&
                      io.DisplayFramebufferScale.y == 1.0f && w > 0 && h > 0 && x >= 0 && gl_y >= 0 &&
                      y >= 0 && x + w <= fb_w;
    if (!keep) return append();
    std::uint64_t key =
        mix(triangles, static_cast<std::uint64_t>(fb_w) << 32 | static_cast<std::uint32_t>(fb_h));
    // What lies under the items: this window's drawing so far and its parents', where it reaches them.
    bool known = true;
    for (ImGuiWindow* win = ImGui::GetCurrentWindow(); win && known; win = win->ParentWindow)
        known = mix_under(key, *win->DrawList, clip);
    Stored& st = stored()[id_];
    if (!st.still) st.still = std::make_shared<StillPicture>();
    StillPicture& sp = *st.still;
    sp.frame = ImGui::GetFrameCount();
    if (sp.context != context) sp.release(), sp.context = context;
    key |= 1;  // never the 0 of no picture
    std::uint64_t view = mix_bytes(still_, &bounds_, sizeof bounds_);
    for (std::size_t i = 0; i < still_; ++i) {
        const Item& it = items_[i];
        view = mix(mix(mix(view, static_cast<std::uint64_t>(it.kind)), it.colour),
                   static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(it.width)) << 32 |
                       std::bit_cast<std::uint32_t>(it.dash));
    }
    const bool moved = x != sp.last_x || y != sp.last_y || w != sp.last_w || h != sp.last_h;
    sp.last_x = x, sp.last_y = y, sp.last_w = w, sp.last_h = h;
    if (known && sp.texture && sp.held && sp.held != key && moved && sp.held_view == view) {
        // The plot's rectangle changes from frame to frame (the window being resized): its kept
        // picture, stretched to the new one, stands for the same view meanwhile. The items are
        // drawn themselves once it holds still, in the frame asked for next.
        draw_picture(dl_, sp, x, y, w, h);
        sp.drawn = key;
        tarsk::request_repaint(ImGui::GetCurrentContext());
        return;
    }
    if (known && sp.texture && sp.held == key) {
        draw_picture(dl_, sp, sp.x, sp.y, sp.w, sp.h);
        sp.drawn = key;
        ++g_still_shown;
        return;
    }
    append();
    // The same items two frames in a row: their pixels are kept from this one.
    if (known && sp.drawn == key && sp.refused != key) {
        if (!sp.texture || sp.tex_w != w || sp.tex_h != h) {
            draw::scene3d_gl::write_texture_2d(sp.texture, GL_RGBA8, GL_RGBA, w, h, nullptr, true,
                                               GL_NEAREST);
            glBindTexture(GL_TEXTURE_2D, 0);
            sp.tex_w = w, sp.tex_h = h;
        }
        sp.x = x, sp.y = y, sp.w = w, sp.h = h;
        sp.held = 0;
        sp.copying = key;
        sp.copying_view = view;
        dl_->AddCallback(copy_still, &sp);
        dl_->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    }
    sp.drawn = known ? key : 0;
    // The pictures of plots no longer drawn are let go.
    for (auto& [id, other] : stored())
        if (other.still && other.still.get() != &sp && other.still->texture &&
            other.still->frame < sp.frame - 120)
            other.still->release();
}

namespace {
const tarsk::fonts::FontId AXIS_FONT{tarsk::fonts::MONOSPACE, 11.0f};
}  // namespace

float Plot::x_label_left() const {
    if (!flags_.x_axis || x_label_.empty()) return max_.x;
    return max_.x - tarsk::paint::measure({AXIS_FONT, x_label_, {}}).x - 4.0f;
}

tarsk::Rgba backdrop_colour(Backdrop on) {
    if (on == Backdrop::plot) {
        const tarsk::Rgba c = tarsk::theme::current_palette()[tarsk::Slot::plot_bg];
        return {c.r, c.g, c.b, 255};
    }
    const ImVec4 v = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
    const auto u = [](float f) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f));
    };
    return {u(v.x), u(v.y), u(v.z), 255};
}

tarsk::Rgba legible(const tarsk::Rgba& c, const tarsk::Rgba& back) {
    const std::array<std::uint8_t, 4> out =
        analysis::corners::legible_on({c.r, c.g, c.b, 255}, {back.r, back.g, back.b, 255});
    return {out[0], out[1], out[2], c.a};
}

void plated_text(ImDrawList* dl, ImVec2 at, const tarsk::paint::TextRun& run, Backdrop on,
                 ImDrawFlags corners) {
    const ImVec2 sz = tarsk::paint::measure(run);
    dl->AddRectFilled({std::floor(at.x) - 3.0f, std::floor(at.y) - 1.0f},
                      {std::ceil(at.x + sz.x) + 3.0f, std::ceil(at.y + sz.y) + 1.0f},
                      tarsk::to_imgui(backdrop_colour(on)), 2.0f, corners);
    tarsk::paint::draw_text(dl, at, run);
}

float stacked_plate_step(float top, float text_height) {
    // A plate spans floor(y) − 1 to ceil(y + h) + 1 (plated_text); a whole step keeps the fraction of y.
    return std::ceil(top + text_height) - std::floor(top) + 2.0f;
}

ImDrawFlags stacked_plate_corners(std::size_t i, std::size_t n) {
    const bool first = i == 0, last = i + 1 >= n;
    if (first && last) return ImDrawFlags_RoundCornersAll;
    if (first) return ImDrawFlags_RoundCornersTop;
    if (last) return ImDrawFlags_RoundCornersBottom;
    return ImDrawFlags_RoundCornersNone;
}

void Plot::draw_axes() {
    const ImU32 grid = slot(tarsk::Slot::grid_minor);
    const tarsk::Rgba label = tarsk::theme::current_palette()[tarsk::Slot::plot_label];
    const tarsk::fonts::FontId font = AXIS_FONT;
    double step = 0.0;
    const auto xt = nice_ticks(bounds_.x0, bounds_.x1, max_.x - min_.x, 90.0f, &step);
    for (double t : xt) {
        const float x = to_screen(t, 0.0).x;
        if (flags_.x_grid) dl_->AddLine({x, min_.y}, {x, max_.y}, grid);
        if (flags_.x_axis) {
            const std::string s = x_fmt_ ? x_fmt_(t, step) : default_format(t, step);
            const ImVec2 sz = tarsk::paint::measure({font, s, label});
            // Centred on its tick, but never past the plot's right edge, where the window cuts it.
            const float left = std::min(x - sz.x * 0.5f, max_.x - sz.x);
            plated_text(dl_, {left, max_.y + 4.0f}, {font, s, label}, Backdrop::window);
        }
    }
    const auto yt = nice_ticks(bounds_.y0, bounds_.y1, max_.y - min_.y, 40.0f, &step);
    for (double t : yt) {
        const float y = to_screen(0.0, t).y;
        if (flags_.y_grid) dl_->AddLine({min_.x, y}, {max_.x, y}, grid);
        if (flags_.y_axis) {
            const std::string s = y_fmt_ ? y_fmt_(t, step) : default_format(t, step);
            const ImVec2 sz = tarsk::paint::measure({font, s, label});
            plated_text(dl_, {min_.x - 5.0f - sz.x, y - sz.y * 0.5f}, {font, s, label}, Backdrop::window);
        }
    }
    if (flags_.x_axis) dl_->AddLine({min_.x, max_.y}, {max_.x, max_.y}, slot(tarsk::Slot::plot_axis));
    if (flags_.y_axis) dl_->AddLine({min_.x, min_.y}, {min_.x, max_.y}, slot(tarsk::Slot::plot_axis));
}

void Plot::draw_axis_titles() {
    const tarsk::Rgba label = tarsk::theme::current_palette()[tarsk::Slot::plot_label];
    if (flags_.x_axis && !x_label_.empty()) {
        const ImVec2 sz = tarsk::paint::measure({AXIS_FONT, x_label_, label});
        plated_text(dl_, {x_label_left(), max_.y - sz.y - 2.0f}, {AXIS_FONT, x_label_, label});
    }
    if (flags_.y_axis && !y_label_.empty())
        plated_text(dl_, {min_.x + 4.0f, min_.y + 2.0f}, {AXIS_FONT, y_label_, label});
}

}  // namespace draw::plot
