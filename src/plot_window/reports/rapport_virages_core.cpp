/*
 * Finds corners on one lap and measures them on the others. Each source gets a GPS profile, the
 * reference is chosen among those that have one, and its corners, expressed as distances, are
 * applied to every profile long enough to contain them. Rows are grouped by corner with the
 * reference first, an order on which the time differences and group flags depend. The window keeps
 * the result until its key changes.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "analysis/gps_accel.hpp"
#include "plot_window/reports/rapport_virages.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace plot_window::rapports {

CornerKey corner_key(const PlotWindow& window, const Recording& rec, std::vector<ReportSource> sources) {
    CornerKey k;
    k.sources = std::move(sources);
    k.corners = window.corner_cfg;
    PositionData pos = position_data(rec);
    k.lat = std::move(pos.lat);
    k.lng = std::move(pos.lng);
    k.data = pos.data;
    return k;
}

CornerCache compute_corner_rows(CornerKey key, const Recording& rec) {
    CornerCache out;
    out.key = std::move(key);
    const CornerKey& k = out.key;
    // One entry per source, at the same index, even when the profile is absent.
    struct Measured {
        std::optional<LapProfile> profile;
        std::optional<SpeedSeries> speed;
    };
    std::vector<Measured> m;
    for (const ReportSource& s : k.sources) {
        const Recording& r = s.recording ? *s.recording : rec;
        Measured x;
        x.profile = analysis::corners::lap_gps_profile(r, s.start, s.end, k.lat, k.lng);
        // Speed is optional: without it the detection and the measurements receive a null pointer.
        if (x.profile) x.speed = analysis::corners::speed_channel_kmh(r);
        m.push_back(std::move(x));
    }
    const std::optional<std::size_t> ref =
        reference_source(k.sources, [&](std::size_t i) { return m[i].profile.has_value(); });
    if (!ref) return out;
    // The reference measures first under each corner, the others follow in source order.
    std::vector<std::size_t> order{*ref};
    for (std::size_t i = 0; i < m.size(); ++i)
        if (i != *ref) order.push_back(i);
    const auto found = analysis::corners::segment_corners(
        *m[*ref].profile, m[*ref].speed ? &*m[*ref].speed : nullptr, k.corners);
    for (const Corner& c : found) {
        std::optional<double> first_time;
        for (const std::size_t i : order) {
            // A lap that stops before the corner's end gets no row: a corner ending at 850 m is
            // left out for a lap of 840 m.
            if (!m[i].profile || m[i].profile->dist.empty() || m[i].profile->dist.back() < c.end) continue;
            CornerRow row;
            row.metrics =
                analysis::corners::corner_metrics(*m[i].profile, m[i].speed ? &*m[i].speed : nullptr, c);
            // Both fields must be read before first_time is set below, so that the first row has
            // no follow-up flag and a zero delta. Times of 4.25 and then 4.41 s give 0 and 0.16.
            row.follow_up = first_time.has_value();
            row.delta = first_time ? row.metrics.duration_s - *first_time : 0.0;
            if (!first_time) first_time = row.metrics.duration_s;
            row.label = k.sources[i].label;
            row.corner = c;
            row.colour = k.sources[i].colour;
            // Compares with the last row stored, so it has to run before push_back and needs the
            // rows of a corner to be adjacent.
            row.first_of_corner = out.rows.empty() || out.rows.back().corner.number != c.number;
            // Stores the position among the sources, not in the measuring order, because the click
            // handler looks up the key's sources with it.
            row.source = i;
            out.rows.push_back(std::move(row));
        }
    }
    return out;
}

const CornerCache& corner_rows_cached(PlotWindow& window, const Recording& rec,
                                      std::vector<ReportSource> sources) {
    CornerKey key = corner_key(window, rec, std::move(sources));
    // The key is moved only after the comparison has failed, and it then travels into the new
    // cache.
    if (!window.corner_cache || !(window.corner_cache->key == key))
        window.corner_cache = std::make_shared<const CornerCache>(compute_corner_rows(std::move(key), rec));
    return *window.corner_cache;
}

std::string corner_hover(const Corner& c) {
    using sys::tr;
    std::string s = analysis::corners::corner_label(c) + " — " +
                    (c.left ? tr("gauche", "left") : tr("droite", "right")) + " · " + tr("rayon", "radius") +
                    " " + sys::base::fixed(c.min_radius, 0) + " m · " + sys::base::fixed(c.angle_deg, 0) +
                    "° · " + tr("longueur", "length") + " " + sys::base::fixed(c.end - c.start, 0) + " m\n" +
                    tr("Clic : zoomer les courbes sur ce virage", "Click: zoom the plots on this corner");
    // Number formatting is localised once over the finished text, so all its figures follow the
    // same convention.
    return sys::i18n::localize_number_text(std::move(s));
}

// Takes the highest number instead of counting rows, since compare mode repeats a corner for each
// lap: five corners on three laps make 15 rows but give 5. No rows give 0.
std::uint64_t corner_count(const std::vector<CornerRow>& rows) {
    std::uint64_t n = 0;
    for (const CornerRow& r : rows) n = std::max(n, r.corner.number);
    return n;
}

}  // namespace plot_window::rapports
