/*
 * Cuts a recording into laps and works on the result: labels, the fastest lap, sector times and
 * extracts. Cut times come from manual entries, threshold crossings of a trigger channel and
 * crossings of a gate line by the GPS track; they are merged, sorted and thinned by a minimum lap
 * time. The laps then cover the recording from first to last sample without gaps, unless a
 * standing start moves the beginning of lap 1. Laps whose two ends lie too far apart on the ground
 * are marked as pieces, which later keeps them out of the fastest-lap choice when whole laps
 * exist.
 */
#include "analysis/laps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "analysis/vchan.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace analysis::laps {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Works on a copy, so the channel keeps its raw values; scale is applied before offset.
std::vector<double> calibrated(const Channel& c) {
    std::vector<double> v = c.values;
    if (c.cal)
        for (double& x : v) x = x * c.cal->scale + c.cal->offset;
    return v;
}

// Identical storage is accepted without comparing values. That is a shortcut, and it also lets a
// series holding NaN match itself, which the element-wise comparison would refuse.
bool same_series(std::span<const double> a, std::span<const double> b) {
    if (a.size() != b.size()) return false;
    if (a.data() == b.data()) return true;
    return std::equal(a.begin(), a.end(), b.begin());
}

// Great-circle distance between two (latitude, longitude) points in degrees; 12742 km is the
// Earth's mean diameter.
double haversine_km(std::pair<double, double> p, std::pair<double, double> q) {
    constexpr double rad = 3.14159265358979323846 / 180.0;
    const double phi1 = p.first * rad, phi2 = q.first * rad;
    const double dphi = phi2 - phi1, dlam = (q.second - p.second) * rad;
    const double s1 = std::sin(dphi / 2.0), s2 = std::sin(dlam / 2.0);
    return 12742.0 * std::asin(std::sqrt(s1 * s1 + std::cos(phi1) * std::cos(phi2) * s2 * s2));
}

// Both vectors have the same length, with speed in km/h.
struct SpeedSeries {
    std::vector<double> times;
    std::vector<double> kmh;
};

// Speed for the standing-start rule: the logged GPS speed, else speed from the track.
std::optional<SpeedSeries> lap0_speed(const Recording& rec, std::string_view lat_name,
                                      std::string_view lng_name) {
    // The logged speed is taken when it has one value per time and at least two samples; otherwise
    // the function goes on to the track.
    if (auto i = recording::data::channel_index(rec, "gps_speed_kmh")) {
        const Channel& c = rec.channels[*i];
        const std::vector<double>& t = rec.times_of(c);
        if (c.values.size() == t.size() && t.size() >= 2) return SpeedSeries{t, calibrated(c)};
    }
    TrackPoints tr = gps_track(rec, lat_name, lng_name);
    const std::size_t n = tr.points.size();
    if (n < 2) return std::nullopt;
    std::vector<double> raw(n, 0.0);
    for (std::size_t i = 1; i < n; ++i) {
        const double dt = tr.times[i] - tr.times[i - 1];
        // Kilometres per second times 3600 gives km/h. Two fixes at the same time would divide by
        // zero, so such a step counts as 0, as does the first point, which has no step before it.
        raw[i] = dt > 1e-9 ? haversine_km(tr.points[i - 1], tr.points[i]) / dt * 3600.0 : 0.0;
    }
    std::vector<double> smooth(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Mean of the point and its neighbours, three values inside and two at either end, to calm
        // the jitter of speeds taken from single steps.
        const std::size_t lo = i == 0 ? 0 : i - 1, hi = std::min(i + 1, n - 1);
        double s = 0.0;
        for (std::size_t k = lo; k <= hi; ++k) s += raw[k];
        smooth[i] = s / static_cast<double>(hi - lo + 1);
    }
    return SpeedSeries{std::move(tr.times), std::move(smooth)};
}

