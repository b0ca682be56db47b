// The XYZ cloud, the orbit projection, the 3D stacked view and the studio's dial ring.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "analysis/session.hpp"
#include "imgui_internal.h"
#include "plot_window/reports/rapports_body.hpp"
#include "plot_window/views3d/pile3d.hpp"
#include "plot_window/views3d/xyz.hpp"
#include "plot_window/views3d/xyz_draw.hpp"
#include "studio/cadran.hpp"
#include "system/lang.hpp"
#include "tarsk/harness.hpp"

using namespace plot_window;
using namespace plot_window::vues3d;

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

Recording cloud(std::size_t n, double x_value = kNan) {
    Recording r;
    Channel x, y, z;
    x.name = "x";
    y.name = "y";
    z.name = "z";
    for (std::size_t i = 0; i < n; ++i) {
        r.time.push_back(static_cast<double>(i) * 0.01);
        x.values.push_back(std::isnan(x_value) ? static_cast<double>(i) : x_value);
        y.values.push_back(std::sin(static_cast<double>(i) * 0.001));
        z.values.push_back(i % 7 == 3 ? kNan : static_cast<double>(i % 50));
    }
    r.channels = {x, y, z};
    return r;
}

PlotWindow xyz(const Recording& rec, bool with_z) {
    PlotWindow w(3, "xyz", {}, YLayout{});
    w.kind = WindowKind::Xyz;
    w.xy_x_curves.push_back(Curve::make(0, {}));
    w.curves.push_back(Curve::make(1, {}));
    if (with_z) w.curves.push_back(Curve::make(2, {}));
    for (Curve& c : w.xy_x_curves) c.refresh(rec);
    for (Curve& c : w.curves) c.refresh(rec);
    return w;
}

}  // namespace

TEST(XyzCloud, ThinningRangesAndMissingSamples) {
    struct Case {
        std::size_t n;
        bool z;
        std::size_t points;
    };
    // 150 000 samples: step 2; 59 999: step 1; every seventh Z sample is missing.
    const Case cases[] = {{150000, false, 75000}, {59999, false, 59999}, {700, true, 600}};
    for (const Case& c : cases) {
        const Recording rec = cloud(c.n);
        const auto built = build_xyz(xyz(rec, c.z), rec);
        ASSERT_TRUE(built);
        EXPECT_EQ(built->points.size(), c.points) << c.n;
        EXPECT_EQ(built->has_z, c.z);
        for (const P3& p : built->points)
            for (float v : p) ASSERT_TRUE(v >= -0.5f && v <= 0.5f);
        if (!c.z) {
            EXPECT_EQ(built->ranges[2], (std::pair{-0.5, 0.5}));  // a flat cloud in the middle
        }
    }
    // A constant X: 0 gives −0.5 … 0.5, 100 gives 95 … 105.
    for (const auto& [v, lo, hi] : {std::tuple{0.0, -0.5, 0.5}, std::tuple{100.0, 95.0, 105.0}}) {
        const Recording rec = cloud(100, v);
        EXPECT_EQ(build_xyz(xyz(rec, false), rec)->ranges[0], (std::pair{lo, hi}));
    }
    // With a followed period between two samples, no point remains; without X, no cloud.
    const Recording rec = cloud(100);
    PlotWindow w = xyz(rec, true);
    w.followed_period = std::pair{0.101, 0.109};
    EXPECT_TRUE(build_xyz(w, rec)->points.empty());
    w.xyz_follow = false;
    EXPECT_EQ(build_xyz(w, rec)->points.size(), 86u);
    w.xy_x_curves.clear();
    EXPECT_FALSE(xyz_cached(w, rec));
}

