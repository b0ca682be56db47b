/*
 * Draws a studio element's content at one moment of a recording: needle dial, digits, G-G diagram
 * or track map. build_overlay_data fills the cache in the studio state, context_of wraps pointers
 * to it with the recording and a time, and draw_overlays picks the drawing from the content's
 * type. The cache must therefore be refreshed before a context is taken, and both cache and
 * recording must outlive that context. Dial, digits and G-G read their channels through
 * channel_value_at, so they share its interpolation, gap handling and calibration. Sizes follow
 * from the frame, which keeps the proportions at different resolutions.
 */
#include "studio/overlay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "analysis/gps_accel.hpp"
#include "map/map_window.hpp"
#include "recording/channel_at.hpp"
#include "studio/cadran.hpp"
#include "system/base.hpp"

namespace studio {

namespace {

constexpr Rgba kBackdrop{7, 8, 11, 175};
constexpr Rgba kAccent{255, 86, 40, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kGrey{175, 175, 175, 255};
constexpr Rgba kArc{70, 70, 70, 70};
constexpr Rgba kRing{60, 60, 60, 60};
constexpr Rgba kCross{45, 45, 45, 45};
// The accent with each colour scaled by the alpha, 140/255: 86 becomes 47 and 40 becomes 22. A new
// alpha needs the colours scaled again.
constexpr Rgba kTrail{140, 47, 22, 140};
constexpr Rgba kTrackShadow{0, 0, 0, 160};

constexpr std::size_t kTrackPoints = 2000;
constexpr double kDeg = std::numbers::pi / 180.0;

// Upper bound of an automatic scale for a positive extreme: a round step above it.
double round_up(double v) {
    // The step is the value's power of ten, or half of it when the leading part is 5 or less: 87
    // gives step 10 and 90, 230 gives step 50 and 250, and 200 stays 200. Zero has no logarithm,
    // so the caller must exclude it.
    const double a = std::abs(v);
    const double p = std::pow(10.0, std::floor(std::log10(a)));
    const double step = a / p > 5.0 ? p : p / 2.0;
    return std::ceil(v / step) * step;
}

// "-0" is shown as "0".
std::string without_negative_zero(std::string t) {
    // The sign goes when nothing but zeros and the point follow it: "-0.00" becomes "0.00", while
    // "-0.05" keeps its sign.
    if (!t.empty() && t[0] == '-' && t.find_first_not_of("0.", 1) == std::string::npos) t.erase(0, 1);
    return t;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    // decode_utf8 moves i past each character, hence no increment here. "°C" counts as 2 although
    // it takes 3 bytes.
    for (std::size_t i = 0; i < s.size();) {
        sys::base::decode_utf8(s, i);
        ++n;
    }
    return n;
}

float rounding_of(float v) {
    return std::min(std::round(v), 255.0f);
}

// Angles are in radians from the right, counter-clockwise; y is subtracted because it grows
// downwards on the picture.
Vec2 polar(Vec2 c, double theta, double d) {
    return {static_cast<float>(c.x + d * std::cos(theta)), static_cast<float>(c.y - d * std::sin(theta))};
}

// The scale sweeps 240° clockwise, from 210° at the lower left to -30° at the lower right.
// Painting order matters: backdrop, ticks and texts, needle, then the hub that covers the needle's
// pivot.
void draw_dial(Painter& p, const Rect& f, const records::studio::ContenuCompteur& c,
               const OverlayContext& ctx) {
    const Vec2 centre = f.centre();
    const float r = 0.48f * std::min(f.width(), f.height());
    // Written as a negation so that a NaN size is refused along with one too small to draw.
    if (!(r >= 8.0f)) return;
    const auto [lower, upper] = dial_scale(c, ctx);
    const double span = upper - lower;
    // On a scale of 0 to 200 the value 50 lies at 210 - 60 = 150°. The clamp parks the needle at
    // an end of the scale when the value is outside it; the division relies on dial_scale
    // returning upper > lower.
    auto theta = [&](double v) { return (210.0 - 240.0 * std::clamp((v - lower) / span, 0.0, 1.0)) * kDeg; };

    p.circle_filled(centre, r, kBackdrop);
    const auto ring = dial_ring_points({centre.x, centre.y}, 210.0 * kDeg, 240.0 * kDeg, r, 0, 60);
    // 60 segments need 61 points; the array size and the last argument above must change together.
    std::array<Vec2, 61> arc;
    for (std::size_t k = 0; k < arc.size(); ++k) arc[k] = {ring[k][0], ring[k][1]};
    p.polyline(arc, 0.02f * r, kArc);

    const double step = dial_step(span);
    const bool thousands = dial_thousands(lower, upper, step);
    // A step of zero would never advance the loop below, so extreme spans get no ticks at all.
    if (std::isfinite(step) && step > 0.0 && span / step < 1000.0) {
        // The first multiple of the step inside the scale, so labels stay round when the lower
        // bound is not: 30 with step 50 starts at 50.
        const double first = std::ceil(lower / step) * step;
        for (int k = 0;; ++k) {
            // Computed from k rather than by repeated addition, so rounding errors do not pile up;
            // the small tolerance keeps a tick that falls on the upper bound.
            const double v = first + k * step;
            if (!(v <= upper + 1e-6 * step)) break;
            const double t = theta(v);
            p.line(polar(centre, t, 0.8 * r), polar(centre, t, 0.93 * r), 0.022f * r, kWhite);
            p.text(polar(centre, t, 0.66 * r), draw::CENTER_CENTER, dial_tick_label(v, step, thousands),
                   prop_font(0.12f * r), kWhite);
            for (int m = 1; m <= 4; ++m) {
                const double w = v + m * step / 5.0;
                // Past the upper bound theta would clamp, and the remaining minor ticks would
                // stack up at the end of the arc.
                if (!(w < upper)) break;
                const double tm = theta(w);
                p.line(polar(centre, tm, 0.87 * r), polar(centre, tm, 0.93 * r), 0.01f * r, kGrey);
            }
        }
    }

    const auto value = ctx.recording ? channel_value_at(*ctx.recording, c.canal, ctx.time) : std::nullopt;
    p.text({centre.x, centre.y - 0.32f * r}, draw::CENTER_CENTER, dial_label(c), prop_font(0.11f * r), kGrey);
    std::string unit = value ? value->unit : std::string();
    if (thousands) unit = "×1000 " + unit;
    // The trim removes the space left after "×1000" when the channel has no unit.
    p.text({centre.x, centre.y + 0.72f * r}, draw::CENTER_CENTER, sys::base::trim(unit), prop_font(0.1f * r),
           kGrey);
    p.text({centre.x, centre.y + 0.45f * r}, draw::CENTER_CENTER, value_text(value, c.decimales),
           mono_font(0.22f * r), kWhite);
    if (value) {
        const double t = theta(value->value);
        // The needle starts a little behind the centre, at the opposite angle, to form a tail.
        // Without a value it is left out and the text shows a dash.
        p.line(polar(centre, t + std::numbers::pi, 0.12 * r), polar(centre, t, 0.86 * r), 0.035f * r,
               kAccent);
    }
    p.circle_filled(centre, 0.07f * r, kAccent);
    p.circle_filled(centre, 0.03f * r, kBackdrop);
}

// Text sizes and margins depend on the height alone; the width just moves the right-aligned texts.
void draw_digits(Painter& p, const Rect& f, const records::studio::ContenuCompteur& c,
                 const OverlayContext& ctx) {
    const float h = f.height();
    if (!(h >= 8.0f)) return;
    p.rect_filled(f, rounding_of(0.12f * h), kBackdrop);
    const auto value = ctx.recording ? channel_value_at(*ctx.recording, c.canal, ctx.time) : std::nullopt;
    p.text({f.min.x + 0.1f * h, f.min.y + 0.07f * h}, draw::LEFT_TOP, dial_label(c), prop_font(0.2f * h),
           kGrey);
    const std::string unit = value ? value->unit : std::string();
    p.text({f.max.x - 0.1f * h, f.max.y - 0.07f * h}, draw::RIGHT_BOTTOM, unit, prop_font(0.18f * h), kGrey);
    // Estimated room for the unit, at 0.6 of its font size per character plus a gap, so that the
    // value ends to its left. With h = 100, "km/h" reserves 43.2 + 10 = 53.2 pixels.
    const float u = unit.empty() ? 0.0f : 0.18f * h * 0.6f * static_cast<float>(char_count(unit)) + 0.1f * h;
    p.text({f.max.x - 0.1f * h - u, (f.min.y + f.max.y) * 0.5f + 0.1f * h}, draw::RIGHT_CENTER,
           value_text(value, c.decimales), mono_font(0.52f * h), kWhite);
}

void draw_gg(Painter& p, const Rect& f, const records::studio::ContenuGg& g, const OverlayContext& ctx) {
    const Vec2 c = f.centre();
    const float b = 0.48f * std::min(f.width(), f.height());
    if (!(b >= 8.0f)) return;
    // A zero, negative or NaN scale falls back to 1.5.
    const double gmax = g.g_max > 0.0 ? g.g_max : 1.5;
    const float R = 0.86f * b;
    // Each axis is clamped on its own, so an excess in one leaves the other at its true position.
    auto map = [&](double lat, double lon) {
        return Vec2{static_cast<float>(c.x + R * std::clamp(lat, -gmax, gmax) / gmax),
                    static_cast<float>(c.y - R * std::clamp(lon, -gmax, gmax) / gmax)};
    };
    p.circle_filled(c, b, kBackdrop);
    for (float k : {1.0f / 3.0f, 2.0f / 3.0f, 1.0f}) p.circle_stroke(c, R * k, 0.012f * b, kRing);
    p.line({c.x - R, c.y}, {c.x + R, c.y}, 0.01f * b, kCross);
    p.line({c.x, c.y - R}, {c.x, c.y + R}, 0.01f * b, kCross);
    p.text({c.x + 0.71f * R, c.y - 0.71f * R}, draw::LEFT_BOTTOM, gg_scale_text(gmax), prop_font(0.09f * b),
           kGrey);

    // 31 slots for the past 1.5 s in steps of 0.05 s, oldest first. Moments without both values
    // are skipped, so n may be smaller and the line joins across the gap.
    std::array<Vec2, 31> trail;
    std::size_t n = 0;
    for (int k = 30; k >= 0; --k)
        if (auto pair = gg_at(ctx, g, ctx.time - k * 0.05)) trail[n++] = map(pair->first, pair->second);
    if (n >= 2) p.polyline(std::span(trail.data(), n), 0.025f * b, kTrail);
    if (auto now = gg_at(ctx, g, ctx.time)) {
        const Vec2 q = map(now->first, now->second);
        p.circle_filled(q, 0.06f * b, kAccent);
        p.circle_stroke(q, 0.06f * b, 0.015f * b, kWhite);
        // The magnitude uses the unclamped pair and can exceed the outer ring's value.
        p.text({c.x, c.y + 0.97f * b}, draw::CENTER_BOTTOM, gg_magnitude_text(now->first, now->second),
               mono_font(0.11f * b), kWhite);
    }
}

// A line in pixels as runs to stroke: points nearer than `step` to the last one kept are left
// out (a car standing still jitters), and a run ends where the line turns back by more than 120°,
// where a wide stroke's mitre would grow into a spike.
std::vector<std::vector<Vec2>> stroke_runs(const std::vector<std::array<float, 2>>& pts, float step) {
    std::vector<std::vector<Vec2>> runs(1);
    for (const auto& k : map::window::thin_polyline(pts, step)) {
        const Vec2 q{k[0], k[1]};
        std::vector<Vec2>& run = runs.back();
        if (run.size() >= 2) {
            const Vec2 a = run[run.size() - 2], b = run.back();
            const float ux = b.x - a.x, uy = b.y - a.y, vx = q.x - b.x, vy = q.y - b.y;
            // The dot product is below -0.5 times both lengths when the turn exceeds 120°: (10, 0)
            // followed by (-10, 0) gives -100 < -50. The new run starts at the corner b, so the
            // two strokes still meet there.
            if (ux * vx + uy * vy < -0.5f * std::hypot(ux, uy) * std::hypot(vx, vy)) runs.push_back({b});
        }
        // Taken from runs again, not through `run`: a split makes another run the last one, and
        // its push_back may have moved the storage.
        runs.back().push_back(q);
    }
    // A lone point is no line; this also drops the initial run of an empty track.
    std::erase_if(runs, [](const std::vector<Vec2>& r) { return r.size() < 2; });
    return runs;
}

void draw_plan(Painter& p, const Rect& f, const OverlayContext& ctx) {
    const float d = std::min(f.width(), f.height());
    if (!(d >= 8.0f)) return;
    p.rect_filled(f, rounding_of(0.08f * d), kBackdrop);
    if (!ctx.track || ctx.track->empty()) return;
    const auto& track = *ctx.track;
    double lat_min = track[0].first, lat_max = lat_min, lon_min = track[0].second, lon_max = lon_min;
    for (const auto& [la, lo] : track) {
        lat_min = std::min(lat_min, la), lat_max = std::max(lat_max, la);
        lon_min = std::min(lon_min, lo), lon_max = std::max(lon_max, lo);
    }
    const double mid = (lat_min + lat_max) / 2.0;
    // A degree of longitude shrinks with the cosine of the latitude, to half at 60°. The floor
    // keeps the factor above zero at the poles.
    const double k = std::max(std::cos(mid * kDeg), 1e-6);
    const Rect inner{{f.min.x + 0.1f * d, f.min.y + 0.1f * d}, {f.max.x - 0.1f * d, f.max.y - 0.1f * d}};
    const Vec2 m = inner.centre();
    // One scale for both axes, the smaller, keeps the track's shape and fits it inside the
    // margins. The 1e-9 floors prevent a division by zero when the track has no extent in a
    // direction.
    const double s = std::min(inner.width() / std::max((lon_max - lon_min) * k, 1e-9),
                              inner.height() / std::max(lat_max - lat_min, 1e-9));
    const double lon0 = (lon_max + lon_min) / 2.0 * k;
    auto map = [&](double la, double lo) {
        return Vec2{static_cast<float>(m.x + (lo * k - lon0) * s), static_cast<float>(m.y - (la - mid) * s)};
    };
    // Kept between calls to reuse its memory, and per thread so that concurrent drawings do not
    // share it.
    thread_local std::vector<std::array<float, 2>> pts;
    pts.clear();
    pts.reserve(track.size());
    for (const auto& [la, lo] : track) {
        const Vec2 q = map(la, lo);
        pts.push_back({q.x, q.y});
    }
    const auto runs = stroke_runs(pts, 1.0f);
    // All shadows come before any white line, otherwise a later run's shadow would darken an
    // earlier run where they cross.
    for (const auto& run : runs) p.polyline(run, 0.03f * d, kTrackShadow);
    for (const auto& run : runs) p.polyline(run, 0.013f * d, kWhite);

    if (!ctx.recording || !ctx.position_channels || !*ctx.position_channels) return;
    const auto& [lat, lon] = **ctx.position_channels;
    const auto pose = map::window::car_pose_at(*ctx.recording, lat, lon, std::nullopt, ctx.time);
    if (!pose) return;
    // The same projection as the track, so the marker lands on the line's scale.
    const Vec2 q = map(pose->lat, pose->lon);
    if (pose->heading) {
        const double psi = *pose->heading;
        // The heading is in radians, clockwise from north: 0 points up and π/2 to the right.
        p.line(q,
               {static_cast<float>(q.x + 0.08 * d * std::sin(psi)),
                static_cast<float>(q.y - 0.08 * d * std::cos(psi))},
               0.02f * d, kAccent);
    }
    p.circle_filled(q, 0.035f * d, kAccent);
    p.circle_stroke(q, 0.035f * d, 0.01f * d, kWhite);
}

}  // namespace

void build_overlay_data(StudioState& s, const Recording* rec) {
    OverlayData& d = s.overlay;
    // Source and channel count identify the session. A changed channel with the same count does
    // not refresh the cache.
    std::string key = rec ? rec->source + "|" + std::to_string(rec->channels.size()) : std::string();
    if (key != d.key) {
        d.key = std::move(key);
        d.ranges.clear();
        d.track.clear();
        d.position_channels.reset();
        if (rec) {
            auto names = analysis::gps_accel::best_position_channels(*rec);
            const auto track = map::window::build_gps_track(*rec, names.first, names.second);
            d.track = map::window::decimate_points(track.points_latlon, kTrackPoints);
            d.position_channels = std::move(names);
        }
    }
    if (!rec) return;
    // Runs on every call, since elements can be added or switched to another channel while the key
    // stays the same. Ranges already present are kept, which avoids scanning the samples again.
    for (const auto& e : s.elements)
        if (const auto* c = std::get_if<records::studio::ContenuCompteur>(&e.contenu))
            if (!d.ranges.contains(c->canal)) d.ranges.emplace(c->canal, channel_range(*rec, c->canal));
}

std::pair<double, double> channel_range(const Recording& rec, std::string_view name) {
    const auto i = recording::data::channel_index(rec, name);
    if (!i) return {0.0, 1.0};
    const Channel& ch = rec.channels[*i];
    bool any = false;
    double m = 0.0, M = 0.0;
    for (double v : ch.values) {
        if (!std::isfinite(v)) continue;
        // Calibrated before the comparison, because a negative scale swaps minimum and maximum.
        // The second finite check catches a result that overflows.
        if (ch.cal) v = v * ch.cal->scale + ch.cal->offset;
        if (!std::isfinite(v)) continue;
        if (!any) m = M = v, any = true;
        m = std::min(m, v), M = std::max(M, v);
    }
    if (!any) return {0.0, 1.0};
    const double upper = M == 0.0 ? 0.0 : round_up(M);
    // Channels without negative values start at 0: 12 to 87 gives (0, 90), and a minimum of -12
    // gives -15. A channel of zeros alone ends up with equal bounds and takes (0, 1) below.
    const double lower = m >= 0.0 ? 0.0 : -round_up(-m);
    if (upper > lower) return {lower, upper};
    return {0.0, 1.0};
}

OverlayContext context_of(const OverlayData& d, const Recording* rec, double time) {
    // Holds pointers into `d`, not copies.
    return {&d.track, &d.ranges, rec, time, &d.position_channels};
}

std::optional<ChannelValue> channel_value_at(const Recording& rec, std::string_view name, double time) {
    const auto idx = recording::data::channel_index(rec, name);
    if (!idx) return std::nullopt;
    const Channel& ch = rec.channels[*idx];
    const std::vector<double>& times = rec.times_of(ch);
    // Times and values may differ in length; samples beyond the shorter are ignored.
    const std::size_t n = std::min(times.size(), ch.values.size());
    if (n == 0) return std::nullopt;
    const auto& v = ch.values;
    // The first sample at or after the time; the search needs ascending times.
    const std::size_t i =
        static_cast<std::size_t>(std::lower_bound(times.begin(), times.begin() + n, time) - times.begin());
    double out;
    if (i == 0) {
        out = v[0];
    } else if (i >= n) {
        out = v[n - 1];
    } else {
        const double ta = times[i - 1], tb = times[i], va = v[i - 1], vb = v[i];
        if (tb > ta && std::isfinite(va) && std::isfinite(vb)) {
            // Between 10 at 2.0 s and 20 at 2.5 s, the time 2.1 s reads 12.
            out = va + (time - ta) * (vb - va) / (tb - ta);
        } else {
            // A missing neighbour or two equal times rule out interpolation; on a tie the earlier
            // sample wins.
            out = std::abs(time - tb) >= std::abs(time - ta) ? va : vb;
            if (!std::isfinite(out)) {
                // A channel logged sparsely (NaN between its samples) reads its finite samples
                // on either side within reach, straight between two, the one alone otherwise.
                const double reach = recording::SAMPLE_REACH_S;
                std::optional<std::size_t> before, after;
                // The test comes before the decrement, so k runs from i - 1 down to 0 without the
                // unsigned index wrapping inside the body. Both searches stop at the reach, so a
                // long gap gives no value.
                for (std::size_t k = i; k-- > 0 && time - times[k] < reach;)
                    if (std::isfinite(v[k])) {
                        before = k;
                        break;
                    }
                for (std::size_t k = i; k < n && times[k] - time < reach; ++k)
                    if (std::isfinite(v[k])) {
                        after = k;
                        break;
                    }
                if (before && after && times[*after] > times[*before])
                    out = v[*before] + (time - times[*before]) * (v[*after] - v[*before]) /
                                           (times[*after] - times[*before]);
                else if (before)
                    out = v[*before];
                else if (after)
                    out = v[*after];
            }
        }
    }
    if (!std::isfinite(out)) return std::nullopt;
    if (ch.cal) {
        // Interpolation works on raw values and calibration follows; as it is linear, the order
        // does not change the result beyond rounding.
        out = out * ch.cal->scale + ch.cal->offset;
        if (!std::isfinite(out)) return std::nullopt;
        return ChannelValue{out, ch.cal->unit};
    }
    return ChannelValue{out, {}};
}

std::optional<std::pair<double, double>> gg_at(const OverlayContext& ctx,
                                               const records::studio::ContenuGg& gg, double time) {
    if (!ctx.recording) return std::nullopt;
    // Both channels must have a value, otherwise there is no point to place.
    auto lat = channel_value_at(*ctx.recording, gg.lateral, time);
    if (!lat) return std::nullopt;
    auto lon = channel_value_at(*ctx.recording, gg.longitudinal, time);
    if (!lon) return std::nullopt;
    return std::pair{lat->value, lon->value};
}

void draw_overlays(Painter& p, const Rect& frame, const records::studio::Contenu& contenu,
                   const OverlayContext& ctx) {
    if (const auto* c = std::get_if<records::studio::ContenuCompteur>(&contenu)) {
        if (c->style == records::studio::StyleCompteur::Analogique)
            draw_dial(p, frame, *c, ctx);
        else
            draw_digits(p, frame, *c, ctx);
    } else if (const auto* g = std::get_if<records::studio::ContenuGg>(&contenu)) {
        draw_gg(p, frame, *g, ctx);
    } else if (std::holds_alternative<records::studio::ContenuPlan>(contenu)) {
        draw_plan(p, frame, ctx);
    }
}

std::pair<double, double> dial_scale(const records::studio::ContenuCompteur& c, const OverlayContext& ctx) {
    std::optional<std::pair<double, double>> range;
    if (ctx.ranges)
        if (auto it = ctx.ranges->find(c.canal); it != ctx.ranges->end()) range = it->second;
    // Each bound is resolved separately, so a fixed minimum can go with an automatic maximum. If
    // they then cross, as with a minimum of 100 over a range ending at 80, the scale becomes 100
    // to 101.
    double lower = c.min ? *c.min : range ? range->first : 0.0;
    double upper = c.max ? *c.max : range ? range->second : 1.0;
    if (!(upper > lower)) upper = lower + 1.0;
    return {lower, upper};
}

double dial_step(double span) {
    // Aims at six intervals, then rounds the step to 1, 2, 5 or 10 times a power of ten: a span of
    // 200 gives 33.3 and step 20, a span of 250 gives 41.7 and step 50. The span must be positive
    // for the logarithm.
    const double raw = span / 6.0;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double q = raw / p;
    return p * (q < 1.5 ? 1.0 : q < 3.5 ? 2.0 : q < 7.5 ? 5.0 : 10.0);
}

bool dial_thousands(double lower, double upper, double step) {
    // 0 to 8000 has step 1000 and is labelled 0 to 8; 7000 to 8000 has step 200 and keeps full
    // numbers.
    return std::max(std::abs(lower), std::abs(upper)) >= 2000.0 && step >= 500.0;
}

std::string dial_tick_label(double v, double step, bool thousands) {
    // One decimal is kept, so 2500 reads 2.5. Adding 0.0 turns a negative zero into a plain one.
    if (thousands) return sys::base::plain_number(std::round(v / 1000.0 * 10.0) / 10.0 + 0.0);
    return without_negative_zero(sys::base::fixed(v, step >= 1.0 ? 0 : 1));
}

std::string dial_label(const records::studio::ContenuCompteur& c) {
    if (!sys::base::trim(c.libelle).empty()) return c.libelle;
    const auto colon = c.canal.rfind(':');
    return colon == std::string::npos ? c.canal : c.canal.substr(colon + 1);
}

std::string value_text(const std::optional<ChannelValue>& v, int decimales) {
    if (!v) return "—";
    return without_negative_zero(sys::base::fixed(v->value, decimales));
}

std::string gg_scale_text(double gmax) {
    return sys::base::plain_number(std::round(gmax * 10.0) / 10.0) + " g";
}

std::string gg_magnitude_text(double lat, double lon) {
    return sys::base::fixed(std::sqrt(lat * lat + lon * lon), 2) + " g";
}

}  // namespace studio
