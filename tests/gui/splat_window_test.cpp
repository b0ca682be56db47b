// The 3D Render window in the running program on the sample run: a generated splat scene of a
// flat track placed on the run's GPS, the car replayed on it, the scale mended with the ruler and
// the view recorded to an MP4 file.
#include "scene3d/ui/splat_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "draw/gpu_switch.hpp"
#include "imgui_internal.h"
#include "scene3d/georef.hpp"
#include "scene3d/render_state.hpp"
#include "source_paths.hpp"
#include "support/scene_files.hpp"
#include "support/scoped_env.hpp"
#include "support/small_mount.hpp"
#include "support/splat_record.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace scene3d::splat_window;

using test_support::append_splat;

// A flat scene in the track's own east-north-up frame, every length divided by `shrink`: a grey
// road along the track, grass around it (a splat every `grass_step` metres) and two orange
// markers 10 m apart on either side of the model's origin.
void write_scene(const fs::path& path, const ReplayTrack& t, double shrink, double grass_step = 4) {
    std::string out;
    double e0 = 1e9, e1 = -1e9, n0 = 1e9, n1 = -1e9;
    for (const Vec3d& p : t.smooth_p)
        e0 = std::min(e0, p[0]), e1 = std::max(e1, p[0]), n0 = std::min(n0, p[1]), n1 = std::max(n1, p[1]);
    for (double e = e0 - 40; e <= e1 + 40; e += grass_step)
        for (double n = n0 - 40; n <= n1 + 40; n += grass_step)
            append_splat(out, e / shrink, n / shrink, -0.05 / shrink, static_cast<float>(2.0 / shrink),
                         {64, 122, 52, 255});
    Vec3d last{1e9, 0, 0};
    for (std::size_t i = 1; i < t.smooth_p.size(); ++i) {
        const Vec3d& p = t.smooth_p[i];
        if (std::hypot(p[0] - last[0], p[1] - last[1]) < 1.5) continue;
        last = p;
        const double de = p[0] - t.smooth_p[i - 1][0], dn = p[1] - t.smooth_p[i - 1][1],
                     len = std::hypot(de, dn);
        if (!(len > 0)) continue;
        for (double side = -4; side <= 4; side += 1)
            append_splat(out, (p[0] + side * dn / len) / shrink, (p[1] - side * de / len) / shrink, 0,
                         static_cast<float>(0.7 / shrink), {92, 92, 98, 255});
    }
    for (double e : {-5.0, 5.0})
        for (int k = 0; k < 6; ++k)
            append_splat(out, e / shrink, 0, (0.3 + 0.4 * k) / shrink, static_cast<float>(0.35 / shrink),
                         {245, 140, 30, 255});
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

std::string probe(const fs::path& file, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("file:" + fs::absolute(file).string());
    auto r = sys::platform::run_program(argv);
    return r && r->exit_code == 0 ? r->out : std::string("failed");
}

// Lines of a child program's output split at line feeds, empty ones left out.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t nl = std::min(text.find('\n', at), text.size());
        if (nl > at) out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

// Presentation times of the video's frames (ffprobe) and the number of distinct frame checksums
// (ffmpeg framemd5) with the number of frames it decoded.
std::vector<double> frame_times(const fs::path& video) {
    std::vector<double> pts;
    for (const std::string& l : lines_of(
             probe(video, {"-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0"})))
        pts.push_back(std::stod(l));
    return pts;
}
std::pair<std::size_t, std::size_t> distinct_frames(const fs::path& video) {
    auto r = sys::platform::run_program(
        {"ffmpeg", "-v", "error", "-i", "file:" + fs::absolute(video).string(), "-f", "framemd5", "-"});
    if (!r || r->exit_code != 0) return {0, 0};
    std::set<std::string> sums;
    std::size_t frames = 0;
    for (const std::string& l : lines_of(r->out)) {
        if (l[0] == '#') continue;
        ++frames;
        sums.insert(l.substr(l.rfind(',') + 1));
    }
    return {sums.size(), frames};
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
    std::string english_info;
    int stopped_at = 0;
    constexpr std::uint64_t kFilmFrames = 50;
    int with_session = 0;  // frames drawn since the sample, read on a worker, came
    // The 400 frames count from the sample's arrival: the empty window draws fast, and a slow read
    // used to spend them all before the sample came.
    constexpr int kFrames = 400;
    const bool ran = gui_test::run_app(
        gui_test::kUntilStopped, gui_test::sample_app,
        [&](int, app::App& a) {
            if (!a.session) return;
            SplatWindow& s = *a.render3d;
            // The script holds before its check of the import while the loader works, and before
            // its look at the stopped recording while the file is finished.
            const int next = 2 + with_session;
            if ((next == 39 && s.splat_rx) || (stopped_at && next == stopped_at + 29 && s.record_stop_rx)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return;
            }
            const int frame = 2 + with_session++;
            if (frame == 2) {
                // The scene, at half its size, placed on the run's first fix in Z-up axes.
                ReplayTrack t;
                update_track(t, *a.session, 0.5f);
                ASSERT_TRUE(t.origin);
                write_scene(scene, t, 2.0);
                ASSERT_TRUE(save_georef(
                    GeoRef{.lat = t.origin->first, .lon = t.origin->second, .z_up = true, .axes = 2}, scene));
                a.render3d->open = true;  // what the Windows menu entry does
                s.orbit.distance = 160;
                s.orbit.pitch = 0.9;
                start_import(s, scene);  // what the import dialog's answer does
            }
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
                moved =
                    car_before && s.car_pos &&
                    std::hypot((*s.car_pos)[0] - (*car_before)[0], (*s.car_pos)[1] - (*car_before)[1]) > 5;
                start_recording(s, video);  // what the save dialog's answer does
            }
            // The film runs at its own clock: stop once it holds 50 frames, however many the window drew.
            if (frame > 70 && s.recording && s.recording->film_frames == kFilmFrames / 2)
                written += gui_test::shoot("render3d-recording.png");
            if (frame > 70 && s.recording && s.recording->film_frames >= kFilmFrames) {
                stop_recording(s);
                stopped_at = frame;
            }
            if (stopped_at && s.record_stop_rx) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (stopped_at && frame == stopped_at + 30) {
                record_info = s.record_info ? std::optional<std::string>(s.record_info->now()) : std::nullopt;
                record_error = s.error ? std::optional<std::string>(s.error->now()) : std::nullopt;
                if (s.record_info) {
                    sys::ScopedLanguage en(sys::Lang::En);  // read after a switch to English
                    english_info = s.record_info->now();
                }
                written += gui_test::shoot("render3d-after.png");
            }
        },
        [&] { return with_session >= kFrames - 2; });
    ASSERT_TRUE(ran);
    EXPECT_GE(with_session, kFrames - 2) << "the sample never came";
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(moved) << "the car did not move while playing";
    EXPECT_TRUE(rescaled);
    EXPECT_EQ(scale_before, 1);
    const auto georef = load_georef(scene);
    ASSERT_TRUE(georef);
    EXPECT_NEAR(georef->scale, 2, 1e-9);  // written once the edit settled
    ASSERT_TRUE(record_info) << record_error.value_or("");
    EXPECT_NE(record_info->find("images enregistrées"), std::string::npos);
    EXPECT_NE(english_info.find("frames recorded"), std::string::npos) << english_info;
    EXPECT_EQ(english_info.find("images"), std::string::npos) << english_info;
    ASSERT_TRUE(fs::exists(video));
    if (sys::platform::program_on_path("ffprobe")) {
        EXPECT_EQ(
            probe(video, {"-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0"}),
            "h264\n");
        // 50 frames 1/30 s apart, as the film rate implies, whatever the window's own rate.
        const std::string frames = probe(video, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                                 "stream=nb_read_frames", "-of", "csv=p=0"});
        EXPECT_EQ(frames, "50\n");
        const auto pts = frame_times(video);
        ASSERT_EQ(pts.size(), kFilmFrames);
        for (std::size_t k = 0; k < pts.size(); ++k) EXPECT_NEAR(pts[k] - pts[0], k / 30.0, 1e-4) << k;
    }
    if (sys::platform::program_on_path("ffmpeg")) {
        // Every frame differs from the others while the replay runs.
        EXPECT_EQ(distinct_frames(video), std::pair(kFilmFrames, kFilmFrames));
    }
    EXPECT_EQ(written, 4);
}

