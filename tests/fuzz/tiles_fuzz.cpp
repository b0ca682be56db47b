// The 3D view's tiles on arbitrary bytes: a terrain-RGB WebP tile (512 px, heights in the range
// its encoding covers) and a raster ground tile (PNG or JPEG of 256 px), or none.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geodata/terrain.hpp"
#include "map/tiles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto heights = geodata::terrain::decode_terrain_tile(std::span(data, size));
    if (heights) {
        if (heights->size() != 512u * 512u) __builtin_trap();
        for (const float h : *heights)
            if (!(h >= -10000.0f && h <= 1667722.0f)) __builtin_trap();
    } else if (heights.error().empty()) {
        __builtin_trap();
    }
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto ground = map::window::decode_tile_of_size(bytes, 256, 256);
    if (ground && (ground->width != 256 || ground->height != 256 || ground->rgba.size() != 256u * 256u * 4u))
        __builtin_trap();
    return 0;
}
