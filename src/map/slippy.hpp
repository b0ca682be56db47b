#pragma once
// The slippy map's geometry: Web Mercator with 256-pixel tiles, the view (centre and zoom), the
// projector of one frame between geographic and screen points, the visible tile set, and the
// pan and zoom gestures. Window-free.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace map::slippy {

inline constexpr double max_latitude = 85.0511;
inline constexpr double tile_size = 256.0;
inline constexpr double min_zoom = 0.0;
inline constexpr double max_view_zoom = 19.0;

double clamp_latitude(double lat);
// Normalised Web Mercator: x and y in [0, 1] over the world, y growing southwards.
double mercator_x(double lon);
double mercator_y(double lat);
double longitude_of(double x);
double latitude_of(double y);

struct View {
    double lon = 0.0, lat = 0.0;  // centre
    double zoom = 16.0;
    bool centred = false;  // centred explicitly (fit, follow, drag); else on the track's centre
};

struct TileId {
    int z = 0, x = 0, y = 0;
    friend bool operator==(const TileId&, const TileId&) = default;
    friend auto operator<=>(const TileId&, const TileId&) = default;
};
// The tile holding a point at an integer zoom.
TileId tile_of(double lon, double lat, int z);

// Geographic ↔ screen for one view and one screen rectangle (x0, y0, width, height).
struct Projector {
    double zoom = 0.0;
    double world = tile_size;   // world size in pixels at this zoom
    double cx = 0.0, cy = 0.0;  // centre in world pixels
    float x0 = 0, y0 = 0, w = 0, h = 0;
    Projector() = default;
    Projector(const View& v, std::array<float, 4> rect);
    std::pair<double, double> to_screen(double lon, double lat) const;
    std::pair<double, double> to_geo(double sx, double sy) const;  // (lon, lat)
};

// The tiles covering the view at the tile zoom closest to the view's (clamped to the source's
// range), with their screen rectangles.
struct PlacedTile {
    TileId id;
    float x0, y0, x1, y1;
};
int tile_zoom(double zoom, int max_zoom);
std::vector<PlacedTile> visible_tiles(const Projector& p, int max_zoom);

// Moves the view by a pointer drag of (dx, dy) pixels.
void pan(View& v, double dx, double dy);
// Zooms by `steps` (a wheel notch is one half) keeping the geographic point under the pointer.
void zoom_about(View& v, std::array<float, 4> rect, double px, double py, double steps);

}  // namespace map::slippy
