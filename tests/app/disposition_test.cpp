// Layout snapshot and application on the application state, the window-id rule, the re-matching
// of curves by channel name, the unreadable layout file, the round trip through two files and a
// layout written by an earlier build.
#include "app/disposition.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "analysis/vchan.hpp"
#include "app/home_fixture.hpp"
#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "app/panel.hpp"
#include "map/map_window.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace fs = std::filesystem;
using plot_window::Curve;
using plot_window::PlotWindow;

namespace {

using DispositionTest = app_test::HomeFixture;

// A null cal stands for a file that gave no unit or scale. The tests rely on telling that from a
// calibration a user set later.
Channel channel(std::string name, std::vector<double> values, std::optional<ChannelCal> cal = std::nullopt) {
    Channel c;
    c.name = std::move(name);
    c.values = std::move(values);
    c.cal = std::move(cal);
    return c;
}

// 20 samples at 10 Hz with a GPS track, a speed, an engine speed and an oil temperature.
Recording track_recording(std::string source = "mem") {
    // The values are simple enough to check by hand: sample i has speed 50 + i and rpm 4000 + 100
    // i, so a formula "rpm * 2" gives 8200 at sample 1.
    Recording r;
    r.source = std::move(source);
    std::vector<double> lat, lng, speed, rpm, oil;
    for (int i = 0; i < 20; ++i) {
        r.time.push_back(i * 0.1);
        lat.push_back(45.0 + i * 1e-4);
        lng.push_back(4.0 + i * 2e-4);
        speed.push_back(50.0 + i);
        rpm.push_back(4000.0 + 100.0 * i);
        oil.push_back(90.0 + 0.1 * i);
    }
    // Of the five channels, oil_t alone carries a calibration from the file. This lets tests check
    // that a unit given by the file stays out of a saved layout while one set on rpm or speed goes
    // in.
    r.channels = {channel("gps_lat", lat), channel("gps_lng", lng), channel("speed", speed),
                  channel("rpm", rpm), channel("oil_t", oil, ChannelCal{1.0, 0.0, "°C"})};
    return r;
}

// value() throws when the recording has no channel of that exact name, so a misspelt name ends the
// test instead of yielding an index into the wrong channel.
std::size_t index_of(const Recording& r, std::string_view name) {
    return recording::data::channel_index_exact(r, name).value();
}

// A curve holds a channel index, not a name, so it only makes sense with the recording it was made
// on. The refresh fills in its data from that recording, so it has to follow any change to the
// curve's filter.
Curve curve_on(const Recording& r, std::string_view name, plot_window::Rgba8 colour = {10, 20, 30, 255}) {
    Curve c = Curve::make(index_of(r, name), colour);
    c.refresh(r);
    return c;
}

// Names are read through the curve's stored index, so a curve left on the wrong channel shows up
// as a wrong name. An index past the last channel gives "?" and fails the comparison rather than
// reading out of bounds.
std::vector<std::string> curve_names(const std::vector<Curve>& curves, const Recording& r) {
    std::vector<std::string> out;
    for (const Curve& c : curves)
        out.push_back(c.channel < r.channels.size() ? r.channels[c.channel].name : "?");
    return out;
}

// Every setting away from a new window's value.
void tweak(PlotWindow& w) {
    // A caller that also wants its own value for one of these settings must write it after this
    // call, since every assignment here is unconditional.
    w.rect = std::array<float, 4>{5, 6, 300, 200};
    w.cursor_mode = CursorMode::Intersection;
    w.value_mode = ValueMode::Left;
    w.step_ms = 2.5;
    w.snap_auto = w.show_minmax = w.x_dist = true;
    w.linked = w.delta_rezero = w.lap_bands = false;
    w.x_axis = XAxis::Time;  // with x_dist: plotted against distance, stored unchanged
    w.corner_cfg = {90, 20, 15};
    w.seg_mode = SegMode::Corners;
    w.seg_step_m = 75;
    w.keep_pct = 110;
    w.area_heights = {0.25f, 0.75f};
    w.fx3d = true;
    w.fx3d_yaw = 0.2f;
    w.fx3d_pitch = 0.1f;
    w.fx3d_zoom = 2.0f;
    w.xy_mode = XyMode::Smooth;
    w.xy_points = true;
    w.xy_marker = MarkerShape::Square;
    w.xy_point_radius = 3.5f;
    w.xy_point_filled = false;
    w.table_hz = 20;
    w.hist_bins = 12;
    w.hist_percent = w.hist_follow = false;
    w.hist_overlay = true;
    w.psd_nfft = 2048;
    w.psd_db = w.psd_follow = false;
    w.psd_window = PsdWindow::Hamming;
    w.rain_nfft = 128;
    w.rain_db = 60;
    w.rain_follow = w.gg_follow = w.bars_follow = w.xyz_follow = false;
    w.gg_max = 1.5;
    w.trend_stat = TrendStat::Avg;
    w.xyz_yaw = 0.3f;
    w.xyz_pitch = 0.6f;
    w.xyz_zoom = 1.5f;
    w.xyz_persp = w.xyz_connect = true;
}

// The id is 0 for every window made here. Tests that check ids go through a layout or
// window_from_config, where new ids are handed out.
PlotWindow window_of(WindowKind kind, std::string title, std::vector<Curve> curves) {
    PlotWindow w(0, std::move(title), std::move(curves), YLayout{YLayout::Kind::Lanes});
    w.kind = kind;
    return w;
}

// Builds the stored form of a window, which refers to channels by name alone. The names are not
// looked up here, so a record can ask for a channel that no recording has.
WindowConfig record_on(WindowKind kind, std::vector<std::string> channels) {
    WindowConfig w;
    w.title = "w";
    w.kind = kind;
    for (std::string& c : channels) {
        CurveConfig k;
        k.channel = std::move(c);
        w.curves.push_back(std::move(k));
    }
    return w;
}

// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns a string. A failed write therefore marks the test as failed and still hands back
// whatever text there is.
std::string compact(const LayoutConfig& l) {
    std::string text;
    EXPECT_TRUE(l.serialize_compact(text));
    return text;
}

}  // namespace

