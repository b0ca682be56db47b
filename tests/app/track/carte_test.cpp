// The GPS map driven through App::update with scripted input: the placement banners and their
// clicks, the toolbar, the cursor link both ways, the corners and the compared laps handed over,
// and the thumbnail's frame timer.
#include "app/track/carte.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/compare/comparaison.hpp"
#include "app/start_up.hpp"
#include "app/widgets/petits_outils_ui.hpp"
#include "damage.hpp"
#include "map/minimap.hpp"
#include "map/slippy.hpp"
#include "map/ui/map_view.hpp"
#include "plot_window/scheduling.hpp"
#include "recording/data.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "support/scoped_env.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "track_fixture.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLE;

// The sample with a time graph of its speed on the left and the map on the right.
class MapAppTest : public app_test::AppWindowFixture {
  protected:
    // No tile request leaves the machine: nothing listens there.
    void SetUp() override {
        AppWindowFixture::SetUp();
        hosts_.emplace(std::initializer_list<test_support::ScopedEnv::Setting>{
            {"VELKOR_OSM_TILES", test_support::kNoTiles}, {"VELKOR_ESRI_TILES", test_support::kNoTiles}});
    }
    void TearDown() override {
        hosts_.reset();
        AppWindowFixture::TearDown();
    }
    std::optional<test_support::ScopedEnv> hosts_;
    std::unique_ptr<app::App> sample_with_map(bool time_graph = false) {
        auto a = make_app();
        app_test::open_now(a, SAMPLE);
        EXPECT_TRUE(a->session);
        if (!a->session) return a;
        if (time_graph) {
            app::OpenTarget target;
            plot_window::ouverture::open_time_graph_for(
                target.context(*a), *recording::data::channel_index_exact(*a->session, "gps_speed_kmh"));
        }
        a->open_gps_map();
        EXPECT_TRUE(a->map);
        frame(*a);
        frame(*a);
        return a;
    }
    // A point of the map area: the toolbar row is at its top, the attribution at its bottom.
    static ImVec2 map_point(float fx, float fy) { return {720 + fx * 470, 110 + fy * 440}; }
    void click_at(app::App& a, ImVec2 p) {
        h.click(p.x, p.y, [&] { a.update(h.ctx()); });
        frame(a);
    }
};

const char* GATE_FIRST = "Porte : cliquez le PREMIER point sur la carte (Échap : annuler)";
const char* GATE_SECOND = "Porte : cliquez le SECOND point (Échap : annuler)";
const char* SPLIT_FIRST = "Split : cliquez le PREMIER point sur la carte (Échap : annuler)";
const char* SPLIT_SECOND = "Split : cliquez le SECOND point (Échap : annuler)";

TEST_F(MapAppTest, GateAndSplitPlacedByClicksWithTheirBannersAndEscape) {
    auto a = sample_with_map();
    ASSERT_TRUE(a->map);
    const auto old_gate = a->lap_config.gate;
    const std::size_t splits = a->circuit_splits.size();

    app::carte::start_gate_placement(*a);
    frame(*a);
    EXPECT_TRUE(shown(GATE_FIRST));
    click_at(*a, map_point(0.3f, 0.4f));
    EXPECT_TRUE(a->map->gate_first);
    EXPECT_TRUE(shown(GATE_SECOND));
    EXPECT_FALSE(shown(GATE_FIRST));

    // Escape drops the first point; the banner shows once more, with the first-point text.
    h.key_press(tarsk::input::Key::Escape);
    frame(*a);
    EXPECT_FALSE(a->map->gate_placing);
    EXPECT_FALSE(a->map->gate_first);
    EXPECT_TRUE(shown(GATE_FIRST));
    frame(*a);
    EXPECT_FALSE(shown(GATE_FIRST));
    EXPECT_EQ(a->lap_config.gate, old_gate) << "a cancelled placement changes no gate";

    // A click away from any placement leaves the gate alone.
    click_at(*a, map_point(0.3f, 0.4f));
    EXPECT_EQ(a->lap_config.gate, old_gate);

    // Two clicks: the gate of the lap settings, from the first point to the second.
    app::carte::start_gate_placement(*a);
    frame(*a);
    click_at(*a, map_point(0.3f, 0.4f));
    click_at(*a, map_point(0.6f, 0.7f));
    EXPECT_FALSE(a->map->gate_placing);
    ASSERT_TRUE(a->lap_config.gate);
    EXPECT_NE(a->lap_config.gate, old_gate);
    const auto [a_lat, a_lon] = a->lap_config.gate->a;
    const auto [b_lat, b_lon] = a->lap_config.gate->b;
    EXPECT_GT(a_lat, b_lat) << "the first click was higher on the map: further north";
    EXPECT_LT(a_lon, b_lon) << "and further west";
    EXPECT_FALSE(shown(GATE_SECOND));

    // Both placements on: the first click goes to the gate; the split banner in its own colour.
    app::carte::start_gate_placement(*a);
    app::carte::start_split_placement(*a);
    frame(*a);
    EXPECT_TRUE(shown(GATE_FIRST));
    const tarsk::paint::DrawnText* split = h.find_text(SPLIT_FIRST);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->colour, (tarsk::Rgba{0x2a, 0xc0, 0xd0, 255}));
    click_at(*a, map_point(0.2f, 0.2f));
    EXPECT_TRUE(a->map->gate_first);
    EXPECT_FALSE(a->map->split_first);
    click_at(*a, map_point(0.4f, 0.2f));
    click_at(*a, map_point(0.5f, 0.5f));
    EXPECT_TRUE(shown(SPLIT_SECOND));
    click_at(*a, map_point(0.5f, 0.6f));
    EXPECT_EQ(a->circuit_splits.size(), splits + 1) << "the split line joins the circuit's lines";
    EXPECT_FALSE(shown(SPLIT_SECOND));

    a->lang = sys::Lang::En;
    app::carte::start_gate_placement(*a);
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown("Gate: click the FIRST point on the map (Esc: cancel)"));
}

