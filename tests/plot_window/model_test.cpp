/*
 * Checks the plot window model without drawing anything: small synthetic recordings feed curves
 * and windows, and the results are compared with values worked out by hand. A curve is refreshed
 * from a recording, then decimated for a view range and width, and that result stays cached until
 * something it depends on changes. The staleness and decimation step tests follow that cache
 * through changes of view, shift, data and visibility. The remaining tests cover zoom history,
 * channel name search and the functions that open new windows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "plot_window/mod.hpp"
#include "plot_window/scheduling.hpp"
#include "system/lang.hpp"

using plot_window::Curve;
using plot_window::PlotWindow;

namespace {

Channel named(const char* name) {
    Channel c;
    c.name = name;
    return c;
}

// Builds n samples spaced 0.01 apart, so the default 1000 run from 0 to 9.99. Each channel stands
// for one case: varying, constant, calibrated, plain zero and all NaN.
Recording make_recording(std::size_t n = 1000) {
    Recording r;
    r.time.resize(n);
    for (std::size_t i = 0; i < n; ++i) r.time[i] = static_cast<double>(i) * 0.01;
    Channel a = named("speed");
    a.values.resize(n);
    for (std::size_t i = 0; i < n; ++i) a.values[i] = std::sin(static_cast<double>(i) * 0.05) * 100.0;
    Channel flat = named("flat");
    flat.values.assign(n, 5.0);
    Channel cal = named("GoPro:acc_y");
    cal.values.assign(n, 2.0);
    // Raw 2.0 becomes 2.0 * 10 + 1 = 21, the value the refresh test expects.
    cal.cal = ChannelCal{.scale = 10.0, .offset = 1.0, .unit = "g"};
    Channel gx = named("GoPro:acc_x");
    gx.values.assign(n, 0.0);
    Channel nan = named("gps_speed_kmh");
    nan.values.assign(n, std::numeric_limits<double>::quiet_NaN());
    // The order matters, since the tests pick channels by index: 0 speed, 1 flat, 2 acc_y, 3
    // acc_x, 4 the NaN one.
    r.channels = {a, flat, cal, gx, nan};
    return r;
}

// Curves alternate between channels 0 and 1 and are refreshed but not decimated, so a new window
// starts out stale. The view 0 to 5 covers about half of the default recording.
PlotWindow time_window(const Recording& rec, std::size_t curves) {
    std::vector<Curve> cs;
    for (std::size_t i = 0; i < curves; ++i) {
        cs.push_back(Curve::make(i % 2, {255, 0, 0, 255}));
        cs.back().refresh(rec);
    }
    PlotWindow w(1, "t", std::move(cs), YLayout{});
    w.x_range = {0.0, 5.0};
    w.plot_width = 300;
    return w;
}

}  // namespace

TEST(PlotWindowModel, ConstructorDefaults) {
    const PlotWindow w(3, "Graph", {}, YLayout{YLayout::Kind::Lanes});
    EXPECT_EQ(w.id, 3u);
    EXPECT_EQ(w.kind, WindowKind::Time);
    EXPECT_EQ(w.area_heights, std::vector<float>{1.0f});
    EXPECT_EQ(w.x_range, (std::pair{0.0, 1.0}));
    EXPECT_EQ(w.plot_width, 1200u);
    EXPECT_TRUE(w.open);
    EXPECT_TRUE(w.linked);
    EXPECT_EQ(w.x_axis, XAxis::Time);
    EXPECT_EQ(w.corner_cfg, (CornerConfig{150.0, 25.0, 25.0}));
    EXPECT_EQ(w.seg_step_m, 200.0);
    EXPECT_EQ(w.keep_pct, 107.0);
    EXPECT_EQ(w.rain_db, 80.0f);
    EXPECT_EQ(w.gg_max, 0.0);
    EXPECT_EQ(w.step_ms, 10.0);
    EXPECT_EQ(w.cursor_mode, CursorMode::Vertical);
    EXPECT_EQ(w.read_mode, plot_window::ReadMode::Cursor);
    EXPECT_EQ(w.place_mode, plot_window::PlaceMode::None);
}

TEST(PlotWindowModel, RefreshSharesRawSamplesAndCopiesOnlyWhenProcessing) {
    const Recording rec = make_recording();
    Curve raw = Curve::make(0, {});
    raw.refresh(rec);
    EXPECT_FALSE(raw.series);
    // Equal data pointers prove that the curve reads the recording's own buffer; comparing values
    // would also pass for a copy.
    EXPECT_EQ(raw.values(rec).data(), rec.channels[0].values.data());

    Curve cal = Curve::make(2, {});
    cal.refresh(rec);
    ASSERT_TRUE(cal.series);
    EXPECT_EQ(cal.values(rec)[0], 21.0);

    Curve flat = Curve::make(1, {});
    flat.refresh(rec);
    // A constant channel has no height to scale by, so its full range falls back to 0 to 1, while
    // the mean still reports 5. The visible range is instead widened by 0.5 on each side, giving
    // 4.5 to 5.5.
    EXPECT_EQ(flat.full_min, 0.0);
    EXPECT_EQ(flat.full_max, 1.0);
    EXPECT_EQ(flat.mean, 5.0);
    flat.y_mode = CurveYMode{CurveYMode::Kind::AutoVisible};
    EXPECT_EQ(flat.y_range(rec, 0.0, 5.0), (std::pair{4.5, 5.5}));
    flat.y_mode = CurveYMode::fixed(-2.0, 3.0);
    EXPECT_EQ(flat.y_range(rec, 0.0, 5.0), (std::pair{-2.0, 3.0}));

    // The recording has five channels, so index 99 finds none: refreshing, reading and decimating
    // must all cope and give empty results.
    Curve gone = Curve::make(99, {});
    gone.refresh(rec);
    EXPECT_TRUE(gone.values(rec).empty());
    EXPECT_EQ(gone.full_max, 1.0);
    EXPECT_TRUE(gone.decimate(rec, 0.0, 1.0, 200).points.empty());

    // Every refresh gives a new generation.
    const auto g = raw.generation;
    raw.refresh(rec);
    EXPECT_NE(raw.generation, g);
}

TEST(PlotWindowModel, AutoVisibleRangeUsesCacheOrVisibleSamples) {
    const Recording rec = make_recording();
    Curve c = Curve::make(0, {});
    c.refresh(rec);
    c.y_mode = CurveYMode{CurveYMode::Kind::AutoVisible};
    const auto [lo, hi] = c.y_range(rec, 0.0, 0.1);  // samples 0..10: sin rising from 0
    EXPECT_EQ(lo, 0.0);
    // The last sample in view is number 10, at time 0.1, with the value sin(10 * 0.05) * 100.
    EXPECT_NEAR(hi, std::sin(0.5) * 100.0, 1e-9);
    // Decimating exactly the view queried next fills the cache, so the same y_range call now
    // answers from it instead of scanning samples.
    const auto& d = c.decimate(rec, 0.0, 0.1, 100);
    // The cached range includes the one sample past the view edge.
    EXPECT_EQ(c.y_range(rec, 0.0, 0.1), (std::pair{d.y_min, d.y_max}));
    // No sample in view: the full range.
    EXPECT_EQ(c.y_range(rec, 100.0, 200.0), (std::pair{c.full_min, c.full_max}));
}

TEST(PlotWindowModel, StalenessFollowsViewWidthShiftDataAndVisibility) {
    Recording rec = make_recording();
    PlotWindow w = time_window(rec, 2);
    EXPECT_TRUE(w.decimation_stale(rec));
    plot_window::decimation_worker(w, rec);
    EXPECT_FALSE(w.decimation_stale(rec));
    // The address is kept because the same object coming back shows that the cache was reused, not
    // rebuilt with equal content.
    const auto* cached = &*w.curves[0].decimated;
    EXPECT_EQ(&w.curves[0].decimate(rec, 0.0, 5.0, 300), cached);  // reused

    w.curves[0].shift_x = 0.5;
    EXPECT_TRUE(w.decimation_stale(rec));
    const auto before = w.curves[0].decimated->points;
    plot_window::decimation_worker(w, rec);
    const auto& after = w.curves[0].decimated->points;
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().first, 0.5);  // the same samples, moved right
    EXPECT_EQ(after[1].first, 0.01 + 0.5);
    EXPECT_EQ(after[1].second, rec.channels[0].values[1]);
    EXPECT_FALSE(w.decimation_stale(rec));

    w.plot_width = 301;
    EXPECT_TRUE(w.decimation_stale(rec));
    // Brings the cache up to date for width 301, so that only the longer data can make it stale
    // again.
    plot_window::decimation_worker(w, rec);
    rec.channels[0].values.push_back(1.0);  // data length changes
    EXPECT_TRUE(w.decimation_stale(rec));
    // Only curve 0 reads the channel that grew; once it is hidden, the other curve is still
    // current and the window needs no work.
    w.curves[0].hidden = true;
    EXPECT_FALSE(w.decimation_stale(rec));

    w.kind = WindowKind::Xy;
    // Showing the curve again would make a time window stale, so the false below comes from the Xy
    // kind alone.
    w.curves[0].hidden = false;
    EXPECT_FALSE(w.decimation_stale(rec));
    EXPECT_FALSE(PlotWindow(1, "e", {}, YLayout{}).decimation_stale(rec));
}

TEST(PlotWindowModel, ZoomUndoKeepsFiftyRanges) {
    PlotWindow w(1, "t", {}, YLayout{});
    w.zoom_redo.push_back({1, 2});
    // Pushes ranges starting at 0 to 59; the oldest ten are dropped, which leaves 10 at the front.
    // A push also clears the redo list filled above.
    for (int i = 0; i < 60; ++i) w.push_zoom_undo({i, i + 1.0});
    ASSERT_EQ(w.zoom_undo.size(), 50u);
    EXPECT_EQ(w.zoom_undo.front().first, 10.0);
    EXPECT_TRUE(w.zoom_redo.empty());
}

TEST(DecimationStep, RunsInlineForOneWindowAndOnThreadsForSeveral) {
    const Recording rec = make_recording();
    std::vector<PlotWindow> windows;
    for (int i = 0; i < 3; ++i) windows.push_back(time_window(rec, 2));
    windows[2].curves[0].hidden = true;
    windows[2].curves[1].hidden = true;
    windows[2].curves[0].decimate(rec, 0.0, 1.0, 100);  // an old cache that must stay
    // Curve 1 has never been decimated, so the window still needs work while its hidden neighbour
    // keeps the key 0 to 1.
    windows[2].curves[1].hidden = false;

    EXPECT_EQ(plot_window::display_decimation_step(windows, nullptr, &rec, true).windows, 0u);
    EXPECT_EQ(plot_window::display_decimation_step(windows, nullptr, nullptr, false).windows, 0u);
    EXPECT_TRUE(windows[0].decimation_stale(rec));

    auto r = plot_window::display_decimation_step(windows, nullptr, &rec, false);
    EXPECT_EQ(r.windows, 3u);
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. Three
    // stale windows give 3 threads on eight cores and 2 on two.
    EXPECT_EQ(r.threads, std::min<std::size_t>(3, std::max(1u, std::thread::hardware_concurrency())));
    for (const auto& w : windows) EXPECT_FALSE(w.decimation_stale(rec));
    EXPECT_EQ(windows[2].curves[0].decimated->key_x1, 1.0);

    r = plot_window::display_decimation_step(windows, nullptr, &rec, false);
    EXPECT_EQ(r.windows, 0u);
    EXPECT_EQ(r.threads, 0u);

    windows[1].plot_width = 500;
    // Window 0 is made just as stale as window 1 but is closed, so it is skipped. That leaves a
    // single window, which is handled inline and reports 0 threads.
    windows[0].open = false;
    windows[0].plot_width = 500;
    r = plot_window::display_decimation_step(windows, nullptr, &rec, false);
    EXPECT_EQ(r.windows, 1u);
    EXPECT_EQ(r.threads, 0u);
    EXPECT_FALSE(windows[1].decimation_stale(rec));

    // The ticked-laps view is preferred over the session.
    Recording view = make_recording(10);
    r = plot_window::display_decimation_step(windows, &view, &rec, false);
    EXPECT_EQ(r.windows, 2u);
    EXPECT_EQ(windows[1].curves[0].decimated->key_len, 10u);
}

TEST(ChannelSearch, NameMatchesQuery) {
    const std::vector<std::string> names{"GPS_speed",   "GoPro:gps_lat", "speed_gps", "Gps",
                                         "Vitesse GPS", "ÉCART",         "",          "gp s"};
    // Each entry of want answers for the name at the same index, so a new name needs a new entry
    // in every case. The cases show that matching ignores case, accented letters included, finds
    // the query anywhere in the name, takes spaces literally, and accepts everything for an empty
    // query.
    struct Case {
        std::string_view query;
        std::vector<bool> want;
    };
    const Case cases[] = {
        {"", {true, true, true, true, true, true, true, true}},
        {"gps", {true, true, true, true, true, false, false, false}},
        {"p s", {false, false, false, false, false, false, false, true}},
        {"éc", {false, false, false, false, false, true, false, false}},
        {"gps_speed_long", {false, false, false, false, false, false, false, false}},
    };
    for (const auto& c : cases)
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(plot_window::name_matches_query(c.query, names, i), c.want[i])
                << c.query << " / " << names[i];
}

TEST(WindowOpeners, TitlesIdsAndInitialCurves) {
    // The expected titles are the French ones, so the language must be set before any window
    // opens.
    sys::ScopedLanguage fr(sys::Lang::Fr);
    const Recording rec = make_recording();
    std::vector<PlotWindow> windows;
    std::uint64_t next = 4;
    const plot_window::Rgba8 colors[] = {{1, 2, 3, 255}, {4, 5, 6, 255}};
    // Without a recording the openers must neither add a window nor use up an id.
    plot_window::ouverture::OpenContext none{nullptr, windows, next, colors};
    plot_window::ouverture::open_time_window(none);
    plot_window::ouverture::open_time_graph_for(none, 0);
    EXPECT_TRUE(windows.empty());
    EXPECT_EQ(next, 4u);

    plot_window::ouverture::OpenContext ctx{&rec, windows, next, colors};
    plot_window::ouverture::open_time_window(ctx);
    plot_window::ouverture::open_xy_window(ctx);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].title, "Graphe temporel \u2014 #4");
    EXPECT_EQ(windows[0].kind, WindowKind::Time);
    EXPECT_EQ(windows[0].y_layout.kind, YLayout::Kind::Overlay);
    EXPECT_EQ(windows[1].title, "X/Y \u2014 #5");
    EXPECT_EQ(windows[1].id, 5u);
    EXPECT_EQ(windows[1].kind, WindowKind::Xy);
    EXPECT_EQ(next, 6u);

    // Takes id 6, which is why the next title ends in #7. The vertical channel comes first: acc_y
    // at index 2, then acc_x at index 3.
    plot_window::ouverture::open_gg_window(ctx);  // source-prefixed acc_y / acc_x
    ASSERT_EQ(windows[2].curves.size(), 2u);
    EXPECT_EQ(windows[2].curves[0].channel, 2u);
    EXPECT_EQ(windows[2].curves[1].channel, 3u);
    EXPECT_EQ(windows[2].curves[1].color, colors[1]);
    EXPECT_TRUE(windows[2].curves[0].series);  // refreshed

    plot_window::ouverture::open_time_graph_for(ctx, 4);  // all NaN
    EXPECT_EQ(windows[3].title, "gps_speed_kmh \u2014 #7");
    // With no finite sample to take a range from, the fixed layout falls back to 0 to 1.
    EXPECT_EQ(windows[3].y_layout, YLayout::shared_fixed(0.0, 1.0));
    plot_window::ouverture::open_time_graph_for(ctx, 0);
    EXPECT_EQ(windows[4].y_layout.kind, YLayout::Kind::SharedFixed);
    EXPECT_LT(windows[4].y_layout.min, -99.0);
    // Index 50 is past the last channel, so nothing opens and the count stays at 5.
    plot_window::ouverture::open_time_graph_for(ctx, 50);
    EXPECT_EQ(windows.size(), 5u);

    Recording one_acc = rec;
    // With only one of the two acceleration channels left, the window still opens, but without
    // curves.
    one_acc.channels.erase(one_acc.channels.begin() + 2);  // no acc_y
    plot_window::ouverture::OpenContext c2{&one_acc, windows, next, colors};
    plot_window::ouverture::open_gg_window(c2);
    EXPECT_TRUE(windows.back().curves.empty());
    EXPECT_EQ(windows.back().kind, WindowKind::Gg);
}
