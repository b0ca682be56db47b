// The 3D Render window in the running program on the sample run: a generated splat scene of a
// flat track placed on the run's GPS, the car replayed on it, the scale mended with the ruler and
// the view recorded to an MP4 file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/mod.hpp"
#include "app_shots.hpp"
#include "scene3d/georef.hpp"
#include "scene3d/render_state.hpp"
#include "scene3d/ui/splat_window.hpp"
#include "support/scoped_env.hpp"
#include "system/platform.hpp"

namespace {

namespace fs = std::filesystem;
using namespace splat_window;

void splat(std::string& out, double e, double n, double u, float size, std::array<std::uint8_t, 4> rgba) {
    const float f[6] = {static_cast<float>(e), static_cast<float>(n), static_cast<float>(u), size, size, size * 0.3f};
    char rec[32];
    std::memcpy(rec, f, 24);
    std::memcpy(rec + 24, rgba.data(), 4);
    const std::uint8_t rot[4] = {255, 128, 128, 128};
    std::memcpy(rec + 28, rot, 4);
    out.append(rec, 32);
}

// A flat scene in the track's own east-north-up frame, every length divided by `shrink`: a grey
// road along the track, grass around it and two orange markers 10 m apart on either side of the
// model's origin.
void write_scene(const fs::path& path, const ReplayTrack& t, double shrink) {
    std::string out;
    double e0 = 1e9, e1 = -1e9, n0 = 1e9, n1 = -1e9;
    for (const Vec3d& p : t.smooth_p) e0 = std::min(e0, p[0]), e1 = std::max(e1, p[0]), n0 = std::min(n0, p[1]), n1 = std::max(n1, p[1]);
    for (double e = e0 - 40; e <= e1 + 40; e += 4)
        for (double n = n0 - 40; n <= n1 + 40; n += 4)
            splat(out, e / shrink, n / shrink, -0.05 / shrink, static_cast<float>(2.0 / shrink), {64, 122, 52, 255});
    Vec3d last{1e9, 0, 0};
    for (std::size_t i = 1; i < t.smooth_p.size(); ++i) {
        const Vec3d& p = t.smooth_p[i];
        if (std::hypot(p[0] - last[0], p[1] - last[1]) < 1.5) continue;
        last = p;
        const double de = p[0] - t.smooth_p[i - 1][0], dn = p[1] - t.smooth_p[i - 1][1], len = std::hypot(de, dn);
        if (!(len > 0)) continue;
        for (double side = -4; side <= 4; side += 1)
            splat(out, (p[0] + side * dn / len) / shrink, (p[1] - side * de / len) / shrink, 0,
                  static_cast<float>(0.7 / shrink), {92, 92, 98, 255});
    }
    for (double e : {-5.0, 5.0})
        for (int k = 0; k < 6; ++k)
            splat(out, e / shrink, 0, (0.3 + 0.4 * k) / shrink, static_cast<float>(0.35 / shrink), {245, 140, 30, 255});
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

std::string probe(const fs::path& file, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("file:" + fs::absolute(file).string());
    auto r = platform::run_program(argv);
    return r && r->exit_code == 0 ? r->out : std::string("failed");
}

}  // namespace

TEST(SplatWindowShot, ReplayRulerAndRecordingOnTheSampleRun) {
    gui_test::ShotHome home("splat-window");
    const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
    const fs::path scene = home.dir / "circuit.splat";
    const fs::path video = home.dir / "lap.mp4";
    int written = 0;
    bool loaded = false, moved = false, rescaled = false;
    std::optional<Vec3d> car_before;
    double scale_before = 0;
    std::optional<std::string> record_info, record_error;
    const bool ran = gui_test::run_app(
        150,
        gui_test::sample_app,
        [&](int frame, app::App& a) {
            SplatWindow& s = a.render3d;
            if (frame == 2 && a.session) {
                // The scene, at half its size, placed on the run's first fix in Z-up axes.
                ReplayTrack t;
                update_track(t, *a.session, 0.5f);
                ASSERT_TRUE(t.origin);
                write_scene(scene, t, 2.0);
                ASSERT_TRUE(save_georef(GeoRef{.lat = t.origin->first, .lon = t.origin->second, .z_up = true, .axes = 2},
                                        scene));
                a.render3d.open = true;  // what the Windows menu entry does
                s.orbit.distance = 160;
                s.orbit.pitch = 0.9;
                start_import(s, scene);  // what the import dialog's answer does
            }
            if (frame > 2 && frame < 40 && s.splat_rx) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (frame == 40) {
                loaded = s.scene != nullptr;
                if (!loaded) return;
                const auto [t0, t1] = replay_span(*a.session);
                a.cursor = t0 + 0.3 * (t1 - t0);
                press_play(s, a.cursor, t0, t1);
                s.speed = 4;
            }
            if (frame == 60) {
                car_before = s.car_pos;
                written += gui_test::shoot("render3d-half-scale.png");
                // The ruler on the two markers, 5 m apart in the half-size model, really 10 m.
                s.ruler_active = true;
                const Mat3d m = model_matrix(s);
                const Vec3d t = model_translation(s);
                for (double e : {-2.5, 2.5}) {
                    const Vec3d p = transform_point(m, {e, 0, 0});
                    s.ruler_points.push_back({p[0] + t[0], p[1] + t[1], p[2] + t[2]});
                }
                s.ruler_real_m = 10;
                scale_before = s.georef.scale;
            }
            if (frame == 62) written += gui_test::shoot("render3d-ruler.png");
            if (frame == 63) rescaled = apply_ruler(s);
            if (frame == 70) {
                moved = car_before && s.car_pos &&
                        std::hypot((*s.car_pos)[0] - (*car_before)[0], (*s.car_pos)[1] - (*car_before)[1]) > 5;
                start_recording(s, video);  // what the save dialog's answer does
            }
            if (frame == 110) written += gui_test::shoot("render3d-recording.png");
            if (frame == 120) stop_recording(s);
            if (frame > 120 && s.record_stop_rx) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (frame == 148) {
                record_info = s.record_info;
                record_error = s.error;
                written += gui_test::shoot("render3d-after.png");
            }
        });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(moved) << "the car did not move while playing";
    EXPECT_TRUE(rescaled);
    EXPECT_EQ(scale_before, 1);
    const auto georef = load_georef(scene);
    ASSERT_TRUE(georef);
    EXPECT_NEAR(georef->scale, 2, 1e-9);  // written once the edit settled
    ASSERT_TRUE(record_info) << record_error.value_or("");
    EXPECT_NE(record_info->find("images enregistrées"), std::string::npos);
    ASSERT_TRUE(fs::exists(video));
    if (platform::program_on_path("ffprobe")) {
        EXPECT_EQ(probe(video, {"-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0"}),
                  "h264\n");
        const std::string frames = probe(video, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                                 "stream=nb_read_frames", "-of", "csv=p=0"});
        EXPECT_GT(std::atoi(frames.c_str()), 5) << frames;
    }
    EXPECT_EQ(written, 4);
}

