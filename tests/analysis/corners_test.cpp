#include "analysis/corners.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "records/corner_config_json.hpp"
#include "support/nan.hpp"
#include "system/lang.hpp"
#include "track_fixture.hpp"

namespace {

using fixture::channel;
using test_support::kNaN;

// Profile of a path sampled every metre, driven at 1 m/s.
LapProfile path_profile(const fixture::Path& path) {
    LapProfile p;
    double total = 0;
    const auto pts = path.sample(1.0);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (i > 0) total += std::hypot(pts[i].first - pts[i - 1].first, pts[i].second - pts[i - 1].second);
        p.times.push_back(static_cast<double>(i));
        p.dist.push_back(total);
        p.x.push_back(pts[i].first);
        p.y.push_back(pts[i].second);
    }
    return p;
}

CornerConfig config(double r_enter, double min_angle = 25, double merge_gap = 25) {
    return {r_enter, min_angle, merge_gap};
}

}  // namespace

TEST(LapGpsProfile, SpanMustBeLongEnough) {
    // 12 points one metre apart: too short a path.
    fixture::Path shortp;
    shortp.straight(11);
    Recording rec = fixture::path_recording(shortp.sample(1.0), 1.0);
    EXPECT_FALSE(analysis::corners::lap_gps_profile(rec, 0, 100, "gps_lat", "gps_lng"));

    // 100 m in 10 m steps: long enough but only 11 points, 8 or fewer inside the span.
    fixture::Path longp;
    longp.straight(100);
    rec = fixture::path_recording(longp.sample(10.0), 1.0);
    ASSERT_TRUE(analysis::corners::lap_gps_profile(rec, 0, 10, "gps_lat", "gps_lng"));
    EXPECT_FALSE(analysis::corners::lap_gps_profile(rec, 0, 7.5, "gps_lat", "gps_lng"));
    EXPECT_FALSE(analysis::corners::lap_gps_profile(rec, 0, 10, "gps_lat", "nope"));

    // A car standing still: repeated points are dropped; too few distinct ones remain.
    auto pts = longp.sample(10.0);
    std::vector<std::pair<double, double>> stand(pts.begin(), pts.begin() + 7);
    stand.insert(stand.end(), 10, pts[6]);
    rec = fixture::path_recording(stand, 1.0);
    EXPECT_FALSE(analysis::corners::lap_gps_profile(rec, 0, 100, "gps_lat", "gps_lng"));
    stand.insert(stand.end(), pts.begin() + 7, pts.end());
    rec = fixture::path_recording(stand, 1.0);
    auto p = analysis::corners::lap_gps_profile(rec, 0, 100, "gps_lat", "gps_lng");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->dist.size(), 11u);
    EXPECT_NEAR(p->dist.back(), 100.0, 1e-6);
    EXPECT_NEAR(p->x.back(), 100.0, 1e-6);
    EXPECT_NEAR(p->y.back(), 0.0, 1e-9);
    for (std::size_t i = 1; i < p->dist.size(); ++i) EXPECT_GT(p->dist[i], p->dist[i - 1]);
    EXPECT_EQ(p->times[7], 17.0);  // first point after the stop
}

TEST(Curvature, CircleAndShortProfiles) {
    fixture::Path circle;
    circle.arc(100, 360);
    const LapProfile p = path_profile(circle);
    const CurvatureProfile cp = analysis::corners::curvature_profile(p);
    ASSERT_EQ(cp.s.size(), static_cast<std::size_t>(std::floor(p.dist.back() / 2)) + 1);
    EXPECT_EQ(cp.s[3], 6.0);
    for (std::size_t i = 6; i + 6 < cp.k.size(); ++i) EXPECT_NEAR(cp.k[i], 0.01, 1e-5) << i;
    EXPECT_EQ(cp.k.front(), 0.0);  // no raw curvature within 8 m of the ends
    const auto at = analysis::corners::curvature_at_points(p);
    ASSERT_EQ(at.size(), p.dist.size());
    EXPECT_NEAR(at[300], 0.01, 1e-5);

    // Clockwise is negative.
    fixture::Path cw;
    cw.arc(50, -90);
    EXPECT_LT(analysis::corners::curvature_profile(path_profile(cw)).k[20], 0.0);

    // 16 m or less: no raw curvature anywhere.
    fixture::Path tiny;
    tiny.arc(5, 180);  // 15.7 m
    for (double k : analysis::corners::curvature_profile(path_profile(tiny)).k) EXPECT_EQ(k, 0.0);
    EXPECT_EQ(analysis::corners::curvature_profile(LapProfile{}).s, std::vector<double>{0.0});
}