// One application is given settings of every sort, turned into JSON text, parsed, and applied to a
// second application holding the same recording. The second one's text must equal the first's,
// which also covers settings that have no check of their own below.
TEST_F(DispositionTest, SnapshotThenApplyReproducesTheWorkspace) {
    app::App a;
    a.install_session(track_recording());
    // A reference into the application's session, so the channels and calibrations changed through
    // it are the ones layout_config() sees.
    Recording& rec = *a.session;
    // A formula channel and a user calibration travel with the layout.
    Channel f;
    // The channel is pushed without samples; eval_virtual_channels() below computes them from the
    // formula. It has to run before curve_on() makes a curve on speed2, whose refresh needs those
    // samples.
    f.name = "speed2";
    f.formula = "speed * 2";
    f.is_virtual = true;
    rec.channels.push_back(f);
    // Unlike the °C on oil_t, this calibration is added after the session was installed, so it
    // counts as the user's and is expected in channel_cals.
    rec.channels[index_of(rec, "rpm")].cal = ChannelCal{0.001, 0.0, "ktr/min"};
    rec.channels[index_of(rec, "speed")].filter = dsp::Filter::moving_average(200);
    analysis::vchan::eval_virtual_channels(rec);

    Curve speed = curve_on(rec, "speed", {255, 0, 0, 255});
    speed.filter = dsp::Filter::low_pass(3);
    // curve_on() refreshed the curve before it had a filter, so a second refresh is needed for its
    // data to match the low-pass.
    speed.refresh(rec);
    speed.y_mode = CurveYMode::fixed(0, 300);
    speed.hidden = true;
    speed.shift_x = 0.5;
    speed.ref_lines = {RefLine{RefLine::Kind::Avg}, RefLine::custom(120)};
    speed.area = 1;
    speed.man_top = 0.2f;
    speed.man_bottom = 0.9f;
    PlotWindow time = window_of(WindowKind::Time, "Vitesse", {speed, curve_on(rec, "speed2")});
    tweak(time);
    PlotWindow xy = window_of(WindowKind::Xy, "XY", {curve_on(rec, "rpm")});
    xy.xy_x_curves = {curve_on(rec, "speed")};
    xy.curves[0].best_fit = 2;
    PlotWindow hist = window_of(WindowKind::Histogram, "Histo", {});
    hist.hist_bins = 7;
    // All three windows have id 0 here, while b is expected to number them 0 to 2. The equal texts
    // checked below therefore require that a layout does not store window ids.
    a.windows = {time, xy, hist};
    a.map = map::window::display_track_auto(rec, 3);
    ASSERT_TRUE(a.map);
    a.map->background = MapBackground::Satellite;
    a.map->corners = true;
    a.map->corner_cfg = {120, 30, 10};
    a.map->color_channel = "speed";
    a.map->color_auto = false;
    a.map->color_lo = 40;
    a.map->color_hi = 80;
    a.map->slip_channel = "rpm";
    a.map->slip_sign = -1;
    a.map->car = false;
    a.map->rect = std::array<float, 4>{0.1f, 0.1f, 0.5f, 0.5f};
    a.panels.push_back(app::Panel::named("Tours"));
    // Index 1 is the panel just added. Panel 0 is the active one, whose windows and map live in
    // a.windows and a.map.
    a.panels[1].windows = {
        window_of(WindowKind::Gauge, "Régime", {curve_on(rec, "rpm")}),
        window_of(WindowKind::Table, "Table", {curve_on(rec, "oil_t"), curve_on(rec, "speed")})};
    a.layout_mode = LayoutMode::Floating;
    a.channel_sort_az = true;
    a.minimap = {true, true, std::array<float, 4>{10, 20, 300, 200}};
    a.analyser.nfft = 4096;
    a.analyser.saut_max_pct = 15.5;
    a.pins = {"rpm", "speed"};
    a.maptiler_key = "key";

    // Going through text rather than passing the LayoutConfig straight to b puts both the writer
    // and the parser under test.
    const std::string text = compact(a.layout_config());
    auto read = layout_config_from_json(text);
    ASSERT_TRUE(read) << read.error();
    // The first panel's content is written under tabs[0]. The top-level windows and map_open,
    // which a layout without tabs uses, must stay empty or the same windows would be described
    // twice.
    EXPECT_EQ(read->tabs.size(), 2u);
    EXPECT_TRUE(read->windows.empty());
    EXPECT_FALSE(read->map_open);
    EXPECT_EQ(read->virtual_channels, (std::vector<VirtualChannelConfig>{{"speed2", "speed * 2"}}));
    EXPECT_EQ(read->channel_cals, (std::vector<ChannelCalConfig>{{"rpm", 0.001, 0.0, "ktr/min"}}))
        << "the file's own °C stays with the file";
    ASSERT_EQ(read->tabs[0].windows.size(), 3u);
    EXPECT_EQ(read->tabs[0].windows[0].corner_cfg, (CornerConfig{90, 20, 15}));
    EXPECT_EQ(read->tabs[0].windows[1].xy_x_curves.size(), 1u);

    // This application starts from the plain recording, without speed2, the rpm calibration or the
    // speed filter, so whatever b has of them at the end came from the layout.
    app::App b;
    b.install_session(track_recording());
    b.lap_config.min_lap_s = 30;
    b.apply_layout(*read);
    EXPECT_EQ(b.lap_config.min_lap_s, 30.0) << "the stored lap settings are not applied";
    EXPECT_EQ(compact(b.layout_config()), text) << "every setting survives";
    ASSERT_EQ(b.panels.size(), 2u);
    EXPECT_EQ(b.panels[1].name, "Tours");
    EXPECT_EQ(b.active_panel, 0u);
    ASSERT_EQ(b.windows.size(), 3u);
    // Ids run on through the whole layout: the three live windows take 0 to 2, the map 3, the
    // second panel's two windows 4 and 5, and the next free id is 6.
    EXPECT_EQ(b.windows[0].id, 0u);
    EXPECT_EQ(b.windows[2].id, 2u);
    EXPECT_EQ(b.windows[2].hist_bins, 7u);
    EXPECT_EQ(b.windows[0].area_heights, (std::vector<float>{0.25f, 0.75f}));
    EXPECT_TRUE(b.windows[0].x_dist);
    EXPECT_EQ(curve_names(b.windows[0].curves, *b.session), (std::vector<std::string>{"speed", "speed2"}));
    EXPECT_EQ(b.windows[0].curves[0].filter, dsp::Filter::low_pass(3));
    const Curve& doubled = b.windows[0].curves[1];
    // The size is asserted first because the next check indexes sample 3, which would be out of
    // range if the formula had not been evaluated.
    ASSERT_EQ(doubled.values(*b.session).size(), 20u);
    // The expected value comes from a's own evaluation instead of a literal, so the check holds
    // whatever the channel filter on speed does to the formula's input.
    EXPECT_EQ(doubled.values(*b.session)[3], a.windows[0].curves[1].values(*a.session)[3])
        << "the formula channel was evaluated";
    ASSERT_TRUE(b.map);
    EXPECT_EQ(b.map->id, 3u);
    EXPECT_EQ(b.map->background, MapBackground::Satellite);
    EXPECT_EQ(b.map->color_channel, "speed");
    // The stored place of the map comes back as a request, in requested_rect, not in the map's
    // rect itself.
    EXPECT_EQ(b.map->requested_rect, a.map->rect);
    ASSERT_EQ(b.panels[1].windows.size(), 2u);
    EXPECT_EQ(b.panels[1].windows[1].id, 5u);
    EXPECT_EQ(b.next_window_id, 6u);
    EXPECT_TRUE(b.panels[0].windows.empty() && !b.panels[0].map) << "the active panel's content is live";
    EXPECT_EQ(b.layout_mode, LayoutMode::Floating);
    EXPECT_EQ(b.analyser.saut_max_pct, 15.5);
    // The minimap is stored as position and size but requested as two corners: x 10 + 300 = 310
    // and y 20 + 200 = 220.
    EXPECT_EQ(b.minimap_requested_rect, (std::array<float, 4>{10, 20, 310, 220}));
    EXPECT_EQ(b.session->channels[index_of(*b.session, "oil_t")].cal->unit, "°C");
    EXPECT_EQ(b.session->channels[index_of(*b.session, "rpm")].cal->unit, "ktr/min");
    EXPECT_EQ(b.session->channels[index_of(*b.session, "speed")].filter, dsp::Filter::moving_average(200));
}

