/*
 * Makes a map window for a recording only when its position pair has enough fixes to draw a line.
 * The automatic variant picks a candidate pair and hands it to the named variant, so both go
 * through the same check.
 */
#include "map/map_window.hpp"

#include <cmath>

#include "analysis/gps_accel.hpp"

namespace map_window {

namespace {

// At least two finite positions on the pair.
bool usable_track(const Recording& rec, const std::string& lat, const std::string& lng) {
    const auto la = data::channel_index_exact(rec, lat);
    const auto lo = data::channel_index_exact(rec, lng);
    if (!la || !lo) return false;
    const std::vector<double>& a = rec.channels[*la].values;
    const std::vector<double>& b = rec.channels[*lo].values;
    std::size_t fixes = 0;
    // A sample at exactly (0, 0) is not counted, but a single zero coordinate is: (0, 0), (48.1,
    // 0), (48.2, 0) gives two fixes. The shorter channel bounds the index.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()) && fixes < 2; ++i)
        if (std::isfinite(a[i]) && std::isfinite(b[i]) && (a[i] != 0.0 || b[i] != 0.0)) ++fixes;
    return fixes >= 2;
}

}  // namespace

std::optional<MapWindow> display_track(const Recording& rec, std::uint64_t id, const std::string& lat,
                                       const std::string& lng) {
    if (!usable_track(rec, lat, lng)) return std::nullopt;
    MapWindow m;
    m.id = id;
    m.lat_channel = lat;
    m.lng_channel = lng;
    // The slip channel of the fusion, when the recording has one.
    if (data::channel_index_exact(rec, "fus_slip")) {
        // Takes precedence when both slip channels exist, and is the one whose sign is flipped.
        m.slip_channel = "fus_slip";
        m.slip_sign = -1.0;
    } else if (data::channel_index_exact(rec, "fused_beta")) {
        m.slip_channel = "fused_beta";
    }
    return m;
}

std::optional<MapWindow> display_track_auto(const Recording& rec, std::uint64_t id) {
    const auto best = gps_accel::best_position_candidate(rec);
    if (!best) return std::nullopt;
    auto m = display_track(rec, id, best->lat_name, best->lng_name);
    if (m) m->auto_channels = true;
    return m;
}

}  // namespace map_window