TEST_F(MapAppTest, ToolbarTogglesFitsAndChangesTheBackground) {
    auto a = sample_with_map();
    ASSERT_TRUE(a->map);
    ASSERT_TRUE(click(*a, "Centrage"));
    EXPECT_TRUE(a->map->follow_car);
    ASSERT_TRUE(click(*a, "Centrage"));
    EXPECT_FALSE(a->map->follow_car);

    // Auto-zoom fits in the same frame: the view comes back from far out.
    ASSERT_TRUE(click(*a, "Auto-zoom"));
    const double fitted_zoom = a->map->view.zoom;
    a->map->view.zoom = 3.0;
    a->map->view.lon += 1.0;
    ASSERT_TRUE(click(*a, "Auto-zoom"));
    EXPECT_TRUE(a->map->fitted);
    EXPECT_DOUBLE_EQ(a->map->view.zoom, fitted_zoom);

    // The background menu: its button reads the choice from the next frame on.
    ASSERT_TRUE(click(*a, "Plan"));
    ASSERT_TRUE(click(*a, "Aucun fond"));
    EXPECT_EQ(a->map->background, MapBackground::Aucun);
    frame(*a);
    EXPECT_TRUE(shown("Aucun fond"));
    EXPECT_FALSE(shown("© OpenStreetMap contributors")) << "no tiles, no attribution";

    // Corners: detected on the lap under the cursor and drawn with their labels; off hides them.
    ASSERT_TRUE(click(*a, "Virages"));
    EXPECT_TRUE(a->map->corners);
    frame(*a);
    ASSERT_FALSE(a->map->corner_markers.empty());
    EXPECT_TRUE(shown(a->map->corner_markers.front().label));
    ASSERT_TRUE(click(*a, "Virages"));
    EXPECT_FALSE(a->map->corners);
    EXPECT_FALSE(shown(a->map->corner_markers.front().label));
    EXPECT_FALSE(a->map->corner_markers.empty()) << "the last corners are kept";

    // The close cross at the right end of the row drops the map.
    const tarsk::paint::DrawnText* fit = h.find_text("Auto-zoom");
    ASSERT_TRUE(fit);
    click_at(*a, {1200 - ImGui::GetFrameHeight() / 2 - 1, fit->y + 4});
    EXPECT_FALSE(a->map);
}

TEST_F(MapAppTest, CursorLinkBothWays) {
    auto a = sample_with_map(true);
    ASSERT_TRUE(a->map);
    a->map->follow_car = true;
    // The pointer over the time graph moves the cursor (from the next frame on); in every frame
    // the followed car is where the cursor is.
    for (float x : {400.0f, 520.0f}) {
        const double before = a->cursor;
        h.mouse_move(x, 300);
        for (int k = 0; k < 2; ++k) {
            frame(*a);
            const auto pose = a->map->track_pose(a->cursor, *a->session);
            ASSERT_TRUE(pose.position);
            EXPECT_DOUBLE_EQ(a->map->view.lon, pose.position->first) << x << " frame " << k;
            EXPECT_DOUBLE_EQ(a->map->view.lat, pose.position->second) << x << " frame " << k;
        }
        EXPECT_GT(a->cursor, before) << x;
    }
    // A click on the track puts the cursor on a sample drawn under the pointer.
    a->map->follow_car = false;
    a->map->geometry.valid = false;  // made in this view (a kept geometry is only moved)
    frame(*a);
    // A sample's screen point in the view the track was made in: the world's origin there plus
    // its Web-Mercator place at that zoom.
    const map::window::TrackGeometry& g = a->map->geometry;
    const std::size_t k = a->map->track.times.size() / 3;
    ASSERT_LT(k, a->map->track.points_lonlat.size());
    const double world = 256.0 * std::exp2(g.zoom);
    const auto [lon, lat] = a->map->track.points_lonlat[k];
    const ImVec2 at{static_cast<float>(g.origin_x + map::slippy::mercator_x(lon) * world),
                    static_cast<float>(g.origin_y + map::slippy::mercator_y(lat) * world)};
    ASSERT_GT(at.x, 730);
    ASSERT_LT(at.y, 540);
    const double before = a->cursor;
    click_at(*a, at);
    EXPECT_NE(a->cursor, before);
    const std::size_t i = map::window::nearest_index(a->map->track.times, a->cursor);
    EXPECT_EQ(a->map->track.times[i], a->cursor) << "the cursor is on a track sample";
    EXPECT_LE(std::hypot(a->map->projected.points[i][0] - at.x, a->map->projected.points[i][1] - at.y), 1.0f);
}

