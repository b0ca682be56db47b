/*
 * Turns a latitude, longitude and zoom into one square ground picture, and fetches the terrain
 * heights around a point. tile_block does the map arithmetic; download_ground takes its first
 * tile, centre pixel and scale and fills the picture from a painted vector raster or tile by tile
 * over HTTP. download_relief chooses between a keyed terrain mosaic and a plain grid of heights.
 * The two thread functions run these downloads and send one result, picture or error, through
 * their sender.
 */
#include "scene3d/view3d_ground.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>

#include "geodata/elevation.hpp"
#include "geodata/vectile.hpp"
#include "geodata/web.hpp"
#include "map/tiles.hpp"
#include "scene3d/view3d_buildings.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace scene3d {

namespace {
constexpr int TILE = 256;
// A picture's tiles share this many seconds, so a slow server cannot hold the worker for long.
constexpr double GROUND_BUDGET_S = 60.0;

sys::Bilingual no_map_tile() {
    return {"aucune tuile carto", "no map tile"};
}

}  // namespace

// The block starts one tile north-west of the tile holding the point, so inside the world
// centre_px falls between 256 and 512 on both axes. At zoom 0, longitude 0 gives xf = 0.5, x0 = −1
// and a centre of 1.5 × 256 = 384.
TileBlock tile_block(double latitude, double longitude, int zoom) {
    TileBlock b;
    // Keeps the shift defined, and tile numbers inside the world small enough for the int casts in
    // ground_tile_url.
    const int z = std::clamp(zoom, 0, 30);
    b.n = std::int64_t{1} << z;
    const double n = static_cast<double>(b.n);
    const double phi = latitude * std::numbers::pi / 180.0;
    b.xf = n * (longitude + 180.0) / 360.0;
    b.yf = n * (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) / 2.0;
    b.metres_per_pixel = std::cos(phi) * 156543.033928 / n;
    // Beyond the world's edge the block only needs to stay outside it.
    b.x0 = sys::base::saturating_cast<std::int64_t>(std::clamp(std::floor(b.xf), -2.0, n + 1.0)) - 1;
    // The lower limit −2 gives first row −3, so rows −3 to −1 are outside; the upper limit n + 1
    // gives row n, just past the last.
    b.y0 = sys::base::saturating_cast<std::int64_t>(std::clamp(std::floor(b.yf), -2.0, n + 1.0)) - 1;
    b.centre_px = {(b.xf - static_cast<double>(b.x0)) * TILE, (b.yf - static_cast<double>(b.y0)) * TILE};
    return b;
}

std::string ground_tile_url(GroundSource source, int zoom, std::int64_t x, std::int64_t y) {
    const map::window::TileSourceSpec spec =
        source == GroundSource::Plan ? map::window::osm_source() : map::window::esri_source();
    return map::window::tile_url(spec, map::slippy::TileId{zoom, static_cast<int>(x), static_cast<int>(y)});
}

