// The vector-tile reader and the ground painter on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "geodata/vectile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto layers = geodata::vectile::decode_tile(std::span(data, size));
    if (!layers) return 0;
    // Decoded points never outnumber the bytes that carried them.
    std::size_t points = 0;
    for (const auto& l : *layers)
        for (const auto& f : l.features)
            for (const auto& p : f.parts) points += p.size();
    if (points > size) __builtin_trap();
    const geodata::vectile::VectorTile tile{0, 0, std::move(*layers)};
    auto raster = geodata::vectile::LandRaster::filled(64, 64, geodata::vectile::BACKGROUND);
    geodata::vectile::paint_ground(std::span(&tile, 1), raster,
                                   geodata::vectile::RasterFrame{0, 0, 0, 64, 1.0});
    if (raster.pixels.size() != 64u * 64u * 4u) __builtin_trap();
    return 0;
}