// At a slow frame rate, a wheel step and a move that leaves its place reach the window within one
// frame: the step acts on what it was turned over, at its own place. Over the map, one step in is
// half a zoom level; over the time graph it narrows the visible range.
TEST_F(MapAppTest, AWheelStepActsWhereItWasTurnedThoughThePointerMovesOnWithinTheFrame) {
    struct Case {
        const char* what;
        bool over_map;  // turned over the map, then moved over the graph; else the other way round
    } cases[] = {{"over the map, then off to the graph", true}, {"over the graph, then onto the map", false}};
    auto a = sample_with_map(true);
    ASSERT_TRUE(a->map);
    ASSERT_EQ(a->windows.size(), 1u);
    for (const Case& c : cases) {
        const ImVec2 on_map = map_point(0.5f, 0.5f), on_graph{460, 300};
        const ImVec2 turned = c.over_map ? on_map : on_graph, left_for = c.over_map ? on_graph : on_map;
        h.queue().mouse_move(turned.x, turned.y, h.now());
        ASSERT_TRUE(h.run_queue([&] { a->update(h.ctx()); }));
        for (int k = 0; k < 3; ++k) frame(*a);
        const double zoom = a->map->view.zoom;
        const std::pair<double, double> range = a->windows[0].x_range;
        h.queue().wheel(0, 1, h.now());
        h.queue().mouse_move(left_for.x, left_for.y, h.now());
        ASSERT_TRUE(h.run_queue([&] { a->update(h.ctx()); }));
        for (int k = 0; k < 10; ++k) frame(*a);
        if (c.over_map) {
            EXPECT_DOUBLE_EQ(a->map->view.zoom, zoom + 0.5) << c.what;
            EXPECT_EQ(a->windows[0].x_range, range) << c.what;
        } else {
            EXPECT_DOUBLE_EQ(a->map->view.zoom, zoom) << c.what;
            EXPECT_LT(a->windows[0].x_range.second - a->windows[0].x_range.first, range.second - range.first)
                << c.what;
        }
    }
}

TEST_F(MapAppTest, CornersFollowTheLapUnderTheCursorAndTheirKey) {
    auto a = sample_with_map();
    ASSERT_TRUE(a->map);
    ASSERT_GE(a->laps.size(), 5u);
    a->map->corners = true;
    auto span_in_key = [&](const Lap& l) {
        return a->map->corners_key.find(fmt::format(":{:.3f}:{:.3f}", l.start, l.end)) != std::string::npos;
    };
    // In the out lap: the shortest full lap.
    a->cursor = a->laps[0].start + 1.0;
    frame(*a);
    const Lap* fastest = &a->laps[1];
    for (std::size_t i = 1; i + 1 < a->laps.size(); ++i)
        if (a->laps[i].end - a->laps[i].start < fastest->end - fastest->start) fastest = &a->laps[i];
    EXPECT_TRUE(span_in_key(*fastest)) << a->map->corners_key;
    ASSERT_FALSE(a->map->corner_markers.empty());
    EXPECT_EQ(a->map->corner_markers.front().lap_speeds.size(), 1u);
    // Lap 3 under the cursor: its corners.
    a->cursor = (a->laps[3].start + a->laps[3].end) / 2;
    frame(*a);
    EXPECT_TRUE(span_in_key(a->laps[3])) << a->map->corners_key;
    // The key carries the settings with one decimal.
    const std::string key = a->map->corners_key;
    a->map->corner_markers.clear();
    a->map->corner_cfg.min_angle_deg = 25.04;
    frame(*a);
    EXPECT_EQ(a->map->corners_key, key);
    EXPECT_TRUE(a->map->corner_markers.empty()) << "same key: nothing detected again";
    a->map->corner_cfg.min_angle_deg = 25.1;
    frame(*a);
    EXPECT_NE(a->map->corners_key, key);
    EXPECT_FALSE(a->map->corner_markers.empty());
}

