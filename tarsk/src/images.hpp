#pragma once
// Image sources (in-memory bytes or files), decoding, SVG rasterising and the texture cache.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"

namespace tarsk::images {

struct RgbaImage {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // straight alpha, row after row
};

// Rasterises an SVG document to exactly width × height pixels (the viewBox is stretched to fit).
std::optional<RgbaImage> rasterise_svg(std::string_view svg, int width, int height);
// Decodes PNG, JPEG, GIF, BMP and the other formats of the image codec.
std::optional<RgbaImage> decode(std::string_view bytes);
// Reads and decodes a file named by a "file://" address or a plain path.
std::optional<RgbaImage> load_file(std::string_view uri);

// The renderer's texture functions; the GL runner and the headless harness install theirs.
struct TextureBackend {
    ImTextureID (*create)(const RgbaImage& image, void* user) = nullptr;
    void (*destroy)(ImTextureID id, void* user) = nullptr;
    void* user = nullptr;
};
void set_texture_backend(const TextureBackend& backend);
const TextureBackend& texture_backend();

// The texture for a source at a size in pixels, made once and cached under (uri, size).
// SVG sources ("…svg" addresses or SVG text) are rasterised at that size; raster sources are
// decoded at their own size. Returns no texture when the source cannot be decoded.
std::optional<ImTextureID> texture(std::string_view uri, std::string_view bytes, int size_px);
// Uploads a picture under a name (once; the handle is kept by the caller).
std::optional<ImTextureID> upload(const RgbaImage& image);
// Number of cached textures and whether a given (uri, size) is cached.
std::size_t cache_size();
bool cached(std::string_view uri, int size_px);
// Releases every cached texture of the current context.
void clear_cache();

}  // namespace tarsk::images
