#include "studio/overlay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/nan.hpp"
#include "system/lang.hpp"
#include "track_fixture.hpp"

namespace {

using namespace studio;
using Kind = PaintOp::Kind;
using test_support::kNaN;

Recording series(std::string name, std::vector<double> times, std::vector<double> values,
                 std::optional<ChannelCal> cal = std::nullopt) {
    Recording rec;
    rec.source = "test";
    rec.time = std::move(times);
    Channel c = fixture::channel(std::move(name), std::move(values));
    c.cal = std::move(cal);
    rec.channels.push_back(std::move(c));
    return rec;
}

TEST(StudioOverlayData, RangeOfAChannelTable) {
    struct Case {
        double lo, hi;
        std::pair<double, double> range;
    };
    const Case cases[] = {
        {0, 187, {0, 200}}, {0, 640, {0, 700}},   {0, 50, {0, 50}},
        {0, 60, {0, 60}},   {0, 8500, {0, 9000}}, {-1.3, 1.2, {-1.5, 1.5}},
        {0, 0, {0, 1}},     {-10, -3, {-10, -3}}, {0, 0.93, {0, 1}},
    };
    for (const auto& c : cases) {
        const Recording rec =
            series("x", {0, 1, 2, 3}, {c.lo, kNaN, std::numeric_limits<double>::infinity(), c.hi});
        const auto r = channel_range(rec, "x");
        EXPECT_DOUBLE_EQ(r.first, c.range.first) << c.lo << " .. " << c.hi;
        EXPECT_DOUBLE_EQ(r.second, c.range.second) << c.lo << " .. " << c.hi;
    }
    // Displayed units: 0 … 50 m/s shown in km/h.
    const Recording cal = series("v", {0, 1}, {0, 50}, ChannelCal{3.6, 0, "km/h"});
    EXPECT_EQ(channel_range(cal, "v"), (std::pair{0.0, 200.0}));
    EXPECT_EQ(channel_range(cal, "missing"), (std::pair{0.0, 1.0}));
    EXPECT_EQ(channel_range(series("n", {0, 1}, {kNaN, kNaN}), "n"), (std::pair{0.0, 1.0}));
    // A source-prefixed copy is found by its short name.
    EXPECT_EQ(channel_range(series("GoPro:rpm", {0}, {640}), "rpm"), (std::pair{0.0, 700.0}));
}

TEST(StudioOverlayData, CacheFollowsTheSessionKey) {
    Recording rec;
    rec.source = "run.csv";
    for (int i = 0; i < 5000; ++i) rec.time.push_back(i * 0.1);
    std::vector<double> lat, lng, speed;
    for (int i = 0; i < 5000; ++i) {
        lat.push_back(45.0 + i * 1e-5);
        lng.push_back(5.0 + std::sin(i * 0.01) * 1e-3);
        speed.push_back(i % 190);
    }
    rec.channels = {fixture::channel("gps_lat", lat), fixture::channel("gps_lng", lng),
                    fixture::channel("gps_speed_kmh", speed)};
    StudioState s;
    const records::studio::ContenuCompteur dial{
        "gps_speed_kmh", records::studio::StyleCompteur::Analogique, "", 0.0, 50.0, 0};
    s.elements = {{{0, 0, 0.2f, 0.2f}, dial}, {{0, 0, 0.2f, 0.2f}, dial}};
    build_overlay_data(s, &rec);
    EXPECT_EQ(s.overlay.key, "run.csv|3");
    ASSERT_EQ(s.overlay.track.size(), 2000u);
    EXPECT_EQ(s.overlay.track.back(), (std::pair{lat.back(), lng.back()}));
    EXPECT_EQ(s.overlay.track.front(), (std::pair{lat.front(), lng.front()}));
    EXPECT_EQ(s.overlay.position_channels, (std::pair<std::string, std::string>{"gps_lat", "gps_lng"}));
    // Both dials share one range, computed although the element sets its bounds.
    ASSERT_EQ(s.overlay.ranges.size(), 1u);
    EXPECT_EQ(s.overlay.ranges.at("gps_speed_kmh"), (std::pair{0.0, 200.0}));

    // Same key: a range in the map is never recomputed.
    s.overlay.ranges["gps_speed_kmh"] = {1, 2};
    build_overlay_data(s, &rec);
    EXPECT_EQ(s.overlay.ranges.at("gps_speed_kmh"), (std::pair{1.0, 2.0}));

    build_overlay_data(s, nullptr);
    EXPECT_EQ(s.overlay.key, "");
    EXPECT_TRUE(s.overlay.track.empty());
    EXPECT_FALSE(s.overlay.position_channels);
    EXPECT_TRUE(s.overlay.ranges.empty());

    // A session without positions: the fallback names and no track.
    const Recording bare = series("rpm", {0, 1}, {1000, 2000});
    build_overlay_data(s, &bare);
    EXPECT_TRUE(s.overlay.track.empty());
    EXPECT_EQ(s.overlay.position_channels, (std::pair<std::string, std::string>{"gps_lat", "gps_lng"}));
}

TEST(StudioOverlayValues, ChannelValueAtTable) {
    const Recording rec = series("x", {0, 1, 2, 3, 4}, {10, 20, kNaN, 40, 50});
    struct Case {
        double t;
        std::optional<double> v;
    };
    const Case cases[] = {
        {-5, 10},  {0, 10},   {0.25, 12.5},
        {1, 20},   {1.4, 20}, {1.6, 26} /* NaN nearer: straight between its finite neighbours */,
        {3.5, 45}, {4, 50},   {99, 50},
    };
    for (const auto& c : cases) {
        const auto v = channel_value_at(rec, "x", c.t);
        ASSERT_EQ(v.has_value(), c.v.has_value()) << c.t;
        if (v) {
            EXPECT_DOUBLE_EQ(v->value, *c.v) << c.t;
        }
    }
    EXPECT_FALSE(channel_value_at(rec, "y", 1));
    EXPECT_FALSE(channel_value_at(series("e", {}, {}), "e", 0));
    // Calibrated: the displayed value and its unit; without calibration an empty unit.
    const auto kmh = channel_value_at(series("v", {0, 2}, {10, 20}, ChannelCal{3.6, 1, "km/h"}), "v", 1);
    ASSERT_TRUE(kmh);
    EXPECT_DOUBLE_EQ(kmh->value, 15 * 3.6 + 1);
    EXPECT_EQ(kmh->unit, "km/h");
    EXPECT_EQ(channel_value_at(rec, "x", 0)->unit, "");

    // A 10 Hz channel in a 1 kHz log (NaN between its samples) reads between its samples; a
    // dropout longer than the reach gives no value.
    Recording sparse;
    std::vector<double> v(4501, kNaN);
    for (int i = 0; i <= 4500; ++i) sparse.time.push_back(i * 0.001);
    for (int i = 0; i <= 1000; i += 100) v[i] = i * 0.01;  // 0 … 10 over the first second
    v[4500] = 99;
    sparse.channels.push_back(fixture::channel("s", v));
    EXPECT_NEAR(channel_value_at(sparse, "s", 0.0505)->value, 0.505, 1e-9);
    EXPECT_NEAR(channel_value_at(sparse, "s", 1.2)->value, 10.0, 1e-9);
    EXPECT_FALSE(channel_value_at(sparse, "s", 2.75));  // 1.75 s from either finite sample
    EXPECT_DOUBLE_EQ(channel_value_at(sparse, "s", 3.5)->value, 99);
    // Own times win over the time base, and only min(times, values) samples count.
    Recording own = series("o", {0, 1, 2}, {0, 0, 0});
    own.channels[0].times = std::vector<double>{10, 11};
    own.channels[0].values = {1, 2, 3};
    EXPECT_DOUBLE_EQ(channel_value_at(own, "o", 10.5)->value, 1.5);
    EXPECT_DOUBLE_EQ(channel_value_at(own, "o", 50)->value, 2);
}

TEST(StudioOverlayTexts, DialRulesAndLabels) {
    EXPECT_DOUBLE_EQ(dial_step(9000), 2000);  // raw 1500, q = 1.5
    EXPECT_DOUBLE_EQ(dial_step(1), 0.2);
    EXPECT_DOUBLE_EQ(dial_step(200), 20);  // raw 33.3, q = 3.33
    EXPECT_DOUBLE_EQ(dial_step(300), 50);
    EXPECT_TRUE(dial_thousands(0, 9000, 2000));
    EXPECT_FALSE(dial_thousands(0, 1900, 500));
    EXPECT_FALSE(dial_thousands(0, 3000, 200));
    EXPECT_EQ(dial_tick_label(2000, 2000, true), "2");
    EXPECT_EQ(dial_tick_label(2500, 500, true), "2.5");
    EXPECT_EQ(dial_tick_label(150, 50, false), "150");
    EXPECT_EQ(dial_tick_label(0.4, 0.2, false), "0.4");
    EXPECT_EQ(dial_tick_label(-0.0, 1, false), "0");

    records::studio::ContenuCompteur c{"GoPro:gps_speed_kmh",
                                       records::studio::StyleCompteur::Analogique,
                                       "  ",
                                       std::nullopt,
                                       std::nullopt,
                                       0};
    EXPECT_EQ(dial_label(c), "gps_speed_kmh");
    c.libelle = " Vitesse";
    EXPECT_EQ(dial_label(c), " Vitesse");
    c.canal = "rpm";
    c.libelle.clear();
    EXPECT_EQ(dial_label(c), "rpm");

    c.min = 100.0, c.max = 50.0;
    EXPECT_EQ(dial_scale(c, {}), (std::pair{100.0, 101.0}));
    const std::map<std::string, std::pair<double, double>> ranges{{"rpm", {0, 9000}}};
    OverlayContext ctx;
    ctx.ranges = &ranges;
    c.min.reset(), c.max.reset();
    EXPECT_EQ(dial_scale(c, ctx), (std::pair{0.0, 9000.0}));
    c.max = 5000.0;
    EXPECT_EQ(dial_scale(c, ctx), (std::pair{0.0, 5000.0}));
    c.canal = "other";
    c.max.reset();
    EXPECT_EQ(dial_scale(c, ctx), (std::pair{0.0, 1.0}));

    EXPECT_EQ(value_text(std::nullopt, 2), "—");
    EXPECT_EQ(value_text(ChannelValue{12.5, ""}, 1), "12.5");
    EXPECT_EQ(value_text(ChannelValue{-0.2, ""}, 0), "0");
    EXPECT_EQ(gg_scale_text(1.5), "1.5 g");
    EXPECT_EQ(gg_scale_text(2.0), "2 g");
    EXPECT_EQ(gg_scale_text(1.26), "1.3 g");
    EXPECT_EQ(gg_magnitude_text(2.0, 0.0), "2.00 g");
    EXPECT_EQ(gg_magnitude_text(0.3, -0.4), "0.50 g");
}

std::vector<std::string> texts_of(const records::studio::Contenu& c, const Rect& f, const OverlayContext& ctx,
                                  RecordingPainter* keep = nullptr) {
    RecordingPainter p;
    draw_overlays(p, f, c, ctx);
    if (keep) *keep = p;
    return p.texts();
}

TEST(StudioOverlayDrawing, DialOnAMissingChannelAndOnEngineSpeed) {
    sys::ScopedLanguage en(sys::Lang::En);
    const Rect f{{0, 0}, {200, 200}};
    records::studio::ContenuCompteur c{
        "absent", records::studio::StyleCompteur::Analogique, "", std::nullopt, std::nullopt, 0};
    const Recording rec = series("rpm", {0, 10}, {0, 9000}, ChannelCal{1, 0, "rpm"});
    OverlayContext ctx;
    ctx.recording = &rec;
    ctx.time = 5;
    RecordingPainter p;
    EXPECT_EQ(texts_of(c, f, ctx, &p),
              (std::vector<std::string>{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0", "absent", "—"}));
    // Disc, hub and hub centre; no needle: only the six major and 20 minor tick lines.
    EXPECT_EQ(p.count(Kind::CircleFilled), 3u);
    EXPECT_EQ(p.count(Kind::Line), 6u + 20u);
    EXPECT_EQ(p.count(Kind::Polyline), 1u);
    EXPECT_EQ(p.ops()[1].points.size(), 61u);
    EXPECT_FLOAT_EQ(p.ops()[0].radius, 96.0f);

    c.canal = "rpm";
    c.min = 0.0, c.max = 9000.0;
    EXPECT_EQ(texts_of(c, f, ctx, &p),
              (std::vector<std::string>{"0", "2", "4", "6", "8", "rpm", "×1000 rpm", "4500"}));
    // Five majors, four minors after each but the last (8000 + k × 400 < 9000 for k ≤ 2), a needle.
    EXPECT_EQ(p.count(Kind::Line), 5u + 4u * 4u + 2u + 1u);

    // Beyond the scale: the needle stops at its end (210° − 240° = −30°) and the text says the value.
    c.max = 1000.0;
    texts_of(c, f, ctx, &p);
    EXPECT_NE(p.find_text("4500"), nullptr);
    const PaintOp* needle = nullptr;
    for (const auto& o : p.ops())
        if (o.kind == Kind::Line && o.colour == Rgba{255, 86, 40, 255}) needle = &o;
    ASSERT_NE(needle, nullptr);
    const float r = 96.0f;
    EXPECT_NEAR(needle->points[1].x, 100 + 0.86 * r * std::cos(-30.0 * M_PI / 180), 1e-3);
    EXPECT_NEAR(needle->points[1].y, 100 - 0.86 * r * std::sin(-30.0 * M_PI / 180), 1e-3);

    // Too small: 15 points high gives a radius of 7.2, nothing drawn.
    EXPECT_TRUE(texts_of(c, {{0, 0}, {100, 15}}, ctx, &p).empty());
    EXPECT_TRUE(p.ops().empty());
}

TEST(StudioOverlayDrawing, DigitalDisplayInFrench) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    const Recording rec = series("t", {0, 1, 2}, {12.5, -3.2, 7}, ChannelCal{1, 0, "°C"});
    OverlayContext ctx;
    ctx.recording = &rec;
    records::studio::ContenuCompteur c{
        "t", records::studio::StyleCompteur::Numerique, "", std::nullopt, std::nullopt, 1};
    const Rect f{{10, 20}, {110, 70}};
    RecordingPainter p;
    EXPECT_EQ(texts_of(c, f, ctx, &p), (std::vector<std::string>{"t", "°C", "12,5"}));
    const PaintOp* value = p.find_text("12,5");
    ASSERT_NE(value, nullptr);
    // Right of the value: 0.1 h, then the unit's estimated width 0.18 h × 0.6 × 2 + 0.1 h.
    const float h = 50;
    EXPECT_FLOAT_EQ(value->points[0].x, 110 - 0.1f * h - (0.18f * h * 0.6f * 2 + 0.1f * h));
    EXPECT_FLOAT_EQ(value->font.size, 0.52f * h);
    EXPECT_EQ(value->font.family, FontFamily::Monospace);
    EXPECT_FLOAT_EQ(p.ops()[0].rounding, 6.0f);
    ctx.time = 1;
    EXPECT_EQ(texts_of(c, f, ctx).back(), "\u22123,2");
    EXPECT_TRUE(texts_of(c, {{0, 0}, {100, 7}}, ctx).empty());
}

TEST(StudioOverlayDrawing, GgDiagramScalePointAndTrail) {
    sys::ScopedLanguage en(sys::Lang::En);
    Recording rec;
    for (int i = 0; i <= 300; ++i) rec.time.push_back(i * 0.01);
    rec.channels = {fixture::channel("lat", std::vector<double>(301, 2.0)),
                    fixture::channel("lon", std::vector<double>(301, 0.0))};
    OverlayContext ctx;
    ctx.recording = &rec;
    ctx.time = 0.5;  // the trail reaches back before the first sample, which repeats it
    const records::studio::ContenuGg gg{"lat", "lon", 0.0};
    const Rect f{{0, 0}, {100, 100}};
    RecordingPainter p;
    EXPECT_EQ(texts_of(gg, f, ctx, &p), (std::vector<std::string>{"1.5 g", "2.00 g"}));
    const float b = 48, R = 0.86f * b;
    const PaintOp* point = nullptr;
    const PaintOp* trail = nullptr;
    for (const auto& o : p.ops()) {
        if (o.kind == Kind::CircleFilled && o.colour == Rgba{255, 86, 40, 255}) point = &o;
        if (o.kind == Kind::Polyline) trail = &o;
    }
    ASSERT_TRUE(point && trail);
    EXPECT_FLOAT_EQ(point->points[0].x, 50 + R);  // clamped to the outer circle
    EXPECT_FLOAT_EQ(point->points[0].y, 50);
    EXPECT_EQ(trail->points.size(), 31u);
    EXPECT_EQ(p.count(Kind::CircleStroke), 3u + 1u);  // rings and the point's outline

    // Without a recording: disc, rings, axes and scale only.
    EXPECT_EQ(texts_of(gg, f, {}), (std::vector<std::string>{"1.5 g"}));
    EXPECT_TRUE(texts_of(gg, {{0, 0}, {16, 100}}, ctx).empty());
}

// The largest turn, in degrees, between two segments of a stroked line: past 120° a wide
// stroke's mitre reaches beyond twice its half width.
double sharpest_turn(const std::vector<Vec2>& pts) {
    double worst = 0;
    for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
        const double ux = pts[i].x - pts[i - 1].x, uy = pts[i].y - pts[i - 1].y;
        const double vx = pts[i + 1].x - pts[i].x, vy = pts[i + 1].y - pts[i].y;
        const double l = std::hypot(ux, uy) * std::hypot(vx, vy);
        if (l > 0)
            worst = std::max(worst, std::acos(std::clamp((ux * vx + uy * vy) / l, -1.0, 1.0)) * 180 / M_PI);
    }
    return worst;
}

// A car standing at the start while its fix wanders by a few decimetres, then a lap: the map's
// stroke has no joint turning back on itself (where the wide shadow drew star-shaped spikes), and
// still spans the whole track.
TEST(StudioOverlayDrawing, TrackMapStrokeHasNoSpikesWhereTheCarStood) {
    const fixture::Stadium st;
    Recording rec = fixture::stadium_recording(st, 1.0, 100.0, 10.0, 30.0);
    std::uint32_t seed = 12345;
    const auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<double>(seed >> 8) / (1u << 24) - 0.5) * 0.6 / 111320.0;  // ±0.3 m
    };
    for (std::size_t i = 0; i < rec.time.size() && rec.time[i] < 30.0; ++i) {
        rec.channels[0].values[i] += noise();
        rec.channels[1].values[i] += noise();
    }
    StudioState s;
    build_overlay_data(s, &rec);
    for (const float side : {120.0f, 256.0f, 1000.0f}) {
        const Rect f{{0, 0}, {side, side}};
        RecordingPainter p;
        draw_overlays(p, f, records::studio::ContenuPlan{}, context_of(s.overlay, &rec, 40.0));
        std::size_t strokes = 0;
        float xmin = 1e9, xmax = -1e9;
        for (const auto& o : p.ops()) {
            if (o.kind != Kind::Polyline) continue;
            ++strokes;
            EXPECT_LE(sharpest_turn(o.points), 120.0) << side;
            for (auto q : o.points) xmin = std::min(xmin, q.x), xmax = std::max(xmax, q.x);
        }
        EXPECT_GE(strokes, 2u) << side;
        // 400 m wide, fitted to the inner box (a tenth in from each side).
        EXPECT_NEAR(xmin, 0.1f * side, 0.01f * side) << side;
        EXPECT_NEAR(xmax, 0.9f * side, 0.01f * side) << side;
    }
}