TEST_F(MapAppTest, ComparedLapsDrawTheirTracksCarsAndCornerSpeeds) {
    auto a = sample_with_map();
    ASSERT_TRUE(a->map);
    ASSERT_GE(a->laps.size(), 5u);
    a->compare_mode = true;
    a->toggle_compared({std::nullopt, 3});
    a->toggle_compared({std::nullopt, 1});
    a->toggle_compared({std::nullopt, 2});
    a->map->corners = true;
    a->cursor = 20.0;
    frame(*a);
    const auto overlays = a->compare_overlays();
    ASSERT_EQ(overlays.size(), 3u);
    ASSERT_EQ(a->map->compare_tracks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a->map->compare_tracks[i].color, overlays[i].colour);
        const Lap& lap = a->laps[*a->compare_list[i].lap];
        const auto n =
            static_cast<std::size_t>(std::count_if(a->map->track.times.begin(), a->map->track.times.end(),
                                                   [&](double t) { return lap.start <= t && t <= lap.end; }));
        EXPECT_EQ(a->map->compare_tracks[i].points.size(), n) << "the fixes of lap " << lap.number;
    }
    ASSERT_EQ(a->map->ghost_cars.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto p = map::window::car_pose_at(*a->session, "gps_lat", "gps_lng", std::nullopt,
                                                overlays[i].map_time(a->cursor));
        ASSERT_TRUE(p);
        EXPECT_EQ(a->map->ghost_cars[i].position, (map::window::LatLon{p->lat, p->lon}));
        EXPECT_EQ(a->map->ghost_cars[i].color, overlays[i].colour);
    }
    // The reference lap (the fastest) measures the corners first, whatever its place in the list.
    const auto ref = a->delta_reference();
    ASSERT_TRUE(ref);
    ASSERT_FALSE(a->map->corner_markers.empty());
    const auto& speeds = a->map->corner_markers.front().lap_speeds;
    ASSERT_EQ(speeds.size(), 3u);
    EXPECT_EQ(speeds[0].second, overlays[ref->entry].colour);
    EXPECT_NE(a->map->corners_key.find(fmt::format(":{:.3f}:{:.3f}", ref->lap.start, ref->lap.end)),
              std::string::npos);
    EXPECT_LT(a->map->corners_key.find(fmt::format(":{:.3f}", ref->lap.start)),
              a->map->corners_key.find(fmt::format(":{:.3f}", a->laps[3].start)));

    // The same list gives the same traces; a colour change makes them again; compare off empties.
    const std::string key = a->map->compare_key;
    frame(*a);
    EXPECT_EQ(a->map->compare_key, key);
    a->compare_list[0].colour = {1, 2, 3, 255};
    frame(*a);
    EXPECT_NE(a->map->compare_key, key);
    EXPECT_EQ(a->map->compare_tracks[0].color, (map::window::Rgba8{1, 2, 3, 255}));
    a->compare_mode = false;
    frame(*a);
    EXPECT_TRUE(a->map->compare_tracks.empty());
    EXPECT_TRUE(a->map->ghost_cars.empty());
}

TEST(ThumbnailTimer, FrameHidesOneAndAHalfSecondsAfterTheLastReveal) {
    using namespace std::chrono_literals;
    const map::minimap::Clock::time_point t0{};
    struct Case {
        bool transparent, shown;
        std::chrono::milliseconds after;
        bool still_shown;
        bool repaint;
    };
    const Case cases[] = {
        {true, true, 0ms, true, true},       {true, true, 1400ms, true, true},
        {true, true, 1500ms, true, true},    {true, true, 1501ms, false, false},
        {false, true, 5000ms, true, false},  // opaque: the frame stays, no timer
        {true, false, 5000ms, false, false},
    };
    for (const Case& c : cases) {
        map::minimap::State s;
        s.frame_shown = c.shown;
        s.reveal_at = t0;
        const auto wait = map::minimap::frame_timer(s, c.transparent, t0 + c.after);
        EXPECT_EQ(s.frame_shown, c.still_shown) << c.after.count();
        EXPECT_EQ(wait.has_value(), c.repaint) << c.after.count();
        if (wait) {
            EXPECT_EQ(*wait, 1500 - c.after.count() + 1);
        }
    }
    // Without a reveal time the timer starts now.
    map::minimap::State s;
    s.frame_shown = true;
    EXPECT_EQ(map::minimap::frame_timer(s, true, t0 + 10s), std::optional<int>(1501));
    EXPECT_EQ(s.reveal_at, t0 + 10s);
}

TEST(ThumbnailTimer, HoverKeepsTheFrameAndAClickBringsItBack) {
    using namespace std::chrono_literals;
    tarsk_test::Harness h;
    map::minimap::State s;
    MinimapConfig cfg;
    cfg.open = true;
    cfg.transparent = true;
    s.frame_shown = true;
    const std::array<float, 4> area{0, 0, 1200, 800};
    map::minimap::Clock::time_point now{};
    auto body = [&] {
        map::minimap::show_circuit_thumbnail(s, cfg, nullptr, "gps_lat", "gps_lng", {}, area, now);
    };
    auto frame = [&] { h.frame(body); };
    h.mouse_move(5, 5);
    frame();
    ASSERT_TRUE(s.rect);
    const float cx = (*s.rect)[0] + (*s.rect)[2] / 2, cy = (*s.rect)[1] + (*s.rect)[3] / 2;
    now += 1s;
    frame();
    EXPECT_TRUE(s.frame_shown);
    // The pointer over it 1.2 s later restarts the timer.
    now += 1200ms;
    h.mouse_move(cx, cy);
    frame();
    h.mouse_move(5, 5);
    now += 1000ms;
    frame();
    EXPECT_TRUE(s.frame_shown) << "1 s after the last hover";
    now += 600ms;
    frame();
    EXPECT_FALSE(s.frame_shown);
    frame();
    EXPECT_TRUE(h.find_text("Pas de trace GPS"));
    EXPECT_FALSE(h.find_text("Miniature circuit")) << "no header while the frame is hidden";
    // A click on the track area brings it back.
    now += 10s;
    h.click(cx, cy + 10, body);
    EXPECT_TRUE(s.frame_shown);
    EXPECT_EQ(s.reveal_at, now);
    frame();
    EXPECT_TRUE(h.find_text("Miniature circuit"));
}