TEST(XyzCloud, CacheFollowsTheKeyAndTheCurveData) {
    Recording rec = cloud(500);
    PlotWindow w = xyz(rec, false);
    const XyzCache* first = xyz_cached(w, rec);
    ASSERT_TRUE(first);
    EXPECT_EQ(xyz_cached(w, rec), first);
    // A calibration edit refreshes the curve: another generation, another cloud.
    rec.channels[1].cal = ChannelCal{10.0, 0.0, ""};
    w.curves[0].refresh(rec);
    const XyzCache* second = xyz_cached(w, rec);
    EXPECT_NE(second, first);
    EXPECT_GT(second->ranges[1].second, 1.5);
    // Y on its own times: resampled onto X's, NaN (dropped) outside its span.
    Recording own = cloud(100);
    own.channels[1].times = std::vector<double>();
    own.channels[1].values.clear();
    for (int i = 0; i < 50; ++i) {
        own.channels[1].times->push_back(i * 0.01 + 0.005);
        own.channels[1].values.push_back(i);
    }
    PlotWindow wo = xyz(own, false);
    const auto v = curve_values_on(wo.curves[0], own, own.time);
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_DOUBLE_EQ(v[1], 0.5);
    EXPECT_EQ(build_xyz(wo, own)->points.size(), 49u);
}

TEST(XyzView, ProjectionPickAndViewLine) {
    // Orthographic default view of the unit cube's centre is the rectangle's centre.
    const OrbitProjection o = OrbitProjection::make(0.7f, 0.42f, 1.0f, false, {0, 0}, {200, 100});
    EXPECT_EQ(o({0, 0, 0}), (P2{100, 50}));
    EXPECT_FLOAT_EQ(o.scale, 52.0f);
    // Perspective: the near corner drawn farther from the centre than orthographically.
    const OrbitProjection p = OrbitProjection::make(0.7f, 0.42f, 1.0f, true, {0, 0}, {200, 100});
    auto dist = [](P2 a) { return std::hypot(a[0] - 100, a[1] - 50); };
    // (the factor stays within about 0.75 … 1.5 inside the cube).
    const float near = dist(p({-0.5f, 0.5f, -0.5f})) / dist(o({-0.5f, 0.5f, -0.5f}));
    const float far = dist(p({0.5f, -0.5f, 0.5f})) / dist(o({0.5f, -0.5f, 0.5f}));
    EXPECT_GT(near, 1.4f);
    EXPECT_LT(near, 1.5f);
    EXPECT_LT(far, 0.8f);
    EXPECT_GT(far, 0.75f);

    const std::vector<P2> pts{{10, 10}, {20, 10}, {15, 10}};
    EXPECT_EQ(pick_point(pts, 12.5f, 10, 24), 0u);  // equal distance: the earlier point
    EXPECT_EQ(pick_point(pts, 17.5f, 10, 24), 1u);
    EXPECT_FALSE(pick_point(pts, 100, 100, 24));
    const std::vector<double> t{0, 1, 2};
    EXPECT_EQ(nearest_time_index(t, 0.5), 0u);
    EXPECT_EQ(nearest_time_index(t, 9.0), 2u);

    const sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(xyz_view_line(-0.5f, 0.42f, 1.0f, 1234, false), "θ  331°   φ  24°   ×1,00   1234 pts");
    EXPECT_EQ(xyz_view_line(7.0f, -0.42f, 2.5f, 3, true), "θ   41°   φ −24°   ×2,50   3 pts   persp.");
}

