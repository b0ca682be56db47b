#pragma once
// Ground heights for the 3D view: a mosaic of terrain-RGB tiles, or a grid of elevations.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/http.hpp"
#include "system/lang.hpp"

namespace geodata::terrain {

// 2 × 2 tiles of 512 px; heights row-major from the north-west corner, NaN where no tile came.
struct TileMosaic {
    std::vector<float> heights;
    std::int64_t origin_x = 0;
    std::int64_t origin_y = 0;
    unsigned size = 1024;
    std::uint32_t zoom = 12;

    bool needs_reload(double latitude, double longitude) const;
};

// n × n elevations, row-major from the south-west corner.
struct ReliefGrid {
    std::vector<double> heights;
    double centre_latitude = 0.0;
    double centre_longitude = 0.0;
    double half_size = 0.0;
    unsigned n = 0;
};

struct Heightmap {
    std::variant<TileMosaic, ReliefGrid> form;
    std::optional<double> height_at(double latitude, double longitude) const;
};

// Global pixel coordinates of a point at a zoom, 512-px tiles.
std::pair<double, double> global_pixel(double latitude, double longitude, std::uint32_t zoom);

// Height of one terrain-RGB pixel, in f32 as the tiles encode it.
float rgb_height(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The heights of one 512-px terrain-RGB WebP tile, row-major from its north-west corner; the
// error is a message.
std::expected<std::vector<float>, std::string> decode_terrain_tile(std::span<const std::uint8_t> body);

// The MapTiler host (a setting; VELKOR_MAPTILER_URL overrides it).
std::string maptiler_base();

// The failure is kept in both languages, the key left out of it.
std::expected<TileMosaic, sys::Bilingual> fetch_terrain_tiles(double latitude, double longitude,
                                                              std::string_view key,
                                                              const net::FetchOptions& options = {});

}  // namespace geodata::terrain