TEST(SplatWindowShot, TexturedMeshOnTheSampleRun) {
    gui_test::ShotHome home("splat-mesh");
    const fs::path obj = home.dir / "pad.obj";
    {
        // A 200 m square pad with a red and white checker texture, Y up, on the run's first fix.
        std::ofstream(home.dir / "pad.mtl") << "newmtl pad\nKd 1 1 1\nmap_Kd pad.ppm\n";
        std::ofstream ppm(home.dir / "pad.ppm", std::ios::binary);
        ppm << "P6\n8 8\n255\n";
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool red = (x + y) % 2 == 0;
                ppm << static_cast<char>(red ? 220 : 240) << static_cast<char>(red ? 40 : 240)
                    << static_cast<char>(red ? 40 : 240);
            }
        std::ofstream(obj) << "mtllib pad.mtl\nusemtl pad\n"
                              "v -100 0 100\nv 100 0 100\nv 100 0 -100\nv -100 0 -100\n"
                              "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                              "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n";
    }
    int written = 0;
    bool loaded = false, on_track = false;
    std::optional<std::string> error;
    const bool ran = gui_test::run_app(
        45,
        gui_test::sample_app,
        [&](int frame, app::App& a) {
            SplatWindow& s = a.render3d;
            if (frame == 2 && a.session) {
                s.open = true;
                s.orbit.distance = 300;
                start_import(s, obj);
            }
            if (frame > 2 && frame < 30 && s.mesh_rx) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (frame == 40) {
                loaded = s.mesh != nullptr;
                error = s.error;
                // Placed on the run's first fix, not at latitude 0.
                on_track = s.track.origin && s.georef.lat == s.track.origin->first;
                written += gui_test::shoot("render3d-mesh.png");
            }
        });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(loaded) << error.value_or("");
    EXPECT_TRUE(on_track);
    EXPECT_EQ(written, 1);
}