// Three layouts are applied in turn to the same application, so each part starts from what the one
// before left. This is what shows which settings an empty layout replaces and which it leaves
// alone.
TEST_F(DispositionTest, LegacyLayoutActiveTabAndBlankNames) {
    app::App a;
    a.install_session(track_recording());
    LayoutConfig legacy;
    // No tabs are given, only top-level windows and a map. They are expected in a single panel
    // that gets a default name, as no name is stored.
    legacy.windows = {record_on(WindowKind::Time, {"speed"}), record_on(WindowKind::Gauge, {"rpm"})};
    legacy.map_open = true;
    legacy.analyseur_son = AnalyseurConfig{};
    legacy.analyseur_son->saut_max_pct = 15;
    a.apply_layout(legacy);
    EXPECT_EQ(a.analyser.saut_max_pct, 20.0) << "a stored 15 is taken as 20";
    ASSERT_EQ(a.panels.size(), 1u);
    EXPECT_EQ(a.panels[0].name, "Panneau 1");
    EXPECT_EQ(a.windows.size(), 2u);
    ASSERT_TRUE(a.map);
    // The map is numbered after the windows: they take 0 and 1, so it gets 2.
    EXPECT_EQ(a.map->id, 2u);
    EXPECT_FALSE(a.map->slip_channel) << "no stored slip sign: the map's own choice";
    {
        // The default name is made when the layout is applied, so the layout has to be applied
        // again while English is in force. The language goes back at the end of the block, and the
        // later checks expect "Panneau" again.
        sys::ScopedLanguage en(sys::Lang::En);
        a.apply_layout(legacy);
        EXPECT_EQ(a.panels[0].name, "Panel 1");
    }

    // Empty aliases and glossary leave the current ones; empty pins clear them. A formula channel
    // named like a recorded channel is not made.
    a.glossary = {{"rpm", "engine"}};
    // Set beforehand so that the empty lists in the next layout have something to clear or to
    // leave.
    a.pins = {"rpm"};
    const auto aliases = a.aliases;
    LayoutConfig lists;
    // The first name is already taken by a recorded channel and must be skipped; the second is
    // free. Using the same formula for both shows that the name alone decides.
    lists.virtual_channels = {{"speed", "rpm * 2"}, {"twice", "rpm * 2"}};
    a.apply_layout(lists);
    EXPECT_EQ(a.glossary.size(), 1u);
    EXPECT_EQ(a.aliases, aliases);
    EXPECT_TRUE(a.pins.empty());
    EXPECT_FALSE(a.session->channels[index_of(*a.session, "speed")].formula);
    // Sample 1 of rpm is 4000 + 100 = 4100, and twice that is 8200.
    EXPECT_EQ(a.session->channels[index_of(*a.session, "twice")].values.at(1), 8200.0);
    EXPECT_FALSE(a.session->channels[index_of(*a.session, "twice")].is_virtual)
        << "a recreated formula channel is not one the program may replace";

    LayoutConfig three;
    three.tabs.resize(3);
    three.tabs[0].name = "A";
    three.tabs[1].name = " \t ";
    three.tabs[2].name = "C";
    three.tabs[2].windows = {record_on(WindowKind::Value, {"rpm"})};
    // There are three tabs, so 7 is past the end. The last one, index 2, is expected to become
    // active.
    three.active_tab = 7;
    // Window ids start from 0 again with each layout, so a pane remembered by id would point at an
    // unrelated window if it were kept.
    a.maximized_pane = app::Pane::plot(0);
    a.focused_pane = app::Pane::plot(0);
    a.apply_layout(three);
    EXPECT_FALSE(a.maximized_pane) << "window ids start again: the old pane names another window";
    EXPECT_FALSE(a.focused_pane);
    EXPECT_EQ(a.active_panel, 2u);
    // A name made of blanks counts as no name. The default takes the panel's position counted from
    // one, so index 1 gives "Panneau 2".
    EXPECT_EQ(a.panels[1].name, "Panneau 2");
    ASSERT_EQ(a.windows.size(), 1u);
    EXPECT_EQ(a.windows[0].kind, WindowKind::Value);
    // The window of tab C has become the live one in a.windows, so the stored list of the active
    // panel must be empty. Otherwise the window would exist twice.
    EXPECT_TRUE(a.panels[2].windows.empty());
}

// window_from_config() takes the next id by reference and advances it only when it makes a window.
// The first half checks this call by call, the second through a whole layout.
TEST_F(DispositionTest, WindowsWithoutCurvesAndTheWindowIdRule) {
    Recording r;
    r.time = {0, 1};
    // The capital in "Speed" matters: the records below ask for "speed", which must not match,
    // since names are compared exactly.
    r.channels = {channel("Speed", {1, 2}), channel("rpm", {3, 4})};
    std::uint64_t id = 4;
    // These three kinds are dropped when they name channels and none is found. With nothing made,
    // the id must still be 4 afterwards.
    for (WindowKind k : {WindowKind::Time, WindowKind::Xy, WindowKind::Table})
        EXPECT_FALSE(app::disposition::window_from_config(record_on(k, {"speed"}), r, id));
    EXPECT_EQ(id, 4u) << "a record left out takes no id";
    // A window that never had a curve is no window waiting for its channels: it comes back empty.
    for (WindowKind k : {WindowKind::Time, WindowKind::Xy, WindowKind::Table}) {
        // The counter starts afresh at 10 for each kind, so 11 afterwards means exactly one id was
        // taken.
        std::uint64_t empty_id = 10;
        const auto empty = app::disposition::window_from_config(record_on(k, {}), r, empty_id);
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->kind, k);
        EXPECT_TRUE(empty->curves.empty());
        EXPECT_EQ(empty_id, 11u);
    }
    // A histogram is kept even though its channel was not found, so it takes id 4 and the next
    // window gets 5.
    auto hist = app::disposition::window_from_config(record_on(WindowKind::Histogram, {"speed"}), r, id);
    ASSERT_TRUE(hist);
    EXPECT_TRUE(hist->curves.empty());
    EXPECT_EQ(hist->id, 4u);
    auto time =
        app::disposition::window_from_config(record_on(WindowKind::Time, {"speed", "rpm", "Speed"}), r, id);
    ASSERT_TRUE(time);
    EXPECT_EQ(time->id, 5u);
    EXPECT_EQ(id, 6u);
    // The unmatched "speed" is left out and the others keep the order of the record, not that of
    // the recording, where "Speed" comes before "rpm".
    EXPECT_EQ(curve_names(time->curves, r), (std::vector<std::string>{"rpm", "Speed"}));
    // Optional settings left out keep the new-window values.
    EXPECT_EQ(time->corner_cfg, CornerConfig{});
    EXPECT_EQ(time->seg_mode, SegMode::Sectors);
    EXPECT_EQ(time->seg_step_m, 200.0);
    EXPECT_EQ(time->keep_pct, 107.0);
    EXPECT_EQ(time->area_heights, std::vector<float>{1.0f});

    // The same rule inside a layout: the ids of the windows kept are consecutive.
    app::App a;
    Recording t = track_recording();
    a.install_session(t);
    LayoutConfig l;
    l.tabs.resize(1);
    // Of these four, the Time window on "nope" and the Xy window on "Speed" find no curve and are
    // dropped. Bars stands without one and takes id 0, the last Time window takes 1, and the next
    // free id is 2.
    l.tabs[0].windows = {record_on(WindowKind::Time, {"nope"}), record_on(WindowKind::Bars, {"nope"}),
                         record_on(WindowKind::Xy, {"Speed"}), record_on(WindowKind::Time, {"speed"})};
    a.apply_layout(l);
    ASSERT_EQ(a.windows.size(), 2u);
    EXPECT_EQ(a.windows[0].kind, WindowKind::Bars);
    EXPECT_EQ(a.windows[1].id, 1u);
    EXPECT_EQ(a.next_window_id, 2u);
}