// The settings menu opened from the toolbar's gear: its rows in order, the automatic entry naming
// the shown pair's source (or "?" for a hand-picked channel that is no position pair), the slip
// sign toggled, and the colour scale rows only while a colour channel is set.
TEST_F(MapAppTest, SettingsMenuRowsAndTheirEffects) {
    auto a = sample_with_map();
    ASSERT_TRUE(a->map);
    auto open_menu = [&] {
        const tarsk::paint::DrawnText* bg = h.find_text(map::window::background_label(a->map->background));
        ASSERT_TRUE(bg);
        const float side = ImGui::GetFrameHeight();
        click_at(*a, {bg->x - ImGui::GetStyle().FramePadding.x - side / 2, bg->y + 4});
    };
    auto starting = [&](std::string_view head) -> const tarsk::paint::DrawnText* {
        for (const auto& t : h.texts())
            if (t.text.starts_with(head)) return &t;
        return nullptr;
    };
    open_menu();
    const char* rows[] = {"Canaux de position (degrés)",
                          "Latitude : gps_lat",
                          "Longitude : gps_lng",
                          "Voiture",
                          "Silhouette (sinon point)",
                          "Dérive : (aucun)",
                          "Inverser la dérive",
                          "Découpage par virage",
                          "Rayon max",
                          "Angle min",
                          "Fusion",
                          "Couleur de la trace",
                          "(uniforme)"};
    float y = -1;
    for (const char* r : rows) {
        const tarsk::paint::DrawnText* t = starting(r);
        ASSERT_TRUE(t) << r;
        EXPECT_GE(t->y, y) << r << ": rows top to bottom";
        y = t->y;
    }
    const tarsk::paint::DrawnText* automatic = starting("Automatique : la plus fiable (ici ");
    ASSERT_TRUE(automatic);
    EXPECT_TRUE(automatic->text.ends_with(")"));
    EXPECT_EQ(automatic->text.find("(ici ?)"), std::string::npos) << "the sample's pair is a position pair";
    EXPECT_FALSE(starting("Échelle auto")) << "no colour channel, no scale rows";

    ASSERT_TRUE(click(*a, "Inverser la dérive"));
    EXPECT_EQ(a->map->slip_sign, -1.0);

    a->map->color_channel = "gps_speed_kmh";
    frame(*a);
    EXPECT_TRUE(starting("Échelle auto"));
    a->map->color_channel.reset();
    frame(*a);
    EXPECT_FALSE(starting("Échelle auto"));

    // A hand pick that is no position pair, in English.
    a->lang = sys::Lang::En;
    a->map->auto_channels = false;
    a->map->lat_channel = "bno_ax";
    frame(*a);
    frame(*a);
    // The automatic entry names the pair it would take, not the hand pick.
    const tarsk::paint::DrawnText* entry = starting("Automatic: the most reliable (here ");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text.find('?'), std::string::npos) << entry->text;
    EXPECT_TRUE(starting("Latitude : bno_ax"));
    EXPECT_TRUE(starting("Slip : (none)"));
}