TEST(SegmentCorners, EntryRadiusThresholds) {
    fixture::Path circle;
    circle.straight(50).arc(100, 180).straight(50);
    const LapProfile p = path_profile(circle);
    auto got = analysis::corners::segment_corners(p, nullptr, config(150));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].number, 1u);
    EXPECT_TRUE(got[0].left);
    EXPECT_NEAR(got[0].min_radius, 100.0, 1.0);
    EXPECT_NEAR(got[0].angle_deg, 180.0, 2.0);
    EXPECT_LT(got[0].start, 50.0);
    EXPECT_GT(got[0].end, 50.0 + 100 * fixture::kPi);
    EXPECT_GE(got[0].apex, got[0].start);
    EXPECT_LE(got[0].apex, got[0].end);
    EXPECT_TRUE(analysis::corners::segment_corners(p, nullptr, config(80)).empty());

    // r_enter under 5 acts as 5: a 4 m loop is a corner then, though not under a 2 m threshold.
    fixture::Path loop;
    loop.straight(40).arc(4, -360).straight(40);
    const LapProfile lp = path_profile(loop);
    const auto with5 = analysis::corners::segment_corners(lp, nullptr, config(5));
    ASSERT_EQ(with5.size(), 1u);
    EXPECT_NEAR(with5[0].min_radius, 4.0, 0.1);
    EXPECT_EQ(analysis::corners::segment_corners(lp, nullptr, config(2)), with5);
    EXPECT_EQ(analysis::corners::segment_corners(lp, nullptr, config(kNaN)), with5);
}

TEST(SegmentCorners, MergingAndMinimumAngle) {
    fixture::Path two_right;
    two_right.straight(40).arc(30, -60).straight(20).arc(30, -60).straight(40);
    const LapProfile p = path_profile(two_right);
    const auto apart = analysis::corners::segment_corners(p, nullptr, config(60, 25, 0));
    ASSERT_EQ(apart.size(), 2u);
    EXPECT_FALSE(apart[0].left);
    EXPECT_EQ(apart[1].number, 2u);
    // Grid points between the end of the first run and the start of the second.
    const double gap = apart[1].start / 2 - (apart[0].end / 2 + 1);
    ASSERT_GE(gap, 2.0);
    const auto merged = analysis::corners::segment_corners(p, nullptr, config(60, 25, 2 * gap));
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].start, apart[0].start);
    EXPECT_EQ(merged[0].end, apart[1].end);
    EXPECT_NEAR(merged[0].angle_deg, 120.0, 3.0);
    EXPECT_EQ(analysis::corners::segment_corners(p, nullptr, config(60, 25, 2 * gap - 2)).size(), 2u);

    // A left run followed by a right run never merges.
    fixture::Path s_bend;
    s_bend.straight(40).arc(30, 60).straight(4).arc(30, -60).straight(40);
    const auto s = analysis::corners::segment_corners(path_profile(s_bend), nullptr, config(60, 25, 1000));
    ASSERT_EQ(s.size(), 2u);
    EXPECT_TRUE(s[0].left);
    EXPECT_FALSE(s[1].left);

    // A 20° bend.
    fixture::Path bend;
    bend.straight(40).arc(30, 20).straight(40);
    const LapProfile bp = path_profile(bend);
    EXPECT_TRUE(analysis::corners::segment_corners(bp, nullptr, config(150, 25)).empty());
    const auto kept = analysis::corners::segment_corners(bp, nullptr, config(150, 15));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NEAR(kept[0].angle_deg, 20.0, 1.0);
}

TEST(SegmentCorners, ApexAtSlowestPoint) {
    fixture::Path path;
    path.straight(50).arc(100, 90).straight(50);
    const LapProfile p = path_profile(path);  // one metre per second
    const auto geo = analysis::corners::segment_corners(p, nullptr, config(150));
    ASSERT_EQ(geo.size(), 1u);
    // Slowest from 78 s to 84 s, the same minimum again from 116 s: the first point wins.
    SpeedSeries sp{{0, 78, 84, 100, 116, 122, 300}, {100, 40, 40, 60, 40, 40, 100}};
    const auto got = analysis::corners::segment_corners(p, &sp, config(150));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].apex, 80.0);
    // A speed series of NaN only keeps the geometric apex.
    SpeedSeries nan_sp{{0, 300}, {kNaN, kNaN}};
    EXPECT_EQ(analysis::corners::segment_corners(p, &nan_sp, config(150))[0].apex, geo[0].apex);
}

