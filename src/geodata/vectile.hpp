#pragma once
// Vector map tiles: a reader of their protocol-buffer form, and the ground raster painted from them.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.hpp"
#include "system/lang.hpp"

namespace geodata::vectile {

// Bytes and a read position; every read advances it and fails past the end.
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
};

std::expected<std::uint64_t, std::string> read_varint(Reader& r);
// A sub-range of the same bytes (no copy).
std::expected<std::span<const std::uint8_t>, std::string> read_length_delimited(Reader& r);
std::expected<void, std::string> skip_field(Reader& r, std::uint8_t wire_type);

struct Point {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Point&, const Point&) = default;
};
using Part = std::vector<Point>;

struct VectorFeature {
    std::vector<Part> parts;  // one per MoveTo: a ring or a line
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tags;
    std::uint8_t geometry_type = 0;  // 1 point, 2 line, 3 polygon
};

struct VectorLayer {
    std::string name;
    std::vector<VectorFeature> features;
    std::vector<std::string> keys;
    std::vector<std::string> values;  // every kind of value as text
    std::uint32_t extent = 4096;
};

struct VectorTile {
    std::int64_t column = 0;
    std::int64_t row = 0;
    std::vector<VectorLayer> layers;
};

// The layers of one tile body, or the reader's error for the whole tile.
std::expected<std::vector<VectorLayer>, std::string> decode_tile(std::span<const std::uint8_t> body);

// The value text of the feature's first usable "class" tag; empty when none.
std::string_view feature_class(const VectorLayer& layer, const VectorFeature& feature);

// 0xBBGGRR: red in the lowest byte.
using Colour = std::uint32_t;
constexpr Colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<Colour>(r) | (static_cast<Colour>(g) << 8) | (static_cast<Colour>(b) << 16);
}

std::optional<Colour> landcover_colour(std::string_view cls);
std::optional<Colour> landuse_colour(std::string_view cls);

struct RoadStyle {
    float width_m = 0.0f;
    std::optional<Colour> casing;
    Colour fill = 0;
};
std::optional<RoadStyle> road_style(std::string_view cls);
// Metres to pixels, clamped to 1.2 … 48.
float line_width_px(float width_m, double metres_per_pixel);

inline constexpr Colour BACKGROUND = rgb(236, 233, 225);
inline constexpr Colour WATER = rgb(166, 199, 232);
inline constexpr Colour BUILDING_FILL = rgb(214, 207, 196);
inline constexpr Colour BUILDING_OUTLINE = rgb(187, 178, 164);

struct LandRaster {
    std::vector<std::uint8_t> pixels;  // RGBA, row-major from the north-west corner
    unsigned width = 0;
    unsigned height = 0;

    static LandRaster filled(unsigned width, unsigned height, Colour background);
    // Even-odd fill of all parts together, scanline by scanline.
    void fill_polygon(std::span<const Part> parts, Colour colour);
    void stroke_polyline(std::span<const Point> points, float width, Colour colour);
};

// From one vector tile's coordinates to raster pixels.
struct TileToRaster {
    std::int64_t tile_x = 0;
    std::int64_t tile_y = 0;
    double extent = 4096.0;  // at least 1
    double zoom_factor = 1.0;
    std::int64_t origin_x = 0;
    std::int64_t origin_y = 0;
    double tile_pixels = 256.0;
};
std::vector<Point> tile_points_to_raster(std::span<const Point> points, const TileToRaster& t);
std::vector<Part> tile_rings_to_raster(std::span<const Part> rings, const TileToRaster& t);

// Where the raster sits: its first tile at the raster's zoom, the zoom shift to the vector
// tiles, pixels per raster tile and the ground resolution.
struct RasterFrame {
    std::int64_t x0 = 0;
    std::int64_t y0 = 0;
    unsigned shift = 0;
    unsigned tile_pixels = 256;
    double metres_per_pixel = 1.0;
};

using ClassColours = std::optional<Colour> (*)(std::string_view);
void paint_class_polygons(std::span<const VectorTile> tiles, LandRaster& raster, const RasterFrame& frame,
                          std::string_view layer_name, ClassColours colours);
// Land cover, land use, water, waterways, roads (casings, then fills) and buildings, in that order.
void paint_ground(std::span<const VectorTile> tiles, LandRaster& raster, const RasterFrame& frame);

// Downloads the vector tiles under an n × n block of raster tiles and paints them; the failure
// is kept in both languages, the key left out of it.
std::expected<LandRaster, sys::Bilingual> fetch_vector_tiles(std::int64_t x0, std::int64_t y0,
                                                             std::uint32_t zoom, unsigned n,
                                                             unsigned tile_pixels, double metres_per_pixel,
                                                             std::string_view key,
                                                             const net::FetchOptions& options = {});

}  // namespace geodata::vectile