TEST(StackedView, PlanesPeriodTraceAndRows) {
    std::vector<Curve> curves(4);
    curves[2].hidden = true;
    EXPECT_EQ(visible_curve_indices(curves), (std::vector<std::size_t>{0, 1, 3}));
    EXPECT_EQ(plane_depth(0, 1), 0.0f);
    EXPECT_FLOAT_EQ(plane_depth(0, 3), -0.45f);
    EXPECT_FLOAT_EQ(plane_depth(2, 3), 0.45f);
    struct Keys {
        std::size_t front, n;
        bool down, up;
        std::size_t next;
    };
    for (const Keys& k : {Keys{1, 3, true, false, 2}, Keys{0, 3, false, true, 2}, Keys{2, 3, true, true, 2},
                          Keys{0, 1, true, false, 0}})
        EXPECT_EQ(next_front(k.front, k.n, k.down, k.up), k.next);

    // Without a followed period: the recording's span, 10 … 70 s.
    Recording rec;
    Channel c;
    c.name = "Speed";
    c.cal = ChannelCal{1.0, 0.0, "km/h"};
    for (int i = 0; i <= 6000; ++i) {
        rec.time.push_back(10.0 + i * 0.01);
        c.values.push_back(i % 100);
    }
    rec.channels = {c};
    PlotWindow w(1, "t", {Curve::make(0, {})}, YLayout{});
    w.curves[0].refresh(rec);
    EXPECT_EQ(stack_period(w, rec), (std::pair{10.0, 70.0}));
    w.followed_period = std::pair{19.995, 33.995};  // 1400 samples: step 2
    EXPECT_EQ(stack_trace(w.curves[0], rec, *w.followed_period, 0.0f).points.size(), 700u);
    w.followed_period = std::pair{19.995, 26.985};  // 699 samples: step 1
    EXPECT_EQ(stack_trace(w.curves[0], rec, *w.followed_period, 0.0f).points.size(), 699u);
    // Shifted by +2 s: the samples whose shifted time lies in the period.
    w.curves[0].shift_x = 2.0;
    const StackTrace s = stack_trace(w.curves[0], rec, {12.0, 12.5}, 0.0f);
    EXPECT_DOUBLE_EQ(s.times.front(), 12.0);
    EXPECT_FLOAT_EQ(s.points.front()[0], -0.6f);
    w.curves[0].shift_x = 0.0;

    const sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(stack_value_row(w.curves[0], rec, 10.25, std::nullopt, false), "Speed [km/h] = 25,000");
    EXPECT_EQ(stack_value_row(w.curves[0], rec, 10.25, 10.5, true), "▶ Speed [km/h] = 25,000  Δ−25,000");
    EXPECT_EQ(stack_value_row(w.curves[0], rec, 10.25, -100.0, false), "Speed [km/h] = 25,000  Δ+25,000");
}

TEST(DialRing, PointsOnTheArc) {
    EXPECT_TRUE(studio::dial_ring_points({0, 0}, 0, 1, 10, 5, 4).empty());
    EXPECT_EQ(studio::dial_ring_points({0, 0}, 0, 1, 10, 3, 3).size(), 1u);
    const double start = 3.6651914291880923, sweep = 4.1887902047863905;
    const auto p = studio::dial_ring_points({100, 100}, start, sweep, 50, 0, 61);
    ASSERT_EQ(p.size(), 62u);
    EXPECT_NEAR(p[30][0], 100.0f, 1e-4);
    EXPECT_NEAR(p[30][1], 53.5f, 1e-4);
    EXPECT_NEAR(p[0][0], 59.73f, 0.01);
    EXPECT_NEAR(p[0][1], 123.25f, 0.01);
    EXPECT_NEAR(p[60][0], 140.27f, 0.01);
    EXPECT_NEAR(p[60][1], 123.25f, 0.01);
    // Index 61 goes on 4° past the end of the sweep, on the same circle.
    EXPECT_NEAR(std::hypot(p[61][0] - 100, p[61][1] - 100), 46.5, 1e-3);
    EXPECT_GT(p[61][1], p[60][1]);
    for (const auto& q : studio::dial_ring_points({7, 8}, start, sweep, 0, 0, 60))
        EXPECT_EQ(q, (std::array<float, 2>{7, 8}));
}

TEST(SessionStatistics, KeepPercentThatIsNotANumberCountsAsHundred) {
    const auto st = analysis::session::lap_statistics({60.0, 61.0, 60.0}, {}, {}, kNan);
    ASSERT_TRUE(st.valid);
    EXPECT_EQ(st.kept_count, 2u);
    EXPECT_EQ(st.median, 60.0);
}

TEST(StackedView, SparseColumnReadsThroughItsGaps) {
    Recording rec;
    Channel c;
    c.name = "gps";
    for (int i = 0; i < 100; ++i) {
        rec.time.push_back(i * 0.01);
        c.values.push_back(i % 10 == 0 ? i : kNan);  // 10 Hz on a 100 Hz base
    }
    rec.channels = {c};
    Curve curve = Curve::make(0, {});
    curve.refresh(rec);
    ASSERT_GT(curve.nan_bridge, 0.0);
    EXPECT_EQ(value_near(curve, rec, 0.23), 20.0);
    EXPECT_EQ(value_near(curve, rec, 0.27), 30.0);
    EXPECT_EQ(value_near(curve, rec, 0.25), 20.0);  // equal distance: the earlier sample
    // A gap longer than the bridge stays missing.
    rec.channels[0].values.assign(100, kNan);
    rec.channels[0].values[0] = 1.0;
    curve.refresh(rec);
    EXPECT_TRUE(std::isnan(value_near(curve, rec, 0.9)));
}