// Moves the start of lap 1 to the moment the car left its last standstill.
void apply_standing_start(const Recording& rec, const Lap0Config& cfg, std::string_view lat_name,
                          std::string_view lng_name, Lap& first) {
    auto sp = lap0_speed(rec, lat_name, lng_name);
    if (!sp) return;
    const std::vector<double>& t = sp->times;
    const std::vector<double>& v = sp->kmh;
    const std::size_t n = std::min(t.size(), v.size());
    const double end = first.end;
    std::optional<std::size_t> stop;
    // Searches backwards, so the first match is the last standstill before the lap's end; earlier
    // stops in the same lap are passed over.
    for (std::size_t i = n; i-- > 0;) {
        if (t[i] < end && std::isfinite(v[i]) && v[i] <= cfg.stop_kmh) {
            stop = i;
            break;
        }
    }
    if (!stop || *stop + 1 >= n) return;
    const std::size_t k = *stop;
    bool reached = false;
    // The car must also reach go_kmh before the lap ends. Without this second threshold, a creep
    // just above stop_kmh would count as a start.
    for (std::size_t i = k + 1; i < n; ++i) {
        if (t[i] < end && std::isfinite(v[i]) && v[i] >= cfg.go_kmh) {
            reached = true;
            break;
        }
    }
    if (!reached) return;
    double s = t[k];
    // Interpolates the moment the speed passes stop_kmh: with 0 km/h at 5.0 s, 10 km/h at 5.1 s
    // and a limit of 2, the start is 5.02 s. If the next value is not finite, the stop sample's
    // own time is used.
    if (std::isfinite(v[k + 1]) && v[k + 1] > v[k])
        s = t[k] + (t[k + 1] - t[k]) * std::clamp((cfg.stop_kmh - v[k]) / (v[k + 1] - v[k]), 0.0, 1.0);
    // The start may only move later and must stay before the lap's end. The lap0 mark is set
    // together with the move, so an unmoved lap keeps its ordinary label.
    if (first.start < s && s < end) {
        first.start = s;
        first.is_lap0 = true;
    }
}

// Adds the interpolated crossing times to cuts without sorting or range checks; compute_laps does
// both afterwards. An unknown channel adds nothing.
void append_trigger_cuts(const Recording& rec, const TriggerConfig& trig, std::vector<double>& cuts) {
    auto idx = recording::data::channel_index_exact(rec, trig.channel);
    if (!idx) return;
    const Channel& c = rec.channels[*idx];
    const std::vector<double>& t = rec.times_of(c);
    const std::vector<double> all = calibrated(c);
    // A channel logged sparsely holds NaN between its samples: the crossing is looked for
    // between consecutive finite samples, and the filter reads those samples only.
    std::vector<double> ft, v;
    const std::size_t m = std::min(all.size(), t.size());
    ft.reserve(m);
    v.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
        if (!std::isfinite(all[i]) || !std::isfinite(t[i])) continue;
        ft.push_back(t[i]);
        v.push_back(all[i]);
    }
    if (!c.filter.is_none()) v = c.filter.apply(ft, v);
    const std::vector<double>& times = ft;
    const std::size_t n = std::min(v.size(), times.size());
    const double th = trig.threshold;
    for (std::size_t i = 1; i < n; ++i) {
        const double a = v[i - 1], b = v[i];
        // Equal values cannot cross, and skipping them keeps b - a from being zero in the
        // interpolation below.
        if (a == b || !std::isfinite(a) || !std::isfinite(b)) continue;
        // The new sample may sit on the threshold but the old one may not, so touching it counts
        // once: for 1, 5, 7 and a threshold of 5, the pair 1–5 rises and the pair 5–7 does not.
        const bool rising = a < th && th <= b;
        const bool falling = a > th && th >= b;
        bool hit = false;
        switch (trig.edge) {
            case TriggerEdge::Rising:
                hit = rising;
                break;
            case TriggerEdge::Falling:
                hit = falling;
                break;
            case TriggerEdge::Both:
                hit = rising || falling;
                break;
        }
        // For a = 2, b = 6 and a threshold of 3, the crossing lies a quarter of the way through
        // the step: between 10.0 s and 10.1 s that is 10.025 s.
        if (hit)
            cuts.push_back(times[i - 1] +
                           (times[i] - times[i - 1]) * std::clamp((th - a) / (b - a), 0.0, 1.0));
    }
}

}  // namespace