TEST(StudioOverlayDrawing, TrackMapFitsTheTrackAndDrawsTheCar) {
    const fixture::Stadium st;
    Recording rec = fixture::stadium_recording(st, 1.0, 100.0, 10.0, 2.0);
    StudioState s;
    build_overlay_data(s, &rec);
    ASSERT_FALSE(s.overlay.track.empty());
    const Rect f{{0, 0}, {200, 100}};
    RecordingPainter p;
    draw_overlays(p, f, records::studio::ContenuPlan{}, context_of(s.overlay, &rec, 10.0));
    // Background, shadow and line, heading, car dot and outline.
    ASSERT_EQ(p.ops().size(), 6u);
    EXPECT_EQ(p.ops()[0].kind, Kind::RectFilled);
    EXPECT_FLOAT_EQ(p.ops()[0].rounding, 8.0f);
    EXPECT_EQ(p.ops()[1].kind, Kind::Polyline);
    EXPECT_FLOAT_EQ(p.ops()[1].width, 3.0f);
    EXPECT_FLOAT_EQ(p.ops()[2].width, 1.3f);
    EXPECT_EQ(p.ops()[3].kind, Kind::Line);
    // The 400 m × 100 m stadium fills the inner box's width (10 points in) and is centred.
    float xmin = 1e9, xmax = -1e9, ymin = 1e9, ymax = -1e9;
    for (auto q : p.ops()[1].points)
        xmin = std::min(xmin, q.x), xmax = std::max(xmax, q.x), ymin = std::min(ymin, q.y),
        ymax = std::max(ymax, q.y);
    EXPECT_NEAR(xmin, 10, 0.01);
    EXPECT_NEAR(xmax, 190, 0.01);
    EXPECT_NEAR((ymin + ymax) / 2, 50, 0.01);
    EXPECT_NEAR((ymax - ymin) / (xmax - xmin), 100.0 / 400.0, 0.002);
    // Heading east along the straight at 10 s: the line points right.
    const auto& heading = p.ops()[3].points;
    EXPECT_NEAR(heading[1].x - heading[0].x, 0.08 * 100, 0.05);
    EXPECT_NEAR(heading[1].y, heading[0].y, 0.05);

    // Standing still at the start: the dot without the heading line.
    p.clear();
    draw_overlays(p, f, records::studio::ContenuPlan{}, context_of(s.overlay, &rec, 0.5));
    EXPECT_EQ(p.count(Kind::Line), 0u);
    EXPECT_EQ(p.count(Kind::CircleFilled), 1u);

    // No GPS: the background alone.
    p.clear();
    const Recording bare = series("rpm", {0, 1}, {1, 2});
    build_overlay_data(s, &bare);
    draw_overlays(p, f, records::studio::ContenuPlan{}, context_of(s.overlay, &bare, 0.5));
    ASSERT_EQ(p.ops().size(), 1u);
    EXPECT_EQ(p.ops()[0].kind, Kind::RectFilled);
    // A video view draws nothing here.
    p.clear();
    draw_overlays(p, f, records::studio::ContenuVideo{}, context_of(s.overlay, &bare, 0.5));
    EXPECT_TRUE(p.ops().empty());
}

}  // namespace