// A zoom and angles read from a layout are brought into the view's ranges where they are used; NaN
// and infinities restart from the defaults.
TEST(OrbitView, StoredZoomAndAnglesAreClampedAtUse) {
    struct Case {
        float yaw, pitch, zoom;
        float want_yaw, want_pitch, want_zoom;
    };
    const Case cases[] = {
        {0.5f, 0.3f, 2.0f, 0.5f, 0.3f, 2.0f},
        {0.5f, 9.0f, 1e30f, 0.5f, 1.5f, 6.0f},
        {0.5f, -9.0f, 0.0f, 0.5f, -1.5f, 0.3f},
        {NAN, NAN, NAN, 0.0f, 0.0f, 1.0f},
        {INFINITY, -INFINITY, INFINITY, 0.0f, 0.0f, 1.0f},
    };
    tarsk_test::Harness h;
    for (const Case& c : cases) {
        float yaw = c.yaw, pitch = c.pitch, zoom = c.zoom;
        h.frame([&] {
            ImGui::Begin("##orbit");
            plot_window::vues3d::orbit_surface("orbit", yaw, pitch, zoom, 1.5f, 0.3f, 6.0f);
            ImGui::End();
        });
        EXPECT_EQ(yaw, c.want_yaw) << c.yaw;
        EXPECT_EQ(pitch, c.want_pitch) << c.pitch;
        EXPECT_EQ(zoom, c.want_zoom) << c.zoom;
    }
}

// However the cube is turned, no two texts of the XYZ window cover each other: corner 1 ends both
// the X and the Y edge, and turned corners and edge middles come close. Each block is measured
// from the text and its font (names 12 points, values and the view line 11).
TEST(XyzView, NoTwoLabelsOverlapAtAnyAngle) {
    const Recording rec = cloud(400);
    tarsk_test::Harness h;
    int frames = 0;
    for (const bool with_z : {false, true})
        for (float yaw = 0.0f; yaw < 6.3f; yaw += 0.35f)
            for (const float pitch : {-1.4f, -0.42f, 0.0f, 0.42f, 1.0f, 1.5f}) {
                PlotWindow w = xyz(rec, with_z);
                w.xyz_yaw = yaw;
                w.xyz_pitch = pitch;
                double cursor = 0.0;
                h.frame([&] {
                    ImGui::SetNextWindowPos({0, 0});
                    ImGui::SetNextWindowSize({700, 500});
                    ImGui::Begin("##xyz", nullptr, ImGuiWindowFlags_NoDecoration);
                    xyz_ui(w, rec, cursor);
                    ImGui::End();
                });
                ++frames;
                std::vector<std::pair<std::string, ImRect>> blocks;
                for (const tarsk::paint::DrawnText& t : h.texts()) {
                    const bool name = t.text.size() > 2 && t.text[1] == ' ' &&
                                      (t.text[0] == 'X' || t.text[0] == 'Y' || t.text[0] == 'Z');
                    const ImVec2 size =
                        tarsk::paint::measure({{tarsk::fonts::MONOSPACE, name ? 12.0f : 11.0f}, t.text, {}});
                    blocks.push_back({t.text, ImRect({t.x, t.y}, {t.x + size.x, t.y + size.y})});
                }
                ASSERT_GE(blocks.size(), with_z ? 10u : 7u);
                for (std::size_t i = 0; i < blocks.size(); ++i)
                    for (std::size_t j = i + 1; j < blocks.size(); ++j) {
                        const ImRect& a = blocks[i].second;
                        const ImRect& b = blocks[j].second;
                        const float ox = std::min(a.Max.x, b.Max.x) - std::max(a.Min.x, b.Min.x);
                        const float oy = std::min(a.Max.y, b.Max.y) - std::max(a.Min.y, b.Min.y);
                        EXPECT_FALSE(ox > 0.5f && oy > 0.5f)
                            << "\"" << blocks[i].first << "\" and \"" << blocks[j].first
                            << "\" overlap at yaw " << yaw << ", pitch " << pitch
                            << (with_z ? " with Z" : "");
                    }
            }
    EXPECT_GT(frames, 100);
}
