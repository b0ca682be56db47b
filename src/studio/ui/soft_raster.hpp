#pragma once
// A draw list's triangles painted on the processor, as the export's GL renderer paints them:
// vertex colour times the texture sampled bilinearly (edges clamped), blended over the picture
// with source alpha, alpha accumulated the same way, clipped to each command's scissor box. Used
// where the GL driver itself draws on the processor, for the overlays laid over the video.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imgui.h"

namespace studio::ui {

// An RGBA texture of 8-bit samples, rows top to bottom; when `alpha` holds one byte a texel, the
// texture is white with that alpha and `rgba` is not read.
struct SoftTexture {
    const std::uint8_t* rgba = nullptr;
    int width = 0, height = 0;
    std::span<const std::uint8_t> alpha;
};

// A copy of a draw list's buffers, to paint after the list is reused.
struct SoftList {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    std::vector<ImDrawCmd> commands;  // only those that draw
    void copy(const ImDrawList& list);
};

// Whether every command of the list draws triangles from `texture` (no callback, no other
// texture), so that it can be painted on the processor.
bool soft_paintable(const ImDrawList& list, ImTextureID texture);

// The scissor box of a command within a w × h picture, as glScissor is given it: [x0, x1) × [y0, y1).
struct ScissorBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
ScissorBox scissor_of(const ImDrawCmd& cmd, int w, int h);

// Paints the triangles [first, end) of one command of the list into `rgba` (w × h × 4 bytes,
// colour premultiplied where drawn over clear pixels), only in the rows [row0, row1), so that
// bands can be painted at once.
void soft_paint_triangles(const SoftList& list, std::size_t command, std::size_t first, std::size_t end,
                          const SoftTexture& texture, std::span<std::uint8_t> rgba, int w, int h, int row0,
                          int row1);

// The triangles a command draws, and how many of the first ones have the same corners as
// `earlier` (three corners a triangle, as `corners_of` gives them).
std::size_t triangles_of(const ImDrawCmd& cmd);
std::size_t common_prefix(const SoftList& list, std::size_t command, std::span<const ImDrawVert> earlier);
void corners_of(const SoftList& list, std::size_t command, std::vector<ImDrawVert>& out);

}  // namespace studio::ui