// A recording onto a disk that another writer fills while it runs: the film is finished over the
// frames written, it plays, and the window says why it stopped, naming the file and what it kept.
// Once with 1 MiB left (the check ahead refuses), once full to the last byte (a write fails).
TEST(SplatWindowShot, RecordingOntoADiskThatFillsKeepsWhatWasRecorded) {
    struct Case {
        std::uint64_t leave;
        const char* starts;  // the refusal's first words
        const char* shot;
    };
    for (const Case& c : {Case{1 << 20, "Espace libre insuffisant pour « ", "render3d-disk-full.png"},
                          Case{0, "MP4 échantillon : « ", "render3d-disk-full-to-the-byte.png"}}) {
        SCOPED_TRACE(c.starts);
        gui_test::ShotHome home("splat-disk-full");
        const test_support::SmallMount disk("size=8m");
        SKIP_WITHOUT_MOUNT(disk);
        const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
        const fs::path scene = home.dir / "circuit.splat";
        const fs::path video = disk.path() / "lap.mp4";
        std::optional<std::string> record_error, record_info;
        bool loaded = false, filled = false, shot = false;
        int with_session = 0, ended_at = 0;
        std::uint64_t taken = 0;  // film frames handed to the recorder
        const bool ran = gui_test::run_app(
            gui_test::kUntilStopped, gui_test::sample_app,
            [&](int, app::App& a) {
                if (!a.session) return;
                SplatWindow& s = *a.render3d;
                // The script holds before its check of the import while the loader works.
                if (with_session == 37 && s.splat_rx) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return;
                }
                const int frame = 2 + with_session++;
                if (frame == 2) {
                    ReplayTrack t;
                    update_track(t, *a.session, 0.5f);
                    ASSERT_TRUE(t.origin);
                    write_scene(scene, t, 2.0);
                    ASSERT_TRUE(save_georef(
                        GeoRef{.lat = t.origin->first, .lon = t.origin->second, .z_up = true, .axes = 2},
                        scene));
                    a.render3d->open = true;
                    s.orbit.distance = 160;
                    s.orbit.pitch = 0.9;
                    start_import(s, scene);
                }
                if (frame == 40) {
                    loaded = s.scene != nullptr;
                    if (!loaded) return;
                    const auto [t0, t1] = replay_span(*a.session);
                    a.cursor = t0 + 0.3 * (t1 - t0);
                    press_play(s, a.cursor, t0, t1);
                    start_recording(s, video);
                }
                // Forty film frames in, another writer fills the disk: 1 MiB is less than the ten
                // seconds ahead.
                if (s.recording) taken = std::max(taken, s.recording->film_frames);
                if (frame > 40 && !filled && s.recording && s.recording->film_frames >= 40) {
                    disk.fill(c.leave);
                    filled = true;
                }
                if (filled && !ended_at && !s.recording && !s.record_stop_rx) {
                    record_error = s.error ? std::optional<std::string>(s.error->now()) : std::nullopt;
                    record_info =
                        s.record_info ? std::optional<std::string>(s.record_info->now()) : std::nullopt;
                    ended_at = frame;
                }
                if (ended_at && frame == ended_at + 10) shot = gui_test::shoot(c.shot);
            },
            [&] { return shot || (with_session > 40 && !loaded); });
        ASSERT_TRUE(ran);
        ASSERT_TRUE(loaded);
        ASSERT_TRUE(filled);
        ASSERT_TRUE(record_error) << record_info.value_or("no result");
        EXPECT_TRUE(shot);
        const std::string& e = *record_error;
        EXPECT_TRUE(e.starts_with(c.starts + video.string() + " »")) << e;
        const std::string tail = " gardées dans « " + video.string() + " ».";
        ASSERT_TRUE(e.ends_with(tail)) << e;
        const std::size_t count_end = e.rfind(" images (");
        const std::size_t count_start = e.rfind(' ', count_end - 1) + 1;
        const std::string kept = e.substr(count_start, count_end - count_start);
        EXPECT_GE(std::stoi(kept), 40) << e;
        // At least four fifths of every frame the recording took, those after the disk filled too.
        EXPECT_GE(std::stoull(kept) * 5, taken * 4) << kept << " frames kept of " << taken;
        std::printf("disk filled by another writer: %s frames kept of %llu taken\n", kept.c_str(),
                    static_cast<unsigned long long>(taken));
        if (sys::platform::program_on_path("ffprobe")) {
            EXPECT_EQ(probe(video, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                    "stream=nb_read_frames", "-of", "csv=p=0"}),
                      kept + "\n");
        }
    }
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
    bool imported = false, loaded = false, on_track = false, checked = false;
    std::optional<std::string> error;
    const auto started = std::chrono::steady_clock::now();
    const auto late = [&] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(60); };
    const bool ran = gui_test::run_app(
        gui_test::kUntilStopped, gui_test::sample_app,
        [&](int frame, app::App& a) {
            SplatWindow& s = *a.render3d;
            if (!imported && frame >= 2 && a.session) {  // the sample is read on a worker
                s.open = true;
                s.orbit.distance = 300;
                start_import(s, obj);
                imported = true;
            }
            if (frame > 2 && s.mesh_rx) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Checked once the loader has answered and the scene had a few frames to settle.
            if (frame >= 40 && !checked && ((!s.mesh_rx && (s.mesh || s.error)) || late())) {
                loaded = s.mesh != nullptr;
                error = s.error ? std::optional<std::string>(s.error->now()) : std::nullopt;
                // Placed on the run's first fix, not at latitude 0.
                on_track = s.track.origin && s.georef.lat == s.track.origin->first;
                written += gui_test::shoot("render3d-mesh.png");
                checked = true;
            }
        },
        [&] { return checked; });
    ASSERT_TRUE(ran);
    EXPECT_TRUE(loaded) << error.value_or("");
    EXPECT_TRUE(on_track);
    EXPECT_EQ(written, 1);
}