TEST(SpeedChannelKmh, CandidatesAndConversion) {
    Recording rec;
    rec.time = {0, 1, 2};
    EXPECT_FALSE(analysis::corners::speed_channel_kmh(rec));
    rec.channels = {channel("fused_speed", {10, 20, 30})};
    auto got = analysis::corners::speed_channel_kmh(rec);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->kmh.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(got->kmh[i], 36.0 * static_cast<double>(i + 1));
    EXPECT_EQ(got->times, rec.time);

    // An unusable candidate (one value short) is skipped; a prefixed, calibrated one is found.
    Channel speed = channel("GoPro:speed", {1, 2, 3});
    speed.cal = ChannelCal{10.0, 1.0, "km/h"};
    rec.channels = {channel("gps_speed_kmh", {1, 2}), speed, channel("fused_speed", {10, 20, 30})};
    got = analysis::corners::speed_channel_kmh(rec);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kmh, (std::vector<double>{11, 21, 31}));

    // A channel sampled more slowly than the rows: only its samples count, so lookups between
    // them interpolate instead of giving NaN. Fewer than two samples: the next candidate.
    Recording sparse;
    sparse.time = {0, 1, 2, 3, 4, 5};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    sparse.channels = {channel("gps_speed_kmh", {nan, nan, nan, 50, nan, nan}),
                       channel("speed", {10, nan, nan, 40, nan, 60})};
    got = analysis::corners::speed_channel_kmh(sparse);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->times, (std::vector<double>{0, 3, 5}));
    EXPECT_EQ(got->kmh, (std::vector<double>{10, 40, 60}));
}

TEST(CornerMetrics, SpeedsBrakingAndLateralG) {
    fixture::Path path;
    path.straight(800);
    const LapProfile p = path_profile(path);  // time = distance
    Corner c{1, 500, 540, 578, 50, 90, true};

    CornerMetrics m = analysis::corners::corner_metrics(p, nullptr, c);
    EXPECT_DOUBLE_EQ(m.t_start, 500);
    EXPECT_NEAR(m.t_end, 578, 1e-9);
    EXPECT_NEAR(m.duration_s, 78, 1e-9);
    EXPECT_EQ(m.v_min, 0.0);
    EXPECT_EQ(m.lat_g, 0.0);
    EXPECT_FALSE(m.brake_before_entry);

    // Full speed until 460 m, slowing to 72 km/h at the apex, then accelerating.
    SpeedSeries sp{{0, 460, 540, 700}, {200, 200, 72, 150}};
    m = analysis::corners::corner_metrics(p, &sp, c);
    EXPECT_NEAR(m.v_entry, 200 - 128 * 40 / 80.0, 1e-9);
    EXPECT_NEAR(m.v_min, 72, 1e-9);
    EXPECT_NEAR(m.v_exit, 72 + 78 * 38 / 160.0, 1e-9);
    ASSERT_TRUE(m.brake_before_entry);
    // Within 2 % of the 128 km/h drop from 200: the last 2 m step at or above 197.44 km/h.
    EXPECT_NEAR(*m.brake_before_entry, 40.0, 0.01);
    EXPECT_NEAR(*m.brake_to_apex, 80.0, 0.01);
    EXPECT_NEAR(m.lat_g, 20.0 * 20.0 / 50.0 / 9.80665, 1e-9);

    // Braking that starts inside the corner.
    SpeedSeries late{{0, 520, 540, 700}, {200, 200, 72, 150}};
    m = analysis::corners::corner_metrics(p, &late, c);
    ASSERT_TRUE(m.brake_before_entry);
    EXPECT_LT(*m.brake_before_entry, 0.0);
    EXPECT_GE(*m.brake_to_apex, 0.0);

    // Speeds varying by less than 3 km/h: no braking point. Radius infinite or ≤ 1 m: no lat_g.
    SpeedSeries flat{{0, 700}, {100, 101}};
    EXPECT_FALSE(analysis::corners::corner_metrics(p, &flat, c).brake_before_entry);
    c.min_radius = std::numeric_limits<double>::infinity();
    EXPECT_EQ(analysis::corners::corner_metrics(p, &sp, c).lat_g, 0.0);
    c.min_radius = 1.0;
    EXPECT_EQ(analysis::corners::corner_metrics(p, &sp, c).lat_g, 0.0);
}