GroundResult download_ground(double latitude, double longitude, int zoom, GroundSource source,
                             std::string_view key, const net::FetchOptions& options) {
    const TileBlock b = tile_block(latitude, longitude, zoom);
    GroundImage out;
    out.centre = {latitude, longitude};
    out.centre_px = b.centre_px;
    out.metres_per_pixel = b.metres_per_pixel;
    out.zoom = std::clamp(zoom, 0, 30);
    out.source = source;
    if (source == GroundSource::Vector) {
        auto raster = geodata::vectile::fetch_vector_tiles(b.x0, b.y0, static_cast<std::uint32_t>(out.zoom),
                                                           3, TILE, b.metres_per_pixel, key, options);
        if (!raster) return std::unexpected(geodata::redact(raster.error(), key));
        // Texture coordinates are computed for a fixed side, so a raster of another size is
        // refused.
        if (raster->width != GROUND_SIDE || raster->height != GROUND_SIDE ||
            raster->pixels.size() != std::size_t{GROUND_SIDE} * GROUND_SIDE * 4)
            return std::unexpected(no_map_tile());
        out.image = std::move(raster->pixels);
        return out;
    }
    // Starts fully transparent: a tile that is skipped or fails leaves a clear square.
    out.image.assign(std::size_t{GROUND_SIDE} * GROUND_SIDE * 4, 0);
    const auto start = std::chrono::steady_clock::now();
    sys::Bilingual last_error;
    unsigned placed = 0;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const std::int64_t x = b.x0 + col, y = b.y0 + row;
            if (x < 0 || y < 0 || x >= b.n || y >= b.n) continue;
            const double spent =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Past the budget the loop just runs out, so tiles already placed still make a
            // picture.
            if (spent >= GROUND_BUDGET_S) {
                last_error = {"délai dépassé", "timed out"};
                continue;
            }
            net::FetchOptions tile_options = options;
            // The time left, cut to whole seconds, caps the tile's timeout; after 59.6 s that
            // would be 0, hence the floor of 1.
            tile_options.timeout_s =
                std::max(1L, std::min(options.timeout_s, static_cast<long>(GROUND_BUDGET_S - spent)));
            auto reply = net::fetch(view3d_get(ground_tile_url(source, out.zoom, x, y)), tile_options);
            if (!reply) {
                last_error = geodata::words_then("réseau : ", "network: ", reply.error());
                continue;
            }
            if (reply->status < 200 || reply->status >= 300) {
                last_error = sys::either(fmt::format("tuile : HTTP {}", reply->status));
                continue;
            }
            const auto tile = map::window::decode_tile_of_size(reply->body, TILE, TILE);
            if (!tile) continue;
            // Copied line by line, as the picture is three tiles wide. Row 1, column 2, r = 3
            // starts at pixel (256 + 3) × 768 + 512 = 199424.
            for (int r = 0; r < TILE; ++r)
                std::memcpy(
                    &out.image[((static_cast<std::size_t>(row) * TILE + r) * GROUND_SIDE + col * TILE) * 4],
                    &tile->rgba[static_cast<std::size_t>(r) * TILE * 4], TILE * 4);
            ++placed;
        }
    }
    // One placed tile is enough for success; the errors of the others are then dropped.
    if (placed == 0) return std::unexpected(last_error.empty() ? no_map_tile() : std::move(last_error));
    return out;
}

ReliefResult download_relief(double latitude, double longitude, std::string_view key, bool has_key,
                             const net::FetchOptions& options) {
    if (has_key) {
        auto mosaic = geodata::terrain::fetch_terrain_tiles(latitude, longitude, key, options);
        if (!mosaic) return std::unexpected(geodata::redact(mosaic.error(), key));
        return geodata::terrain::Heightmap{std::move(*mosaic)};
    }
    geodata::elevation::Clients clients;
    clients.fetch = options;
    clients.fetch.user_agent = VIEW3D_USER_AGENT;  // as the tiles and buildings of the view
    auto heights = geodata::elevation::fetch_elevation_grid(latitude, longitude, RELIEF_HALF_SIZE,
                                                            RELIEF_POINTS, clients);
    if (!heights) return std::unexpected(std::move(heights.error()));
    // Centre, half size and point count must be those of the request, or heights would be looked
    // up in the wrong places.
    geodata::terrain::ReliefGrid grid;
    grid.heights = std::move(*heights);
    grid.centre_latitude = latitude;
    grid.centre_longitude = longitude;
    grid.half_size = RELIEF_HALF_SIZE;
    grid.n = RELIEF_POINTS;
    return geodata::terrain::Heightmap{std::move(grid)};
}

// The thread owns its key string, which download_ground reads through a view until it returns.
void ground_tiles_thread(sys::jobs::Sender<GroundResult> tx, double latitude, double longitude, int zoom,
                         GroundSource source, std::string key) {
    tx.send(download_ground(latitude, longitude, zoom, source, key, view3d_fetch_options()));
}

void relief_thread(sys::jobs::Sender<ReliefResult> tx, double latitude, double longitude, std::string key,
                   bool has_key) {
    tx.send(download_relief(latitude, longitude, key, has_key, view3d_fetch_options()));
}

}  // namespace scene3d
