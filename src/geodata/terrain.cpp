/*
 * Answers ground-height queries and fetches the terrain tiles behind them. block_origin picks the
 * 2 × 2 block of tiles around a point; fetch_terrain_tiles downloads it, turns each WebP pixel
 * into metres and returns a TileMosaic that carries its own origin and zoom. height_at projects a
 * query with the same global_pixel and blends the four samples around it, or does the like on a
 * ReliefGrid. needs_reload recomputes the block for a new position, so it and the fetch must go on
 * sharing block_origin.
 */
#include "geodata/terrain.hpp"

#include <fmt/format.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "geodata/web.hpp"
#include "system/lang.hpp"
#include "system/refusal.hpp"

namespace geodata::terrain {

namespace {

// The square Web Mercator world ends near this latitude; past it y would leave the world and tend
// to infinity at the poles.
constexpr double MAX_LAT = 85.0511;
constexpr unsigned TILE = 512;

// Rounding finds the tile corner nearest the point, and the block is the four tiles that meet
// there, so the point stays at least half a tile from the block's edges. With x / TILE = 10.3 the
// block starts at 9 and the point sits 1.3 tiles in; with 10.7 it starts at 10 and the point sits
// 0.7 in.
std::pair<std::int64_t, std::int64_t> block_origin(double latitude, double longitude, std::uint32_t zoom) {
    const auto [x, y] = global_pixel(latitude, longitude, zoom);
    return {std::llround(x / TILE) - 1, std::llround(y / TILE) - 1};
}

// Bilinear blend of four corner values; `at(ix, iy)` reads one.
template <class At>
std::optional<double> bilinear(double px, double py, unsigned last, At at) {
    // Callers must have checked 0 ≤ px, py ≤ last: a negative or NaN value would make the casts
    // below undefined.
    const double fx0 = std::floor(px), fy0 = std::floor(py);
    const auto ix = static_cast<unsigned>(fx0), iy = static_cast<unsigned>(fy0);
    const double fx = px - fx0, fy = py - fy0;
    // On the last row or column there is no further neighbour, so the corner is read twice, the
    // second time with weight zero.
    const unsigned ix1 = std::min(ix + 1, last), iy1 = std::min(iy + 1, last);
    const double h = (1 - fy) * (1 - fx) * at(ix, iy) + (1 - fy) * fx * at(ix1, iy) +
                     fy * (1 - fx) * at(ix, iy1) + fy * fx * at(ix1, iy1);
    // One NaN corner voids the result even at weight zero, since 0 × NaN is NaN.
    if (!std::isfinite(h)) return std::nullopt;
    return h;
}

}  // namespace

std::pair<double, double> global_pixel(double latitude, double longitude, std::uint32_t zoom) {
    const double phi = std::clamp(latitude, -MAX_LAT, MAX_LAT) * (std::numbers::pi / 180);
    // At zoom 12 the world is 512 × 4096 = 2097152 px wide, and latitude 0, longitude 0 falls at
    // 1048576 on both axes. y grows southwards.
    const double world = TILE * std::ldexp(1.0, static_cast<int>(zoom));
    const double x = (longitude + 180.0) / 360.0 * world;
    const double y = (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / M_PI) / 2.0 * world;
    return {x, y};
}

float rgb_height(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The bytes form one 24-bit count of 0.1 m steps above −10000 m, and a float holds each such
    // count exactly. (1, 134, 160) gives 65536 + 34304 + 160 = 100000, thus 0 m.
    const auto sum =
        static_cast<float>(static_cast<std::uint32_t>(r) * 65536u + static_cast<std::uint32_t>(g) * 256u + b);
    const float scaled = sum * 0.1f;
    return scaled - 10000.0f;
}

std::string maptiler_base() {
    return net::host_setting("VELKOR_MAPTILER_URL", "https://api.maptiler.com");
}

// True once the point is nearer to another tile corner than the one the mosaic was built around,
// which happens well before it reaches the mosaic's edge.
bool TileMosaic::needs_reload(double latitude, double longitude) const {
    return block_origin(latitude, longitude, zoom) != std::pair{origin_x, origin_y};
}

std::optional<double> Heightmap::height_at(double latitude, double longitude) const {
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) return std::nullopt;
    if (const auto* m = std::get_if<TileMosaic>(&form)) {
        if (m->size == 0 || m->heights.size() < static_cast<std::size_t>(m->size) * m->size)
            return std::nullopt;
        const auto [x, y] = global_pixel(latitude, longitude, m->zoom);
        const double px = x - static_cast<double>(m->origin_x) * TILE;
        const double py = y - static_cast<double>(m->origin_y) * TILE;
        const double last = m->size - 1;
        if (px < 0 || py < 0 || px > last || py > last) return std::nullopt;
        return bilinear(px, py, m->size - 1, [m](unsigned ix, unsigned iy) {
            return static_cast<double>(m->heights[static_cast<std::size_t>(iy) * m->size + ix]);
        });
    }
    const auto& g = std::get<ReliefGrid>(form);
    if (g.n < 2 || g.heights.size() < static_cast<std::size_t>(g.n) * g.n || !(g.half_size > 0))
        return std::nullopt;
    constexpr double R = 6378137.0;
    const double h = g.half_size, m = g.n - 1;
    // Local flat projection: metres east of the centre, shifted from −h..h to 0..2h, then scaled
    // to 0..n−1. With n = 5, h = 1000 and a point 500 m east, cx = 1500 / 2000 × 4 = 3.
    const double cx = (std::cos((std::numbers::pi / 180) * g.centre_latitude) *
                           (longitude - g.centre_longitude) * (std::numbers::pi / 180) * R +
                       h) /
                      (2 * h) * m;
    const double cy = ((latitude - g.centre_latitude) * (std::numbers::pi / 180) * R + h) / (2 * h) * m;
    // The negated comparisons refuse NaN as well as points outside the grid.
    if (!(cx >= 0) || !(cy >= 0) || cx > m || cy > m) return std::nullopt;
    return bilinear(cx, cy, g.n - 1, [&g](unsigned ix, unsigned iy) {
        return g.heights[static_cast<std::size_t>(iy) * g.n + ix];
    });
}