// Curves store channel indices, which go stale as soon as channels are removed or moved. The
// changes go through change_channels(), which must set the curves right again by name, in the live
// windows and in the other panels alike.
TEST_F(DispositionTest, CurvesFollowTheirChannelsByName) {
    app::App a;
    Recording r;
    r.time = {0, 1, 2};
    for (const char* n : {"a", "b", "c", "d"}) r.channels.push_back(channel(n, {1, 2, 3}));
    a.install_session(r);
    // The reference is still read after each change below, so the test relies on change_channels()
    // altering the session in place.
    const Recording& s = *a.session;
    PlotWindow live =
        window_of(WindowKind::Xy, "live",
                  {curve_on(s, "a", {1, 1, 1, 255}), curve_on(s, "b"), curve_on(s, "c", {3, 3, 3, 255})});
    live.xy_x_curves = {curve_on(s, "d")};
    // Index 2 is the curve on c. Once b's curve is gone only two curves remain, so this selection
    // would point past the end and must be cleared.
    live.selected_curve = 2;
    a.windows = {live};
    a.panels.push_back(app::Panel::named("other"));
    // A window in a panel that is not shown, to check that the update reaches stored windows and
    // not just a.windows.
    a.panels[1].windows = {window_of(WindowKind::Time, "stored", {curve_on(s, "d"), curve_on(s, "b")})};

    // The callback edits the recording and returns whether it changed anything. That answer is
    // also what change_channels() returns, as the checks on its result further down show.
    a.change_channels([](Recording& rec) {
        rec.channels.erase(rec.channels.begin() + 1);  // b
        return true;
    });
    // c has moved from index 2 to index 1. A curve that kept its old index would now read d.
    EXPECT_EQ(curve_names(a.windows[0].curves, s), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(a.windows[0].curves[1].color, (plot_window::Rgba8{3, 3, 3, 255})) << "settings kept";
    EXPECT_EQ(curve_names(a.windows[0].xy_x_curves, s), (std::vector<std::string>{"d"}));
    EXPECT_FALSE(a.windows[0].selected_curve);
    EXPECT_EQ(curve_names(a.panels[1].windows[0].curves, s), (std::vector<std::string>{"d"}));

    // Reordered, then renamed.
    a.change_channels([](Recording& rec) {
        std::reverse(rec.channels.begin(), rec.channels.end());
        return true;
    });
    EXPECT_EQ(curve_names(a.windows[0].curves, s), (std::vector<std::string>{"a", "c"}));
    // After the removal the order was a, c, d; reversed it is d, c, a, so a is at index 2. The
    // curves themselves stay in their own order.
    EXPECT_EQ(a.windows[0].curves[0].channel, 2u);
    EXPECT_FALSE(a.change_channels([](Recording&) { return false; }));
    // Index 1 is c at this point. Matching goes by name, so a renamed channel counts as gone and
    // its curve is dropped, while a's curve keeps its colour.
    EXPECT_TRUE(a.change_channels([](Recording& rec) {
        rec.channels[1].name = "c2";
        return true;
    }));
    EXPECT_EQ(curve_names(a.windows[0].curves, s), (std::vector<std::string>{"a"}));
    EXPECT_EQ(a.windows[0].curves[0].color, (plot_window::Rgba8{1, 1, 1, 255}));
}

// With laps ticked, curves are made on laps_view, a recording separate from the session. A change
// to the session's channels must therefore rebuild that view and re-match the curves against it.
TEST_F(DispositionTest, CurvesShownOnTheTickedLapsFollowTheirChannelsToo) {
    app::App a;
    Recording r;
    for (int i = 0; i < 10; ++i) r.time.push_back(i);
    // Every sample of a channel is the code of its own letter, so the data read through a curve
    // tells which channel it really is on.
    for (const char* n : {"a", "b", "c"}) r.channels.push_back(channel(n, std::vector<double>(10, n[0])));
    a.install_session(r);
    a.laps = {Lap{1, 0.0, 4.0, false}, Lap{2, 4.0, 9.0, false}};
    a.selected_laps = {1};
    // The laps and the selection are written straight into the fields, so the view has to be built
    // by hand before a curve can be made on it.
    a.rebuild_selected_laps_view();
    ASSERT_TRUE(a.laps_view);
    a.windows = {window_of(WindowKind::Time, "w", {curve_on(*a.laps_view, "c")})};

    a.change_channels([](Recording& rec) {
        rec.channels.erase(rec.channels.begin());  // a
        return true;
    });
    // The view is checked again after the change because the curve is read through it from here
    // on.
    ASSERT_TRUE(a.laps_view);
    ASSERT_EQ(a.windows[0].curves.size(), 1u);
    const Curve& c = a.windows[0].curves[0];
    EXPECT_EQ(curve_names(a.windows[0].curves, *a.laps_view), (std::vector<std::string>{"c"}));
    // Times and values must have the same length, which fails if one was taken from the view and
    // the other from the whole session.
    EXPECT_EQ(c.values(*a.laps_view).size(), c.times(*a.laps_view).size());
    EXPECT_EQ(c.values(*a.laps_view)[0], 'c');
}

// Installing the session first brings in the layout's formula and aliases, then the aliases given
// in the extras. The channel list may change between the two steps, and the curve on dbl must
// still be on dbl at the end.
TEST_F(DispositionTest, AliasesAppliedAfterTheLayoutKeepFormulaCurvesOnTheirChannel) {
    LayoutConfig l;
    l.aliases = {{"spd", {{"speed", 3.6, 0.0}}}};
    l.virtual_channels = {{"dbl", "speed * 2"}};
    l.tabs.resize(1);
    l.tabs[0].windows = {record_on(WindowKind::Time, {"dbl", "spd", "rpm"})};
    // The layout must be on disk before the session is installed, since install_session() is what
    // reads it.
    ASSERT_TRUE(records::prefs::save_layout(l, records::prefs::layout_path()));

    app::App a;
    app::SaveExtras extras;
    extras.aliases = {{"other", {{"rpm", 1.0, 0.0}}}};
    a.install_session(track_recording(), &extras);
    ASSERT_EQ(a.windows.size(), 1u);
    // spd is a name that the layout's aliases alone provide, and its curve is not expected to
    // remain once the extras' aliases are in. The other two keep their order.
    EXPECT_EQ(curve_names(a.windows[0].curves, *a.session), (std::vector<std::string>{"dbl", "rpm"}));
    // Speed starts at 50, so its double starts at 100. A curve that slipped to another channel of
    // this recording would start elsewhere.
    EXPECT_EQ(a.windows[0].curves[0].values(*a.session)[0], 100.0);
}

// A layout file that cannot be read is moved to the first free numbered name instead of being
// overwritten by the next save. The user is told where it went, and automatic saving goes on.
TEST_F(DispositionTest, AnUnreadableLayoutFileIsKeptAside) {
    const fs::path layout = records::prefs::layout_path();
    // This is well-formed JSON, but the window record has nothing except a title, so the failure
    // comes from the content and not from the syntax.
    write(layout, R"({"tabs":[{"windows":[{"title":"x"}]}]})");
    const fs::path first = home_ / ".quarn_viewer_layout.json.illisible-1";
    // With number 1 already taken, the file must go to number 2 and the earlier copy must keep its
    // text.
    write(first, "an earlier one");

    app::App a;
    a.install_session(track_recording());
    const fs::path second = home_ / ".quarn_viewer_layout.json.illisible-2";
    EXPECT_EQ(sys::platform::read_file(second).value_or(""), R"({"tabs":[{"windows":[{"title":"x"}]}]})");
    EXPECT_EQ(sys::platform::read_file(first).value_or(""), "an earlier one");
    ASSERT_TRUE(a.status);
    EXPECT_NE(a.status->find("Fichier de disposition illisible, mis de côté sous « "
                             ".quarn_viewer_layout.json.illisible-2 »."),
              std::string::npos)
        << *a.status;
    EXPECT_TRUE(a.status_warning);
    EXPECT_FALSE(a.layout_autosave_suspended);
    // The auto-save writes a fresh file; a readable one is not moved again.
    a.auto_save_layout();
    // Waiting makes sure the automatic save has finished before the test looks for the file.
    a.wait_for_layout_write();
    ASSERT_TRUE(fs::exists(layout));
    // The layout on disk is now one the program wrote itself, so installing again must read it and
    // leave it where it is, with no number 3.
    a.install_session(track_recording());
    EXPECT_FALSE(fs::exists(home_ / ".quarn_viewer_layout.json.illisible-3"));
    EXPECT_TRUE(fs::exists(layout));

    // A file that does not exist is not an unreadable one. Otherwise a first start would show the
    // warning.
    EXPECT_FALSE(records::prefs::read_layout_keeping_bad(home_ / "absent.json").unreadable);
    // Cut-off JSON this time. Numbers 1 and 2 are both in use, so this one goes to 3.
    write(layout, "{");
    app::App b;
    // The language must be set before the session is installed, because the message is put into
    // words at that moment.
    sys::ScopedLanguage en(sys::Lang::En);
    b.install_session(track_recording());
    ASSERT_TRUE(b.status);
    EXPECT_NE(
        b.status->find("Unreadable layout file, kept aside as “.quarn_viewer_layout.json.illisible-3”."),
        std::string::npos)
        << *b.status;
}

// File A is arranged, file B is opened, then A again. B has the same columns, so nothing has to be
// left out, and the layout text after the return must equal the one taken before leaving.
TEST_F(DispositionTest, OpeningAnotherFileAndComingBackRestoresEveryWindow) {
    // The starting speed is the one thing that differs between the two files: 50 in A and 80 in B.
    // The first sample thus tells whose data a curve shows.
    auto csv = [](double speed0) {
        std::string t = "time,gps_lat,gps_lng,speed,rpm\n";
        for (int i = 0; i < 20; ++i)
            t += fmt::format("2024-06-15 13:05:{:02}.000,{},{},{},{}\n", i, 45.0 + i * 1e-4, 4.0 + i * 2e-4,
                             speed0 + i, 4000 + 10 * i);
        return t;
    };
    const fs::path file_a = home_ / "a.csv", file_b = home_ / "b.csv";
    write(file_a, csv(50));
    write(file_b, csv(80));

    app::App a;
    app_test::open_now(a, file_a);
    ASSERT_TRUE(a.session) << a.error_text.value_or("");
    // This refers to A's session, so it is used just for building the windows and not after B has
    // been opened.
    const Recording& s = *a.session;
    PlotWindow time = window_of(WindowKind::Time, "T", {curve_on(s, "speed"), curve_on(s, "rpm")});
    tweak(time);
    PlotWindow xy = window_of(WindowKind::Xy, "XY", {curve_on(s, "rpm")});
    xy.xy_x_curves = {curve_on(s, "speed")};
    a.windows = {time, xy, window_of(WindowKind::Psd, "PSD", {curve_on(s, "speed")})};
    a.map = map::window::display_track_auto(s, 3);
    a.panels.push_back(app::Panel::named("Deux"));
    a.panels[1].windows = {window_of(WindowKind::Gg, "GG", {})};
    // The file gives no unit for rpm, so this calibration is the user's. It must be saved with the
    // layout and found again by name on return.
    a.session->channels[index_of(s, "rpm")].cal = ChannelCal{1, 0, "tr/min"};
    const std::string before = compact(a.layout_config());

    app_test::open_now(a, file_b);  // no frame in between: the arrangement is written as the file changes
    EXPECT_EQ(a.session->source, file_b.string());
    EXPECT_EQ(a.windows.size(), 3u);
    EXPECT_EQ(a.panels.size(), 2u);
    app_test::open_now(a, file_a);
    EXPECT_EQ(compact(a.layout_config()), before);
    ASSERT_EQ(a.windows.size(), 3u);
    EXPECT_EQ(curve_names(a.windows[1].xy_x_curves, *a.session), (std::vector<std::string>{"speed"}));
    EXPECT_EQ(a.windows[0].curves[0].values(*a.session)[0], 50.0) << "A's own data";
    // distance is not a column of the CSV. The channel is added by the program with its own unit,
    // which must be there again after the return.
    EXPECT_EQ(a.session->channels[index_of(*a.session, "distance")].cal->unit, "m");
}

// A calibration can come from the file or from the user. The file's own must change with the file,
// while the user's follows the channel name from file to file, and so does the user's removal of
// one.
TEST_F(DispositionTest, EachFileKeepsTheUnitsItsReaderGave) {
    // As a reader that knows units gives them: A and B disagree, and only B has a unit for rpm.
    Recording a_rec = track_recording("a.ld");
    Recording b_rec = track_recording("b.ld");
    b_rec.channels[index_of(b_rec, "oil_t")].cal = ChannelCal{1.0, -273.15, "K"};
    b_rec.channels[index_of(b_rec, "rpm")].cal = ChannelCal{1.0, 0.0, "rpm"};
    auto unit = [](const app::App& app, std::string_view name) {
        const Channel& c = app.session->channels[index_of(*app.session, name)];
        return c.cal ? c.cal->unit : std::string("<none>");
    };

    app::App a;
    a.install_session(a_rec);
    a.windows = {
        window_of(WindowKind::Time, "T", {curve_on(*a.session, "oil_t"), curve_on(*a.session, "rpm")})};
    a.install_session(b_rec);
    EXPECT_EQ(unit(a, "oil_t"), "K");
    EXPECT_EQ(unit(a, "rpm"), "rpm");
    a.session->channels[index_of(*a.session, "speed")].cal = ChannelCal{3.6, 0, "km/h"};  // the user's
    a.install_session(a_rec);
    EXPECT_EQ(unit(a, "oil_t"), "°C");
    // The "rpm" unit came from B's reader, not from the user, so it must not stay behind on A.
    EXPECT_EQ(unit(a, "rpm"), "<none>");
    EXPECT_EQ(unit(a, "speed"), "km/h") << "a calibration the user set travels by name";
    ASSERT_EQ(a.windows.size(), 1u);
    EXPECT_EQ(curve_names(a.windows[0].curves, *a.session), (std::vector<std::string>{"oil_t", "rpm"}));

    // Taking away a file's own calibration and filter is a change of its own.
    a.session->channels[index_of(*a.session, "oil_t")].cal.reset();
    // speed has no filter at this point, so setting none changes nothing and must leave no record.
    a.session->channels[index_of(*a.session, "speed")].filter = dsp::Filter::none();
    const LayoutConfig l = a.layout_config();
    // A removed calibration is stored as scale 1, offset 0 and an empty unit. With no record at
    // all, the file's °C would come back at the next opening. The records follow the order of the
    // channels, speed before oil_t.
    EXPECT_EQ(l.channel_cals,
              (std::vector<ChannelCalConfig>{{"speed", 3.6, 0, "km/h"}, {"oil_t", 1, 0, ""}}));
    EXPECT_TRUE(l.channel_filters.empty()) << "speed had no filter of its own";
    // Now the file itself brings a filter on speed, so taking it away in the session is a real
    // difference and is stored as an explicit "none".
    a_rec.channels[index_of(a_rec, "speed")].filter = dsp::Filter::low_pass(2);
    a.install_session(a_rec);
    a.session->channels[index_of(*a.session, "speed")].filter = dsp::Filter::none();
    EXPECT_EQ(a.layout_config().channel_filters,
              (std::vector<ChannelFilterConfig>{{"speed", dsp::Filter::none()}}));
    a.install_session(a_rec);
    EXPECT_EQ(unit(a, "oil_t"), "");
    EXPECT_EQ(a.session->channels[index_of(*a.session, "speed")].filter, dsp::Filter::none());
}

TEST_F(DispositionTest, TabRecordsGiveTheirMaps) {
    app::App a;
    Recording r = track_recording();
    // A slip channel for the map to find by itself when the tab record names none. The expected
    // default sign with it is -1.
    r.channels.push_back(channel("fus_slip", std::vector<double>(20, 1.0)));
    // A second latitude with the same samples, so the checks can tell a hand-picked channel from
    // the automatic choice by name alone.
    r.channels.push_back(channel("lat2", r.channels[0].values));
    a.install_session(r);
    // The tab record is taken by value, so opening the map does not alter the caller's copy, and t
    // can be adjusted and reused between calls. The map is also returned by value, so earlier
    // results stay readable after the next layout is applied.
    auto map_for = [&](TabConfig t) {
        t.map_open = true;
        LayoutConfig l;
        l.tabs = {std::move(t)};
        a.apply_layout(l);
        return a.map;
    };
    auto plain = map_for({});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->slip_channel, "fus_slip");
    EXPECT_EQ(plain->slip_sign, -1.0);
    EXPECT_TRUE(plain->car && plain->auto_channels && plain->color_auto);
    EXPECT_FALSE(plain->color_channel || plain->corners);
    EXPECT_EQ(plain->background, MapBackground::Plan);
    EXPECT_EQ(plain->corner_cfg, CornerConfig{});

    TabConfig t;
    t.map_lat = "lat2";
    t.map_lng = "gps_lng";
    t.map_slip_sign = 1.0;
    t.map_slip = "absent";
    t.map_car = false;
    t.map_color = "vitesse";
    t.map_color_auto = false;
    t.map_color_hi = 5;
    auto manual_off = map_for(t);
    ASSERT_TRUE(manual_off);
    EXPECT_EQ(manual_off->lat_channel, "gps_lat") << "names are used only when picked by hand";
    EXPECT_TRUE(manual_off->auto_channels);
    // The slip name is kept even though no channel has it, whereas an unknown colour channel is
    // dropped.
    EXPECT_EQ(manual_off->slip_channel, "absent");
    EXPECT_EQ(manual_off->slip_sign, 1.0);
    EXPECT_FALSE(manual_off->car);
    EXPECT_FALSE(manual_off->color_channel) << "no channel of that name: a uniform track";
    EXPECT_FALSE(manual_off->color_auto);
    // Only the upper bound is stored in the record, so the lower one falls back to 0.
    EXPECT_EQ(manual_off->color_lo, 0.0);
    EXPECT_EQ(manual_off->color_hi, 5.0);

    // The rest of t is unchanged from the call above, so the switch from gps_lat to lat2 is due to
    // this flag.
    t.map_gps_manual = true;
    t.map_color = "speed";
    auto manual = map_for(t);
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->lat_channel, "lat2");
    EXPECT_FALSE(manual->auto_channels);
    EXPECT_EQ(manual->color_channel, "speed");
    // Only the latitude is missing, yet both axes go back to the automatic choice. The pair is
    // used as a whole or not at all.
    t.map_lat = "nope";
    auto missing = map_for(t);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->lat_channel, "gps_lat") << "a hand-picked channel the file lacks";
    EXPECT_EQ(missing->lng_channel, "gps_lng");
    EXPECT_TRUE(missing->auto_channels);

    Recording no_track;
    no_track.time = {0, 1};
    no_track.channels = {channel("speed", {1, 2})};
    a.install_session(no_track);
    EXPECT_FALSE(map_for({}));
    // Applying the layout starts the ids at 0 and the map takes that one, so the counter stands at
    // 1 although no map could be made.
    EXPECT_EQ(a.next_window_id, 1u) << "the map's id is used up all the same";
}