// Ten seconds of film of a 200 k gaussian scene while the replay plays: 300 frames 1/30 s apart,
// all distinct, however slowly the window draws. Before it the window plays a few seconds
// without a model and then with the scene (their frame rates are what GALLIUM_HUD measures when
// set); the phases' start times are printed.
TEST(SplatWindowShot, TenSecondFilmOfALargeSceneWhileItPlays) {
    gui_test::ShotHome home("splat-film");
    const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
    const fs::path scene = home.dir / "large.splat";
    const fs::path video = home.dir / "film.mp4";
    constexpr std::uint64_t kFrames = 300;
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    int phase = 0;
    double phase_at = 0;
    std::size_t gaussians = 0;
    std::optional<std::string> record_info, record_error;
    bool shot = false, cpu_drawn = false, gpu_pipeline = true;
    const bool ran =
        gui_test::run_app(gui_test::kUntilStopped, gui_test::sample_app, [&](int frame, app::App& a) {
            if (!a.session) return;  // the sample is read on a worker
            SplatWindow& s = *a.render3d;
            const auto [t_start, t_end] = replay_span(*a.session);
            const auto next = [&] {
                ++phase;
                phase_at = since();
                std::printf("phase %d at %.2f s (frame %d)\n", phase, phase_at, frame);
            };
            if (phase == 0 && frame >= 2) {
                a.render3d->open = true;
                s.orbit.distance = 120;
                s.orbit.pitch = 0.6;
                a.cursor = t_start + 0.2 * (t_end - t_start);
                press_play(s, a.cursor, t_start, t_end);
                next();  // 1: playing without a model
            } else if (phase == 1 && since() - phase_at > 5) {
                ReplayTrack t;
                update_track(t, *a.session, 0.5f);
                // Grass spaced for about 200 k gaussians over the track's box and its 40 m margin.
                double e0 = 1e9, e1 = -1e9, n0 = 1e9, n1 = -1e9;
                for (const Vec3d& p : t.smooth_p)
                    e0 = std::min(e0, p[0]), e1 = std::max(e1, p[0]), n0 = std::min(n0, p[1]),
                    n1 = std::max(n1, p[1]);
                write_scene(scene, t, 1.0, std::sqrt((e1 - e0 + 80) * (n1 - n0 + 80) / 195000.0));
                gaussians = std::filesystem::file_size(scene) / 32;
                ASSERT_TRUE(save_georef(
                    GeoRef{.lat = t.origin->first, .lon = t.origin->second, .z_up = true, .axes = 2}, scene));
                start_import(s, scene);
                next();  // 2: loading
            } else if (phase == 2 && s.scene) {
                a.cursor = t_start + 0.2 * (t_end - t_start);
                press_play(s, a.cursor, t_start, t_end);
                next();  // 3: playing the scene
            } else if (phase == 3 && since() - phase_at > 5) {
                // The software renderer draws the scene on the processor, and no card pipeline is made.
                ASSERT_TRUE(s.resources);
                cpu_drawn = s.resources->cpu_picture_key.has_value();
                gpu_pipeline = s.resources->splat_gpu != nullptr;
                start_recording(s, video);
                next();  // 4: recording
            } else if (phase == 4 && s.recording && s.recording->film_frames == kFrames / 2 && !shot) {
                shot = gui_test::shoot("render3d-film-recording.png");
            } else if (phase == 4 && s.recording && s.recording->film_frames >= kFrames) {
                stop_recording(s);
                next();  // 5: finishing the file
            } else if (phase == 5 && !s.record_stop_rx) {
                record_info = s.record_info ? std::optional<std::string>(s.record_info->now()) : std::nullopt;
                record_error = s.error ? std::optional<std::string>(s.error->now()) : std::nullopt;
                next();
                tarsk::request_close(ImGui::GetCurrentContext());
            }
            if (phase == 2 || phase == 5) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
    ASSERT_TRUE(ran);
    std::printf("%zu gaussians\n", gaussians);
    EXPECT_GE(gaussians, 190000u);
    EXPECT_LE(gaussians, 260000u);
    ASSERT_EQ(phase, 6);
    ASSERT_TRUE(record_info) << record_error.value_or("");
    EXPECT_TRUE(shot);
    EXPECT_TRUE(cpu_drawn);
    EXPECT_FALSE(gpu_pipeline);
    if (sys::platform::program_on_path("ffprobe")) {
        const auto pts = frame_times(video);
        ASSERT_EQ(pts.size(), kFrames);
        for (std::size_t k = 0; k < pts.size(); ++k) EXPECT_NEAR(pts[k] - pts[0], k / 30.0, 1e-4) << k;
    }
    if (sys::platform::program_on_path("ffmpeg")) {
        EXPECT_EQ(distinct_frames(video), std::pair(std::size_t{kFrames}, std::size_t{kFrames}));
    }
}

// The peak resident memory of this process, in MiB (0 when it cannot be read).
long peak_rss_mib() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6) / 1024;
    return 0;
}

