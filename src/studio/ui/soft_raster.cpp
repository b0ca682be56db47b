#include "studio/ui/soft_raster.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace studio_ui {
namespace {

using Vec4 = std::array<float, 4>;

Vec4 colour_of(ImU32 c) {
    constexpr float k = 1.0f / 255.0f;
    return {static_cast<float>(c & 0xff) * k, static_cast<float>((c >> 8) & 0xff) * k,
            static_cast<float>((c >> 16) & 0xff) * k, static_cast<float>((c >> 24) & 0xff) * k};
}

// Bilinear sample at (u, v), texel centres at half-integers, edges clamped.
Vec4 sample(const SoftTexture& t, float u, float v) {
    const float x = u * static_cast<float>(t.width) - 0.5f, y = v * static_cast<float>(t.height) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float ax = x - fx, ay = y - fy;
    const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
    const auto cx = [&](int i) { return std::clamp(i, 0, t.width - 1); };
    const auto cy = [&](int i) { return std::clamp(i, 0, t.height - 1); };
    const std::uint8_t* p00 = t.rgba + (static_cast<std::size_t>(cy(y0)) * t.width + cx(x0)) * 4;
    const std::uint8_t* p10 = t.rgba + (static_cast<std::size_t>(cy(y0)) * t.width + cx(x0 + 1)) * 4;
    const std::uint8_t* p01 = t.rgba + (static_cast<std::size_t>(cy(y0 + 1)) * t.width + cx(x0)) * 4;
    const std::uint8_t* p11 = t.rgba + (static_cast<std::size_t>(cy(y0 + 1)) * t.width + cx(x0 + 1)) * 4;
    Vec4 out;
    constexpr float k = 1.0f / 255.0f;
    for (int c = 0; c < 4; ++c) {
        const float top = p00[c] + (p10[c] - p00[c]) * ax, bottom = p01[c] + (p11[c] - p01[c]) * ax;
        out[c] = (top + (bottom - top) * ay) * k;
    }
    return out;
}

// The source over the destination pixel: colour by source alpha, alpha by one.
inline void blend(std::uint8_t* d, const Vec4& s) {
    const float a = std::clamp(s[3], 0.0f, 1.0f), keep = 1.0f - a;
    for (int c = 0; c < 3; ++c) {
        const float v = std::clamp(s[c], 0.0f, 1.0f) * a * 255.0f + static_cast<float>(d[c]) * keep;
        d[c] = static_cast<std::uint8_t>(std::min(v + 0.5f, 255.0f));
    }
    const float v = a * 255.0f + static_cast<float>(d[3]) * keep;
    d[3] = static_cast<std::uint8_t>(std::min(v + 0.5f, 255.0f));
}

struct Corner {
    float x, y, u, v;
    Vec4 colour;
};

float edge(const Corner& a, const Corner& b, float px, float py) {
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// The same, always reckoned from the edge's lower end: two triangles sharing an edge get exactly
// opposite values, so a pixel on it is never dropped by both nor painted twice.
float shared_edge(const Corner& a, const Corner& b, float px, float py) {
    const bool forward = a.y < b.y || (a.y == b.y && a.x < b.x);
    return forward ? edge(a, b, px, py) : -edge(b, a, px, py);
}

// Pixels exactly on an edge belong to one of the two triangles sharing it: the edge is walked
// in opposite directions by the two, and this holds for one direction only.
bool owns(const Corner& a, const Corner& b) {
    return b.y > a.y || (b.y == a.y && b.x < a.x);
}

void triangle(Corner p0, Corner p1, Corner p2, const SoftTexture& tex, std::uint8_t* rgba, int w, const ScissorBox& box) {
    float area = edge(p0, p1, p2.x, p2.y);
    if (!(std::abs(area) > 1e-12f)) return;
    if (area < 0) {
        std::swap(p1, p2);
        area = -area;
    }
    const int x0 = std::max(box.x0, static_cast<int>(std::floor(std::min({p0.x, p1.x, p2.x}) - 0.5f)));
    const int x1 = std::min(box.x1, static_cast<int>(std::ceil(std::max({p0.x, p1.x, p2.x}) + 0.5f)));
    const int y0 = std::max(box.y0, static_cast<int>(std::floor(std::min({p0.y, p1.y, p2.y}) - 0.5f)));
    const int y1 = std::min(box.y1, static_cast<int>(std::ceil(std::max({p0.y, p1.y, p2.y}) + 0.5f)));
    if (x1 <= x0 || y1 <= y0) return;
    const float inv = 1.0f / area;
    // Edge i faces corner i.
    const bool own0 = owns(p1, p2), own1 = owns(p2, p0), own2 = owns(p0, p1);
    const float dx0 = -(p2.y - p1.y), dx1 = -(p0.y - p2.y), dx2 = -(p1.y - p0.y);
    const bool flat_uv = p0.u == p1.u && p1.u == p2.u && p0.v == p1.v && p1.v == p2.v;
    const bool flat_colour = p0.colour == p1.colour && p1.colour == p2.colour;
    const Vec4 flat_tex = flat_uv ? sample(tex, p0.u, p0.v) : Vec4{};
    Vec4 flat_src{};
    if (flat_uv && flat_colour)
        for (int c = 0; c < 4; ++c) flat_src[c] = p0.colour[c] * flat_tex[c];
    for (int y = y0; y < y1; ++y) {
        const float py = static_cast<float>(y) + 0.5f, px = static_cast<float>(x0) + 0.5f;
        const float s0 = edge(p1, p2, px, py), s1 = edge(p2, p0, px, py), s2 = edge(p0, p1, px, py);
        // The row's span from the three edges (a pixel wider each way; each pixel is tested).
        float lo = 0.0f, hi = static_cast<float>(x1 - x0);
        bool empty = false;
        for (const auto& [e, d] : {std::pair{s0, dx0}, std::pair{s1, dx1}, std::pair{s2, dx2}}) {
            if (d > 0) lo = std::max(lo, -e / d - 1.0f);
            else if (d < 0) hi = std::min(hi, e / -d + 1.0f);
            else if (e < 0) empty = true;
        }
        if (empty || hi < lo) continue;
        const int xa = x0 + static_cast<int>(lo), xb = std::min(x1, x0 + static_cast<int>(hi) + 1);
        std::uint8_t* row = rgba + (static_cast<std::size_t>(y) * w) * 4;
        for (int x = xa; x < xb; ++x) {
            const float qx = static_cast<float>(x) + 0.5f;
            const float e0 = shared_edge(p1, p2, qx, py), e1 = shared_edge(p2, p0, qx, py), e2 = shared_edge(p0, p1, qx, py);
            if (e0 < 0 || e1 < 0 || e2 < 0) continue;
            if ((e0 == 0 && !own0) || (e1 == 0 && !own1) || (e2 == 0 && !own2)) continue;
            if (flat_uv && flat_colour) {
                blend(row + x * 4, flat_src);
                continue;
            }
            const float b0 = e0 * inv, b1 = e1 * inv, b2 = 1.0f - b0 - b1;
            Vec4 col = p0.colour;
            if (!flat_colour)
                for (int c = 0; c < 4; ++c) col[c] = b0 * p0.colour[c] + b1 * p1.colour[c] + b2 * p2.colour[c];
            const Vec4 t = flat_uv ? flat_tex : sample(tex, b0 * p0.u + b1 * p1.u + b2 * p2.u, b0 * p0.v + b1 * p1.v + b2 * p2.v);
            Vec4 s;
            for (int c = 0; c < 4; ++c) s[c] = col[c] * t[c];
            blend(row + x * 4, s);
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
    const float x0 = std::max(cmd.ClipRect.x, 0.0f), y0 = std::max(cmd.ClipRect.y, 0.0f);
    const float x1 = std::min(cmd.ClipRect.z, static_cast<float>(w)), y1 = std::min(cmd.ClipRect.w, static_cast<float>(h));
    if (x1 <= x0 || y1 <= y0) return {};
    ScissorBox b{static_cast<int>(x0), static_cast<int>(y0), 0, 0};
    b.x1 = b.x0 + static_cast<int>(x1 - x0);
    b.y1 = b.y0 + static_cast<int>(y1 - y0);
    return b;
}

void soft_paint(const SoftList& list, const SoftTexture& texture, std::span<std::uint8_t> rgba, int w, int h, int row0,
                int row1) {
    if (rgba.size() < static_cast<std::size_t>(w) * h * 4 || !texture.rgba) return;
    for (const ImDrawCmd& cmd : list.commands) {
        ScissorBox box = scissor_of(cmd, w, h);
        box.y0 = std::max(box.y0, row0);
        box.y1 = std::min(box.y1, row1);
        if (box.x1 <= box.x0 || box.y1 <= box.y0) continue;
        const auto corner = [&](ImDrawIdx i) {
            const ImDrawVert& v = list.vertices[cmd.VtxOffset + i];
            return Corner{v.pos.x, v.pos.y, v.uv.x, v.uv.y, colour_of(v.col)};
        };
        const std::size_t end = std::min<std::size_t>(cmd.IdxOffset + cmd.ElemCount, list.indices.size());
        for (std::size_t k = cmd.IdxOffset; k + 3 <= end; k += 3) {
            const ImDrawIdx a = list.indices[k], b = list.indices[k + 1], c = list.indices[k + 2];
            if (std::max({cmd.VtxOffset + a, cmd.VtxOffset + b, cmd.VtxOffset + c}) >= list.vertices.size()) continue;
            triangle(corner(a), corner(b), corner(c), texture, rgba.data(), w, box);
        }
    }
}

}  // namespace studio_ui
