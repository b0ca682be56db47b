#pragma once
// The GPS map's drawing: the view with its toolbar, banners, tiles and track overlay, its two
// menus, and the floating window that holds it.
#include <array>
#include <cstdint>
#include <optional>

#include "map/map_window.hpp"
#include "recording/data.hpp"

namespace map::window {

// Raised by the settings menu during one toolbar frame.
struct MapSettingsChanges {
    bool manual_pick = false;
    bool positions_changed = false;
    bool color_changed = false;
};

void background_menu(MapBackground& background);
void settings_menu(const Recording& rec, MapWindow& m, MapSettingsChanges& changes);
void toolbar_menu(MapWindow& m, const Recording& rec);
// The map view of one frame in the remaining content region of the current window.
void map_ui(MapWindow& m, const Recording& rec, double cursor);
// The floating map window in `area` (x0, y0, x1, y1); its outer rectangle, none when closed.
std::optional<std::array<float, 4>> show_map_window(MapWindow& m, const Recording& rec, double cursor,
                                                    std::array<float, 4> area);
// The pictures of kept tracks rendered so far, by every map.
std::uint64_t track_pictures_rendered();
// Whether the parts of the track that its later parts cover are drawn too (by default they are
// not); for a track made after the change.
void draw_covered_track_parts(bool drawn);

}  // namespace map::window
