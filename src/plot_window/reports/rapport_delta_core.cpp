/*
 * Turns a set of laps into delta rows. A key gathers the inputs, each source becomes a distance
 * profile, and one source with a profile is made the reference, whose track alone sets the
 * segments. All sampled times are rebased to seconds since their own lap's start before any
 * subtraction, so laps from different moments or recordings compare directly. The result sits on
 * the window behind a shared pointer until a newly built key differs.
 */
#include <algorithm>
#include <cmath>
#include <memory>

#include "analysis/dist.hpp"
#include "analysis/gps_accel.hpp"
#include "analysis/laps.hpp"
#include "plot_window/reports/rapport_delta.hpp"

namespace plot_window::rapports {

namespace {

const Recording& recording_of(const ReportSource& s, const Recording& rec) {
    return s.recording ? *s.recording : rec;
}

}  // namespace

DeltaKey delta_key(const PlotWindow& window, const Recording& rec, std::vector<ReportSource> sources) {
    DeltaKey k;
    k.sources = std::move(sources);
    k.mode = window.seg_mode;
    k.step = window.seg_step_m;
    k.corners = window.corner_cfg;
    k.splits = window.split_lines;
    PositionData pos = position_data(rec);
    k.lat = std::move(pos.lat);
    k.lng = std::move(pos.lng);
    k.data = pos.data;
    return k;
}

DeltaCache compute_delta(DeltaKey key, const Recording& rec) {
    DeltaCache out;
    out.key = std::move(key);
    // The parameter is moved from by now, so the rest of the function reads the key through its
    // new home in the result.
    const DeltaKey& k = out.key;
    std::vector<std::optional<LapProfile>> profiles;
    // A source without a profile still takes a slot, which keeps profiles, and later the sampled
    // bounds, on the same indices as the sources.
    for (const ReportSource& s : k.sources)
        profiles.push_back(
            analysis::dist::lap_profile_to_ends(recording_of(s, rec), s.start, s.end, k.lat, k.lng));
    const std::optional<std::size_t> ref =
        reference_source(k.sources, [&](std::size_t i) { return profiles[i].has_value(); });
    // The result still carries its key, so this empty outcome is cached too and is not retried
    // until an input changes.
    if (!ref) return out;
    out.reference = ref;
    const LapProfile& rp = *profiles[*ref];
    const ReportSource& rs = k.sources[*ref];
    const Recording& rrec = recording_of(rs, rec);

    std::vector<Corner> found;
    std::vector<double> splits;
    // Fixed steps need neither list: both stay empty and the segments follow from the length and
    // the step.
    if (k.mode == SegMode::Corners) {
        const auto speed = analysis::corners::speed_channel_kmh(rrec);
        found = analysis::corners::segment_corners(rp, speed ? &*speed : nullptr, k.corners);
    } else if (k.mode == SegMode::Sectors) {
        splits = analysis::dist::split_distances(rrec, rp, rs.start, rs.end, k.splits, k.lat, k.lng);
    }
    const double length = rp.dist.empty() ? 0.0 : rp.dist.back();
    const std::vector<Sector> segments = analysis::dist::lap_sectors(length, found, splits, k.mode, k.step);
    if (segments.empty()) return out;
    auto bounds = analysis::dist::sample_laps_at_distance(profiles, segments);
    // Every lap runs from its start to its end: its profile reaches both where the track has fixes
    // around them, else times are counted from the lap's start all the same. A lap that ends where
    // the reference ends (its length within the same-place distance of the reference's) closes the
    // last segment at its own end, so the segments add up to the lap time the lap bar shows; one
    // cut shorter keeps no end.
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        if (!bounds[i] || bounds[i]->size() < 2 || profiles[i]->times.empty()) continue;
        const double zero = analysis::dist::interp_clamped(profiles[i]->dist, profiles[i]->times, 0.0);
        // Shifts the samples from the profile's time at distance 0 to the lap's start: with a
        // start at 100.0 s and a profile reading 100.2 s at distance 0, a sample of 12.5 becomes
        // 12.7.
        for (double& b : *bounds[i]) b += zero - k.sources[i].start;
        bounds[i]->front() = 0.0;
        const double own = profiles[i]->dist.back();
        if (std::abs(own - length) <= analysis::laps::kSamePlaceM)
            bounds[i]->back() = k.sources[i].end - k.sources[i].start;
    }
    const std::vector<double>& r = *bounds[*ref];
    const double t0 = rs.start;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t s = 0; s < segments.size(); ++s) {
        DeltaRow row;
        row.name = segments[s].name;
        row.ref_time = r[s + 1] - r[s];
        // Adding the reference's start turns lap time back into recording time; a non-finite bound
        // leaves the range empty.
        if (std::isfinite(r[s]) && std::isfinite(r[s + 1])) row.range = std::pair{r[s] + t0, r[s + 1] + t0};
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            if (i == *ref) continue;
            if (!bounds[i]) {
                // The NaN pair holds the column, so deltas keep source order with the reference
                // left out.
                row.deltas.emplace_back(nan, nan);
                continue;
            }
            const std::vector<double>& b = *bounds[i];
            // With reference bounds 10.0 and 20.0 and the other lap's 10.3 and 20.1, the segment
            // delta is 9.8 − 10.0 = −0.2 and the cumulative one +0.1.
            row.deltas.emplace_back((b[s + 1] - b[s]) - row.ref_time, b[s + 1] - r[s + 1]);
        }
        // A single NaN added here would spoil the whole total.
        if (std::isfinite(row.ref_time)) out.total += row.ref_time;
        out.rows.push_back(std::move(row));
    }
    return out;
}

const DeltaCache& delta_rows_cached(PlotWindow& window, const Recording& rec,
                                    std::vector<ReportSource> sources) {
    DeltaKey key = delta_key(window, rec, std::move(sources));
    // The cache is replaced whole, never edited, so a reference returned earlier may end with the
    // next recomputation.
    if (!window.delta_cache || !(window.delta_cache->key == key))
        window.delta_cache = std::make_shared<const DeltaCache>(compute_delta(std::move(key), rec));
    return *window.delta_cache;
}

std::uint8_t delta_colour_index(double v) {
    // NaN would reach 40 through the comparisons anyway, but an infinity would be coloured as a
    // loss or gain.
    if (!std::isfinite(v)) return 40;
    if (v > 0.001) return 47;
    if (v < -0.001) return 46;
    return 40;
}

}  // namespace plot_window::rapports