// Longitude and validity are brought onto the latitude channel's times, so one index reads all
// three. A missing channel gives an empty track.
TrackPoints gps_track(const Recording& rec, std::string_view lat_name, std::string_view lng_name) {
    TrackPoints out;
    auto ilat = recording::data::channel_index_exact(rec, lat_name);
    auto ilng = recording::data::channel_index_exact(rec, lng_name);
    if (!ilat || !ilng) return out;
    const std::vector<double>& base = rec.times_of(rec.channels[*ilat]);
    const std::vector<double> lat = channel_on_time_base(rec, base, *ilat);
    const std::vector<double> lng = channel_on_time_base(rec, base, *ilng);
    std::optional<std::vector<double>> valid;
    if (auto iv = recording::data::channel_index_exact(rec, "gps_valid"))
        valid = channel_on_time_base(rec, base, *iv);
    const std::size_t n = std::min({base.size(), lat.size(), lng.size()});
    out.times.reserve(n);
    out.points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Validity may be interpolated between 0 and 1, hence the limit of 0.5. A NaN fails the
        // comparison and drops the point too.
        if (valid && !(i < valid->size() && (*valid)[i] >= 0.5)) continue;
        const double la = lat[i], lo = lng[i];
        if (!std::isfinite(la) || !std::isfinite(lo)) continue;
        if (std::abs(lo) > 180.0 || std::abs(la) > 90.0) continue;
        // A pair of exact zeros is treated as no position; kept, it would draw a huge jump in the
        // track that could cross a gate.
        if (la == 0.0 && lo == 0.0) continue;
        out.times.push_back(base[i]);
        out.points.emplace_back(la, lo);
    }
    return out;
}

// Returns calibrated values, untouched when the channel already lies on this base. In that case
// the length is that of the channel's values, which is why gps_track takes the smallest size. An
// index out of range throws from at().
std::vector<double> channel_on_time_base(const Recording& rec, std::span<const double> base,
                                         std::size_t index) {
    const Channel& c = rec.channels.at(index);
    std::vector<double> v = calibrated(c);
    const bool on_base = c.times ? same_series(base, *c.times) : same_series(base, rec.time);
    if (on_base) return v;
    return analysis::vchan::resample_linear(rec.times_of(c), v, base);
}

std::vector<double> gate_crossings(std::span<const double> times,
                                   std::span<const std::pair<double, double>> points,
                                   std::pair<double, double> a, std::pair<double, double> b) {
    std::vector<double> out;
    for (const auto& c : signed_gate_crossings(times, points, a, b)) out.push_back(c.time);
    return out;
}

// Intersects each step of the track with the segment a–b on a flat plane in metres centred on the
// gate. The flat approximation suits distances that are short compared with the Earth. Fewer than
// two points, or lengths that differ, give no crossings.
std::vector<GateCrossing> signed_gate_crossings(std::span<const double> times,
                                                std::span<const std::pair<double, double>> points,
                                                std::pair<double, double> a, std::pair<double, double> b) {
    std::vector<GateCrossing> out;
    const std::size_t n = times.size();
    if (n < 2 || n != points.size()) return out;
    constexpr double rad = 3.14159265358979323846 / 180.0;
    const double mlat = (a.first + b.first) / 2.0, mlng = (a.second + b.second) / 2.0;
    // A degree of longitude shrinks with the cosine of the latitude: at 60° it is about 55.7 km
    // instead of 111.3 km.
    const double klng = 111320.0 * std::cos(mlat * rad);
    struct V {
        double north, east;
    };
    auto plane = [&](std::pair<double, double> p) {
        return V{(p.first - mlat) * 110574.0, (p.second - mlng) * klng};
    };
    auto cross = [](V x, V y) { return x.north * y.east - x.east * y.north; };
    const V A = plane(a), B = plane(b);
    const V L{B.north - A.north, B.east - A.east};
    V P = plane(points[0]);
    for (std::size_t i = 1; i < n; ++i) {
        const V Q = plane(points[i]);
        const V D{Q.north - P.north, Q.east - P.east};
        const double den = cross(L, D);
        // A near-zero product means the step runs parallel to the gate or has no length, so there
        // is no single intersection.
        if (std::abs(den) > 1e-12) {
            const V AP{A.north - P.north, A.east - P.east};
            // Solves P + s·D = A + u·L: s is the fraction of the step travelled, u the place along
            // the gate. Both must lie in 0 to 1, or the lines meet outside the step or beside the
            // gate. A positive den means passing from left to right for someone at a looking
            // towards b.
            const double s = cross(L, AP) / den;
            const double u = cross(D, AP) / den;
            if (s >= 0.0 && s <= 1.0 && u >= 0.0 && u <= 1.0)
                out.push_back({times[i - 1] + s * (times[i] - times[i - 1]), den > 0.0});
        }
        P = Q;
    }
    return out;
}