// A small model folder whose 300 materials all name one 4096² PNG: the image is decoded once and
// uploaded once, and the whole program stays well under 1.5 GB while it is drawn.
TEST(SplatWindowShot, ManyMaterialsNamingOneLargeImage) {
    gui_test::ShotHome home("splat-materials");
    const fs::path obj = home.dir / "site.obj";
    {
        std::ofstream(home.dir / "big.png", std::ios::binary)
            << scene_files::solid_png(4096, 4096, {90, 140, 60});
        std::ofstream mtl(home.dir / "site.mtl");
        std::ofstream o(obj);
        o << "mtllib site.mtl\n";
        for (int k = 0; k < 300; ++k) {
            mtl << "newmtl m" << k << "\nKd 1 1 1\nmap_Kd big.png\n";
            const double x = 2.0 * (k % 20) - 20, z = 2.0 * (k / 20) - 15;
            o << "o p" << k << "\nusemtl m" << k << "\nv " << x << " 0 " << z << "\nv " << x + 1.8 << " 0 "
              << z << "\nv " << x + 1.8 << " 0 " << z - 1.8
              << "\nvt 0 0\nvt 1 0\nvt 1 1\nf -3/-3 -2/-2 -1/-1\n";
        }
    }
    const long folder_kib =
        static_cast<long>((fs::file_size(home.dir / "big.png") + fs::file_size(obj)) / 1024);
    bool loaded = false;
    std::size_t textures = 0;
    long peak = 0;
    int written = 0;
    int answered = -1;  // the frame the loader's answer was taken
    bool checked = false;
    const bool ran = gui_test::run_app(
        gui_test::kUntilStopped, gui_test::sample_app,
        [&](int frame, app::App& a) {
            SplatWindow& s = *a.render3d;
            if (frame == 2) {
                s.open = true;
                s.orbit.distance = 60;
                start_import(s, obj);
            }
            if (frame <= 2) return;
            if (s.mesh_rx) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return;
            }
            if (answered < 0) answered = frame;
            if (frame == answered + 15) {  // the scene had a few frames to settle
                loaded = s.mesh != nullptr;
                if (s.mesh) textures = s.mesh->textures.size();
                peak = peak_rss_mib();
                written += gui_test::shoot("render3d-materials.png");
                checked = true;
            }
        },
        [&] { return checked; });
    ASSERT_TRUE(ran);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(textures, 1u);
    std::printf("folder %ld KiB, peak resident %ld MiB\n", folder_kib, peak);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 1536) << "MiB at the peak";
    EXPECT_EQ(written, 1);
}

