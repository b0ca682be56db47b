// The 3D Render window's recording killed in the running program (SIGKILL: a crash, the memory
// killer): the program records the view of the sample run in its real window until it is killed,
// and its next start puts the film in place, playable with at least four fifths of the frames
// the recording took, and leaves no temporary beside it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "scene3d/georef.hpp"
#include "scene3d/render_state.hpp"
#include "scene3d/ui/splat_window.hpp"
#include "support/helper_process.hpp"
#include "support/scoped_env.hpp"
#include "support/splat_record.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace {

namespace fs = std::filesystem;
using namespace scene3d::splat_window;

// A small flat scene around the track in its east-north-up frame: grass splats every 6 m and a
// grey road along the track.
void write_scene(const fs::path& path, const ReplayTrack& t) {
    std::string out;
    const auto splat = [&](double e, double n, double u, float size, std::array<std::uint8_t, 4> rgba) {
        test_support::append_splat(out, e, n, u, size, rgba);
    };
    double e0 = 1e9, e1 = -1e9, n0 = 1e9, n1 = -1e9;
    for (const Vec3d& p : t.smooth_p)
        e0 = std::min(e0, p[0]), e1 = std::max(e1, p[0]), n0 = std::min(n0, p[1]), n1 = std::max(n1, p[1]);
    for (double e = e0 - 30; e <= e1 + 30; e += 6)
        for (double n = n0 - 30; n <= n1 + 30; n += 6) splat(e, n, -0.05, 3.0f, {64, 122, 52, 255});
    for (std::size_t i = 0; i < t.smooth_p.size(); i += 4)
        splat(t.smooth_p[i][0], t.smooth_p[i][1], 0, 1.5f, {92, 92, 98, 255});
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

int frames_in(const fs::path& film) {
    auto r = sys::platform::run_program({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                         "file:" + fs::absolute(film).string()});
    return r && r->exit_code == 0 ? std::atoi(r->out.c_str()) : -1;
}

// What a folder holds beside `keep`.
std::vector<fs::path> others(const fs::path& dir, const std::vector<fs::path>& keep) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (std::find(keep.begin(), keep.end(), e.path()) == keep.end()) out.push_back(e.path());
    return out;
}

}  // namespace

// The program in its window, recording the 3D view of the sample run into VELKOR_FILM until it is
// killed; says "film N" each time the film has N frames handed to the recorder.
TEST(RecordKill, DISABLED_RecordingProgram) {
    const char* film = std::getenv("VELKOR_FILM");
    const char* scene_path = std::getenv("VELKOR_SCENE");
    if (!film || !scene_path) std::_Exit(3);
    const fs::path scene = scene_path;
    int with_session = 0;
    std::uint64_t said = 0;
    gui_test::run_app(
        gui_test::kUntilStopped, gui_test::sample_app,
        [&](int, app::App& a) {
            if (!a.session) return;
            SplatWindow& s = *a.render3d;
            const int frame = with_session++;
            if (frame == 0) {
                ReplayTrack t;
                update_track(t, *a.session, 0.5f);
                if (!t.origin) std::_Exit(5);
                write_scene(scene, t);
                if (!save_georef(
                        GeoRef{.lat = t.origin->first, .lon = t.origin->second, .z_up = true, .axes = 2},
                        scene))
                    std::_Exit(6);
                s.open = true;
                s.orbit.distance = 160;
                s.orbit.pitch = 0.9;
                start_import(s, scene);
            }
            if (!s.scene && !s.recording) {
                if (frame > 2000) std::_Exit(7);  // the scene never came
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return;
            }
            if (!s.recording) {
                const auto [t0, t1] = replay_span(*a.session);
                a.cursor = t0 + 0.3 * (t1 - t0);
                press_play(s, a.cursor, t0, t1);
                start_recording(s, film);  // what the save dialog's answer does
                test_support::say("recording\n");
                return;
            }
            if (s.recording->film_frames != said) {
                said = s.recording->film_frames;
                test_support::say("film " + std::to_string(said) + "\n");
            }
        },
        [] { return false; });
    std::_Exit(8);  // the window ended before the kill
}

// Killed at three moments of its recording (a second and a half, a little over three seconds,
// over five seconds of film), each time in a home of its own.
TEST(RecordKill, ARecordingKilledInTheRunningProgramIsPutInPlaceAndPlays) {
    if (!sys::platform::program_on_path("ffprobe")) GTEST_SKIP() << "no ffprobe";
    for (const int kill_at : {45, 97, 160}) {
        SCOPED_TRACE("killed after " + std::to_string(kill_at) + " frames");
        gui_test::ShotHome home("record-kill-" + std::to_string(kill_at));
        const test_support::ScopedEnv tiles{{"VELKOR_OSM_TILES", test_support::kNoTiles}};
        const fs::path films = home.dir / "films";
        fs::create_directories(films);
        const fs::path film = films / "lap.mp4";
        const fs::path scene = home.dir / "circuit.splat";
        auto child = test_support::start_helper(
            "RecordKill.DISABLED_RecordingProgram",
            {"HOME=" + home.dir.string(), "VELKOR_FILM=" + film.string(), "VELKOR_SCENE=" + scene.string(),
             std::string("VELKOR_OSM_TILES=") + test_support::kNoTiles});
        ASSERT_TRUE(child);
        std::string seen;
        const bool reached = test_support::read_until(*child, "film " + std::to_string(kill_at) + "\n", seen);
        ::kill(child->pid(), SIGKILL);
        const auto ended = child->wait();
        ASSERT_TRUE(reached) << seen;
        ASSERT_EQ(ended.signal, SIGKILL);
        // Frames handed to the recorder before the kill: at least those the program last said.
        const std::size_t last = seen.rfind("film ");
        const int taken = std::atoi(seen.c_str() + last + 5);
        ASSERT_GE(taken, kill_at);
        EXPECT_FALSE(fs::exists(film)) << "the film is only put in place by the next start";
        const std::vector<fs::path> left = others(films, {});
        ASSERT_EQ(left.size(), 1u) << "the film being written";
        EXPECT_TRUE(left[0].filename().string().starts_with(".lap.mp4.")) << left[0];

        // The next start: the film in place, the status bar says so.
        std::optional<std::string> status;
        bool shot = false;
        const bool ran = gui_test::run_app(14, gui_test::sample_app, [&](int frame, app::App& a) {
            if (frame == 10) status = a.status;
            if (frame == 12 && kill_at == 97) shot = gui_test::shoot("render3d-film-recovered.png");
        });
        ASSERT_TRUE(ran);
        if (kill_at == 97) {
            EXPECT_TRUE(shot);
        }
        ASSERT_TRUE(status);
        EXPECT_NE(status->find("Film d'un enregistrement interrompu récupéré : « " + film.string() + " »."),
                  std::string::npos)
            << *status;
        ASSERT_TRUE(fs::exists(film));
        const int kept = frames_in(film);
        EXPECT_GE(kept * 5, taken * 4) << kept << " frames of " << taken << " play";
        EXPECT_LE(kept, taken);
        auto codec =
            sys::platform::run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=codec_name", "-of", "csv=p=0", "file:" + film.string()});
        ASSERT_TRUE(codec && codec->exit_code == 0);
        EXPECT_EQ(codec->out, "h264\n");
        EXPECT_TRUE(others(films, {film}).empty()) << "no temporary left";
        std::printf("film of %d frames handed to the recorder: %d play after the kill and the next start\n",
                    taken, kept);
    }
}