std::vector<double> lap_gate_crossings(std::span<const double> times,
                                       std::span<const std::pair<double, double>> points,
                                       std::pair<double, double> a, std::pair<double, double> b) {
    const std::vector<GateCrossing> all = signed_gate_crossings(times, points, a, b);
    std::vector<double> out;
    if (all.empty()) return out;
    // The lap direction is the one seen more often, so the order in which the gate's ends were
    // given does not matter. On a tie the first crossing decides.
    const auto rightwards =
        std::count_if(all.begin(), all.end(), [](const GateCrossing& c) { return c.rightwards; });
    const auto leftwards = static_cast<std::ptrdiff_t>(all.size()) - rightwards;
    const bool forward = rightwards != leftwards ? rightwards > leftwards : all.front().rightwards;
    // The car's count of laps: a forward crossing adds one, a backward one takes one away. A lap
    // ends when the count passes its value at the last lap end, so a car that reverses over the
    // line and drives on again is still on the same lap.
    long net = 0;
    std::optional<long> at_last;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const GateCrossing& c = all[i];
        if (i > 0 && all[i - 1] == c) continue;  // a fix right on the line ends one step and starts the next
        net += c.rightwards == forward ? 1 : -1;
        // For forward, backward, forward, forward the count runs 1, 0, 1, 2: the first crossing
        // cuts, the third does not exceed the 1 held in at_last, and the fourth cuts again. Until
        // a cut exists, the first forward crossing is accepted whatever the count.
        if (c.rightwards != forward || (at_last && net <= *at_last)) continue;
        out.push_back(c.time);
        at_last = net;
    }
    return out;
}

std::vector<Lap> compute_laps(const Recording& rec, const LapConfig& cfg, std::string_view lat_name,
                              std::string_view lng_name, CutNotes* notes) {
    const std::vector<double>& t = rec.time;
    // Written as a negated comparison so that a NaN at either end is refused along with an empty
    // or zero-length time base.
    if (t.empty() || !(t.back() > t.front())) return {};
    const double t0 = t.front(), t1 = t.back();

    std::vector<double> cuts = cfg.manual;
    std::vector<double> trigger_cuts;
    if (cfg.trigger) append_trigger_cuts(rec, *cfg.trigger, trigger_cuts);
    cuts.insert(cuts.end(), trigger_cuts.begin(), trigger_cuts.end());
    const TrackPoints tr = gps_track(rec, lat_name, lng_name);
    if (cfg.gate) {
        const std::vector<double> g = lap_gate_crossings(tr.times, tr.points, cfg.gate->a, cfg.gate->b);
        cuts.insert(cuts.end(), g.begin(), g.end());
    }
    // Cuts on the first or last sample are removed too, as they would make a lap of zero length.
    // This must precede the sort, because NaN breaks its ordering.
    std::erase_if(cuts, [&](double c) { return !(std::isfinite(c) && c > t0 && c < t1); });
    std::sort(cuts.begin(), cuts.end());

    // The minimum is never below 0.2 s, also when the setting is NaN, zero or negative.
    const double min_lap = std::isnan(cfg.min_lap_s) ? 0.2 : std::max(cfg.min_lap_s, 0.2);
    std::vector<double> kept;
    // Measures from the last kept cut, not the last candidate. With a start at 0, a minimum of 20
    // s and cuts at 30, 31 and 55, the cut at 31 is dropped and 55 stays, 25 s after 30. The
    // remainder up to the recording's end is not tested.
    for (double c : cuts) {
        const double from = kept.empty() ? t0 : kept.back();
        if (c - from >= min_lap) kept.push_back(c);
    }
    // Filled in before the early return, so a caller learns of dropped triggers even when no lap
    // results. The exact search works because kept holds unchanged copies in ascending order; a
    // trigger time equal to a kept cut does not count as dropped.
    if (notes) {
        notes->min_lap_s = min_lap;
        notes->trigger_dropped =
            static_cast<std::size_t>(std::count_if(trigger_cuts.begin(), trigger_cuts.end(), [&](double c) {
                return std::isfinite(c) && c > t0 && c < t1 &&
                       !std::binary_search(kept.begin(), kept.end(), c);
            }));
    }
    // Without a cut the result is empty, not one lap over the whole recording.
    if (kept.empty()) return {};

    std::vector<Lap> out;
    out.reserve(kept.size() + 1);
    double prev = t0;
    // One lap more than there are cuts, the last one ending at t1: cuts at 30 and 90 in a
    // recording from 0 to 120 give 0–30, 30–90 and 90–120.
    for (std::size_t k = 0; k <= kept.size(); ++k) {
        const double next = k < kept.size() ? kept[k] : t1;
        out.push_back(Lap{k + 1, prev, next, false});
        prev = next;
    }
    if (cfg.lap0) apply_standing_start(rec, *cfg.lap0, lat_name, lng_name, out.front());
    // Must follow the standing start, since it compares the positions at the final start and end
    // of each lap.
    mark_pieces(out, tr);
    return out;
}