std::expected<std::vector<float>, std::string> decode_terrain_tile(std::span<const std::uint8_t> body) {
    const auto unreadable = [] {
        return std::unexpected(sys::tr("tuile illisible : ", "unreadable tile: ") + std::string("WebP"));
    };
    int w = 0, h = 0;
    // The header is read first, so an image of another size is refused before its pixels are
    // decoded.
    if (!WebPGetInfo(body.data(), body.size(), &w, &h)) return unreadable();
    if (w != static_cast<int>(TILE) || h != static_cast<int>(TILE))
        return std::unexpected(fmt::format("taille de tuile inattendue : {}px", w));
    std::unique_ptr<std::uint8_t, decltype(&WebPFree)> rgb(WebPDecodeRGB(body.data(), body.size(), &w, &h),
                                                           &WebPFree);
    if (!rgb || w != static_cast<int>(TILE) || h != static_cast<int>(TILE)) return unreadable();
    std::vector<float> heights(std::size_t{TILE} * TILE);
    for (std::size_t i = 0; i < heights.size(); ++i)
        heights[i] = rgb_height(rgb.get()[3 * i], rgb.get()[3 * i + 1], rgb.get()[3 * i + 2]);
    return heights;
}

std::expected<TileMosaic, sys::Bilingual> fetch_terrain_tiles(double latitude, double longitude,
                                                              std::string_view key,
                                                              const net::FetchOptions& options) {
    net::FetchOptions fetch = options;
    // The caller can lower the body limit but not raise it.
    fetch.max_body = std::min(fetch.max_body, geodata::MAX_BODY);
    const std::string encoded_key = geodata::percent_encode(key);
    sys::Bilingual error;
    // Zoom 11 is tried only when zoom 12 gave no tile at all. One decoded tile is enough to return
    // a mosaic, the other quarters staying NaN.
    for (const std::uint32_t zoom : {12u, 11u}) {
        const auto [ox, oy] = block_origin(latitude, longitude, zoom);
        const std::int64_t tiles = std::int64_t{1} << zoom;
        TileMosaic mosaic;
        mosaic.origin_x = ox;
        mosaic.origin_y = oy;
        mosaic.zoom = zoom;
        // 1024 is twice TILE and must match TileMosaic::size, which height_at uses as its row
        // stride.
        mosaic.heights.assign(std::size_t{1024} * 1024, std::numeric_limits<float>::quiet_NaN());
        sys::Bilingual last_error;
        unsigned requests = 0, decoded = 0;
        for (std::int64_t ty = oy; ty <= oy + 1; ++ty) {
            for (std::int64_t tx = ox; tx <= ox + 1; ++tx) {
                if (tx < 0 || ty < 0 || tx >= tiles || ty >= tiles) continue;
                net::HttpRequest request;
                request.method = "GET";
                request.url = fmt::format("{}/tiles/terrain-rgb-v2/{}/{}/{}.webp?key={}", maptiler_base(),
                                          zoom, tx, ty, encoded_key);
                net::push_header(request.headers, "Accept", "*/*");
                net::push_header(request.headers, "User-Agent", "Quarn-Viewer/1.0 (3D view)");
                ++requests;
                auto reply = net::fetch(request, fetch);
                if (!reply) {
                    last_error =
                        geodata::words_then("réseau : ", "network: ", geodata::redact(reply.error(), key));
                    continue;
                }
                if (!reply->ok) {
                    last_error = sys::either(fmt::format("Terrain-RGB : HTTP {}", reply->status));
                    continue;
                }
                const auto tile = decode_terrain_tile(reply->body);
                if (!tile) {
                    last_error = sys::base::refusal_in_both(tile.error(),
                                                            [&] { return decode_terrain_tile(reply->body); });
                    continue;
                }
                const std::size_t col0 = static_cast<std::size_t>(tx - ox) * TILE;
                const std::size_t row0 = static_cast<std::size_t>(ty - oy) * TILE;
                // A tile's rows are not contiguous in the mosaic: the eastern tile's row r goes to
                // columns 512 to 1023 of mosaic row row0 + r.
                for (std::size_t r = 0; r < TILE; ++r)
                    std::copy_n(tile->data() + r * TILE, TILE,
                                mosaic.heights.data() + (row0 + r) * 1024 + col0);
                ++decoded;
            }
        }
        if (decoded > 0) return mosaic;
        error = requests == 0 ? sys::Bilingual{"aucune tuile récupérée", "no tile fetched"} : last_error;
        // A refused key would fail at the next zoom too, so the loop ends here. The test relies on
        // the "HTTP <status>" wording built above.
        if (error.fr.find("HTTP 401") != std::string::npos ||
            error.fr.find("HTTP 403") != std::string::npos) {
            return std::unexpected(error.append({" — clé MapTiler invalide ?", " — invalid MapTiler key?"}));
        }
    }
    return std::unexpected(error);
}

}  // namespace geodata::terrain