TEST(ComputeCorners, StadiumLaps) {
    const fixture::Stadium st;  // two 180° left corners of radius 50 m per lap
    const Recording with_speed = fixture::stadium_recording(st, 3.0, 72.0, 20.0);
    Recording no_speed = with_speed;
    no_speed.channels.pop_back();
    const Recording sparse = fixture::stadium_recording(st, 1.0, 72.0, 0.1);
    const double lap_s = st.length() / 20.0;
    const double t0 = 5.0;  // laps start 100 m into the first straight
    const std::vector<LapSpan> spans{{"1", &no_speed, t0, t0 + lap_s},
                                     {"2", &with_speed, t0 + lap_s, t0 + 2 * lap_s},
                                     {"few", &sparse, t0, t0 + lap_s}};
    const auto got = analysis::corners::compute_corners(spans, "gps_lat", "gps_lng", CornerConfig{});
    ASSERT_EQ(got.size(), 2u);
    const std::pair<double, double> centres[] = {{300.0, 50.0}, {0.0, 50.0}};
    for (std::size_t i = 0; i < 2; ++i) {
        const MapCorner& mc = got[i];
        EXPECT_EQ(mc.corner.number, i + 1);
        EXPECT_TRUE(mc.corner.left);
        EXPECT_NEAR(mc.corner.angle_deg, 180.0, 3.0);
        EXPECT_NEAR(mc.corner.min_radius, 50.0, 1.0);
        ASSERT_EQ(mc.laps.size(), 3u);
        EXPECT_EQ(mc.laps[0].label, "1");
        EXPECT_EQ(mc.laps[0].v_min, 0.0);  // no speed channel in that recording
        EXPECT_NEAR(mc.laps[1].v_min, 72.0, 1e-9);
        EXPECT_NEAR(mc.laps[1].duration_s, mc.laps[0].duration_s, 0.06);
        EXPECT_EQ(mc.laps[2].label, "few");
        EXPECT_TRUE(std::isnan(mc.laps[2].v_min));
        EXPECT_TRUE(std::isnan(mc.laps[2].duration_s));
        // The outline follows the half circle; the geometric apex lies on it.
        EXPECT_GT(mc.outline.size(), 150u);
        const double e =
            (mc.apex_lng - fixture::kLng0) * 111320.0 * std::cos(fixture::kLat0 * fixture::kPi / 180.0);
        const double n = (mc.apex_lat - fixture::kLat0) * 111320.0;
        EXPECT_NEAR(std::hypot(e - centres[i].first, n - centres[i].second), 50.0, 0.05) << i;
    }

    // A reference lap without a usable profile gives no corners, whatever the other laps.
    const std::vector<LapSpan> bad_ref{{"few", &sparse, t0, t0 + lap_s}, {"1", &with_speed, t0, t0 + lap_s}};
    EXPECT_TRUE(analysis::corners::compute_corners(bad_ref, "gps_lat", "gps_lng", CornerConfig{}).empty());
    EXPECT_TRUE(analysis::corners::compute_corners({}, "gps_lat", "gps_lng", CornerConfig{}).empty());
}

TEST(CornerMarker, LabelColourAndLapSpeeds) {
    MapCorner mc;
    mc.corner = Corner{3, 0, 1, 2, 50, 90, true};
    mc.laps = {{"1", 80.5, 3}, {"2", 82.0, 3}, {"3", 81.0, 3}};
    mc.outline = {{45, 5}, {45.001, 5.001}};
    mc.apex_lat = 45.0005;
    mc.apex_lng = 5.0005;
    const std::vector<Rgba> colours{{1, 2, 3, 255}, {4, 5, 6, 255}};
    CornerMarker m = analysis::corners::corner_marker(mc, 0, colours);
    EXPECT_EQ(m.label, "T3 G");
    EXPECT_EQ(m.colour, (Rgba{232, 59, 46, 255}));
    ASSERT_EQ(m.lap_speeds.size(), 2u);
    EXPECT_EQ(m.lap_speeds[1], (std::pair<double, Rgba>{82.0, {4, 5, 6, 255}}));
    EXPECT_EQ(m.outline, mc.outline);
    EXPECT_EQ(m.apex, (std::pair<double, double>{45.0005, 5.0005}));

    mc.corner.left = false;
    m = analysis::corners::corner_marker(mc, 8, colours);
    EXPECT_EQ(m.label, "T3 D");
    EXPECT_EQ(m.colour, (Rgba{232, 59, 46, 255}));
    EXPECT_EQ(analysis::corners::corner_marker(mc, 9, {}).colour, (Rgba{46, 139, 232, 255}));

    // The English interface reads left and right.
    sys::ScopedLanguage en(sys::Lang::En);
    EXPECT_EQ(analysis::corners::corner_marker(mc, 0, colours).label, "T3 R");
    mc.corner.left = true;
    EXPECT_EQ(analysis::corners::corner_label(mc.corner), "T3 L");
}