// Interpolates between the fixes around t and never extrapolates: a time outside the track, or
// NaN, gives none. Past the early return t lies strictly between two fixes, so the divisor is
// positive.
std::optional<std::pair<double, double>> position_at(const TrackPoints& track, double t) {
    const std::vector<double>& ts = track.times;
    if (ts.empty() || !(t >= ts.front() && t <= ts.back())) return std::nullopt;
    const auto k = static_cast<std::size_t>(std::lower_bound(ts.begin(), ts.end(), t) - ts.begin());
    if (ts[k] == t || k == 0) return track.points[k];
    const double f = (t - ts[k - 1]) / (ts[k] - ts[k - 1]);
    const auto [a_lat, a_lng] = track.points[k - 1];
    const auto [b_lat, b_lng] = track.points[k];
    return std::pair{a_lat + f * (b_lat - a_lat), a_lng + f * (b_lng - a_lng)};
}

namespace {

double duration(const Lap& l) {
    return l.end - l.start;
}

}  // namespace

// Compares where a lap starts with where it ends, not the path between. A lap with an end outside
// the track's times keeps its present flag, as do all laps when the track is unusable.
void mark_pieces(std::span<Lap> laps, const TrackPoints& track) {
    if (track.times.size() < 2 || track.points.size() != track.times.size()) return;
    for (Lap& lap : laps) {
        const auto a = position_at(track, lap.start), b = position_at(track, lap.end);
        if (!a || !b) continue;
        constexpr double rad = 3.14159265358979323846 / 180.0;
        const double north = (b->first - a->first) * 110574.0;
        const double east = (b->second - a->second) * 111320.0 * std::cos(a->first * rad);
        lap.piece = std::hypot(north, east) > kSamePlaceM;
    }
}

// The first and last laps are bounded by the recording's own ends and so never qualify. lap_count
// must be the size of the full list, as numbers run from 1.
bool is_whole_lap(const Lap& lap, std::size_t lap_count) {
    return lap.number >= 2 && lap.number < lap_count && !lap.piece;
}

std::vector<bool> counted_laps(std::span<const Lap> laps) {
    std::vector<bool> out(laps.size());
    for (std::size_t i = 0; i < laps.size(); ++i) out[i] = is_whole_lap(laps[i], laps.size());
    // With no whole lap, as in a recording cut into two, all laps count, so that a fastest one can
    // still be named.
    if (std::find(out.begin(), out.end(), true) == out.end()) out.assign(laps.size(), true);
    return out;
}