// Windows and curves whose channels the current file lacks are not shown, but their records are
// kept with their panel and written back in their places. Without this, saving while B is open
// would erase part of A's arrangement.
TEST_F(DispositionTest, RecordsOfMissingChannelsSleepInTheirPanelAndComeBack) {
    // File A has the oil temperature, file B does not; B also lacks a GPS track.
    Recording file_b = track_recording("b.csv");
    // Only speed and rpm are left in B, so a window on oil_t, an Xy window with oil_t on x, and
    // the map each lose something.
    std::erase_if(file_b.channels,
                  [](const Channel& c) { return c.name == "oil_t" || c.name.starts_with("gps"); });
    // auto_save_layout() is handed the time, so the test can move ten seconds ahead without
    // waiting.
    const auto t0 = std::chrono::steady_clock::now();

    app::App a;
    a.install_session(track_recording("a.csv"));
    {
        const Recording& rec = *a.session;
        PlotWindow first = window_of(WindowKind::Time, "Vitesse", {curve_on(rec, "speed")});
        PlotWindow oil = window_of(WindowKind::Time, "Oil", {curve_on(rec, "oil_t")});
        PlotWindow both = window_of(WindowKind::Time, "Mixed",
                                    {curve_on(rec, "oil_t", {1, 2, 3, 255}), curve_on(rec, "speed")});
        PlotWindow xy = window_of(WindowKind::Xy, "XY", {curve_on(rec, "speed")});
        xy.xy_x_curves = {curve_on(rec, "oil_t")};
        // The four windows cover the cases: one fully present on B, one fully missing, one that
        // loses one curve of two, and one that loses just its x curve.
        a.windows = {first, oil, both, xy};
        a.map = map::window::display_track_auto(rec, 7);
        ASSERT_TRUE(a.map);
        a.map->background = MapBackground::Satellite;
        a.panels.push_back(app::Panel::named("Moteur"));
        a.panels[1].windows = {window_of(WindowKind::Gauge, "Huile", {curve_on(rec, "oil_t")})};
    }
    const LayoutConfig on_a = a.layout_config();
    a.auto_save_layout(t0);

    a.install_session(std::move(file_b));
    // Vitesse, Mixed and XY remain in that order, so Mixed moves from index 2 to 1. XY stays
    // because its y curve on speed is still there.
    ASSERT_EQ(a.windows.size(), 3u) << "Oil has nothing to show on B";
    EXPECT_EQ(a.windows[1].title, "Mixed");
    EXPECT_EQ(a.windows[1].curves.size(), 1u);
    EXPECT_TRUE(a.windows[2].xy_x_curves.empty());
    EXPECT_FALSE(a.map);
    ASSERT_EQ(a.panels[1].windows.size(), 1u) << "a gauge stands without its curve";
    EXPECT_TRUE(a.panels[1].windows[0].curves.empty());
    // Every snapshot on B writes the sleeping records back, in their places.
    EXPECT_EQ(a.layout_config().tabs, on_a.tabs);
    // The save is made while B is open, so the file on disk must hold the sleeping records too,
    // since A's return below reads the arrangement back.
    a.auto_save_layout(t0 + std::chrono::seconds(10));
    ASSERT_TRUE(a.layout_config().tabs == on_a.tabs);

    // A again: everything is back.
    a.install_session(track_recording("a.csv"));
    ASSERT_EQ(a.windows.size(), 4u);
    EXPECT_EQ(a.windows[1].title, "Oil");
    // oil_t returns in front of speed, its original place, and is not added at the end.
    EXPECT_EQ(curve_names(a.windows[2].curves, *a.session), (std::vector<std::string>{"oil_t", "speed"}));
    EXPECT_EQ(curve_names(a.windows[3].xy_x_curves, *a.session), std::vector<std::string>{"oil_t"});
    ASSERT_TRUE(a.map);
    EXPECT_EQ(a.map->background, MapBackground::Satellite);
    ASSERT_EQ(a.panels[1].windows.size(), 1u);
    EXPECT_EQ(a.panels[1].windows[0].title, "Huile");
    EXPECT_EQ(curve_names(a.panels[1].windows[0].curves, *a.session), std::vector<std::string>{"oil_t"});
    EXPECT_EQ(a.layout_config().tabs, on_a.tabs);
}

