#include "studio/ui/soft_raster.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "draw/ui/gl.hpp"

namespace studio::ui {
namespace {

using Vec4 = std::array<float, 4>;

Vec4 colour_of(ImU32 c) {
    constexpr float k = 1.0f / 255.0f;
    return {static_cast<float>(c & 0xff) * k, static_cast<float>((c >> 8) & 0xff) * k,
            static_cast<float>((c >> 16) & 0xff) * k, static_cast<float>((c >> 24) & 0xff) * k};
}

// Bilinear sample at (u, v) of a texture of `N` bytes a texel, texel centres at half-integers,
// edges clamped.
template <int N>
std::array<float, N> bilinear(const std::uint8_t* texels, int width, int height, float u, float v) {
    const float x = u * static_cast<float>(width) - 0.5f, y = v * static_cast<float>(height) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float ax = x - fx, ay = y - fy;
    const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
    const std::size_t xa = std::clamp(x0, 0, width - 1) * N, xb = std::clamp(x0 + 1, 0, width - 1) * N;
    const std::uint8_t* r0 = texels + static_cast<std::size_t>(std::clamp(y0, 0, height - 1)) * width * N;
    const std::uint8_t* r1 = texels + static_cast<std::size_t>(std::clamp(y0 + 1, 0, height - 1)) * width * N;
    std::array<float, N> out;
    for (int c = 0; c < N; ++c) {
        const float top = r0[xa + c] + (r0[xb + c] - r0[xa + c]) * ax,
                    bottom = r1[xa + c] + (r1[xb + c] - r1[xa + c]) * ax;
        out[c] = (top + (bottom - top) * ay) * (1.0f / 255.0f);
    }
    return out;
}

// The source over the destination pixel: colour by source alpha, alpha by one. `s` holds the
// colour already multiplied by its alpha and by 255, and the alpha by 255; `keep` is 1 − alpha.
inline void blend(std::uint8_t* d, const Vec4& s, float keep) {
    for (int c = 0; c < 4; ++c)
        d[c] = static_cast<std::uint8_t>(s[c] + static_cast<float>(d[c]) * keep + 0.5f);
}

// A colour as `blend` takes it: multiplied by its alpha and by 255; `keep` is 1 − alpha.
inline Vec4 premultiplied(Vec4 s, float& keep) {
    const float a = std::clamp(s[3], 0.0f, 1.0f);
    for (int c = 0; c < 3; ++c) s[c] = std::clamp(s[c], 0.0f, 1.0f) * a * 255.0f;
    s[3] = a * 255.0f;
    keep = 1.0f - a;
    return s;
}

inline void blend_colour(std::uint8_t* d, const Vec4& s) {
    float keep = 1.0f;
    const Vec4 p = premultiplied(s, keep);
    blend(d, p, keep);
}

// Rounding up and down without the library's calls (the values are well within int).
inline int up(float v) {
    const int i = static_cast<int>(v);
    return i + (static_cast<float>(i) < v);
}
inline int down(float v) {
    const int i = static_cast<int>(v);
    return i - (static_cast<float>(i) > v);
}

struct Corner {
    float x, y, u, v;
    Vec4 colour;
};

float edge(const Corner& a, const Corner& b, float px, float py) {
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Pixels exactly on an edge belong to one of the two triangles sharing it: the edge is walked
// in opposite directions by the two, and this holds for one direction only.
bool owns(const Corner& a, const Corner& b) {
    return b.y > a.y || (b.y == a.y && b.x < a.x);
}

// An edge from a to b as a x + b y + c, positive on the triangle's side. Its terms are reckoned
// from the edge's lower end whichever way it is walked, so two triangles sharing it get exactly
// opposite values: a pixel on it is never dropped by both nor painted twice.
struct Edge {
    float a = 0, b = 0, c = 0;
    bool own = false;
    float at(float px, float row) const { return a * px + row; }
    float row(float py) const { return b * py + c; }
};

Edge edge_of(const Corner& p, const Corner& q) {
    const bool forward = p.y < q.y || (p.y == q.y && p.x < q.x);
    const Corner& s = forward ? p : q;
    const Corner& t = forward ? q : p;
    Edge e{-(t.y - s.y), t.x - s.x, 0, owns(p, q)};
    e.c = -(e.a * s.x + e.b * s.y);
    if (!forward) e.a = -e.a, e.b = -e.b, e.c = -e.c;
    return e;
}

Vec4 texel(const SoftTexture& t, float u, float v) {
    if (!t.alpha.empty()) {
        // White with coverage: only the alpha is sampled.
        return {1.0f, 1.0f, 1.0f, bilinear<1>(t.alpha.data(), t.width, t.height, u, v)[0]};
    }
    return bilinear<4>(t.rgba, t.width, t.height, u, v);
}

void triangle(Corner p0, Corner p1, Corner p2, const SoftTexture& tex, std::uint8_t* rgba, int w,
              const ScissorBox& box) {
    float area = edge(p0, p1, p2.x, p2.y);
    if (!(std::abs(area) > 1e-12f)) return;
    if (area < 0) {
        std::swap(p1, p2);
        area = -area;
    }
    // Clamped to the box before rounding, so the values stay within int.
    const auto clampf = [](float v, int a, int b) {
        return std::clamp(v, static_cast<float>(a) - 1.0f, static_cast<float>(b) + 1.0f);
    };
    const int x0 = std::max(box.x0, down(clampf(std::min({p0.x, p1.x, p2.x}) - 0.5f, box.x0, box.x1)));
    const int x1 = std::min(box.x1, up(clampf(std::max({p0.x, p1.x, p2.x}) + 0.5f, box.x0, box.x1)));
    const int y0 = std::max(box.y0, down(clampf(std::min({p0.y, p1.y, p2.y}) - 0.5f, box.y0, box.y1)));
    const int y1 = std::min(box.y1, up(clampf(std::max({p0.y, p1.y, p2.y}) + 0.5f, box.y0, box.y1)));
    if (x1 <= x0 || y1 <= y0) return;
    const float inv = 1.0f / area;
    // Edge i faces corner i.
    const std::array<Edge, 3> e = {edge_of(p1, p2), edge_of(p2, p0), edge_of(p0, p1)};
    std::array<float, 3> inv_a{};
    for (int i = 0; i < 3; ++i) inv_a[i] = e[i].a != 0 ? 1.0f / e[i].a : 0.0f;
    const bool flat_uv = p0.u == p1.u && p1.u == p2.u && p0.v == p1.v && p1.v == p2.v;
    const bool flat_colour = p0.colour == p1.colour && p1.colour == p2.colour;
    const Vec4 flat_tex = flat_uv ? texel(tex, p0.u, p0.v) : Vec4{};
    const bool flat = flat_uv && flat_colour;
    Vec4 flat_src{};
    float flat_keep = 1.0f;
    if (flat) {
        Vec4 col = p0.colour;
        for (int c = 0; c < 4; ++c) col[c] *= flat_tex[c];
        flat_src = premultiplied(col, flat_keep);
        if (flat_src[3] <= 0.0f) return;
    }
    for (int y = y0; y < y1; ++y) {
        const float py = static_cast<float>(y) + 0.5f;
        const std::array<float, 3> r = {e[0].row(py), e[1].row(py), e[2].row(py)};
        // The row's span from the three edges (pixel centres x + 0.5 where each is not negative),
        // a little wider for rounding; each pixel is tested.
        float lo = static_cast<float>(x0), hi = static_cast<float>(x1 - 1);
        bool empty = false;
        for (int i = 0; i < 3; ++i) {
            if (e[i].a > 0)
                lo = std::max(lo, -r[i] * inv_a[i] - 0.5f - 0.01f);
            else if (e[i].a < 0)
                hi = std::min(hi, -r[i] * inv_a[i] - 0.5f + 0.01f);
            else if (r[i] < 0)
                empty = true;
        }
        if (empty || !(hi >= lo)) continue;
        const int xa = up(lo), xb = down(hi) + 1;
        std::uint8_t* row = rgba + (static_cast<std::size_t>(y) * w) * 4;
        for (int x = xa; x < xb; ++x) {
            const float qx = static_cast<float>(x) + 0.5f;
            const float e0 = e[0].at(qx, r[0]), e1 = e[1].at(qx, r[1]), e2 = e[2].at(qx, r[2]);
            if (e0 < 0 || e1 < 0 || e2 < 0) continue;
            if ((e0 == 0 && !e[0].own) || (e1 == 0 && !e[1].own) || (e2 == 0 && !e[2].own)) continue;
            if (flat) {
                blend(row + x * 4, flat_src, flat_keep);
                continue;
            }
            const float b0 = e0 * inv, b1 = e1 * inv, b2 = 1.0f - b0 - b1;
            Vec4 col = p0.colour;
            if (!flat_colour)
                for (int c = 0; c < 4; ++c)
                    col[c] = b0 * p0.colour[c] + b1 * p1.colour[c] + b2 * p2.colour[c];
            const Vec4 t =
                flat_uv ? flat_tex
                        : texel(tex, b0 * p0.u + b1 * p1.u + b2 * p2.u, b0 * p0.v + b1 * p1.v + b2 * p2.v);
            for (int c = 0; c < 4; ++c) col[c] *= t[c];
            blend_colour(row + x * 4, col);
        }
    }
}

}  // namespace

void SoftList::copy(const ImDrawList& list) {
    vertices.assign(list.VtxBuffer.Data, list.VtxBuffer.Data + list.VtxBuffer.Size);
    indices.assign(list.IdxBuffer.Data, list.IdxBuffer.Data + list.IdxBuffer.Size);
    commands.clear();
    for (const ImDrawCmd& c : list.CmdBuffer)
        if (!c.UserCallback && c.ElemCount > 0) commands.push_back(c);
}

bool soft_paintable(const ImDrawList& list, ImTextureID texture) {
    for (const ImDrawCmd& c : list.CmdBuffer) {
        if (c.UserCallback) return false;
        if (c.ElemCount > 0 && c.GetTexID() != texture) return false;
    }
    return true;
}

ScissorBox scissor_of(const ImDrawCmd& cmd, int w, int h) {
    const std::array<int, 4> b = draw::scene3d_gl::target_clip_box(cmd, w, h);  // as the card cuts it
    return {b[0], b[1], b[0] + b[2], b[1] + b[3]};
}

void soft_paint_triangles(const SoftList& list, std::size_t command, std::size_t first, std::size_t end,
                          const SoftTexture& texture, std::span<std::uint8_t> rgba, int w, int h, int row0,
                          int row1) {
    if (rgba.size() < static_cast<std::size_t>(w) * h * 4 || (!texture.rgba && texture.alpha.empty())) return;
    if (command >= list.commands.size()) return;
    const ImDrawCmd& cmd = list.commands[command];
    ScissorBox box = scissor_of(cmd, w, h);
    box.y0 = std::max(box.y0, row0);
    box.y1 = std::min(box.y1, row1);
    if (box.x1 <= box.x0 || box.y1 <= box.y0) return;
    const auto corner = [&](ImDrawIdx i) {
        const ImDrawVert& v = list.vertices[cmd.VtxOffset + i];
        return Corner{v.pos.x, v.pos.y, v.uv.x, v.uv.y, colour_of(v.col)};
    };
    const std::size_t stop = std::min<std::size_t>(
        cmd.IdxOffset + std::min<std::size_t>(cmd.ElemCount, end * 3), list.indices.size());
    for (std::size_t k = cmd.IdxOffset + first * 3; k + 3 <= stop; k += 3) {
        const ImDrawIdx a = list.indices[k], b = list.indices[k + 1], c = list.indices[k + 2];
        if (std::max({cmd.VtxOffset + a, cmd.VtxOffset + b, cmd.VtxOffset + c}) >= list.vertices.size())
            continue;
        const float ya = list.vertices[cmd.VtxOffset + a].pos.y, yb = list.vertices[cmd.VtxOffset + b].pos.y,
                    yc = list.vertices[cmd.VtxOffset + c].pos.y;
        if (std::max({ya, yb, yc}) + 0.5f < static_cast<float>(box.y0) ||
            std::min({ya, yb, yc}) - 0.5f > static_cast<float>(box.y1))
            continue;
        triangle(corner(a), corner(b), corner(c), texture, rgba.data(), w, box);
    }
}

std::size_t triangles_of(const ImDrawCmd& cmd) {
    return cmd.ElemCount / 3;
}

std::size_t common_prefix(const SoftList& list, std::size_t command, std::span<const ImDrawVert> earlier) {
    if (command >= list.commands.size()) return 0;
    const ImDrawCmd& cmd = list.commands[command];
    const std::size_t n = std::min(triangles_of(cmd), earlier.size() / 3);
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t j = 0; j < 3; ++j) {
            const std::size_t k = cmd.IdxOffset + t * 3 + j;
            if (k >= list.indices.size() || cmd.VtxOffset + list.indices[k] >= list.vertices.size()) return t;
            if (std::memcmp(&list.vertices[cmd.VtxOffset + list.indices[k]], &earlier[t * 3 + j],
                            sizeof(ImDrawVert)) != 0)
                return t;
        }
    return n;
}

void corners_of(const SoftList& list, std::size_t command, std::vector<ImDrawVert>& out) {
    out.clear();
    if (command >= list.commands.size()) return;
    const ImDrawCmd& cmd = list.commands[command];
    const std::size_t stop =
        std::min<std::size_t>(cmd.IdxOffset + triangles_of(cmd) * 3, list.indices.size());
    for (std::size_t k = cmd.IdxOffset; k < stop; ++k) {
        const std::size_t v = cmd.VtxOffset + list.indices[k];
        out.push_back(v < list.vertices.size() ? list.vertices[v] : ImDrawVert{});
    }
}

}  // namespace studio::ui