std::optional<std::size_t> fastest_lap(std::span<const Lap> laps, std::optional<std::size_t> except) {
    const std::vector<bool> counted = counted_laps(laps);
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < laps.size(); ++i) {
        // An empty except equals no index and excludes nothing. The counted set is fixed before
        // the exclusion, so leaving out its sole member gives none rather than falling back to
        // other laps. The strict comparison below keeps the earlier lap on a tie.
        if (!counted[i] || i == except || std::isnan(duration(laps[i]))) continue;
        if (!best || duration(laps[i]) < duration(laps[*best])) best = i;
    }
    return best;
}

// Four laps read OUT, 1, 2, IN: the shown number is one less than the stored one. The lap0 test
// comes first because that lap also has number 1 and would otherwise read OUT.
std::string lap_label(const Lap& lap, std::size_t lap_count) {
    if (lap.is_lap0) return "0";
    if (lap.number < 2) return "OUT";
    if (lap.number < lap_count) return std::to_string(lap.number - 1);
    return "IN";
}

std::string lap_name(const Lap& lap, std::size_t lap_count) {
    const std::string short_label = lap_label(lap, lap_count);
    const bool numbered = lap.is_lap0 || (lap.number >= 2 && lap.number < lap_count);
    return numbered ? sys::tr("Tour ", "Lap ") + short_label : short_label;
}

// Gives one row per lap and one column per sector, with one more sector than split lines. The
// columns follow a single order shared by all laps, so they can be compared downwards.
std::vector<std::vector<double>> lap_sector_times(const Recording& rec, std::span<const Lap> laps,
                                                  std::span<const Seg> splits, std::string_view lat_name,
                                                  std::string_view lng_name) {
    std::vector<std::vector<double>> out;
    if (laps.empty()) return out;
    out.reserve(laps.size());
    if (splits.empty()) {
        for (const Lap& l : laps) out.push_back({l.end - l.start});
        return out;
    }
    const TrackPoints tr = gps_track(rec, lat_name, lng_name);
    std::vector<std::vector<double>> crossings;
    crossings.reserve(splits.size());
    for (const Seg& s : splits) crossings.push_back(gate_crossings(tr.times, tr.points, s.a, s.b));
    // One slot per split line, so a missed crossing never shifts the next sectors into the
    // wrong column: each lap's first crossing of each line (NaN when it has none)...
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::vector<double>> at(laps.size(), std::vector<double>(splits.size(), nan));
    for (std::size_t k = 0; k < laps.size(); ++k)
        for (std::size_t j = 0; j < crossings.size(); ++j) {
            const auto& cr = crossings[j];
            // A crossing exactly on a lap's start or end belongs to neither lap, as both
            // comparisons are strict.
            auto it = std::find_if(cr.begin(), cr.end(),
                                   [&](double d) { return laps[k].start < d && d < laps[k].end; });
            if (it != cr.end()) at[k][j] = *it;
        }
    // ... and the lines in the order a lap meets them: by their mean place within the laps that
    // cross them, lines never crossed last.
    std::vector<std::pair<double, std::size_t>> order;
    for (std::size_t j = 0; j < splits.size(); ++j) {
        double sum = 0.0;
        std::size_t n = 0;
        for (std::size_t k = 0; k < laps.size(); ++k)
            if (std::isfinite(at[k][j]) && laps[k].end > laps[k].start) {
                sum += (at[k][j] - laps[k].start) / (laps[k].end - laps[k].start);
                ++n;
            }
        // A mean place lies between 0 and 1, so 2.0 sorts a line without crossings behind the
        // rest.
        order.emplace_back(n ? sum / static_cast<double>(n) : 2.0, j);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t k = 0; k < laps.size(); ++k) {
        std::vector<double> bounds{laps[k].start};
        for (const auto& [place, j] : order) bounds.push_back(at[k][j]);
        bounds.push_back(laps[k].end);
        std::vector<double> sectors;
        sectors.reserve(bounds.size() - 1);
        // A missed line leaves NaN in the two sectors that touch it and nowhere else. A lap from
        // 100 to 160 s that crosses the first of two lines at 115 and misses the second gives 15,
        // NaN, NaN.
        for (std::size_t i = 1; i < bounds.size(); ++i) sectors.push_back(bounds[i] - bounds[i - 1]);
        out.push_back(std::move(sectors));
    }
    return out;
}

