#pragma once
// The 3D view's ground: the picture of 3 × 3 web-map tiles around a point (satellite, map or
// vector-tile ground classes) and the relief heights around it, each fetched by a worker.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "geodata/terrain.hpp"
#include "net/http.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"

namespace scene3d {

enum class GroundSource : std::uint8_t { Satellite = 0, Plan = 1, Vector = 2 };

inline constexpr unsigned GROUND_SIDE = 768;  // pixels: 3 tiles of 256

struct GroundImage {
    std::vector<std::uint8_t> image;    // GROUND_SIDE² RGBA, not premultiplied, from the north-west corner
    std::array<double, 2> centre{};     // latitude, longitude requested
    std::array<double, 2> centre_px{};  // where it falls: pixels east, pixels south
    double metres_per_pixel = 1.0;
    int zoom = 18;
    GroundSource source = GroundSource::Satellite;
};
// Failures kept in both languages, read in the one in force when drawn.
using GroundResult = std::expected<GroundImage, sys::Bilingual>;
using ReliefResult = std::expected<geodata::terrain::Heightmap, sys::Bilingual>;

// Web Mercator position of a point at a zoom (256-pixel tiles) and the 3 × 3 block around it.
struct TileBlock {
    double xf = 0, yf = 0;        // fractional tile coordinates
    std::int64_t x0 = 0, y0 = 0;  // the block's first tile
    std::int64_t n = 1;           // tiles a side at this zoom
    double metres_per_pixel = 0;
    std::array<double, 2> centre_px{};
};
TileBlock tile_block(double latitude, double longitude, int zoom);

// The raster tile's address (hosts are the map's settings).
std::string ground_tile_url(GroundSource source, int zoom, std::int64_t x, std::int64_t y);

// Raster tiles fetched one after the other, or the vector ground painted; a key only for Vector.
GroundResult download_ground(double latitude, double longitude, int zoom, GroundSource source,
                             std::string_view key, const net::FetchOptions& options);
inline constexpr double RELIEF_HALF_SIZE = 220.0;
inline constexpr unsigned RELIEF_POINTS = 17;
// The terrain mosaic with a key, else the Open-Meteo grid of 17 × 17 points over ±220 m.
ReliefResult download_relief(double latitude, double longitude, std::string_view key, bool has_key,
                             const net::FetchOptions& options);

// The workers' bodies: one message each, then the sender is dropped.
void ground_tiles_thread(sys::jobs::Sender<GroundResult> tx, double latitude, double longitude, int zoom,
                         GroundSource source, std::string key);
void relief_thread(sys::jobs::Sender<ReliefResult> tx, double latitude, double longitude, std::string key,
                   bool has_key);

}  // namespace scene3d
