/*
 * Converts between degrees, the unit Mercator square and screen pixels, and builds the tile layout
 * and the gestures on those conversions. A Projector is a snapshot of a View and a rectangle, and
 * its to_screen and to_geo are inverses of each other. pan and zoom_about change the View itself,
 * so a Projector made earlier must be rebuilt after them.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "map/slippy.hpp"

namespace map::slippy {

double clamp_latitude(double lat) {
    return std::clamp(lat, -max_latitude, max_latitude);
}

double mercator_x(double lon) {
    return (lon + 180.0) / 360.0;
}

double mercator_y(double lat) {
    const double phi = clamp_latitude(lat) * std::numbers::pi / 180.0;
    // The equator gives log(1) = 0, so y = 0.5; the clamped northern limit gives about 0 and the
    // southern about 1.
    return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) / 2.0;
}

double longitude_of(double x) {
    return x * 360.0 - 180.0;
}

double latitude_of(double y) {
    return std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * y))) * 180.0 / std::numbers::pi;
}

TileId tile_of(double lon, double lat, int z) {
    const double n = std::ldexp(1.0, z);
    const int last = static_cast<int>(n) - 1;
    // Longitude 180 gives v = 1, one cell past the end: at zoom 1 the floor is 2, and the clamp
    // brings it back to 1.
    const auto cell = [&](double v) { return std::clamp(static_cast<int>(std::floor(v * n)), 0, last); };
    return {z, cell(mercator_x(lon)), cell(mercator_y(lat))};
}

Projector::Projector(const View& v, std::array<float, 4> rect)
    : zoom(v.zoom), world(tile_size * std::exp2(v.zoom)), x0(rect[0]), y0(rect[1]), w(rect[2]), h(rect[3]) {
    cx = mercator_x(v.lon) * world;
    cy = mercator_y(v.lat) * world;
}

std::pair<double, double> Projector::to_screen(double lon, double lat) const {
    return {x0 + w * 0.5 + (mercator_x(lon) * world - cx), y0 + h * 0.5 + (mercator_y(lat) * world - cy)};
}

std::pair<double, double> Projector::to_geo(double sx, double sy) const {
    const double x = (cx + (sx - x0 - w * 0.5)) / world;
    const double y = (cy + (sy - y0 - h * 0.5)) / world;
    return {longitude_of(x), latitude_of(y)};
}

int tile_zoom(double zoom, int max_zoom) {
    if (!std::isfinite(zoom)) return 0;
    // Rounds to the nearest level: 16.4 takes level 16 and 16.5 takes 17, unless the source stops
    // lower.
    return std::clamp(static_cast<int>(std::lround(zoom)), 0, std::max(max_zoom, 0));
}

std::vector<PlacedTile> visible_tiles(const Projector& p, int max_zoom) {
    std::vector<PlacedTile> out;
    const int z = tile_zoom(p.zoom, max_zoom);
    const double n = std::ldexp(1.0, z);
    // A view at 16.4 on level 16 draws its tiles about 338 pixels wide instead of 256.
    const double size = p.world / n;  // a tile's side on screen
    // Written as negated comparisons so that NaN is refused too, before `size` becomes a divisor.
    if (!(size > 0.5) || !(p.w > 0) || !(p.h > 0)) return out;
    const double left = p.cx - p.w * 0.5, top = p.cy - p.h * 0.5;
    const int last = static_cast<int>(n) - 1;
    // Indices are cut to the world's edges, so nothing repeats past the date line, and a view
    // wholly outside gives an empty range.
    const int tx0 = std::max(0, static_cast<int>(std::floor(left / size)));
    const int ty0 = std::max(0, static_cast<int>(std::floor(top / size)));
    const int tx1 = std::min(last, static_cast<int>(std::floor((left + p.w) / size)));
    const int ty1 = std::min(last, static_cast<int>(std::floor((top + p.h) / size)));
    for (int y = ty0; y <= ty1; ++y) {
        for (int x = tx0; x <= tx1; ++x) {
            const double sx = p.x0 + x * size - left, sy = p.y0 + y * size - top;
            out.push_back({{z, x, y},
                           static_cast<float>(sx),
                           static_cast<float>(sy),
                           static_cast<float>(sx + size),
                           static_cast<float>(sy + size)});
        }
    }
    return out;
}

void pan(View& v, double dx, double dy) {
    const double world = tile_size * std::exp2(v.zoom);
    // Dragging right moves the centre west, hence the minus sign.
    const double x = mercator_x(v.lon) - dx / world;
    const double y = std::clamp(mercator_y(v.lat) - dy / world, 0.0, 1.0);
    v.lon = longitude_of(x - std::floor(x));  // kept within one world
    v.lat = clamp_latitude(latitude_of(y));
    v.centred = true;
}

void zoom_about(View& v, std::array<float, 4> rect, double px, double py, double steps) {
    const Projector before(v, rect);
    // Must be read at the old zoom, before v.zoom changes.
    const auto [lon, lat] = before.to_geo(px, py);
    v.zoom = std::clamp(v.zoom + steps, min_zoom, max_view_zoom);
    // The point under the pointer stays there: move the centre by the pointer's offset.
    const double world = tile_size * std::exp2(v.zoom);
    // This is to_screen solved for the centre: a pointer 100 pixels right of the middle puts the
    // centre 100 pixels left of the kept point.
    const double cx = mercator_x(lon) * world - (px - rect[0] - rect[2] * 0.5);
    const double cy = mercator_y(lat) * world - (py - rect[1] - rect[3] * 0.5);
    v.lon = longitude_of(cx / world);
    v.lat = clamp_latitude(latitude_of(std::clamp(cy / world, 0.0, 1.0)));
    v.centred = true;
}

}  // namespace map::slippy
