/*
 * Turns a recording's position channels into a drawable map track and supplies the rules for
 * showing it: view fitting, colour runs, car pose, gate and split clicks, finish-line dashes and
 * texts. MapWindow::rebuild_track is the hub: it calls build_gps_track, then refreshes the centre,
 * the colour range and track_generation, and the channel-choosing functions end in it. track_units
 * and project_track key their caches on that generation, so a changed track must get a new number.
 * Time lookups rest on binary search and need ascending times. Points exist in both (lon, lat) and
 * (lat, lon) order, so check the pair type before use.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "analysis/gps_accel.hpp"
#include "analysis/vchan.hpp"
#include "map/map_window.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace map::window {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = std::numbers::pi;

// A calibration counts when its unit is not empty; with an empty unit the raw value comes back,
// even if scale and offset are set. values_on_times applies the same test, so both paths must
// change together.
double calibrated(const Channel& c, double v) {
    return c.cal && !c.cal->unit.empty() ? v * c.cal->scale + c.cal->offset : v;
}

// The calibrated value at the sample nearest to t; NaN when the channel has none.
double value_near(const Recording& rec, const Channel& c, double t) {
    const std::vector<double>& times = rec.times_of(c);
    // Times and values may differ in length, so the shorter one bounds the index; nearest_index
    // knows the times alone and could point past the last value.
    const std::size_t m = std::min(times.size(), c.values.size());
    if (m == 0) return kNaN;
    const std::size_t i = std::min(nearest_index(times, t), m - 1);
    return calibrated(c, c.values[i]);
}

// Index of the first time at or after t, found by binary search, so times must be ascending. It
// equals times.size() when t is past the end, and callers that index with it clamp it first. With
// times 0, 1, 2 and t = 1.5 it gives 2.
std::size_t first_not_below(const std::vector<double>& times, double t) {
    return static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
}

// A column logged sparsely holds NaN between its fixes: the search for a finite sample goes this
// far each way, so a long outage gives no value rather than a walk over the whole channel.
constexpr std::size_t kFiniteReach = 2000;

// Index of the finite sample nearest to t (a tie goes to the earlier); none within reach.
std::optional<std::size_t> nearest_finite(const Recording& rec, const Channel& c, double t) {
    const std::vector<double>& times = rec.times_of(c);
    const std::size_t m = std::min(times.size(), c.values.size());
    if (m == 0) return std::nullopt;
    const std::size_t i = std::min(nearest_index(times, t), m - 1);
    if (std::isfinite(c.values[i])) return i;
    std::optional<std::size_t> before, after;
    // The test k <= i stops the walk at row 0 before the unsigned i - k can wrap round. The first
    // finite sample found ends the loop, so it is the closest on this side.
    for (std::size_t k = 1; k <= kFiniteReach && k <= i && !before; ++k)
        if (std::isfinite(c.values[i - k])) before = i - k;
    for (std::size_t k = 1; k <= kFiniteReach && i + k < m && !after; ++k)
        if (std::isfinite(c.values[i + k])) after = i + k;
    // With a finite sample on one side or none, there is nothing to compare: the one found, or an
    // empty result, is returned. With both, the distance is measured in time and not in rows, as
    // the sampling may be uneven.
    if (!before || !after) return before ? before : after;
    return std::abs(times[*after] - t) < std::abs(times[*before] - t) ? after : before;
}

double finite_value_near(const Recording& rec, const Channel& c, double t) {
    const auto i = nearest_finite(rec, c, t);
    return i ? calibrated(c, c.values[*i]) : kNaN;
}

// The index `steps` finite samples away from i (towards the end when `forward`), stopping at the
// last finite one found.
std::size_t finite_steps(const Channel& c, std::size_t m, std::size_t i, int steps, bool forward) {
    // kFiniteReach limits the whole walk, not the gap between two finite samples. When fewer than
    // `steps` are found the furthest one is returned, and i itself when there is none, so the
    // result is a valid index as long as i is.
    std::size_t at = i;
    for (std::size_t k = 1; k <= kFiniteReach && steps > 0; ++k) {
        // Stops at either end of the channel: forward before row m, backward before i - k would go
        // below zero and wrap.
        if (forward ? i + k >= m : k > i) break;
        const std::size_t j = forward ? i + k : i - k;
        if (std::isfinite(c.values[j])) at = j, --steps;
    }
    return at;
}

// Course from point a to point b in radians, clockwise from north, on a locally flat earth.
// Longitude differences are shrunk by the cosine of the mean latitude, as meridians draw together:
// at 60 degrees a degree of longitude counts half. With the east part as atan2's first argument, a
// move due east gives pi/2 and one due north gives 0.
std::optional<double> heading_of(double lat_a, double lon_a, double lat_b, double lon_b) {
    const double dlat = lat_b - lat_a, dlon = lon_b - lon_a;
    const double k = std::cos((lat_a + lat_b) * 0.5 * kPi / 180.0);
    // Two points that coincide have no direction, and atan2(0, 0) would pass for north. NaN input
    // fails these comparisons and is caught by the finite test that follows.
    if (std::abs(dlat) < 1e-12 && std::abs(k * dlon) < 1e-12) return std::nullopt;
    if (!std::isfinite(dlat) || !std::isfinite(dlon)) return std::nullopt;
    return std::atan2(k * dlon, dlat);
}

// The angle to add to the course, converted from degrees to radians and multiplied by sign. A
// missing name, channel or finite value gives 0, so the heading falls back to the plain course
// instead of becoming NaN.
double slip_term(const Recording& rec, const std::optional<std::string>& name, double sign, double t) {
    if (!name) return 0.0;
    const auto i = recording::data::channel_index_exact(rec, *name);
    if (!i) return 0.0;
    const double v = value_near(rec, rec.channels[*i], t);
    return std::isfinite(v) ? v * kPi / 180.0 * sign : 0.0;
}

}  // namespace

// ---- track ------------------------------------------------------------------------------

std::size_t nearest_index(const std::vector<double>& times, double t) {
    // An empty vector gives 0, which is not a valid index, so callers must check for emptiness or
    // clamp and test themselves. A tie goes to the earlier sample: with times 0 and 10 and t = 5,
    // the strict comparison fails and 0 is returned.
    const std::size_t n = times.size();
    const std::size_t i = first_not_below(times, t);
    if (i == 0 || n == 0) return 0;
    if (i == n) return n - 1;
    return std::abs(times[i] - t) < std::abs(times[i - 1] - t) ? i : i - 1;
}

// Calibrates a copy of the channel first, then interpolates it linearly onto ref, so the result is
// in calibrated units.
std::vector<double> values_on_times(const Recording& rec, const Channel& c, const std::vector<double>& ref) {
    std::vector<double> v = c.values;
    if (c.cal && !c.cal->unit.empty())
        for (double& x : v) x = x * c.cal->scale + c.cal->offset;
    const std::vector<double>& own = rec.times_of(c);
    // Comparing addresses first spares an element by element comparison when both channels share
    // one time base. The values are then returned at their own length, which may differ from
    // ref's, so callers must bound their index by both.
    if (&own == &ref || own == ref) return v;
    const std::size_t m = std::min(own.size(), v.size());
    return analysis::vchan::resample_linear(std::span<const double>(own.data(), m),
                                            std::span<const double>(v.data(), m), ref);
}

// Builds the track on the latitude channel's time base: longitude, validity flag and colour are
// brought onto it, so one index k serves them all. Rows that fail a test are left out altogether,
// which keeps points_lonlat, points_latlon and times equal in length. A missing latitude or
// longitude channel gives an empty track.
GpsTrack build_gps_track(const Recording& rec, const std::string& lat, const std::string& lng,
                         const std::optional<std::string>& color) {
    GpsTrack t;
    const auto ila = recording::data::channel_index_exact(rec, lat);
    const auto ilo = recording::data::channel_index_exact(rec, lng);
    if (!ila || !ilo) return t;
    const Channel& la = rec.channels[*ila];
    const std::vector<double>& ref = rec.times_of(la);
    const std::vector<double> lat_v = values_on_times(rec, la, ref);
    const std::vector<double> lng_v = values_on_times(rec, rec.channels[*ilo], ref);
    // The receiver's validity flag tells of its own fixes: a pair the program computed (a fused
    // track bridging an outage) is drawn wherever its values are finite.
    const bool computed = la.is_virtual || rec.channels[*ilo].is_virtual;
    std::optional<std::vector<double>> valid;
    if (auto iv = recording::data::channel_index(rec, "gps_valid"); iv && !computed)
        valid = values_on_times(rec, rec.channels[*iv], ref);
    std::vector<double> col;
    if (color) {
        if (auto ic = recording::data::channel_index_exact(rec, *color)) {
            const Channel& c = rec.channels[*ic];
            col = values_on_times(rec, c, ref);
            // The filter takes times and values together, so it runs when ref has a time for each
            // value; otherwise the colour stays unfiltered.
            if (!c.filter.is_none() && ref.size() >= col.size()) col = c.filter.apply(ref, col);
        }
    }
    const std::size_t n = std::min({ref.size(), lat_v.size(), lng_v.size()});
    for (std::size_t k = 0; k < n; ++k) {
        const double a = lat_v[k], o = lng_v[k];
        if (!std::isfinite(a) || !std::isfinite(o)) continue;
        // Interpolation onto the latitude times can turn a 0/1 flag into a fraction, hence the
        // threshold at one half. Rows past the end of the flag count as not valid.
        if (valid && !(k < valid->size() && (*valid)[k] >= 0.5)) continue;
        // Drops coordinates outside the globe as well as the exact pair 0, 0, which would
        // otherwise stretch the bounding box to the Gulf of Guinea.
        if (std::abs(o) > 180.0 || std::abs(a) > 90.0 || (a == 0.0 && o == 0.0)) continue;
        t.points_lonlat.emplace_back(o, a);
        t.points_latlon.emplace_back(a, o);
        t.times.push_back(ref[k]);
        // The condition does not change during the loop, so color_values ends up either empty or
        // with one entry per kept point; coloured relies on that match. Points beyond the colour
        // data get NaN, which breaks the run in colour_runs.
        if (color && !col.empty()) t.color_values.push_back(k < col.size() ? col[k] : kNaN);
        // The box is ordered lat min, lat max, lon min, lon max; bbox_middle and fit_view read it
        // by these positions.
        t.bbox[0] = std::fmin(t.bbox[0], a);
        t.bbox[1] = std::fmax(t.bbox[1], a);
        t.bbox[2] = std::fmin(t.bbox[2], o);
        t.bbox[3] = std::fmax(t.bbox[3], o);
    }
    return t;
}

namespace {
LonLat bbox_middle(const GpsTrack& t) {
    if (t.empty()) return {0.0, 0.0};
    return {(t.bbox[2] + t.bbox[3]) / 2.0, (t.bbox[0] + t.bbox[1]) / 2.0};
}
}  // namespace

// Rebuilds all that derives from the chosen channels; call it after changing lat_channel,
// lng_channel or color_channel. An empty track leaves the previous centre in place.
void MapWindow::rebuild_track(const Recording& rec) {
    pair_found = recording::data::channel_index_exact(rec, lat_channel) &&
                 recording::data::channel_index_exact(rec, lng_channel);
    GpsTrack t = build_gps_track(rec, lat_channel, lng_channel, color_channel);
    if (!t.empty()) center = bbox_middle(t);
    double lo = INFINITY, hi = -INFINITY;
    for (double v : t.color_values)
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    // The test fails both when no value is finite (lo stays at +infinity) and when all are equal,
    // and the range then becomes 0 to 1, so data_lo < data_hi holds on either path.
    if (lo < hi) {
        data_lo = lo, data_hi = hi;
    } else {
        data_lo = 0.0, data_hi = 1.0;
    }
    if (color_auto) color_lo = data_lo, color_hi = data_hi;
    // The colour values move out of the track into the window's own field, so track.color_values
    // is empty from here on. The range above has to be computed before this move.
    color_values = std::move(t.color_values);
    t.color_values.clear();
    track = std::move(t);
    // The new number makes track_units and project_track recompute, even if the new track has as
    // many points as the old one. Clearing fitted marks the view as not yet fitted to this track.
    ++track_generation;
    fitted = false;
}

void MapWindow::refresh_auto_channels(const Recording& rec) {
    if (!auto_channels) return;
    const auto best = analysis::gps_accel::best_position_candidate(rec);
    // An unchanged choice returns before the rebuild, so the fitted flag, the centre and the
    // projection caches survive repeated calls.
    if (!best || (best->lat_name == lat_channel && best->lng_name == lng_channel)) return;
    lat_channel = best->lat_name;
    lng_channel = best->lng_name;
    rebuild_track(rec);
}

// Adapts the window to a recording whose channels may differ. If either position channel is gone,
// automatic choice is switched on and stays on; colour and slip channels that are gone are
// dropped. The track is rebuilt even when the names are unchanged, as the samples behind them may
// not be the same.
void MapWindow::follow_channels(const Recording& rec) {
    auto gone = [&](const std::string& name) {
        return !recording::data::channel_index_exact(rec, name).has_value();
    };
    if (gone(lat_channel) || gone(lng_channel)) auto_channels = true;
    if (color_channel && gone(*color_channel)) color_channel.reset();
    if (slip_channel && gone(*slip_channel)) slip_channel.reset();
    // Copies taken before the automatic choice, to tell afterwards whether the pair has changed.
    const std::string lat = lat_channel, lng = lng_channel;
    if (auto_channels) {
        const auto best = analysis::gps_accel::best_position_candidate(rec);
        lat_channel = best ? best->lat_name : std::string();
        lng_channel = best ? best->lng_name : std::string();
    }
    const bool was_fitted = fitted;
    rebuild_track(rec);
    // rebuild_track clears fitted; with the same pair the earlier state is put back, so the view
    // is not marked for a new fit.
    if (lat == lat_channel && lng == lng_channel) fitted = was_fitted;
}

// Position and heading of the car at the cursor time. The position is the nearest kept point, with
// no interpolation between points. The heading stays unset when the car is off, when there are
// fewer than two points, or when the two points compared coincide.
TrackPose MapWindow::track_pose(double cursor, const Recording& rec) const {
    TrackPose out;
    const std::size_t n = track.points_lonlat.size();
    if (n == 0) return out;
    out.position = track.points_lonlat[std::min(nearest_index(track.times, cursor), n - 1)];
    if (!car || n < 2) return out;
    const std::size_t c = std::min(first_not_below(track.times, cursor), n - 1);
    // The course is taken over up to three points each side, cut at the ends of the track, which
    // evens out jitter between neighbouring fixes. With 10 points, c = 5 compares points 2 and 8,
    // and c = 1 compares 0 and 4.
    const std::size_t a = c < 3 ? 0 : c - 3, b = std::min(c + 3, n - 1);
    const auto [lat_a, lon_a] = track.points_latlon[a];
    const auto [lat_b, lon_b] = track.points_latlon[b];
    if (auto h = heading_of(lat_a, lon_a, lat_b, lon_b))
        out.heading = *h + slip_term(rec, slip_channel, slip_sign, cursor);
    return out;
}

MapWindow track_with_slip(const Recording& rec, std::uint64_t id, const std::string& lat,
                          const std::string& lng) {
    MapWindow m;
    m.id = id;
    m.lat_channel = lat;
    m.lng_channel = lng;
    // The two slip channels carry opposite signs, so name and sign must be set together. fus_slip
    // wins when both are present; with neither, the heading is the plain course.
    if (auto s = recording::data::channel_name_if_present(rec, "fus_slip")) {
        m.slip_channel = *s;
        m.slip_sign = -1.0;
    } else if (auto b = recording::data::channel_name_if_present(rec, "fused_beta")) {
        m.slip_channel = *b;
        m.slip_sign = 1.0;
    }
    m.rebuild_track(rec);
    // The view can be centred once rebuild_track has set center, so this must come after it.
    // center is (lon, lat).
    m.view.lon = m.center.first;
    m.view.lat = m.center.second;
    return m;
}

std::optional<MapWindow> display_track(const Recording& rec, std::uint64_t id, const std::string& lat,
                                       const std::string& lng) {
    MapWindow m = track_with_slip(rec, id, lat, lng);
    // A line needs two points; a shorter track is refused here, while open_map still returns a
    // window for it.
    if (m.track.points_lonlat.size() < 2) return std::nullopt;
    return m;
}

std::optional<MapWindow> display_track_auto(const Recording& rec, std::uint64_t id) {
    const auto best = analysis::gps_accel::best_position_candidate(rec);
    if (!best) return std::nullopt;
    auto m = display_track(rec, id, best->lat_name, best->lng_name);
    // display_track takes explicit names and does not touch this flag, so it is set here to let
    // refresh_auto_channels change the pair later.
    if (m) m->auto_channels = true;
    return m;
}

// Empty when the track can be drawn, otherwise the reason it cannot. It reads pair_found, set by
// rebuild_track, to tell absent channels from channels with too few usable fixes.
std::string empty_track_text(const MapWindow& m) {
    using sys::tr;
    const std::size_t n = m.track.points_lonlat.size();
    if (n >= 2) return {};
    if (!m.pair_found)
        return tr(
            "Pas de paire latitude/longitude dans ce fichier : aucune trace à montrer. Choisissez les canaux "
            "de position (menu \u2699).",
            "No latitude/longitude pair in this file: no track to show. Pick the position channels "
            "(\u2699 menu).");
    // The pattern depends on the language at run time, so fmt cannot check it at compile time.
    // Both translations must keep three placeholders in the same order: count, latitude name,
    // longitude name.
    return fmt::format(
        fmt::runtime(tr("{} point GPS valide sur « {} » / « {} » : il en faut au moins 2 pour une "
                        "trace. Choisissez d'autres canaux (menu \u2699).",
                        "{} valid GPS fix on \u201c{}\u201d / \u201c{}\u201d: a track needs at least "
                        "2. Pick other channels (\u2699 menu).")),
        n, m.lat_channel, m.lng_channel);
}

// Returns a window in every case: a drawable automatic track if there is one, else the best pair
// with its short track, else a window without a pair. empty_track_text can then tell the user why
// no track is seen.
MapWindow open_map(const Recording& rec, std::uint64_t id) {
    if (auto m = display_track_auto(rec, id)) return std::move(*m);
    const auto best = analysis::gps_accel::best_position_candidate(rec);
    MapWindow m =
        best ? track_with_slip(rec, id, best->lat_name, best->lng_name) : track_with_slip(rec, id, "", "");
    m.auto_channels = true;
    return m;
}

// Car pose straight from the recording, without a MapWindow or a built track. If either named
// channel is absent, both are replaced by the best pair, so latitude and longitude are not mixed
// from two sources. No finite position near t gives no pose; a position without a direction gives
// a pose with its heading unset.
std::optional<CarPose> car_pose_at(const Recording& rec, const std::string& lat, const std::string& lng,
                                   const std::optional<std::pair<std::string, double>>& slip, double t) {
    auto ila = recording::data::channel_index_exact(rec, lat);
    auto ilo = recording::data::channel_index_exact(rec, lng);
    if (!ila || !ilo) {
        const auto best = analysis::gps_accel::best_position_indices(rec);
        if (!best) return std::nullopt;
        ila = best->first, ilo = best->second;
    }
    const Channel& la = rec.channels[*ila];
    const Channel& lo = rec.channels[*ilo];
    // Sparse columns (NaN between fixes) give the nearest finite fix, and the heading spans three
    // fixes each way rather than three rows.
    CarPose p;
    const auto c = nearest_finite(rec, la, t);
    if (!c) return std::nullopt;
    p.lat = calibrated(la, la.values[*c]);
    // Longitude is looked up by time and not with latitude's index, as it may have a time base of
    // its own.
    p.lon = finite_value_near(rec, lo, t);
    if (!std::isfinite(p.lat) || !std::isfinite(p.lon) || (p.lat == 0.0 && p.lon == 0.0)) return std::nullopt;
    const std::vector<double>& times = rec.times_of(la);
    const std::size_t m = std::min(times.size(), la.values.size());
    if (m < 2) return p;
    // The heading is centred on the first row at or after t; if that row holds NaN, the finite fix
    // found above takes its place, so finite_steps starts from a finite sample.
    std::size_t mid = std::min(first_not_below(times, t), m - 1);
    if (!std::isfinite(la.values[mid])) mid = *c;
    const double ta = times[finite_steps(la, m, mid, 3, false)],
                 tb = times[finite_steps(la, m, mid, 3, true)];
    // Both ends are read at times taken from the latitude channel, which pairs each latitude with
    // the longitude nearest to the same moment.
    if (auto h = heading_of(finite_value_near(rec, la, ta), finite_value_near(rec, lo, ta),
                            finite_value_near(rec, la, tb), finite_value_near(rec, lo, tb))) {
        std::optional<std::string> name;
        double sign = 1.0;
        if (slip) name = slip->first, sign = slip->second;
        p.heading = *h + slip_term(rec, name, sign, t);
    }
    return p;
}

// ---- view rules -------------------------------------------------------------------------

FitOutcome fit_view(const std::array<double, 4>& bbox, float w, float h, Fit& out) {
    // Written as negated comparisons so that a NaN size also waits. Neither Wait nor Skip writes
    // to out.
    if (!(w > 1.0f) || !(h > 1.0f)) return FitOutcome::Wait;
    for (double b : bbox)
        if (!std::isfinite(b)) return FitOutcome::Skip;
    const double lat_lo = map::slippy::clamp_latitude(bbox[0]), lat_hi = map::slippy::clamp_latitude(bbox[1]);
    out.center = {(bbox[2] + bbox[3]) / 2.0, (bbox[0] + bbox[1]) / 2.0};
    // The box size as a fraction of the world's width. The floor of 1e-9 keeps a single point or a
    // straight north-south track from dividing by zero; its huge zoom is then cut to 18.
    const double dx = std::max((bbox[3] - bbox[2]) / 360.0, 1e-9);
    const double dy =
        std::max(std::abs(map::slippy::mercator_y(lat_lo) - map::slippy::mercator_y(lat_hi)), 1e-9);
    // The world is 256 * 2^zoom pixels wide, so this is the zoom at which the box fills 85% of the
    // window. With w = 1000 and 3.6 degrees of longitude, dx = 0.01 and log2(850 / 2.56) gives
    // about 8.4. The smaller of the two zooms is used, so the box fits both ways.
    const double zx = std::log2(std::max(0.85 * w, 64.0) / (dx * 256.0));
    const double zy = std::log2(std::max(0.85 * h, 64.0) / (dy * 256.0));
    double z = zy < zx ? zy : zx;
    if (std::isnan(z)) z = zx;
    out.zoom = std::clamp(z, 2.0, 18.0);
    return FitOutcome::Fitted;
}

// Track points inside the time span, as a half-open range [first, end). There is none when the
// span holds fewer than two points, or when it covers the whole track and a highlight would mark
// nothing out.
std::optional<std::pair<std::size_t, std::size_t>> highlight_range(
    const std::vector<double>& times, const std::optional<std::pair<double, double>>& span) {
    if (!span || times.empty()) return std::nullopt;
    const auto [a, b] = *span;
    const double t0 = times.front(), tn = times.back();
    // Tolerance of 0.5% of the duration at each end: on a track from 0 to 100, a span from 0.3 to
    // 99.8 counts as the whole.
    const double eps = std::max((tn - t0) * 0.005, 1e-9);
    if (a <= t0 + eps && b >= tn - eps) return std::nullopt;
    const std::size_t first = first_not_below(times, a);
    const std::size_t end =
        static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), b) - times.begin());
    if (first + 1 < end) return std::pair{first, end};
    return std::nullopt;
}

// Drops a half-placed gate or split together with its stored first point, so the next placement
// starts afresh. Finished segments in gate_done and split_done are left alone.
void cancel_placements(MapWindow& m) {
    if (m.gate_placing) m.gate_placing = false, m.gate_first.reset();
    if (m.split_placing) m.split_placing = false, m.split_first.reset();
}

// The first click stores a point; the second joins both into a finished segment, clears the stored
// point and ends the placement. The gate goes first if both placements are active, and a click
// with neither active does nothing.
void place_click(MapWindow& m, LatLon point) {
    auto step = [&](bool& placing, std::optional<LatLon>& first, std::optional<Seg>& done) {
        if (!first) {
            first = point;
            return;
        }
        done = Seg{*first, point};
        first.reset();
        placing = false;
    };
    if (m.gate_placing)
        step(m.gate_placing, m.gate_first, m.gate_done);
    else if (m.split_placing)
        step(m.split_placing, m.split_first, m.split_done);
}

// Texts for the placements in progress, the gate's before the split's. The wording depends on
// whether the first point is already stored, in step with place_click.
std::vector<Banner> placement_banners(bool gate_placing, bool gate_first, bool split_placing,
                                      bool split_first) {
    std::vector<Banner> out;
    if (gate_placing)
        out.push_back({gate_first ? sys::tr("Porte : cliquez le SECOND point (Échap : annuler)",
                                            "Gate: click the SECOND point (Esc: cancel)")
                                  : sys::tr("Porte : cliquez le PREMIER point sur la carte (Échap : annuler)",
                                            "Gate: click the FIRST point on the map (Esc: cancel)"),
                       true});
    if (split_placing)
        out.push_back({split_first
                           ? sys::tr("Split : cliquez le SECOND point (Échap : annuler)",
                                     "Split: click the SECOND point (Esc: cancel)")
                           : sys::tr("Split : cliquez le PREMIER point sur la carte (Échap : annuler)",
                                     "Split: click the FIRST point on the map (Esc: cancel)"),
                       false});
    return out;
}

std::pair<double, double> colour_range(const MapWindow& m) {
    double lo = m.color_auto ? m.data_lo : m.color_lo;
    double hi = m.color_auto ? m.data_hi : m.color_hi;
    // A flat or reversed range is widened to one unit, 5 to 5 becoming 5 to 6, so that
    // colour_level does not divide by zero.
    if (!(lo < hi)) hi = lo + 1.0;
    return {lo, hi};
}

// Colours apply when no other tracks are compared and there is exactly one value per point, since
// runs from colour_runs are used as point indices.
bool coloured(const MapWindow& m) {
    return m.color_channel && m.compare_tracks.empty() &&
           m.color_values.size() == m.track.points_lonlat.size() && !m.color_values.empty();
}

// ---- overlay rules ----------------------------------------------------------------------

Rgba8 ramp_colour(double t) {
    static constexpr double stops[5][3] = {
        {36, 98, 224}, {30, 184, 208}, {46, 196, 94}, {242, 192, 30}, {232, 51, 37}};
    // Negated so that NaN also lands on the first colour.
    if (!(t > 0.0)) t = 0.0;
    t = std::min(t, 1.0);
    // Picks the pair of stops around t, which lie a quarter apart. For t = 0.6, lower is 2 and f
    // is 0.4, so red goes from 46 towards 242 and gives 124. The last interval includes t = 1,
    // which keeps lower + 1 within the table.
    const int lower = t <= 0.25 ? 0 : t <= 0.5 ? 1 : t <= 0.75 ? 2 : 3;
    const double f = (t - 0.25 * lower) / 0.25;
    Rgba8 c{0, 0, 0, 255};
    for (int k = 0; k < 3; ++k) {
        const double v = stops[lower][k] + (stops[lower + 1][k] - stops[lower][k]) * f;
        c[k] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
    }
    return c;
}

// Puts a value on one of 32 steps, 0 to 31, so that neighbouring points can share a run. Values
// outside lo to hi take the end steps; 5 in the range 0 to 10 gives 15.5, rounded to 16. Needs lo
// < hi, which colour_range sees to.
int colour_level(double value, double lo, double hi) {
    double t = (value - lo) / (hi - lo);
    if (!(t > 0.0)) t = 0.0;
    t = std::min(t, 1.0);
    return static_cast<int>(std::round(31.0 * t));
}

// Groups consecutive points of one colour level into runs with inclusive first and last indices. A
// non-finite value closes the run and leaves a gap in the line.
std::vector<ColourRun> colour_runs(const std::vector<double>& values, double lo, double hi) {
    std::vector<ColourRun> out;
    bool open = false;
    ColourRun run;
    auto emit = [&] {
        // A run of a single point has no segment to draw and is dropped.
        if (open && run.last > run.first) out.push_back(run);
        open = false;
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!std::isfinite(values[i])) {
            emit();
            continue;
        }
        const int level = colour_level(values[i], lo, hi);
        if (!open) {
            run = {level, i, i};
            open = true;
        } else if (level == run.level) {
            run.last = i;
        } else {
            // The run reaches up to the point where the level changes and the next one starts at
            // that same point, so the line has no gap between colours. Levels 3, 3, 7 give one run
            // of level 3 from 0 to 2; the run of level 7 holds one point and is dropped.
            run.last = i;
            out.push_back(run);
            run = {level, i, i};
        }
    }
    emit();
    return out;
}

// Cuts the line from a to b into 8 pixel dashes, alternately dark and light, limited to clip
// (left, top, right, bottom). A non-finite end gives no dashes.
std::vector<Dash> finish_dashes(std::array<float, 2> a, std::array<float, 2> b, std::array<float, 4> clip) {
    std::vector<Dash> out;
    for (float v : {a[0], a[1], b[0], b[1]})
        if (!std::isfinite(v)) return out;
    const double dx = static_cast<double>(b[0]) - a[0], dy = static_cast<double>(b[1]) - a[1];
    // The floor of 1 avoids a division by zero when both ends coincide. A line shorter than a
    // pixel still ends at b, as ux is reduced in the same proportion.
    const double len = std::max(std::hypot(dx, dy), 1.0);
    const double ux = dx / len, uy = dy / len;
    // The part of [0, len] inside the clip rectangle (Liang–Barsky on the line through a).
    double s0 = 0.0, s1 = len;
    const double p[4] = {-ux, ux, -uy, uy};
    const double ax = a[0], ay = a[1];
    const double q[4] = {ax - clip[0], clip[2] - ax, ay - clip[1], clip[3] - ay};
    for (int k = 0; k < 4; ++k) {
        // The line runs parallel to this edge: it lies either wholly outside, and nothing is
        // drawn, or inside, and the edge sets no limit.
        if (p[k] == 0.0) {
            if (q[k] < 0.0) return out;
            continue;
        }
        const double r = q[k] / p[k];
        // A negative p means the line enters across this edge and pushes the start forward; a
        // positive one means it leaves and pulls the end back. If the start passes the end, the
        // line misses the rectangle.
        if (p[k] < 0.0)
            s0 = std::max(s0, r);
        else
            s1 = std::min(s1, r);
    }
    if (s0 > s1) return out;
    // Dashes keep their place along the whole line, so the pattern does not slide when clipped.
    const double first = std::floor(s0 / 8.0);
    // Dash i covers 8i to 8i + 8 pixels from a, cut to the visible part. With s0 = 20, s1 = 30 and
    // len = 100, the dashes are 20 to 24 (i = 2, light) and 24 to 30 (i = 3, dark).
    for (double i = first; i * 8.0 <= s1 && i * 8.0 < len; i += 1.0) {
        const double from = std::max(i * 8.0, s0), to = std::min({(i + 1.0) * 8.0, len, s1});
        Dash d;
        d.a = {static_cast<float>(ax + ux * from), static_cast<float>(ay + uy * from)};
        d.b = {static_cast<float>(ax + ux * to), static_cast<float>(ay + uy * to)};
        d.dark = static_cast<long long>(i) % 2 != 0;
        out.push_back(d);
        if (out.size() > 100000) break;
    }
    return out;
}

CarShape car_shape(std::array<float, 2> at, double h) {
    static constexpr float outline[6][2] = {{-6, 12}, {6, 12}, {9, 3}, {8, -12}, {-8, -12}, {-9, 3}};
    const float c = static_cast<float>(std::cos(h)), s = static_cast<float>(std::sin(h));
    // (right, forward) in the car's frame; screen y grows downwards, heading 0 points up.
    auto place = [&](float r, float f) {
        // Rotates clockwise on screen by h. With h = 0 the nose at (6, 12) lands 6 right and 12
        // above the centre; with h = pi/2 forward points right, which matches the angles from
        // heading_of.
        return std::array<float, 2>{at[0] + r * c + f * s, at[1] + r * s - f * c};
    };
    CarShape shape;
    for (int i = 0; i < 6; ++i) shape.outline[i] = place(outline[i][0], outline[i][1]);
    shape.windscreen = {place(-5.0f, 6.5f), place(5.0f, 6.5f)};
    return shape;
}

std::optional<std::size_t> nearest_screen_point(const std::vector<std::array<float, 2>>& screen,
                                                std::array<float, 2> at, float radius) {
    std::optional<std::size_t> best;
    float best_d = radius * radius;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const float dx = screen[i][0] - at[0], dy = screen[i][1] - at[1];
        const float d = dx * dx + dy * dy;
        // Works on squared distances, so no root is needed. A point exactly at the radius counts,
        // and among equal distances the later index wins. Non-finite points fail the comparison
        // and are passed over.
        if (d <= best_d) best_d = d, best = i;
    }
    return best;
}

// Fills and returns the cached Mercator coordinates in out.unit. They are reused while generation
// and point count both match, so points changed under an unchanged generation would not be
// noticed.
const std::vector<std::array<double, 2>>& track_units(ProjectedTrack& out, const std::vector<LonLat>& lonlat,
                                                      std::uint64_t generation) {
    // Mercator x and y once per track; a view change only moves and scales them.
    if (out.unit_generation != generation || out.unit_count != lonlat.size() ||
        out.unit.size() != lonlat.size()) {
        out.unit.resize(lonlat.size());
        for (std::size_t i = 0; i < lonlat.size(); ++i)
            out.unit[i] = {map::slippy::mercator_x(lonlat[i].first),
                           map::slippy::mercator_y(lonlat[i].second)};
        out.unit_generation = generation;
        out.unit_count = lonlat.size();
    }
    return out.unit;
}

// Projects the track to screen pixels in out.points and lists in out.kept the indices worth
// drawing. Nothing is done when track and view both equal those of the last call.
void project_track(ProjectedTrack& out, const std::vector<LonLat>& lonlat, std::uint64_t generation,
                   const map::slippy::Projector& p) {
    if (out.generation == generation && out.count == lonlat.size() && out.zoom == p.zoom && out.cx == p.cx &&
        out.cy == p.cy && out.x0 == p.x0 && out.y0 == p.y0 && out.w_ == p.w && out.h_ == p.h)
        return;
    out.generation = generation;
    out.count = lonlat.size();
    out.zoom = p.zoom, out.cx = p.cx, out.cy = p.cy, out.x0 = p.x0, out.y0 = p.y0, out.w_ = p.w, out.h_ = p.h;
    out.points.resize(lonlat.size());
    // Must run before the loops below, which read out.unit; it refreshes the units if the track
    // has changed and otherwise costs little.
    track_units(out, lonlat, generation);
    // The projector's own arithmetic on the kept Mercator units, so the points are those of a
    // fresh projection to the bit.
    const double mx = p.x0 + p.w * 0.5, my = p.y0 + p.h * 0.5;
    // A finite point is kept unless it lies within half a pixel of the last one kept (the last
    // point always stays). Block by block: the points are made in a loop of their own, then
    // chosen while still in the cache, without branches as the choice follows no pattern.
    const std::size_t n = lonlat.size();
    // Sized for the case where all points are kept, then cut to the real count at the end.
    out.kept.resize(n);
    std::uint32_t* kept = out.kept.data();
    std::size_t count = 0;
    float last_x = NAN, last_y = NAN;  // none kept yet: never close
    constexpr std::size_t block = 2048;
    for (std::size_t b = 0; b < n; b += block) {
        const std::size_t e = std::min(n, b + block);
        for (std::size_t i = b; i < e; ++i)
            out.points[i] = {static_cast<float>(mx + (out.unit[i][0] * p.world - p.cx)),
                             static_cast<float>(my + (out.unit[i][1] * p.world - p.cy))};
        for (std::size_t i = b; i < e; ++i) {
            const float x = out.points[i][0], y = out.points[i][1];
            const bool finite = std::isfinite(x) & std::isfinite(y);
            const bool close = (std::abs(x - last_x) < 0.5f) & (std::abs(y - last_y) < 0.5f);
            const bool keep = finite & (!close | (i + 1 == n));
            // The index is written each time, but count moves on only when the point is kept, so a
            // rejected one is overwritten by the next. As count does not exceed i, the write stays
            // within the array.
            kept[count] = static_cast<std::uint32_t>(i);
            count += keep;
            last_x = keep ? x : last_x;
            last_y = keep ? y : last_y;
        }
    }
    out.kept.resize(count);
}

// ---- thumbnail ----------------------------------------------------------------------------

std::vector<LatLon> decimate_points(const std::vector<LatLon>& points, std::size_t n) {
    // A request for fewer than two points, or for at least as many as there are, returns the input
    // unchanged.
    if (n < 2 || n >= points.size()) return points;
    // The stride spreads n - 1 picks over the track and the last point is added after them. For 10
    // points and n = 4 it is 3.33, giving indices 0, 3, 6 and then 9.
    const double stride = static_cast<double>(points.size()) / static_cast<double>(n - 1);
    std::vector<LatLon> out;
    out.reserve(n);
    for (std::size_t i = 0; i + 1 < n; ++i)
        out.push_back(points[static_cast<std::size_t>(std::floor(i * stride))]);
    out.push_back(points.back());
    return out;
}

// Drops points closer than step to the last kept one, along with non-finite ones, while holding on
// to the end of the line. With x = 0, 3, 4 and step 2, the 4 is too close to the 3 and replaces
// it, leaving 0 and 4. The first kept point is not replaced, so a very short line still has two
// ends.
std::vector<std::array<float, 2>> thin_polyline(const std::vector<std::array<float, 2>>& pts, float step) {
    std::vector<std::array<float, 2>> out;
    out.reserve(pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const auto& p = pts[i];
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
        if (!out.empty() && i + 1 < pts.size() &&
            std::hypot(p[0] - out.back()[0], p[1] - out.back()[1]) < step)
            continue;
        if (!out.empty() && i + 1 == pts.size() && out.size() > 1 &&
            std::hypot(p[0] - out.back()[0], p[1] - out.back()[1]) < step)
            out.pop_back();  // the last point replaces a kept one too close to it
        out.push_back(p);
    }
    return out;
}

// ---- texts ------------------------------------------------------------------------------

std::string legend_value_text(double v) {
    // No decimals from 100 upwards in magnitude, two below: -250.4 gives -250 and 3.14159 gives
    // 3.14, before the number is adapted to the language.
    return sys::i18n::localize_number_text(std::abs(v) >= 100 ? fmt::format("{:.0f}", v)
                                                              : fmt::format("{:.2f}", v));
}

std::string legend_title(const std::string& channel, const std::string& unit) {
    // A unit made of blanks counts as none, which avoids empty brackets after the name.
    const std::string u(sys::base::trim(unit));
    return u.empty() ? channel : channel + " (" + u + ")";
}

const char* position_source_label(std::uint8_t kind) {
    // Kinds above 4 are shown with the label of kind 0.
    return analysis::gps_accel::position_source_label(kind <= 4 ? kind : 0);
}

std::string automatic_entry_text(const Recording& rec, const std::string& lat_channel) {
    // The kind of the pair shown, else of the pair the automatic choice would take.
    std::uint8_t kind = analysis::gps_accel::position_source_kind(rec, lat_channel);
    if (kind == analysis::gps_accel::not_a_candidate)
        if (const auto best = analysis::gps_accel::best_position_candidate(rec)) kind = best->kind;
    if (kind == analysis::gps_accel::not_a_candidate)
        return sys::tr("Automatique : la plus fiable (aucune paire de position reconnue dans ce fichier)",
                       "Automatic: the most reliable (no position pair recognised in this file)");
    return std::string(sys::is_english() ? "Automatic: the most reliable (here "
                                         : "Automatique : la plus fiable (ici ") +
           position_source_label(kind) + ")";
}

const char* background_label(MapBackground b) {
    switch (b) {
        case MapBackground::Plan:
            return sys::tr("Plan", "Map");
        case MapBackground::Satellite:
            return "Satellite";
        case MapBackground::Aucun:
            break;
    }
    // Reached for Aucun, and also for a value outside the enumeration, so the function returns a
    // label in all cases.
    return sys::tr("Aucun fond", "No background");
}

std::string user_agent() {
    // The build number is padded with zeros to at least four digits: 37 becomes 0037.
    return fmt::format("Velkor/{:04} (+https://velkor.app)", static_cast<unsigned>(VELKOR_BUILD_NUMBER));
}

}  // namespace map::window