// The kept geometry moved by a pan is the geometry drawn afresh in the panned view.
TEST(MapGeometry, PannedTrackDrawsTheVerticesOfOneMadeAfresh) {
    tarsk_test::Harness h;
    Recording rec;
    Channel lat, lng, speed;
    lat.name = "gps_lat", lng.name = "gps_lng", speed.name = "speed";
    for (int i = 0; i < 3000; ++i) {
        const double a = i * 0.004;
        rec.time.push_back(i * 0.1);
        lat.values.push_back(47.186 + 0.004 * std::sin(a) * (1 + 0.2 * std::sin(3 * a)));
        lng.values.push_back(0.869 + 0.007 * std::cos(a));
        speed.values.push_back(i % 97 == 0 ? NAN : 100 + 60 * std::sin(5 * a));
    }
    rec.channels = {lat, lng, speed};
    map::window::MapWindow m = map::window::track_with_slip(rec, 1, "gps_lat", "gps_lng");
    m.background = MapBackground::Aucun;
    m.color_channel = "speed";
    m.rebuild_track(rec);
    m.time_span = std::pair{20.0, 120.0};
    auto draw = [&] {
        h.frame([&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({900, 700});
            ImGui::Begin("##m", nullptr, ImGuiWindowFlags_NoDecoration);
            map::window::map_ui(m, rec, 55.0);
            ImGui::End();
        });
    };
    auto vertices = [] {
        std::vector<ImDrawVert> out;
        const ImDrawData* d = ImGui::GetDrawData();
        for (int i = 0; i < d->CmdListsCount; ++i)
            out.insert(out.end(), d->CmdLists[i]->VtxBuffer.begin(), d->CmdLists[i]->VtxBuffer.end());
        return out;
    };
    // Every triangle's corners, through the commands' vertex offsets and indices.
    auto triangles = [] {
        std::vector<ImVec2> out;
        const ImDrawData* d = ImGui::GetDrawData();
        for (int i = 0; i < d->CmdListsCount; ++i) {
            const ImDrawList* l = d->CmdLists[i];
            for (const ImDrawCmd& c : l->CmdBuffer)
                for (unsigned k = 0; k < c.ElemCount; ++k)
                    out.push_back(
                        l->VtxBuffer[static_cast<int>(c.VtxOffset +
                                                      l->IdxBuffer[static_cast<int>(c.IdxOffset + k)])]
                            .pos);
        }
        return out;
    };
    auto same_triangles = [](const std::vector<ImVec2>& a, const std::vector<ImVec2>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::abs(a[i].x - b[i].x) > 0.01f || std::abs(a[i].y - b[i].y) > 0.01f) return false;
        return true;
    };
    draw();
    draw();
    ASSERT_TRUE(m.geometry.valid);
    map::slippy::pan(m.view, 13.25, -7.5);
    draw();
    const std::vector<ImDrawVert> moved = vertices();
    const std::vector<ImVec2> moved_triangles = triangles();
    m.geometry.valid = false;
    draw();
    const std::vector<ImDrawVert> fresh = vertices();
    EXPECT_TRUE(same_triangles(moved_triangles, triangles()));
    ASSERT_EQ(moved.size(), fresh.size());
    ASSERT_GT(moved.size(), 3000u);
    std::size_t off = 0;
    for (std::size_t i = 0; i < moved.size(); ++i)
        if (std::abs(moved[i].pos.x - fresh[i].pos.x) > 0.01f ||
            std::abs(moved[i].pos.y - fresh[i].pos.y) > 0.01f || moved[i].col != fresh[i].col)
            ++off;
    EXPECT_EQ(off, 0u);
    // A zoom step in and out makes it again from the kept Mercator units and colour runs: the
    // same vertices as a map that projects and colours its track from nothing.
    for (const double step : {0.5, -1.0, 0.25}) {
        m.view.zoom += step;
        draw();
        EXPECT_EQ(m.geometry.zoom, m.view.zoom);
        const std::vector<ImDrawVert> zoomed = vertices();
        // The next frame draws the kept pieces: the same triangles.
        const std::vector<ImVec2> made = triangles();
        draw();
        EXPECT_TRUE(same_triangles(made, triangles())) << step;
        m.projected = {};
        m.geometry = {};
        draw();
        const std::vector<ImDrawVert> anew = vertices();
        ASSERT_EQ(zoomed.size(), anew.size()) << step;
        EXPECT_EQ(std::memcmp(zoomed.data(), anew.data(), zoomed.size() * sizeof(ImDrawVert)), 0) << step;
    }
}

// A long track costs what the screen shows: the map's vertices follow the view, not the track's
// length; pointer moves over it that change nothing find nothing to draw, look at none of its
// triangles, make nothing again and ask for no frame; a drag moves the kept lines, one picture
// for the damage tracker.
TEST(MapGeometry, ALongTrackCostsWhatTheScreenShows) {
    std::vector<std::size_t> walked;  // by the tracker in a frame, for each track
    for (const std::size_t fixes : {std::size_t{72000}, std::size_t{144000}}) {
        tarsk_test::Harness h;
        const Recording rec = fixture::oval_laps_20hz(fixes);
        map::window::MapWindow m = map::window::track_with_slip(rec, 1, "gps_lat", "gps_lng");
        m.background = MapBackground::Aucun;
        tarsk::damage::Tracker tracker;
        auto draw = [&] {
            h.frame([&] {
                ImGui::SetNextWindowPos({0, 0});
                ImGui::SetNextWindowSize({1200, 800});
                ImGui::Begin("##m", nullptr, ImGuiWindowFlags_NoDecoration);
                map::window::map_ui(m, rec, 1800.0);
                ImGui::End();
            });
            return tracker.update(*ImGui::GetDrawData(), 1200, 800, IM_COL32(10, 10, 10, 255),
                                  [](ImTextureID) { return std::optional<std::uint64_t>(1); });
        };
        h.mouse_move(600, 450);
        for (int k = 0; k < 3; ++k) (void)draw();
        (void)tarsk::take_repaint_request(h.ctx());
        const int vertices = ImGui::GetDrawData()->TotalVtxCount;
        EXPECT_LT(vertices, 40000) << fixes;
        walked.push_back(tracker.triangles_walked());
        const std::uint64_t made = m.geometry.made;
        for (int k = 1; k <= 8; ++k) {
            h.mouse_move(600.0f + 9.0f * k, 450.0f - 4.0f * k);
            const tarsk::damage::Frame f = draw();
            EXPECT_FALSE(f.full) << fixes << " move " << k;
            EXPECT_TRUE(f.rects.empty()) << fixes << " move " << k;
            EXPECT_EQ(tracker.triangles_walked(), walked.back()) << fixes << " move " << k;
            EXPECT_EQ(tarsk::take_repaint_request(h.ctx()), -1) << fixes << " move " << k;
        }
        EXPECT_EQ(m.geometry.made, made) << "nothing made again";
        // A drag: the whole map area changes, from the same kept lines.
        h.mouse_down(0);
        (void)draw();
        for (int k = 1; k <= 6; ++k) {
            h.mouse_move(672.0f + 15.0f * k, 418.0f + 6.0f * k);
            const tarsk::damage::Frame f = draw();
            EXPECT_TRUE(f.full || !f.rects.empty()) << fixes << " drag " << k;
            EXPECT_EQ(tracker.triangles_walked(), walked.back()) << fixes << " drag " << k;
        }
        h.mouse_up(0);
        (void)draw();
        EXPECT_EQ(m.geometry.made, made) << "a drag of 90 px moves the kept lines";
        EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, vertices);
    }
    // The track's triangles are not looked at one by one: the tracker's walk is the same for twice
    // the fixes, and less than the track's triangles.
    ASSERT_EQ(walked.size(), 2u);
    EXPECT_EQ(walked[0], walked[1]);
    EXPECT_LT(walked[0], 15000u);
}

}  // namespace