TEST(CornerConfigForm, AllThreeKeysRequired) {
    auto got = json::from_json<CornerConfig>(R"({"merge_gap_m":10,"r_enter":80,"min_angle_deg":30})");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (CornerConfig{80, 30, 10}));
    EXPECT_EQ(json::to_compact(CornerConfig{}),
              R"({"r_enter":150.0,"min_angle_deg":25.0,"merge_gap_m":25.0})");
    auto err = [](std::string_view text) {
        auto r = json::from_json<CornerConfig>(text);
        return r ? std::string("no error") : r.error().substr(0, r.error().rfind(" at line "));
    };
    EXPECT_EQ(err(R"({"r_enter":80,"min_angle_deg":30})"), "missing field `merge_gap_m`");
    EXPECT_EQ(err("[80,30]"), "invalid length 2, expected struct CornerConfig with 3 elements");
    EXPECT_EQ(err("[80,30,10]"), "no error");
}

namespace {

// Contrast ratio of two colours after the usual sRGB relative luminance.
double contrast_ratio(const Rgba& a, const Rgba& b) {
    auto lum = [](const Rgba& c) {
        double out = 0.0;
        const double weight[3] = {0.2126, 0.7152, 0.0722};
        for (int k = 0; k < 3; ++k) {
            const double v = c[k] / 255.0;
            out += weight[k] * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        return out;
    };
    const double la = lum(a), lb = lum(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

TEST(CornerLabelText, ReadsOnItsBoxAndKeepsItsHue) {
    const Rgba dark_box{18, 21, 25, 224}, light_box{224, 224, 224, 224};
    struct Case {
        const char* what;
        Rgba text, box;
        bool kept;
    } cases[] = {
        {"dark blue lap on the dark box", {0x1e, 0x3a, 0x8a, 255}, dark_box, false},
        {"dark green lap on the dark box", {0x13, 0x7a, 0x4e, 255}, dark_box, false},
        {"black on the dark box", {0, 0, 0, 255}, dark_box, false},
        {"bright blue corner on the dark box", {46, 139, 232, 255}, dark_box, true},
        {"white on the dark box", {255, 255, 255, 255}, dark_box, true},
        {"orange corner on the light box", {242, 159, 28, 255}, light_box, false},
        {"dark blue lap on the light box", {0x1e, 0x3a, 0x8a, 255}, light_box, true},
    };
    for (const Case& k : cases) {
        const Rgba out = analysis::corners::legible_on(k.text, k.box);
        EXPECT_GE(contrast_ratio(out, k.box), 4.5) << k.what;
        EXPECT_EQ(out[3], k.text[3]) << k.what;
        if (k.kept) {
            EXPECT_EQ(out, k.text) << k.what;
            continue;
        }
        EXPECT_NE(out, k.text) << k.what;
        // Mixed towards white on a dark box, towards black on a light one, and not all the way.
        const bool lighter = k.box[0] < 128;
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(lighter ? out[c] >= k.text[c] : out[c] <= k.text[c]) << k.what;
        if (k.text != Rgba{0, 0, 0, 255}) {
            EXPECT_NE(out, (Rgba{255, 255, 255, 255})) << k.what;
            EXPECT_NE(out, (Rgba{0, 0, 0, 255})) << k.what;
            // The strongest channel stays the strongest: the lap keeps its hue.
            const auto strongest = [](const Rgba& c) {
                return std::max_element(c.begin(), c.begin() + 3) - c.begin();
            };
            EXPECT_EQ(strongest(out), strongest(k.text)) << k.what;
        }
    }
}
