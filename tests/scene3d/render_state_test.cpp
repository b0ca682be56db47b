// The 3D Render window's rules without drawing: defaults, imports, model arrival and its
// georeference, edits and saving, the ruler, the budget, depth-order requests and labels.
#include "scene3d/render_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "format_builders.hpp"
#include "scene3d/render_texts.hpp"
#include "support/scene_files.hpp"
#include "system/lang.hpp"

namespace {

using namespace scene3d::splat_window;
using namespace std::chrono_literals;

struct English {
    English() { sys::set_language(sys::Lang::En); }
    ~English() { sys::set_language(sys::Lang::Fr); }
};

scene3d::splat::SplatScene scene_of(std::size_t n, std::filesystem::path path = "scene.ply") {
    scene3d::splat::SplatScene s;
    s.path = std::move(path);
    for (std::size_t i = 0; i < n; ++i) {
        s.positions.push_back({static_cast<float>(i), 0, 0});
        s.covariances.push_back({1, 0, 0, 1, 0, 1});
        s.colours.push_back({255, 255, 255, 255});
    }
    s.file_count = n;
    return s;
}

scene3d::mesh::MeshModel mesh_at(std::filesystem::path path, std::array<float, 3> centre) {
    scene3d::mesh::MeshModel m;
    m.path = std::move(path);
    m.centre = centre;
    m.vertices.resize(3);
    m.indices = {0, 1, 2};
    m.textures.resize(1);
    return m;
}

// Waits for a loader's result (the loader threads answer within milliseconds).
void settle(SplatWindow& s) {
    for (int i = 0; i < 500 && poll_loaders(s); ++i) std::this_thread::sleep_for(10ms);
}

TEST(SplatWindowState, Defaults) {
    const SplatWindow s = SplatWindow::make();
    EXPECT_FALSE(s.open);
    EXPECT_TRUE(s.follow && s.hud && s.ground);
    EXPECT_FALSE(s.playing || s.ruler_active || s.recording);
    EXPECT_EQ(s.splat_budget, 300000u);
    EXPECT_EQ(s.speed, 1.0);
    EXPECT_EQ(s.smoothing_s, 0.5f);
    EXPECT_EQ(s.splat_scale, 1.0f);
    EXPECT_EQ(s.orbit.yaw, 0.6);
    EXPECT_EQ(s.orbit.pitch, 0.5);
    EXPECT_EQ(s.orbit.distance, 120);
    EXPECT_EQ(s.ruler_real_m, 10);
    EXPECT_EQ(s.ground_generation, -1);
    EXPECT_EQ(s.georef.scale, 1);
}

TEST(SplatWindowState, ImportChoosesTheLoaderByExtensionAndShowsItsFailure) {
    fmtb::TempDir dir;
    for (const char* name : {"SITE.OBJ", "site.Obj"}) {
        SplatWindow s;
        s.error = sys::either("old");
        start_import(s, dir.path / name);
        EXPECT_TRUE(s.mesh_rx) << name;
        EXPECT_FALSE(s.splat_rx) << name;
        EXPECT_FALSE(s.error);
        settle(s);
        EXPECT_FALSE(s.mesh_rx);
        EXPECT_TRUE(s.error) << name;  // the file does not exist: its text is kept, the window stays up
    }
    for (const char* name : {"site.ply", "site.splat", "site"}) {
        SplatWindow s;
        start_import(s, dir.path / name);
        EXPECT_TRUE(s.splat_rx) << name;
        EXPECT_FALSE(s.mesh_rx) << name;
    }
    // Two imports of one kind: only the second answers.
    const std::string good = [] {
        std::string b(32, '\0');
        const float one = 1;
        for (int k = 0; k < 3; ++k) std::memcpy(b.data() + 12 + 4 * k, &one, 4);
        b[27] = static_cast<char>(255);  // opaque
        return b;
    }();
    dir.write("a.splat", good);
    dir.write("b.splat", good + good);
    SplatWindow s;
    start_import(s, dir.path / "a.splat");
    start_import(s, dir.path / "b.splat");
    settle(s);
    ASSERT_TRUE(s.scene) << (s.error ? s.error->now() : std::string());
    EXPECT_EQ(s.scene->path, dir.path / "b.splat");
    EXPECT_EQ(s.scene->size(), 2u);
}

TEST(SplatWindowState, ArrivalPicksTheGeoreferenceAndReplacesTheOtherModel) {
    fmtb::TempDir dir;
    SplatWindow s;
    s.track.origin = LatLon{45, 5};
    s.track.origin_alt = 300;
    s.orbit.yaw = 1.0;
    // A mesh without file or metadata: at the first fix, Y up, the target on its centre.
    install_mesh(s, mesh_at(dir.path / "m.obj", {1, 2, 3}));
    EXPECT_EQ(s.georef.lat, 45);
    EXPECT_EQ(s.georef.axes, 3);
    EXPECT_EQ(s.georef_generation, 1u);
    EXPECT_EQ(s.mesh_generation, 1u);
    EXPECT_NEAR(s.orbit.target[0], 1, 1e-9);
    EXPECT_NEAR(s.orbit.target[1], -3, 1e-9);  // Y up: (x, −z, y)
    EXPECT_NEAR(s.orbit.target[2], 2, 1e-9);
    EXPECT_EQ(s.orbit.yaw, 1.0);
    // A scene beside a metadata.xml: placed from it; it replaces the mesh.
    dir.write("scan/metadata.xml", "<SRS>ENU:45,5</SRS><SRSOrigin>0,100,310</SRSOrigin>");
    install_scene(s, scene_of(10, dir.path / "scan/site.ply"));
    EXPECT_FALSE(s.mesh);
    ASSERT_TRUE(s.scene);
    EXPECT_EQ(s.metadata_path, dir.path / "scan/metadata.xml");
    EXPECT_NEAR(s.georef.lat - 45, 100 / radii_at(45).m * 57.29577951308232, 1e-12);
    EXPECT_EQ(s.georef.alt, 10);
    EXPECT_EQ(s.georef.axes, 2);
    EXPECT_EQ(s.gpu_instances->size(), 10u * 12);
    EXPECT_EQ(s.scene_generation, 1u);
    EXPECT_NEAR(s.orbit.target[1], 100, 1e-6);
    EXPECT_NEAR(s.orbit.target[0], 4.5, 1e-6);  // mean of the ten centres
    // Its own file wins over metadata.xml; loading writes nothing.
    ASSERT_TRUE(
        save_georef(GeoRef{.lat = 45, .lon = 5, .alt = 1, .scale = 2, .axes = 1}, dir.path / "scan/b.ply"));
    install_scene(s, scene_of(3, dir.path / "scan/b.ply"));
    EXPECT_EQ(s.georef.scale, 2);
    EXPECT_FALSE(s.georef_save_pending);
    // Without a track a scene is Y down at (0, 0).
    SplatWindow t;
    install_scene(t, scene_of(0, dir.path / "c.ply"));
    EXPECT_EQ(t.georef.lat, 0);
    EXPECT_EQ(effective_axes(t.georef), 1);
    EXPECT_EQ(t.orbit.target, (Vec3d{0, 0, 0}));  // no gaussians: the target stays
}

TEST(SplatWindowState, EditsAreNotedAndSavedOnceSettled) {
    fmtb::TempDir dir;
    SplatWindow s;
    install_scene(s, scene_of(2, dir.path / "site.ply"));
    const auto t0 = Instant::clock::now();
    s.georef_msg = sys::either("shown");
    GeoRef before = s.georef;
    note_georef_edit(s, before, false, t0);
    EXPECT_FALSE(s.georef_save_pending);  // nothing changed
    s.georef.alt = 2;
    const std::uint64_t gen = s.georef_generation;
    note_georef_edit(s, before, true, t0);
    EXPECT_EQ(s.georef_generation, gen + 1);
    EXPECT_TRUE(s.georef_save_pending);
    EXPECT_TRUE(s.georef_msg);
    before = s.georef;
    s.georef.alt = 3;
    note_georef_edit(s, before, false, t0);
    EXPECT_FALSE(s.georef_msg);
    // A drag writes nothing until it has settled for half a second.
    save_georef_if_due(s, t0 + 100ms, false);
    EXPECT_FALSE(std::filesystem::exists(georef_path(dir.path / "site.ply")));
    save_georef_if_due(s, t0 + 600ms, false);
    ASSERT_TRUE(load_georef(dir.path / "site.ply"));
    EXPECT_EQ(load_georef(dir.path / "site.ply")->alt, 3);
    EXPECT_FALSE(s.georef_save_pending);
    // A failed write is shown.
    std::filesystem::remove(georef_path(dir.path / "site.ply"));
    std::filesystem::create_directories(georef_path(dir.path / "site.ply"));
    s.georef.alt = 4;
    s.georef_save_pending = true;
    {
        // Made in French, read in English after a switch.
        const auto shown = [](const sys::Bilingual& t) { return t.now(); };
        const std::string where = georef_path(dir.path / "site.ply").string();
        sys::ScopedLanguage fr(sys::Lang::Fr);
        save_georef_if_due(s, t0, true);
        ASSERT_TRUE(s.error);
        EXPECT_EQ(shown(*s.error), "Géoréférence non écrite : « " + where +
                                       " » n'est pas un fichier ordinaire : rien n'a été écrit.");
        sys::set_language(sys::Lang::En);
        EXPECT_EQ(shown(*s.error), "Georeference not written: \u201c" + where +
                                       "\u201d is not a regular file: nothing was written.");
    }
    // A pending edit is written before another model replaces this one.
    SplatWindow r;
    install_scene(r, scene_of(2, dir.path / "one.ply"));
    r.georef.yaw_deg = 30;
    r.georef_save_pending = true;
    r.georef_edited_at = Instant::clock::now();
    install_scene(r, scene_of(2, dir.path / "two.ply"));
    ASSERT_TRUE(load_georef(dir.path / "one.ply"));
    EXPECT_EQ(load_georef(dir.path / "one.ply")->yaw_deg, 30);
    EXPECT_EQ(r.georef.yaw_deg, 0);
}

TEST(SplatWindowState, ANewImportOrClosingStopsTheLoadInFlight) {
    fmtb::TempDir dir;
    SplatWindow s;
    start_import(s, dir.write("a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    ASSERT_TRUE(s.mesh_rx);
    const CancelFlag first = s.load_cancel;
    ASSERT_TRUE(first);
    // Another import, of the other kind: the first load is told to stop and no longer awaited.
    start_import(s, dir.write("b.splat", scene_files::splat_record({1, 2, 3}, {1, 1, 1}, {1, 2, 3, 4},
                                                                   {255, 128, 128, 128})));
    EXPECT_TRUE(first->load());
    EXPECT_FALSE(s.mesh_rx);
    ASSERT_TRUE(s.splat_rx);
    const CancelFlag second = s.load_cancel;
    EXPECT_FALSE(second->load());
    cancel_loads(s);  // what closing the window does
    EXPECT_TRUE(second->load());
    EXPECT_FALSE(s.splat_rx);
    EXPECT_FALSE(s.scene);
}

TEST(SplatWindowState, PlacementsOffTheEarthRefusedAndThePreviousKept) {
    English en;
    fmtb::TempDir dir;
    SplatWindow s;
    s.track.origin = LatLon{45, 5};
    install_scene(s, scene_of(2, dir.path / "site.ply"));
    EXPECT_FALSE(s.error);
    // An edit off the Earth is undone and said.
    const GeoRef before = s.georef;
    const std::uint64_t gen = s.georef_generation;
    s.georef.lat = 999;
    note_georef_edit(s, before, false, Instant::clock::now());
    EXPECT_EQ(s.georef.lat, before.lat);
    EXPECT_EQ(s.georef_generation, gen);
    EXPECT_FALSE(s.georef_save_pending);
    ASSERT_TRUE(s.error);
    EXPECT_EQ(s.error->now(), "Georeference refused: lat = 999 puts the model off the Earth.");
    {
        sys::ScopedLanguage fr(sys::Lang::Fr);  // read in French after a switch
        EXPECT_EQ(s.error->now(), "Géoréférence refusée : lat = 999 place le modèle hors de la Terre.");
    }
    // A metadata.xml whose origin lies 1e308 m up: refused, the placement kept.
    s.georef.yaw_deg = 12;
    const auto xml = dir.write("metadata.xml", "<SRS>ENU:45,5</SRS><SRSOrigin>0,0,1e308</SRSOrigin>");
    EXPECT_FALSE(apply_metadata(s, xml));
    EXPECT_EQ(s.georef.yaw_deg, 12);
    EXPECT_EQ(s.georef.lat, before.lat);
    ASSERT_TRUE(s.error);
    EXPECT_TRUE(s.error->now().starts_with("metadata.xml: Georeference refused: alt = ")) << s.error->now();
    // A model whose file places it off the Earth falls back to the default and says which file.
    dir.write(
        "off.ply.georef.json",
        R"({"lat": 45, "lon": -999, "alt": 0, "yaw_deg": 0, "pitch_deg": 0, "roll_deg": 0, "scale": 1})");
    std::filesystem::remove(xml);
    SplatWindow t;
    t.track.origin = LatLon{45, 5};
    install_scene(t, scene_of(2, dir.path / "off.ply"));
    EXPECT_EQ(t.georef.lon, 5);
    ASSERT_TRUE(t.error);
    EXPECT_EQ(t.error->now(),
              "off.ply.georef.json: Georeference refused: lon = -999 puts the model off the Earth.");
    // What a load left out is noted.
    auto sc = scene_of(2, dir.path / "b.ply");
    sc.dropped = 3;
    install_scene(t, std::move(sc));
    ASSERT_TRUE(t.load_note);
    EXPECT_EQ(t.load_note->now(), "3 gaussians with non-finite values left out.");
    // Made in English, read in French after a switch.
    {
        sys::ScopedLanguage fr(sys::Lang::Fr);
        EXPECT_EQ(t.load_note->now(), "3 gaussiennes aux valeurs non finies laissées de côté.");
    }
    install_scene(t, scene_of(2, dir.path / "c.ply"));
    EXPECT_FALSE(t.load_note);
}

TEST(SplatWindowState, RulerScalesAboutTheMidpoint) {
    SplatWindow s;
    s.track.origin = LatLon{45, 5};
    const LatLon at = from_offset(*s.track.origin, 10, 0);
    s.georef.lat = at.first, s.georef.lon = at.second, s.georef.alt = 4;
    s.ruler_active = true;
    s.ruler_points = {{0, 0, 0}, {0, 5, 0}};
    s.ruler_real_m = 7.5;
    EXPECT_EQ(ruler_distance(s), 5);
    ASSERT_TRUE(apply_ruler(s));
    EXPECT_DOUBLE_EQ(s.georef.scale, 1.5);
    const auto [e, n] = enu_offset(*s.track.origin, s.georef.lat, s.georef.lon);
    EXPECT_NEAR(e, 15, 1e-6);  // 1.5 times as far from the midpoint (0, 2.5)
    EXPECT_NEAR(n, 2.5 - 1.5 * 2.5, 1e-6);
    EXPECT_DOUBLE_EQ(s.georef.alt, 6);
    EXPECT_FALSE(s.ruler_active);
    EXPECT_TRUE(s.ruler_points.empty());
    EXPECT_TRUE(s.georef_save_pending);
    // The same spot twice: nothing happens, the ruler stays on.
    s.ruler_active = true;
    s.ruler_points = {{1, 1, 1}, {1, 1, 1}};
    EXPECT_FALSE(apply_ruler(s));
    EXPECT_TRUE(s.ruler_active);
    EXPECT_DOUBLE_EQ(s.georef.scale, 1.5);
    // A third click adds nothing.
    const ViewCamera cam = orbit_camera(s.orbit, {100, 100}, 200);
    ruler_click(s, cam, 100, 100);
    EXPECT_EQ(s.ruler_points.size(), 2u);
    s.ruler_points.clear();
    ruler_click(s, cam, 100, 100);
    EXPECT_EQ(s.ruler_points.size(), 1u);
}

TEST(SplatWindowState, PlayGroundBudgetAndOrders) {
    SplatWindow s;
    double cursor = 10 - 1e-10;
    press_play(s, cursor, 2, 10);
    EXPECT_EQ(cursor, 2);
    EXPECT_TRUE(s.playing);
    cursor = 5;
    press_play(s, cursor, 2, 10);
    EXPECT_EQ(cursor, 5);
    s.ground_generation = 7;
    toggle_ground(s);
    EXPECT_FALSE(s.ground);
    EXPECT_EQ(s.ground_generation, 7);
    toggle_ground(s);
    EXPECT_EQ(s.ground_generation, -1);

    install_scene(s, scene_of(1000000));
    EXPECT_TRUE(update_selection(s));
    EXPECT_EQ(s.selection->size(), 250000u);
    EXPECT_EQ((*s.selection)[1], 4u);
    EXPECT_FALSE(update_selection(s));
    s.splat_budget = 0;
    update_selection(s);
    EXPECT_EQ(s.selection->size(), 1000000u);
    s.splat_budget = 2000000;
    update_selection(s);
    EXPECT_EQ(s.selection->size(), 1000000u);

    // Orders: the first is due; then turning 2° is not, 3° is; so is moving the eye far.
    const ViewCamera cam = orbit_camera(s.orbit, {0, 0}, 100);
    EXPECT_TRUE(order_due(s, cam));
    s.cpu_order.assign(s.selection->size(), 0);
    s.order_key = {static_cast<std::int64_t>(s.georef_generation), s.selection->size()};
    s.order_forward = cam.forward;
    s.order_eye = cam.eye;
    EXPECT_FALSE(order_due(s, cam));
    for (double deg : {2.0, 3.0}) {
        ViewCamera c = cam;
        const double a = deg * 3.14159265358979 / 180;
        c.forward = {cam.forward[0] * std::cos(a) - cam.forward[1] * std::sin(a),
                     cam.forward[0] * std::sin(a) + cam.forward[1] * std::cos(a), cam.forward[2]};
        EXPECT_EQ(order_due(s, c), deg == 3.0) << deg;
    }
    ViewCamera moved = cam;
    moved.eye[0] += 31;  // a quarter of 120 m is 30
    EXPECT_TRUE(order_due(s, moved));
    s.georef_generation += 1;
    EXPECT_TRUE(order_due(s, cam));
}

// The ground is built on its worker: the frame that asks keeps drawing the previous grid, a
// newer request replaces a pending one, and a georeference being dragged waits until it settles.
TEST(SplatWindowState, GroundBuiltOnItsWorkerLatestRequestWins) {
    SplatWindow s;
    scene3d::splat::SplatScene flat = scene_of(0);
    for (int i = -40; i <= 40; ++i)
        for (int j = -40; j <= 40; ++j) {
            flat.positions.push_back({0.5f * i, 0.5f * j, 1});
            flat.covariances.push_back({1, 0, 0, 1, 0, 1});
            flat.colours.push_back({255, 255, 255, 255});
        }
    install_scene(s, std::move(flat));
    s.georef.axes = 2;  // Z up: the model's z is the height
    s.georef_generation = 5;
    s.georef_edited_at.reset();
    GroundGrid previous;
    previous.heights = {42};
    s.ground_grid = previous;
    const auto now = std::chrono::steady_clock::now();
    ASSERT_TRUE(update_ground(s, now));
    EXPECT_EQ(s.ground_grid->heights, std::vector<float>{42})
        << "the previous ground until the new one arrives";
    EXPECT_NE(s.ground_generation, 5);

    // Moved up by 3 m before the first grid came: only the newer one is installed.
    s.georef.alt = 3;
    s.georef_generation = 6;
    EXPECT_TRUE(update_ground(s, now));
    EXPECT_EQ(s.ground_job_generation, 6);
    for (int i = 0; i < 500 && update_ground(s, now); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s.ground_generation, 6);
    EXPECT_FLOAT_EQ(static_cast<float>(ground_height(s, 0, 0, -99)), 4.0f);
    EXPECT_FALSE(s.error);

    // An edit 0.1 s old waits; at 0.4 s the grid is asked for.
    s.georef_generation = 7;
    s.georef_edited_at = now;
    EXPECT_FALSE(update_ground(s, now + 100ms));
    EXPECT_TRUE(update_ground(s, now + 400ms));
    for (int i = 0; i < 500 && update_ground(s, now + 400ms); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(s.ground_generation, 7);
    // Nothing due once built: no new job.
    EXPECT_FALSE(update_ground(s, now + 1s));
}

TEST(SplatWindowState, LabelsAndTimeTexts) {
    EXPECT_EQ(scene_label(1234567, 2000000, 300000), "300 k / 2000 k");
    EXPECT_EQ(scene_label(1234567, 2000000, 1000000), "1000 k / 2000 k");
    EXPECT_EQ(scene_label(1234567, 2000000, 0), "1234 k / 2000 k");
    EXPECT_EQ(scene_label(250000, 250000, 300000), "250 k / 250 k");
    EXPECT_EQ(budget_text(0), "tout");
    EXPECT_EQ(budget_text(1000000), "1 M");
    EXPECT_EQ(budget_text(12345), "300 k");
    EXPECT_EQ(speed_text(0.25), "×0.25");
    EXPECT_EQ(speed_text(1), "×1");
    EXPECT_EQ(mesh_label(30000, 20), "10 k tris — 20 tex");
    EXPECT_EQ(mesh_label(29997, 20), "9999 tris — 20 tex");
    EXPECT_EQ(mesh_label(36, 1), "12 tris — 1 tex");
    EXPECT_EQ(time_label(125.456), "02:05,46");
    EXPECT_EQ(time_label(75.5), "01:15,50");
    EXPECT_EQ(time_label(-3), "00:00,00");
    EXPECT_EQ(time_label(59.996), "01:00,00");
    EXPECT_EQ(rec_text(67.9), "REC 01:07");
    EXPECT_EQ(fps_text(59.6), "60 img/s");
    EXPECT_EQ(measured_text(12.344), "mesuré : 12,34 m — distance réelle :");
    English en;
    EXPECT_EQ(time_label(125.456), "02:05.46");
    EXPECT_EQ(measured_text(12.344), "measured: 12.34 m — real distance:");
    EXPECT_EQ(fps_text(59.6), "60 fps");
}

TEST(SplatWindowState, HudFigures) {
    Recording r;
    r.time = {0, 2, 4};
    Channel speed;
    speed.name = "gps_speed_kmh";
    speed.values = {NAN, 300, 50};
    Channel ms;
    ms.name = "GPS_Speed";
    ms.values = {10, 10, 10};
    r.channels = {speed, ms};
    ReplayTrack none;
    // Not finite, and no finite sample within reach: the next source.
    EXPECT_DOUBLE_EQ(hud_speed_kmh(r, none, 0), 36);
    EXPECT_EQ(hud_speed_kmh(r, none, 2), 300);
    EXPECT_EQ(hud_speed_kmh(r, none, 0.6), 300) << "the nearest finite sample, 1.4 s away";
    EXPECT_EQ(hud_speed_kmh(Recording{}, none, 1), 0);
    EXPECT_EQ(dial_angle_deg(300), 405);
    EXPECT_EQ(dial_angle_deg(0), 135);
    EXPECT_FALSE(hud_accel(r, none, 1));
    const auto off = gg_offset({0, 2});
    EXPECT_NEAR(off[0], 55.8, 1e-12);
    EXPECT_EQ(off[1], 0);
    EXPECT_EQ(gg_offset({1, 0})[1], -36);  // acceleration upwards
    EXPECT_EQ(trail_alpha(15), 5);
    EXPECT_EQ(trail_alpha(1), 84);
}

}  // namespace