namespace {

const tarsk::paint::DrawnText* starting_with(const tarsk_test::Harness& h, std::string_view head) {
    for (const auto& t : h.texts())
        if (t.text.starts_with(head)) return &t;
    return nullptr;
}

}  // namespace

// Offline the map says that its tiles cannot be fetched, and why, instead of a blank ground.
TEST_F(MapAppTest, OfflineMapSaysWhyItHasNoBackground) {
    auto a = sample_with_map();
    ASSERT_TRUE(a->map);
    const char* head = "Fond de carte indisponible (tuiles de http://127.0.0.1:9) : ";
    // The message wrapped to the map's width: its lines one under the other at one left edge.
    const auto message = [&] {
        std::string joined;
        const tarsk::paint::DrawnText* first = starting_with(h, "Fond de carte");
        if (!first) return joined;
        for (const auto& t : h.texts())
            if (t.x == first->x && t.y >= first->y && t.y < first->y + 200)
                joined += (joined.empty() ? "" : " ") + t.text;
        return joined;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!message().starts_with(head) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frame(*a);
    }
    const std::string text = message();
    ASSERT_TRUE(text.starts_with(head)) << text;
    EXPECT_GT(text.size(), std::strlen(head)) << "the reason follows";
}

// "Carte GPS" on a file without a usable track opens the map anyway, with its channel menu, and
// says why it is empty.
TEST_F(MapAppTest, MapWithoutATrackOpensAndSaysWhy) {
    struct Case {
        std::vector<double> lat, lng;
        const char* text;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {{},
         {},
         "Pas de paire latitude/longitude dans ce fichier : aucune trace à montrer. Choisissez les canaux "
         "de position (menu \u2699)."},
        {{nan, 47.1, nan},
         {nan, 0.87, nan},
         "1 point GPS valide sur « gps_lat » / « gps_lng » : il en faut au moins 2 pour une trace. "
         "Choisissez "
         "d'autres canaux (menu \u2699)."},
    };
    for (const Case& c : cases) {
        auto a = make_app();
        Recording rec;
        rec.source = "/nonexistent/no_track.csv";
        rec.time = {0.0, 1.0, 2.0};
        rec.channels.push_back(Channel{.name = "speed", .values = {1, 2, 3}});
        if (!c.lat.empty()) {
            rec.channels.push_back(Channel{.name = "gps_lat", .values = c.lat});
            rec.channels.push_back(Channel{.name = "gps_lng", .values = c.lng});
        }
        a->install_session(rec);
        a->open_gps_map();
        ASSERT_TRUE(a->map) << c.text;
        frame(*a);
        frame(*a);
        EXPECT_TRUE(shown(c.text)) << c.text;
        EXPECT_TRUE(h.find_text(map::window::background_label(a->map->background)))
            << "the toolbar and its menus";
    }
}

// An Escape that cancels a placement on the map leaves the cut mode and its cuts alone.
TEST_F(MapAppTest, EscapeOnTheMapCancelsThePlacementOnly) {
    auto a = sample_with_map();
    ASSERT_TRUE(a->map);
    a->cut_mode = true;
    a->pending_cuts = {100.0};
    app::carte::start_gate_placement(*a);
    frame(*a);
    h.key_press(tarsk::input::Key::Escape);
    frame(*a);
    frame(*a);
    EXPECT_FALSE(a->map->gate_placing);
    EXPECT_TRUE(a->cut_mode);
    EXPECT_EQ(a->pending_cuts, (std::vector<double>{100.0}));
    // The next Escape, with nothing placed on the map, leaves the cut mode.
    h.key_press(tarsk::input::Key::Escape);
    frame(*a);
    EXPECT_FALSE(a->cut_mode);
    EXPECT_TRUE(a->pending_cuts.empty());
}