namespace {

// The open popup window of a combo, or null.
const ImGuiWindow* open_combo() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (const ImGuiWindow* w : g.Windows)
        if (w->Active && std::string_view(w->Name).starts_with("##Combo_")) return w;
    return nullptr;
}

struct PlayingInput {
    int combo_opened = 0, combo_tries = 0;
    bool budget_picked = false;
    double yaw_turn = 0, yaw_turn_wanted = 0;
    std::size_t ruler_points = 0;
    double frames_per_second = 0, counter = 0;  // counted by the test over 4 s, shown by the view
    // The slowest and fastest rates counted over the last 6, 12 and 25 frames when the counter was
    // read: the counter follows the recent frames, and a busy machine's rate can change within 4 s.
    double recent_slowest = 0, recent_fastest = 0;
    std::size_t gaussians = 0;
};

// The 3D Render window with a 200 k scene playing at four times real speed, the camera following
// the car, and the X server's pointer (xdotool, on its own thread so that frames go on meanwhile):
// five 100 ms clicks on the budget combo, the "100 k" entry picked, a 200-pixel drag on the view,
// then two ruler clicks on it. The frame rate counted here is printed beside the view's counter.
PlayingInput input_while_playing(const std::string& tag) {
    gui_test::TempHome home("render3d-input-" + tag);
    const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
    const fs::path scene = home.dir / "large.splat";
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    tarsk::NativeOptions options = gui_test::app_window_options(1500, 950);
    options.title = "Velkor 3D input " + tag;
    auto creator =
        gui_test::capturing_app_creator(a, texts, fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv");
    std::string window;
    std::optional<std::jthread> pointer;  // the xdotool commands in flight
    std::atomic<bool> done_pointer{true};
    enum class Step {
        Find,
        Load,
        Play,
        Measure,
        Combo,
        ComboCheck,
        ComboClosed,
        Pick,
        PickCheck,
        Drag,
        DragCheck,
        Ruler,
        RulerCheck,
        Done
    };
    Step step = Step::Find;
    int wait_until = 0, measure_from = 0, ruler_tries = 0, check_frames = 0;
    std::chrono::steady_clock::time_point measure_t0;
    std::vector<std::chrono::steady_clock::time_point> frame_times;
    double yaw_before = 0;
    // Releases of the left button the window has taken, and when a drag's release is given up on.
    int releases = 0, releases_before_drag = 0;
    bool left_down = false;
    std::chrono::steady_clock::time_point release_deadline;
    ImVec2 view_centre;
    PlayingInput n;
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.after_render = [&](int frame) {
        frame_times.push_back(std::chrono::steady_clock::now());
        const bool down = ImGui::GetIO().MouseDown[ImGuiMouseButton_Left];
        releases += left_down && !down;
        left_down = down;
        // Two frames after the pointer's last event reached a frame, so the window has taken it
        // however slowly it draws.
        if (!done_pointer || tarsk::input_pending()) wait_until = std::max(wait_until, frame + 2);
        if (frame < wait_until || !a || !done_pointer) return;
        SplatWindow& s = *a->render3d;
        const auto move_click = [&](float x, float y, double hold_s) {
            done_pointer = false;
            pointer.reset();
            pointer.emplace([&, x, y, hold_s] {
                gui_test::xdotool({"mousemove", "--window", window, std::to_string(static_cast<int>(x)),
                                   std::to_string(static_cast<int>(y))});
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                gui_test::xdotool({"mousedown", "1"});
                std::this_thread::sleep_for(std::chrono::duration<double>(hold_s));
                gui_test::xdotool({"mouseup", "1"});
                done_pointer = true;
            });
        };
        switch (step) {
            case Step::Find: {
                if (!a->session) return;
                const auto found = gui_test::focus_window(options.title);
                if (!found) return;
                window = *found;
                ReplayTrack t;
                update_track(t, *a->session, 0.5f);
                double e0 = 1e9, e1 = -1e9, n0 = 1e9, n1 = -1e9;
                for (const Vec3d& p : t.smooth_p)
                    e0 = std::min(e0, p[0]), e1 = std::max(e1, p[0]), n0 = std::min(n0, p[1]),
                    n1 = std::max(n1, p[1]);
                write_scene(scene, t, 1.0, std::sqrt((e1 - e0 + 80) * (n1 - n0 + 80) / 195000.0));
                n.gaussians = fs::file_size(scene) / 32;
                save_georef(GeoRef{.lat = t.origin->first, .lon = t.origin->second, .z_up = true, .axes = 2},
                            scene);
                s.open = true;
                s.orbit.distance = 120;
                s.orbit.pitch = 0.6;
                start_import(s, scene);
                step = Step::Load;
                break;
            }
            case Step::Load:
                if (!s.scene) return;
                {
                    const auto [t0, t1] = replay_span(*a->session);
                    a->cursor = t0 + 0.2 * (t1 - t0);
                    press_play(s, a->cursor, t0, t1);
                    s.speed = 4;
                }
                step = Step::Play;
                wait_until = frame + 30;
                break;
            case Step::Play:
                measure_from = frame;
                measure_t0 = std::chrono::steady_clock::now();
                step = Step::Measure;
                break;
            case Step::Measure: {
                const double secs =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - measure_t0).count();
                if (secs < 4) return;
                n.frames_per_second = (frame - measure_from) / secs;
                n.counter = s.fps;
                n.recent_slowest = 1e9;
                for (const std::size_t k : {6u, 12u, 25u}) {
                    const auto last = frame_times.back(), before = frame_times[frame_times.size() - 1 - k];
                    const double rate = k / std::chrono::duration<double>(last - before).count();
                    n.recent_slowest = std::min(n.recent_slowest, rate);
                    n.recent_fastest = std::max(n.recent_fastest, rate);
                }
                gui_test::shoot("render3d-input-playing-" + tag + ".png");
                step = Step::Combo;
                break;
            }
            case Step::Combo: {
                // The budget combo ends where the "taille" label begins.
                const auto* size = gui_test::find_text(texts, "taille");
                if (!size) return;
                move_click(size->x - tarsk::pts(45), size->y + tarsk::pts(7), 0.1);
                ++n.combo_tries;
                step = Step::ComboCheck;
                wait_until = frame + 3;
                break;
            }
            case Step::ComboCheck: {
                // The window takes one event a frame: the popup may come a few frames later.
                const bool open = open_combo() != nullptr;
                if (!open && ++check_frames < 10) break;
                check_frames = 0;
                n.combo_opened += open;
                if (n.combo_tries == 1) gui_test::shoot("render3d-input-combo-" + tag + ".png");
                if (n.combo_tries < 5) {
                    if (open) gui_test::xdotool({"key", "Escape"});
                    step = Step::ComboClosed;
                    wait_until = frame + 2;
                    break;
                }
                step = open ? Step::Pick : Step::Drag;
                break;
            }
            case Step::ComboClosed:
                // The next click only once the popup has gone, or it would close it.
                if (!open_combo()) step = Step::Combo;
                break;
            case Step::Pick: {
                const ImGuiWindow* w = open_combo();
                if (!w) {
                    step = Step::Drag;
                    break;
                }
                // The first entry, "100 k", on the popup's first line.
                move_click(w->Pos.x + tarsk::pts(20),
                           w->Pos.y + w->WindowPadding.y + ImGui::GetTextLineHeight() / 2, 0.1);
                step = Step::PickCheck;
                wait_until = frame + 3;
                break;
            }
            case Step::PickCheck:
                n.budget_picked = s.splat_budget == 100000;
                if (!n.budget_picked && ++check_frames < 10) break;
                check_frames = 0;
                step = Step::Drag;
                break;
            case Step::Drag: {
                const auto* size = gui_test::find_text(texts, "taille");
                const ImGuiWindow* w = ImGui::FindWindowByName("3D Render###splat_window");
                if (!size || !w) return;
                view_centre = ImVec2(w->Pos.x + w->Size.x / 2, w->Pos.y + w->Size.y * 0.6f);
                yaw_before = s.orbit.yaw;
                releases_before_drag = releases;
                release_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                done_pointer = false;
                pointer.reset();
                const int x = static_cast<int>(view_centre.x) - 100, y = static_cast<int>(view_centre.y);
                pointer.emplace([&, x, y] {
                    gui_test::xdotool(
                        {"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
                    std::this_thread::sleep_for(std::chrono::milliseconds(60));
                    gui_test::xdotool({"mousedown", "1"});
                    for (int k = 1; k <= 10; ++k) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(40));
                        gui_test::xdotool(
                            {"mousemove", "--window", window, std::to_string(x + 20 * k), std::to_string(y)});
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(60));
                    gui_test::xdotool({"mouseup", "1"});
                    done_pointer = true;
                });
                n.yaw_turn_wanted = 0.008 * 200 / tarsk::pts(1);  // 0.008 rad a point dragged
                step = Step::DragCheck;
                wait_until = frame + 3;
                break;
            }
            case Step::DragCheck:
                // On a starved X server the drag's last events can reach the window after xdotool
                // has returned: the turn is read once the window has taken the release.
                if (releases == releases_before_drag && std::chrono::steady_clock::now() < release_deadline)
                    break;
                n.yaw_turn = s.orbit.yaw - yaw_before;
                s.ruler_active = true;  // what the ruler button does
                s.ruler_points.clear();
                step = Step::Ruler;
                break;
            case Step::Ruler:
                if (s.ruler_points.size() >= 2 || ++ruler_tries > 6) {
                    step = Step::RulerCheck;
                    break;
                }
                move_click(view_centre.x + (s.ruler_points.empty() ? -60.0f : 60.0f), view_centre.y + 40,
                           0.1);
                wait_until = frame + 3;
                break;
            case Step::RulerCheck:
                n.ruler_points = s.ruler_points.size();
                gui_test::shoot("render3d-input-ruler-" + tag + ".png");
                step = Step::Done;
                tarsk::request_close(ImGui::GetCurrentContext());
                break;
            case Step::Done:
                break;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    pointer.reset();
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    EXPECT_EQ(step, Step::Done);
    std::printf(
        "[%s] %zu gaussians; %.1f frames a second counted (%.1f to %.1f "
        "over the last frames), the view's counter %.1f; combo opened %d/%d, "
        "budget picked %d, yaw turned %.3f rad (wanted %.3f), ruler points %zu\n",
        tag.c_str(), n.gaussians, n.frames_per_second, n.recent_slowest, n.recent_fastest, n.counter,
        n.combo_opened, n.combo_tries, n.budget_picked, n.yaw_turn, n.yaw_turn_wanted, n.ruler_points);
    return n;
}

void expect_input_lands(const PlayingInput& n) {
    EXPECT_EQ(n.combo_opened, 5) << "100 ms clicks on the budget combo that opened it";
    EXPECT_TRUE(n.budget_picked);
    EXPECT_NEAR(n.yaw_turn, n.yaw_turn_wanted, 0.15 * n.yaw_turn_wanted);
    EXPECT_EQ(n.ruler_points, 2u);
    // The counter shows the rate the window draws at, within a fifth of it.
    EXPECT_GE(n.counter, 0.8 * n.recent_slowest - 0.5);
    EXPECT_LE(n.counter, 1.2 * n.recent_fastest + 0.5);
}

}  // namespace

TEST(SplatWindowInput, WhileALargeScenePlaysOnTheGpuPath) {
    // Xvfb's renderer is a software one, which alone would choose the CPU path.
    draw::allow_software_gpu_path(true);
    const PlayingInput n = input_while_playing("gpu");
    draw::allow_software_gpu_path(false);
    expect_input_lands(n);
}

TEST(SplatWindowInput, WhileALargeScenePlaysOnTheCpuPath) {
    draw::simulate_no_gpu(true);
    const PlayingInput n = input_while_playing("cpu");
    draw::simulate_no_gpu(false);
    expect_input_lands(n);
}