namespace {

// A layout written by an earlier build through the export and the auto-save: five windows whose
// settings all differ from each other (set_pattern), their curves' settings, a window and a curve
// waiting for a "brake" channel that track_recording() lacks, and a second panel. Each is read and
// written again by a road of the program: the exported file by the layout load and export, the
// auto-saved one by the layout load and the auto-save, and as the home's layout file when a
// recording is opened.
enum class Road { Export, AutoSave, Home };
struct EarlierLayout {
    const char* file;
    Road road;
};
// The compact file serves twice: loaded on request and then auto-saved, and placed as the home's
// layout file so that opening a recording picks it up.
const EarlierLayout earlier_layouts[] = {{"every_window_setting.json", Road::Export},
                                         {"every_window_setting_compact.json", Road::AutoSave},
                                         {"every_window_setting_compact.json", Road::Home}};

// The fixtures are read from the source tree, not from the test's temporary home.
fs::path earlier_layout(std::string_view name) {
    return fs::path(VELKOR_SOURCE_DIR) / "tests" / "fixtures" / "layout" / name;
}

// The position in this table decides in which windows a flag is flipped, so the stored fixtures
// depend on the order. Moving or inserting an entry changes the expected values of those after it.
// There are 20 entries, and i + 1 up to 31 fits the five bits that five windows provide.
constexpr bool PlotWindow::*window_flags[] = {
    &PlotWindow::snap_auto,    &PlotWindow::show_minmax,  &PlotWindow::linked,
    &PlotWindow::x_dist,       &PlotWindow::delta_rezero, &PlotWindow::lap_bands,
    &PlotWindow::fx3d,         &PlotWindow::xy_points,    &PlotWindow::xy_point_filled,
    &PlotWindow::hist_percent, &PlotWindow::hist_overlay, &PlotWindow::hist_follow,
    &PlotWindow::psd_db,       &PlotWindow::psd_follow,   &PlotWindow::rain_follow,
    &PlotWindow::gg_follow,    &PlotWindow::bars_follow,  &PlotWindow::xyz_persp,
    &PlotWindow::xyz_connect,  &PlotWindow::xyz_follow,
};
// The order counts here too: the index is part of the value set_pattern() expects in the fixtures.
constexpr double PlotWindow::*window_doubles[] = {&PlotWindow::step_ms, &PlotWindow::seg_step_m,
                                                  &PlotWindow::keep_pct, &PlotWindow::table_hz,
                                                  &PlotWindow::gg_max};
constexpr float PlotWindow::*window_floats[] = {
    &PlotWindow::fx3d_yaw, &PlotWindow::fx3d_pitch, &PlotWindow::fx3d_zoom, &PlotWindow::xy_point_radius,
    &PlotWindow::rain_db,  &PlotWindow::xyz_yaw,    &PlotWindow::xyz_pitch, &PlotWindow::xyz_zoom};

// Picks a choice by window number, starting from the second one and wrapping round. With count 3,
// windows 0 to 4 get 1, 2, 0, 1, 2.
template <class E>
E nth(std::size_t k, std::size_t count) {
    return static_cast<E>((k + 1) % count);
}

// Window k (0 to 4) of the earlier layout: flag i is flipped from a new window's value when bit k
// of i + 1 is set, so that no two flags agree in every window; numbers and choices differ by
// field and by window, in quarters so that their texts are exact.
void set_pattern(std::size_t k, PlotWindow& w) {
    const PlotWindow fresh;
    // For flag 4, i + 1 is 5, binary 101, so it is flipped in windows 0 and 2 and keeps its
    // default in 1, 3 and 4. As i + 1 is never 0, each flag differs from its default in at least
    // one window.
    for (std::size_t i = 0; i < std::size(window_flags); ++i)
        w.*window_flags[i] = (fresh.*window_flags[i]) != ((((i + 1) >> k) & 1u) != 0);
    // Field 2 of window 3 gets 1.5 + 20 + 0.75 = 22.25. The window adds at most 1 and the fields
    // are 10 apart, so no two fields share a value.
    for (std::size_t i = 0; i < std::size(window_doubles); ++i)
        w.*window_doubles[i] = 1.5 + 10.0 * static_cast<double>(i) + 0.25 * static_cast<double>(k);
    for (std::size_t i = 0; i < std::size(window_floats); ++i)
        w.*window_floats[i] = 0.5f + 2.0f * static_cast<float>(i) + 0.25f * static_cast<float>(k);
    w.hist_bins = 5 + k;
    // Shifting keeps the sizes powers of two: 256 to 4096 here, and 64 to 1024 for the next one.
    w.psd_nfft = std::size_t{256} << k;
    w.rain_nfft = std::size_t{64} << k;
    w.cursor_mode = nth<CursorMode>(k, 5);
    w.value_mode = nth<ValueMode>(k, 3);
    w.x_axis = nth<XAxis>(k, 3);
    w.seg_mode = nth<SegMode>(k, 3);
    w.xy_mode = nth<XyMode>(k, 3);
    w.xy_marker = nth<MarkerShape>(k, 6);
    w.psd_window = nth<PsdWindow>(k, 3);
    w.trend_stat = nth<TrendStat>(k, 4);
    // Window 0 keeps no rectangle, so the case of a window without a stored place is covered as
    // well.
    if (k > 0) w.rect = std::array<float, 4>{10.0f * k, 20.0f * k, 300.0f + k, 200.5f};
    w.corner_cfg = {100.0 + k, 20.0 + k, 10.5 + k};
    w.area_heights = k % 2 ? std::vector<float>{0.5f, 0.25f, 0.25f} : std::vector<float>{0.25f, 0.75f};
    // One layout for each of the five windows. k indexes this array directly, so it must stay
    // below 5.
    const YLayout layouts[] = {YLayout::shared_fixed(-5.5, 7.25), YLayout{YLayout::Kind::Lanes},
                               YLayout{YLayout::Kind::Overlay}, YLayout{YLayout::Kind::Manual},
                               YLayout{YLayout::Kind::SharedAutoVisible}};
    w.y_layout = layouts[k];
}

// Every persisted setting of `got` against window k's pattern.
void expect_pattern(std::size_t k, const PlotWindow& got) {
    // The expected window is built by the same function that describes the fixtures, so a new
    // persisted setting needs a line both in set_pattern() and here to be checked.
    PlotWindow want;
    set_pattern(k, want);
    for (std::size_t i = 0; i < std::size(window_flags); ++i)
        EXPECT_EQ(got.*window_flags[i], want.*window_flags[i]) << "window " << k << " flag " << i;
    for (std::size_t i = 0; i < std::size(window_doubles); ++i)
        EXPECT_EQ(got.*window_doubles[i], want.*window_doubles[i]) << "window " << k << " number " << i;
    for (std::size_t i = 0; i < std::size(window_floats); ++i)
        EXPECT_EQ(got.*window_floats[i], want.*window_floats[i]) << "window " << k << " float " << i;
    EXPECT_EQ(got.hist_bins, want.hist_bins) << k;
    EXPECT_EQ(got.psd_nfft, want.psd_nfft) << k;
    EXPECT_EQ(got.rain_nfft, want.rain_nfft) << k;
    EXPECT_EQ(got.cursor_mode, want.cursor_mode) << k;
    EXPECT_EQ(got.value_mode, want.value_mode) << k;
    EXPECT_EQ(got.x_axis, want.x_axis) << k;
    EXPECT_EQ(got.seg_mode, want.seg_mode) << k;
    EXPECT_EQ(got.xy_mode, want.xy_mode) << k;
    EXPECT_EQ(got.xy_marker, want.xy_marker) << k;
    EXPECT_EQ(got.psd_window, want.psd_window) << k;
    EXPECT_EQ(got.trend_stat, want.trend_stat) << k;
    EXPECT_EQ(got.rect, want.rect) << k;
    EXPECT_EQ(got.pending_rect, want.rect) << k << ": placed there on the first frame";
    EXPECT_EQ(got.corner_cfg, want.corner_cfg) << k;
    EXPECT_EQ(got.area_heights, want.area_heights) << k;
    EXPECT_EQ(got.y_layout, want.y_layout) << k;
}

// The curve settings of the earlier layout's first window.
Curve full_curve(const Recording& rec) {
    // The numbers are exact in binary, 120.25 and 0.25 for example, so they can be compared for
    // equality after passing through text.
    Curve c = curve_on(rec, "speed", {255, 0, 0, 255});
    c.filter = dsp::Filter::low_pass(3);
    c.refresh(rec);
    c.y_mode = CurveYMode::fixed(-10, 300);
    c.hidden = true;
    c.shift_x = 0.5;
    c.ref_lines = {RefLine{RefLine::Kind::Avg}, RefLine::custom(120.25)};
    c.area = 1;
    c.man_top = 0.25f;
    c.man_bottom = 0.75f;
    c.best_fit = 3;
    c.x_axis = 1;
    return c;
}

// Hidden and best_fit are left at their defaults here, while full_curve() sets both. The pair thus
// checks that one curve's settings do not spill over to the next.
Curve other_curve(const Recording& rec) {
    Curve c = curve_on(rec, "rpm", {0, 128, 255, 200});
    c.filter = dsp::Filter::moving_average(200);
    c.refresh(rec);
    c.y_mode = CurveYMode{CurveYMode::Kind::AutoVisible};
    c.shift_x = -1.25;
    c.ref_lines = {RefLine{RefLine::Kind::Min}, RefLine{RefLine::Kind::Max}};
    c.area = 2;
    c.man_top = 0.5f;
    c.man_bottom = 1.0f;
    c.x_axis = 2;
    return c;
}

// Channels are compared by name, each looked up in its own recording, because the indices may
// differ between the two. at() throws on a stale index instead of reading past the channels.
void expect_curve(const Curve& got, const Curve& want, const Recording& got_rec, const Recording& want_rec) {
    EXPECT_EQ(got_rec.channels.at(got.channel).name, want_rec.channels.at(want.channel).name);
    EXPECT_EQ(got.color, want.color);
    EXPECT_EQ(got.filter, want.filter);
    EXPECT_EQ(got.y_mode, want.y_mode);
    EXPECT_EQ(got.hidden, want.hidden);
    EXPECT_EQ(got.shift_x, want.shift_x);
    EXPECT_EQ(got.ref_lines, want.ref_lines);
    EXPECT_EQ(got.area, want.area);
    EXPECT_EQ(got.man_top, want.man_top);
    EXPECT_EQ(got.man_bottom, want.man_bottom);
    EXPECT_EQ(got.best_fit, want.best_fit);
    EXPECT_EQ(got.x_axis, want.x_axis);
}

}  // namespace