// The thumbnail takes the size and place a layout restores.
TEST_F(MapAppTest, ThumbnailTakesItsRestoredSize) {
    auto a = sample_with_map();
    a->minimap = {true, false, std::array<float, 4>{700, 400, 300, 200}};
    a->apply_layout(a->layout_config());
    for (int i = 0; i < 3; ++i) frame(*a);
    ASSERT_TRUE(a->thumbnail->rect);
    EXPECT_EQ((*a->thumbnail->rect)[2], 300.0f);
    EXPECT_EQ((*a->thumbnail->rect)[3], 200.0f);
    ASSERT_TRUE(a->minimap.rect);
    EXPECT_EQ((*a->minimap.rect)[2], 300.0f) << "and keeps it for the next save";
}

// The map's automatic position pair is looked for again when the channel list changes, not in
// every frame.
TEST_F(MapAppTest, PositionPairIsPickedAgainOnAChannelChangeOnly) {
    auto a = sample_with_map();
    ASSERT_TRUE(a->map);
    ASSERT_EQ(a->map->lat_channel, "gps_lat");
    Channel lat = a->session->channels[*recording::data::channel_index_exact(*a->session, "gps_lat")];
    Channel lng = a->session->channels[*recording::data::channel_index_exact(*a->session, "gps_lng")];
    lat.name = "gps_rtk_lat";
    lng.name = "gps_rtk_lng";
    // Behind the application's back: the frames do not scan the channels again.
    a->session->channels.push_back(lat);
    a->session->channels.push_back(lng);
    frame(*a);
    frame(*a);
    EXPECT_EQ(a->map->lat_channel, "gps_lat");
    // Through a channel change: the better pair is taken.
    a->session->channels.resize(a->session->channels.size() - 2);
    a->change_channels([&](Recording& r) {
        r.channels.push_back(lat);
        r.channels.push_back(lng);
        return true;
    });
    frame(*a);
    EXPECT_EQ(a->map->lat_channel, "gps_rtk_lat");
}

// In a narrow tile the toolbar's buttons go to a second row: the title stays whole on its own,
// never drawn under a button.
TEST(MapToolbar, InNarrowTilesTheTitleKeepsItsRowAndTheButtonsGoBelow) {
    sys::ScopedLanguage fr(sys::Lang::Fr);
    tarsk_test::Harness h;
    Recording rec;
    Channel lat, lng;
    lat.name = "gps_lat", lng.name = "gps_lng";
    for (int i = 0; i < 100; ++i) {
        rec.time.push_back(i * 0.1);
        lat.values.push_back(47.186 + 0.001 * std::sin(i * 0.1));
        lng.values.push_back(0.869 + 0.001 * std::cos(i * 0.1));
    }
    rec.channels = {lat, lng};
    map::window::MapWindow m = map::window::track_with_slip(rec, 1, "gps_lat", "gps_lng");
    m.background = MapBackground::Aucun;
    m.rebuild_track(rec);
    const tarsk::paint::TextRun title{tarsk::fonts::semibold(14.0f), "Carte GPS", {}};
    for (const float width : {900.0f, 420.0f, 380.0f, 300.0f}) {
        h.frames(2, [&] {
            ImGui::SetNextWindowPos({0, 0});
            ImGui::SetNextWindowSize({width, 400});
            ImGui::Begin("##m", nullptr, ImGuiWindowFlags_NoDecoration);
            map::window::map_ui(m, rec, 5.0);
            ImGui::End();
        });
        const tarsk::paint::DrawnText* drawn = nullptr;
        for (const auto& t : h.texts())
            if (t.text.starts_with("Carte") || t.text.starts_with("C\u2026")) drawn = &t;
        ASSERT_NE(drawn, nullptr) << width;
        EXPECT_EQ(drawn->text, "Carte GPS") << width;
        float first_button = width;
        bool below = false;
        for (const auto& t : h.texts())
            for (const char* b : {"Auto-zoom", "Centrage", "Virages", "Aucun fond"})
                if (t.text == b) {
                    if (std::abs(t.y - drawn->y) < 10.0f)
                        first_button = std::min(first_button, t.x);
                    else
                        below = below || t.y > drawn->y;
                }
        if (width >= 900.0f) {
            EXPECT_FALSE(below) << "one row where it fits";
        }
        if (width <= 300.0f) {
            EXPECT_TRUE(below) << "the buttons below the title";
        }
        tarsk::paint::TextRun run = title;
        run.text = drawn->text;
        EXPECT_LT(drawn->x + tarsk::paint::measure(run).x, first_button) << width << " " << drawn->text;
    }
}