// Joins the chosen laps into one recording that starts at 0, with the gaps between them removed.
// Laps are taken by start time whatever order they are passed in, and keep their original numbers
// and piece flags.
SegmentedRecording extract_segments(const Recording& rec, std::span<const Lap> spans) {
    std::vector<Lap> sorted(spans.begin(), spans.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Lap& x, const Lap& y) { return x.start < y.start; });

    SegmentedRecording out;
    double offset = 0.0;
    for (const Lap& s : sorted) {
        const double len = std::max(s.end - s.start, 0.0);
        out.spans.push_back({s.start, s.end, offset});
        out.laps.push_back(Lap{s.number, offset, offset + len, false, s.piece});
        offset += len;
    }
    out.total = offset;

    Recording& nr = out.recording;
    nr.source = rec.source;
    std::vector<std::size_t> picked;
    for (const SegmentSpan& sp : out.spans) {
        // The source time base is ascending: find the first sample of the span.
        auto first = std::lower_bound(rec.time.begin(), rec.time.end(), sp.source_start);
        // Both ends are included, so a sample on the border of two adjacent spans is taken twice
        // and the new times may repeat a value. For spans 100–160 and 300–350 the second has
        // offset 60, and a sample at 310 lands at 70.
        for (auto it = first; it != rec.time.end() && *it <= sp.source_end; ++it) {
            nr.time.push_back(*it - sp.source_start + sp.offset);
            picked.push_back(static_cast<std::size_t>(it - rec.time.begin()));
        }
    }
    // Guarantees a time base of two points with the end after the start, even when the spans hold
    // no samples or have no length.
    if (nr.time.size() < 2) nr.time = {0.0, std::max(out.total, 2.220446049250313e-16)};

    nr.channels.reserve(rec.channels.size());
    for (const Channel& c : rec.channels) {
        Channel nc;
        nc.name = c.name;
        // The values are copied raw together with their calibration and filter; applying either
        // here would make it count twice later.
        nc.cal = c.cal;
        nc.filter = c.filter;
        nc.formula = c.formula;
        nc.is_virtual = c.is_virtual;
        if (!c.times) {
            nc.values.reserve(picked.size());
            // Uses the sample indices chosen for the main time base, so values stay aligned with
            // the new times. A channel shorter than that base is filled with NaN.
            for (std::size_t i : picked) nc.values.push_back(i < c.values.size() ? c.values[i] : kNaN);
        } else {
            // A channel with its own times is cut by those times, using the same shift as the main
            // base so that both stay in step.
            const std::vector<double>& ct = *c.times;
            std::vector<double> nt;
            for (const SegmentSpan& sp : out.spans) {
                auto from = std::lower_bound(ct.begin(), ct.end(), sp.source_start);
                for (auto it = from; it != ct.end() && *it <= sp.source_end; ++it) {
                    const auto i = static_cast<std::size_t>(it - ct.begin());
                    nt.push_back(*it - sp.source_start + sp.offset);
                    nc.values.push_back(i < c.values.size() ? c.values[i] : kNaN);
                }
            }
            nc.times = std::move(nt);
        }
        nr.channels.push_back(std::move(nc));
    }
    return out;
}

std::string format_lap_time(double t) {
    if (!std::isfinite(t)) return "\u2014";
    // Whole milliseconds first, so a carry reaches the minutes (119.9996 s is 2:00.000).
    const auto ms = sys::base::saturating_cast<std::int64_t>(std::round(std::abs(t) * 1000.0));
    // The sign depends on the rounded value, so -0.0004 s prints as 0.000 without a minus.
    const char* sign = t < 0 && ms > 0 ? "\u2212" : "";
    const std::int64_t m = ms / 60000, s = ms % 60000;
    // Under a minute the minutes are left out: 7.05 s gives 7.050, while 83.456 s gives 1:23.456
    // with the seconds padded to two digits.
    if (m == 0) return fmt::format("{}{}.{:03}", sign, s / 1000, s % 1000);
    return fmt::format("{}{}:{:02}.{:03}", sign, m, s / 1000, s % 1000);
}

}  // namespace analysis::laps