// Each fixture is loaded by its road, checked setting by setting, then written again and compared
// with the stored text. The byte comparison also covers what the window checks cannot see: the
// window and the curve on brake, which are not shown but must still be written.
TEST_F(DispositionTest, ALayoutOfAnEarlierBuildLoadsEverySettingAndSavesTheSameBytes) {
    const Recording rec = track_recording();
    for (const auto& [name, road] : earlier_layouts) {
        SCOPED_TRACE(std::string(name) + ", road " + std::to_string(static_cast<int>(road)));
        const fs::path fixture = earlier_layout(name);
        const std::string stored = read(fixture);
        // read() gives this text for an absent file. Without the check, a missing fixture would
        // surface later as a confusing mismatch.
        ASSERT_NE(stored, "<missing>");
        // The copy must come before the session is installed, which is when the home's layout is
        // read. Overwriting is needed because the auto-save road has already written a file there
        // in the same home.
        if (road == Road::Home)
            fs::copy_file(fixture, records::prefs::layout_path(), fs::copy_options::overwrite_existing);
        app::App a;
        a.install_session(track_recording());
        if (road != Road::Home) a.load_layout_from(fixture);
        ASSERT_FALSE(a.error_text) << *a.error_text;
        ASSERT_EQ(a.panels.size(), 2u);
        EXPECT_EQ(a.panels[1].name, "Tours");
        ASSERT_EQ(a.windows.size(), 5u) << "the window on brake waits for its channel";
        const WindowKind kinds[] = {WindowKind::Time, WindowKind::Xy, WindowKind::Histogram, WindowKind::Xyz,
                                    WindowKind::Psd};
        const char* const titles[] = {"Vitesse \"GPS\"", "Régime / vitesse", "Histo", "XYZ", "PSD"};
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(a.windows[k].kind, kinds[k]) << k;
            EXPECT_EQ(a.windows[k].title, titles[k]) << k;
            expect_pattern(k, a.windows[k]);
        }
        const Recording& s = *a.session;
        // Asserted rather than expected, since the next two lines index both curves.
        ASSERT_EQ(curve_names(a.windows[0].curves, s), (std::vector<std::string>{"speed", "rpm"}));
        expect_curve(a.windows[0].curves[0], full_curve(rec), s, rec);
        expect_curve(a.windows[0].curves[1], other_curve(rec), s, rec);
        ASSERT_EQ(a.windows[1].curves.size(), 1u);
        EXPECT_EQ(a.windows[1].curves[0].best_fit, 2u);
        EXPECT_EQ(curve_names(a.windows[1].xy_x_curves, s), std::vector<std::string>{"speed"});
        EXPECT_EQ(curve_names(a.windows[3].curves, s),
                  (std::vector<std::string>{"gps_lat", "gps_lng", "speed"}));
        ASSERT_EQ(a.panels[1].windows.size(), 2u);
        EXPECT_EQ(a.panels[1].windows[0].kind, WindowKind::Table);
        EXPECT_EQ(a.panels[1].windows[1].kind, WindowKind::Gauge);

        // Written again: the same bytes.
        if (road == Road::Export) {
            const fs::path out = home_ / "again.json";
            a.save_layout_to(out);
            EXPECT_EQ(read(out), stored);
        } else if (road == Road::AutoSave) {
            // Writes to the home's layout file at once, so it can be read back on the next line
            // without waiting.
            a.save_layout_now();
            EXPECT_EQ(read(records::prefs::layout_path()), stored);
        } else {
            // Nothing is written on this road: the snapshot taken right after opening must already
            // equal the file it came from.
            EXPECT_EQ(compact(a.layout_config()), stored);
        }
    }
}
