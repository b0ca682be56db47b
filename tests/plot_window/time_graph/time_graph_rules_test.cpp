/*
 * Exercises the calculation rules of the time graph by calling them directly on small recordings,
 * without drawing a frame. The early tests turn area weights and layouts into vertical bands and
 * value ranges, and the later ones cover ticks, cursor readouts, lap rows and the x axis. Zoom
 * actions share one protocol: they put the old range on the window's undo list and leave the new
 * one in pending_x_range for a later frame to apply. Tests that compare localised text set the
 * language for their own scope, since decimal comma and wording depend on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "plot_window/time_graph/time_graph.hpp"
#include "system/lang.hpp"

using namespace plot_window;

namespace {

// Each value equals its own time, so an expected range or reading can be taken straight from the
// time axis: samples from 2 to 4 s have values 2 to 4.
Recording ramp_recording(std::size_t n, double dt) {
    Recording r;
    for (std::size_t i = 0; i < n; ++i) r.time.push_back(static_cast<double>(i) * dt);
    Channel c;
    c.name = "v";
    c.values = r.time;
    r.channels.push_back(c);
    return r;
}

// The default tolerance suits band edges written to four decimals, such as 0.6867; exact
// arithmetic passes a tighter one.
void expect_range(Range got, double lo, double hi, double tol = 1e-4) {
    EXPECT_NEAR(got.first, lo, tol);
    EXPECT_NEAR(got.second, hi, tol);
}

}  // namespace

TEST(TimeGraphAreas, WeightsBandsAndColumn) {
    std::vector<float> none;
    normalise_area_heights(none);
    EXPECT_EQ(none, std::vector<float>{1.0f});
    std::vector<float> many(12, 1.0f);
    normalise_area_heights(many);
    EXPECT_EQ(many.size(), 10u);

    // A zero weight counts as 0.05, so an area never vanishes: the total is 1.05 and the first
    // area takes 1/1.05 of the height. Bands run from 0 at the bottom to 1 at the top, and area 0
    // is the topmost.
    const std::vector<float> w{1.0f, 0.0f};
    const auto bands = area_bands(w);
    expect_range(bands[0], 1.0 - 1.0 / 1.05, 1.0);
    expect_range(bands[1], 0.0, 1.0 - 1.0 / 1.05);

    // Three lanes are each a third high, with a margin of 0.02 below and 0.0133 above the curve:
    // lane 0 starts at 0.6667 + 0.02 = 0.6867 and ends at 1 - 0.0133 = 0.9867.
    PlotWindow lanes(1, "t", std::vector<Curve>(3), YLayout{YLayout::Kind::Lanes});
    lanes.curves[1].hidden = true;  // keeps its lane
    auto lb = *curve_bands(lanes);
    expect_range(lb[0], 0.6867, 0.9867);
    expect_range(lb[2], 0.02, 0.32);
    EXPECT_EQ(scale_column_width(lanes), 58.0f);

    // Manual edges are measured down from the top. Here the bottom (0.5) lies above the top
    // (0.99), and the result is still a usable band, 0.02 high, at the foot of the plot.
    PlotWindow manual(1, "t", std::vector<Curve>(1), YLayout{YLayout::Kind::Manual});
    manual.curves[0].man_top = 0.99f;
    manual.curves[0].man_bottom = 0.5f;
    expect_range((*curve_bands(manual))[0], 0.0, 0.02);

    PlotWindow overlay(1, "t", std::vector<Curve>(4), YLayout{YLayout::Kind::Overlay});
    overlay.curves[3].hidden = true;
    EXPECT_EQ(scale_column_width(overlay), 162.0f);
    expect_range((*curve_bands(overlay))[0], 0.03, 0.97);

    // A shared layout with a single area needs no bands and returns nothing, so callers must test
    // the result; a second area makes bands necessary.
    PlotWindow shared(1, "t", std::vector<Curve>(1), YLayout{});
    EXPECT_FALSE(curve_bands(shared));
    shared.area_heights = {1.0f, 1.0f};
    EXPECT_TRUE(curve_bands(shared));
}

TEST(TimeGraphAreas, DividerDragStopsAtEightPercent) {
    std::vector<float> w{1.0f, 1.0f};
    // The weights total 2, so the smaller area stops at 8 % of that, 0.16, and the other takes the
    // remaining 1.84. The sum stays the same through a drag.
    drag_divider(w, 0, 10000.0f, 400.0f);
    EXPECT_NEAR(w[1], 0.16f, 1e-6);
    EXPECT_NEAR(w[0], 1.84f, 1e-6);
    drag_divider(w, 0, -100.0f, 400.0f);  // up by a quarter of the total
    EXPECT_NEAR(w[0], 1.34f, 1e-5);
}

TEST(TimeGraphRanges, SharedLayoutsAndView) {
    const Recording rec = ramp_recording(11, 1.0);
    PlotWindow w(1, "t", std::vector<Curve>(2), YLayout{});
    w.area_heights = {1.0f, 1.0f};
    // The shared range is the union of both curves' full ranges: the lower minimum, -5, and the
    // higher maximum, 10.
    w.curves[0].full_min = 0, w.curves[0].full_max = 10;
    w.curves[1].full_min = -5, w.curves[1].full_max = 3;
    for (auto r : curve_y_ranges(w, rec, 0, 10)) expect_range(r, -5, 10);
    w.y_layout = YLayout::shared_fixed(-1, 1);
    for (auto r : curve_y_ranges(w, rec, 0, 10)) expect_range(r, -1, 1);
    // This layout reads the samples inside the visible time span instead of full_min and full_max,
    // hence 2 to 4 on the ramp.
    w.y_layout = YLayout{YLayout::Kind::SharedAutoVisible};
    for (auto r : curve_y_ranges(w, rec, 2, 4)) expect_range(r, 2, 4);

    // Wheel about the cursor, clamped into the view; pending ranges; staying inside the data.
    expect_range(apply_view({0, 10}, 100, 5, {}, {0, 100}), 5 - 5 * std::exp(-0.25), 5 + 5 * std::exp(-0.25),
                 1e-12);
    // The cursor at 0 lies left of the view, so the zoom is centred on the left edge and 10 stays
    // in place.
    expect_range(apply_view({10, 20}, 100, 0, {}, {0, 100}), 10, 10 + 10 * std::exp(-0.25), 1e-12);
    expect_range(apply_view({0, 10}, -10000, 5, {}, {0, 100}), 0, 100);
    expect_range(apply_view({0, 10}, 0, 0, Range{-50, 500}, {0, 100}), 0, 100);
    // A reversed pending range is put in order as -2 to 8, then shifted by 2 to start at the
    // data's edge with its width of 10 kept.
    expect_range(apply_view({0, 10}, 0, 0, Range{8, -2}, {0, 100}), 0, 10);
    expect_range(apply_view({95, 105}, 0, 0, {}, {0, 100}), 90, 100);
}

TEST(TimeGraphScale, StepsDecimalsAndFrenchLabels) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    const auto s = y_scale(0.0, 1.0, 400.0f);
    EXPECT_DOUBLE_EQ(s.step, 0.1);
    EXPECT_EQ(s.decimals, 1);
    ASSERT_EQ(s.ticks.size(), 11u);
    EXPECT_EQ(s.ticks.front().label, "0,0");
    EXPECT_EQ(s.ticks.back().label, "1,0");
    // The only multiples of 200 inside -250 to 250 are -200, 0 and 200, so the first tick is not
    // at the range's end. Its label uses the true minus sign, U+2212, not a hyphen.
    EXPECT_EQ(y_scale(-250.0, 250.0, 60.0f).step, 200.0);  // n = 2: raw 250 → 200
    EXPECT_EQ(y_scale(-250.0, 250.0, 60.0f).ticks.front().label, "\u2212200");
    // An empty value range gives no ticks at all.
    EXPECT_TRUE(y_scale(1.0, 1.0, 400.0f).ticks.empty());
}

TEST(TimeGraphCursor, SnapValuesAndLabels) {
    const Recording rec = ramp_recording(1000, 0.01);
    Recording small = rec;
    small.channels.push_back(small.channels[0]);
    // Own times replace the recording's time base for this channel, leaving it 3 samples against
    // the other's 1000.
    small.channels[1].times = std::vector<double>{0.0, 1.0, 2.0};
    small.channels[1].values = {0, 1, 2};
    std::vector<Curve> cs{Curve::make(1, {}), Curve::make(0, {})};
    EXPECT_NEAR(nearest_sample_time(cs, small, 0.4149), 0.41, 1e-12);  // the denser curve
    cs[1].hidden = true;
    EXPECT_EQ(nearest_sample_time(cs, small, 0.5), 0.0);  // half-way: the earlier
    EXPECT_EQ(nearest_sample_time(cs, small, 9.0), 2.0);
    // With no visible curve there is nothing to snap to, and the time comes back unchanged.
    cs[0].hidden = true;
    EXPECT_EQ(nearest_sample_time(cs, small, 0.123), 0.123);

    {
        sys::ScopedLanguage en(sys::Lang::En);
        EXPECT_EQ(cursor_label(12.5, {}, 10.0), "12.500 s  \u0394+2.500 s");
        EXPECT_EQ(readout_line("speed [km/h]", ReadMode::Cursor, -3.2, {}), "speed [km/h] = -3.200");
        EXPECT_EQ(readout_line("v", ReadMode::Max, 5.0, 4.0), "v max = 5.000  \u0394+1.000");
        // A NaN reading shows a dash and drops the difference, although a datum value of 4.0 is
        // given. The word for the mean is the same in both languages.
        EXPECT_EQ(readout_line("v", ReadMode::Mean, NAN, 4.0), "v moy = \u2014");
    }
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(cursor_label(12.5, {}, 10.0), "12,500 s  \u0394+2,500 s");
    EXPECT_EQ(cursor_label(10.0, -3.0, 12.5), "\u22123 m  10,000 s  \u0394\u22122,500 s");
    EXPECT_EQ(readout_line("v", ReadMode::Cursor, 1.0, 3.5), "v = 1,000  \u0394\u22122,500");
    EXPECT_EQ(readout_line("v", ReadMode::Min, -3.2, {}), "v min = \u22123,200");
}

TEST(TimeGraphReadout, StatisticsUseFiniteSamplesWithoutCancellation) {
    const std::vector<double> t{0, 1, 2, 3, 4};
    // Values near 1.7e9 have squares near 2.9e18, where neighbouring doubles are 512 apart. A
    // variance taken from a sum of squares would lose the spread of 1 between these samples.
    const std::vector<double> v{NAN, 1.7e9 + 1, 1.7e9 + 2, NAN, 1.7e9 + 3};
    // The difference runs from the first finite sample to the last, 3 - 1 = 2, passing over the
    // NaN at time 0.
    EXPECT_EQ(readout_stat(ReadMode::Delta, t, v, 0, 4, 0), 2.0);
    EXPECT_EQ(readout_stat(ReadMode::Mean, t, v, 0, 4, 0), 1.7e9 + 2);
    EXPECT_EQ(readout_stat(ReadMode::Range, t, v, 0, 4, 0), 2.0);
    EXPECT_EQ(readout_stat(ReadMode::Cursor, t, v, 0, 4, 2.4), 1.7e9 + 2);
    // The nearest sample, at 3, is NaN and is reported as such; without a bridge span no neighbour
    // stands in for it.
    EXPECT_TRUE(std::isnan(readout_stat(ReadMode::Cursor, t, v, 0, 4, 3.2)));
    const auto s = *range_stats(t, v, 0, 4);
    // The deviations from the mean are -1, 0 and 1, and their squares are divided by the count, 3,
    // not by 2.
    EXPECT_NEAR(s.stddev, std::sqrt(2.0 / 3.0), 1e-6);
    EXPECT_EQ(s.min_t, 1.0);
    EXPECT_EQ(s.max_t, 4.0);
    EXPECT_FALSE(range_stats(t, v, 3, 3));
    EXPECT_TRUE(std::isnan(readout_stat(ReadMode::Max, t, v, 10, 20, 0)));
}

TEST(TimeGraphZoom, BoxZoomNeedsNinePixelsAndCtrlSetsSharedY) {
    PlotWindow w(1, "t", {}, YLayout{});
    w.x_range = {0, 10};
    w.zoom_redo.push_back({1, 2});
    // A box 8 px wide is refused and leaves both history lists alone; 9 px is accepted, which
    // stores the old range and clears redo.
    EXPECT_FALSE(finish_box_zoom(w, 100, 108, 0, 100, {1, 2}, {0, 1}, true));
    EXPECT_TRUE(w.zoom_undo.empty());
    EXPECT_TRUE(finish_box_zoom(w, 100, 109, 0, 100, {3, 2}, {5, -1}, true));
    EXPECT_EQ(w.zoom_undo.size(), 1u);
    EXPECT_TRUE(w.zoom_redo.empty());
    EXPECT_EQ(w.pending_x_range, (Range{2, 3}));
    EXPECT_EQ(w.y_layout, YLayout::shared_fixed(-1, 5));
    PlotWindow lanes(1, "t", {}, YLayout{YLayout::Kind::Lanes});
    EXPECT_TRUE(finish_box_zoom(lanes, 0, 50, 0, 50, {3, 4}, {0, 1}, true));
    // Ctrl sets a fixed y range only where the layout is shared; lanes keep theirs and zoom in x
    // alone.
    EXPECT_EQ(lanes.y_layout.kind, YLayout::Kind::Lanes);
}

TEST(TimeGraphLapBands, RowsAndLabelledLines) {
    const std::vector<Lap> laps{{1, 0, 10, false}, {2, 10, 20, false}, {3, 20, 30, false}};
    // Sector entries are durations, added up from the lap's start: lap 2 starts at 10, so its
    // second sector runs from 15 to 20.
    const std::vector<std::vector<double>> sectors{{4, 6}, {5, 5}, {3, 7}, {1, 1}};  // the 4th is ignored
    const auto rows = lap_band_rows(laps, sectors, 0);
    ASSERT_EQ(rows.laps.size(), 3u);
    EXPECT_EQ(rows.laps[0].label, "OUT");
    EXPECT_EQ(rows.laps[2].label, "IN");
    ASSERT_EQ(rows.sectors.size(), 6u);
    const char* want[] = {"S1", "S2", "S1", "S2", "S1", "S2"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rows.sectors[i].label, want[i]);
        EXPECT_EQ(rows.sectors[i].index, i % 2);
    }
    EXPECT_EQ(rows.sectors[3].start, 15.0);
    EXPECT_EQ(rows.sectors[3].end, 20.0);
    // A lap with one sector would only repeat the lap row, so no sector row is made.
    const std::vector<std::vector<double>> single{{10}};
    EXPECT_TRUE(lap_band_rows(laps, single, 0).sectors.empty());

    // Spacing is measured from the last labelled line: 130 is 30 px from 100 and is skipped, 160
    // is 60 px away and gets its label.
    const std::vector<float> xs{100, 130, 160, 190, 300};
    EXPECT_EQ(labelled_lap_lines(xs), (std::vector<bool>{true, false, true, false, true}));
}

TEST(TimeGraphTicks, DefaultAndTimeLabels) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    // The step, not the value, sets the number of decimals: one for 0.5, two for 0.05, none for
    // 20.
    EXPECT_EQ(default_tick_label(12.5, 0.5), "12,5");  // neighbours 12 and 12.5 stay apart
    EXPECT_EQ(default_tick_label(0.25, 0.05), "0,25");
    EXPECT_EQ(default_tick_label(0.3, 0.1), "0,3");
    EXPECT_EQ(default_tick_label(40, 20), "40");
    EXPECT_EQ(default_tick_label(-20, 10), "\u221220");
    // Time labels count from the first argument, the origin: 112.5 - 100 = 12.5.
    EXPECT_EQ(time_tick_label(100, 112.5, 0.5), "12,5");
    EXPECT_EQ(time_tick_label(100, 100.04, 0.02), "0,04");
    EXPECT_EQ(time_tick_label(100, 160, 10), "60");
}

TEST(TimeGraphReadout, SparseColumnReadsTheNearestFixAcrossShortRuns) {
    // Fixes every 0.1 s on a 0.01 s base, and an outage from 1.0 to 2.0 s.
    std::vector<double> t, v;
    for (int i = 0; i <= 300; ++i) {
        t.push_back(i * 0.01);
        // The samples at 1.0 and 2.0 s stay as fixes, so the outage has a valid value at each end.
        const bool fix = i % 10 == 0 && !(i > 100 && i < 200);
        v.push_back(fix ? i * 0.01 : NAN);
    }
    const double bridge = nan_bridge_span(t, v);
    // The span is three times the usual 0.1 s between fixes; the single gap of 1 s does not
    // stretch it, which is why 1.5 s reads as NaN below.
    EXPECT_NEAR(bridge, 0.3, 1e-9);
    EXPECT_TRUE(std::isnan(readout_stat(ReadMode::Cursor, t, v, 0, 3, 0.43)));  // as stored
    EXPECT_NEAR(readout_stat(ReadMode::Cursor, t, v, 0, 3, 0.43, bridge), 0.4, 1e-12);
    EXPECT_NEAR(value_at(t, v, 0.47, bridge), 0.5, 1e-12);
    EXPECT_NEAR(value_at(t, v, 0.45, bridge), 0.4, 1e-12);  // half-way: the earlier fix
    EXPECT_TRUE(std::isnan(value_at(t, v, 1.5, bridge)));   // inside the outage
    EXPECT_NEAR(value_at(t, v, 2.999, bridge), 3.0, 1e-12);
}

TEST(TimeGraphAxis, DistanceMappingLabelsAndLinkGroups) {
    Recording rec = ramp_recording(101, 1.0);
    PlotWindow w(7, "t", {}, YLayout{});
    EXPECT_FALSE(x_mapping(w, rec));
    w.x_dist = true;
    EXPECT_EQ(effective_x_axis(w), XAxis::Distance);
    EXPECT_FALSE(x_mapping(w, rec));  // no "distance" channel: a plain time graph
    EXPECT_EQ(x_link_group(w, false), "quarn_time_axis");

    Channel d;
    d.name = "distance";
    // Distance grows by 12 m each second up to 50 s, then rests at 600 m apart from one backward
    // step of 3 m. The mapping must cope with both, as looking up a time by distance needs ordered
    // values.
    for (std::size_t i = 0; i <= 100; ++i) d.values.push_back(i < 50 ? 12.0 * i : 600.0 - (i == 60 ? 3 : 0));
    d.values[10] = NAN;
    rec.channels.push_back(d);
    const auto m = x_mapping(w, rec);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->times.size(), 100u);                         // the NaN sample left out
    EXPECT_TRUE(std::is_sorted(m->xs.begin(), m->xs.end()));  // the step back at 60 s held
    // Interpolated between 24 m at 2 s and 36 m at 3 s; outside the data both ends hold their
    // value.
    EXPECT_NEAR(m->to_x(2.5), 30.0, 1e-12);
    EXPECT_NEAR(m->to_t(30.0), 2.5, 1e-12);
    EXPECT_EQ(m->to_x(-5), 0.0);
    EXPECT_EQ(m->to_x(500), 600.0);
    // A distance graph's group carries the window id, 7, so two such graphs do not share a range.
    EXPECT_EQ(x_link_group(w, true), "quarn_dist_axis_7");
    EXPECT_STREQ(x_axis_label(true), "distance (m)");

    // Position without compare mode, and an unlinked window.
    w.x_dist = false;
    w.x_axis = XAxis::Position;
    EXPECT_FALSE(x_mapping(w, rec));
    w.linked = false;
    EXPECT_NE(x_link_group(w, false), "quarn_time_axis");
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_STREQ(x_axis_label(false), "temps (s)");
    EXPECT_EQ(cursor_label(12.5, 1234.4, 10.0), "1234 m  12,500 s  \u0394+2,500 s");
}

TEST(TimeGraphKeys, ZoomHistoryDatumAndToolWindows) {
    PlotWindow w(1, "t", {}, YLayout{});
    const Range full{0, 100};
    GraphKeys k;
    k.right = true;
    // Arrow keys return the new cursor time; zoom keys return nothing and write pending_x_range
    // instead.
    EXPECT_EQ(apply_time_graph_keys(k, 10, 0.5, w, {0, 50}, full, std::nullopt), 10.5);
    k = {};
    k.left = true;
    EXPECT_EQ(apply_time_graph_keys(k, 10, 0.5, w, {0, 50}, full, std::nullopt), 9.5);

    // + about the cursor at 40 in view 20..60: 0.6 of the width, 40 stays in place.
    k = {};
    k.zoom_in = true;
    EXPECT_FALSE(apply_time_graph_keys(k, 40, 0.5, w, {20, 60}, full, std::nullopt));
    expect_range(*w.pending_x_range, 28, 52, 1e-9);
    // − with the cursor left of the view zooms about the left edge, kept inside the data.
    k = {};
    k.zoom_out = true;
    apply_time_graph_keys(k, -5, 0.5, w, {10, 70}, full, std::nullopt);
    // Zooming out divides the width by 0.6: 60 becomes 100, giving 10 to 110, which is cut at 100
    // rather than shifted left.
    expect_range(*w.pending_x_range, 10, 100, 1e-9);
    k = {};
    k.home = true;
    apply_time_graph_keys(k, 0, 0.5, w, {30, 40}, full, std::nullopt);
    EXPECT_EQ(w.pending_x_range, full);
    ASSERT_EQ(w.zoom_undo.size(), 3u);

    // Undo and redo move ranges between the two stacks.
    k = {};
    k.undo = true;
    apply_time_graph_keys(k, 0, 0.5, w, {0, 100}, full, std::nullopt);
    EXPECT_EQ(w.pending_x_range, (Range{30, 40}));
    // Undo stores the range on screen for redo before it brings back the older one.
    EXPECT_EQ(w.zoom_redo, (std::vector<Range>{{0, 100}}));
    k = {};
    k.redo = true;
    apply_time_graph_keys(k, 0, 0.5, w, {30, 40}, full, std::nullopt);
    EXPECT_EQ(w.pending_x_range, (Range{0, 100}));
    EXPECT_TRUE(w.zoom_redo.empty());
    EXPECT_EQ(w.zoom_undo.back(), (Range{30, 40}));

    // Fifty-one pushes keep the last fifty.
    k = {};
    k.home = true;
    for (int i = 0; i < 51; ++i) apply_time_graph_keys(k, 0, 0.5, w, {double(i), 100}, full, std::nullopt);
    ASSERT_EQ(w.zoom_undo.size(), 50u);
    // The range pushed for i = 0 has dropped out along with the older entries, leaving i = 1 to
    // 50.
    EXPECT_EQ(w.zoom_undo.front(), (Range{1, 100}));

    k = {};
    k.datum = k.maxmin = k.minmax_marks = k.go_to = true;
    apply_time_graph_keys(k, 12.5, 0.5, w, {0, 100}, full, std::nullopt);
    EXPECT_EQ(w.datum, 12.5);
    EXPECT_TRUE(w.maxmin_open && w.show_minmax && w.goto_open);
    // Three decimals, localised: the French interface shows a decimal comma.
    EXPECT_EQ(w.goto_text, sys::is_english() ? "12.500" : "12,500");
    k = {};
    // The maxmin key toggles, so a second press closes the window that the first opened.
    k.clear_datum = k.maxmin = true;
    apply_time_graph_keys(k, 12.5, 0.5, w, {0, 100}, full, std::nullopt);
    EXPECT_FALSE(w.datum);
    EXPECT_FALSE(w.maxmin_open);

    // On a distance axis the zoom centre is the cursor's distance.
    XMapping m{{0, 10}, {0, 1000}};
    k = {};
    k.zoom_in = true;
    apply_time_graph_keys(k, 5, 0.5, w, {0, 1000}, {0, 1000}, m);
    expect_range(*w.pending_x_range, 200, 800, 1e-9);
}
