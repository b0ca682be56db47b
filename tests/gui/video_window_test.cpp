// The video window in the real window: a clip whose every picture carries its frame number as
// luma blocks, the cursor moved to an instant shows that instant's picture, playing advances it.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>

#include "analysis/laps.hpp"
#include "app/mod.hpp"
#include "app_run.hpp"
#include "draw/ui/gl.hpp"
#include "recording/qrn.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "support/speed_ramp.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "video/ui/pane.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kBits = 8;
constexpr int kBlock = 40;  // pixels per bit, in the top half of the picture

// A 320×160 clip at 25 fps: bit i of the frame number (plus `first`) is block i of the top band,
// white when set.
bool make_clip(const fs::path& path, int seconds, int first = 0) {
    const std::string geq =
        fmt::format("geq=lum='if(lt(Y,80),if(bitand(floor((N+{})/pow(2,floor(X/{}))),1),235,16),128)'"
                    ":cb=128:cr=128",
                    first, kBlock);
    std::vector<std::string> args{"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  fmt::format("color=c=black:s=320x160:r=25:d={}", seconds), "-vf",
                                  "format=yuv420p," + geq, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                                  "yuv420p", "file:" + path.string()};
    auto r = platform::run_program(args, {.timeout = std::chrono::milliseconds(120000)});
    return r && r->exit_code == 0;
}

// The frame number read back from a picture, top row first; -1 when a block is neither.
int frame_number(const tarsk::images::RgbaImage& img) {
    int n = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const int x = bit * kBlock + kBlock / 2, y = 40;
        const std::uint8_t g = img.pixels[(std::size_t(y) * img.width + x) * 4 + 1];
        if (g > 180) n |= 1 << bit;
        else if (g > 60) return -1;
    }
    return n;
}

// 0 to 8 s at 10 Hz with a speed channel.
Recording eight_seconds(const fs::path& source) {
    return test_support::speed_ramp(source.string(), 8);
}

// The frame number each of the first `n` lanes of the first view shows; empty until all have a
// picture.
std::vector<int> lane_numbers(const app::App& a, std::size_t n) {
    if (!a.video || a.video->views.empty() || a.video->lanes.size() != n) return {};
    const std::uint64_t id = a.video->views.front().view_id;
    std::vector<int> seen;
    for (std::size_t k = 0; k < n; ++k) {
        auto it = a.video_gpu->lanes.find({id, k});
        if (it == a.video_gpu->lanes.end() || !it->second.first.target.fbo) return {};
        scene3d_gl::SavedTarget saved;
        glBindFramebuffer(GL_FRAMEBUFFER, it->second.first.target.fbo);
        seen.push_back(frame_number(it->second.first.target.read_back()));
    }
    return seen;
}

bool shoot(const fs::path& file) {
    tarsk::images::RgbaImage img = tarsk::read_framebuffer();
    return stbi_write_png(file.c_str(), img.width, img.height, 4, img.pixels.data(), img.width * 4) != 0;
}

// An application set up by `setup` in the window's context, run (with `each_frame` before each
// update) until its two lanes show `want`, give or take a picture; then the drawn texts naming a
// lane ("file · lap") are kept and the frame is written to `shot`.
struct LaneRun {
    std::unique_ptr<app::App> app;
    std::vector<int> numbers;  // what the lanes showed last
    std::vector<std::string> labels;
    bool shot = false;
};
LaneRun run_lanes(const std::function<void(app::App&)>& setup, const std::function<void(app::App&)>& each_frame,
                  std::array<int, 2> want, const fs::path& shot) {
    LaneRun run;
    std::vector<tarsk::paint::DrawnText> texts;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, prefs::default_appearance());
        run.app = std::make_unique<app::App>();
        run.app->about.open = false;
        setup(*run.app);
        return [&](ImGuiContext* c) {
            if (each_frame) each_frame(*run.app);
            texts.clear();
            tarsk::paint::set_text_capture(&texts);
            run.app->update(c);
            tarsk::paint::set_text_capture(nullptr);
        };
    };
    const auto started = std::chrono::steady_clock::now();
    tarsk::RunControl control;
    // Frames come as fast as the renderer draws them: the clock bounds the wait, not a frame count.
    control.max_frames = 1000000;
    control.stop = [&] { return run.shot || std::chrono::steady_clock::now() - started > std::chrono::seconds(90); };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 10);
        if (!run.app) return;
        const std::vector<int> seen = lane_numbers(*run.app, 2);
        // Both lanes settled on their instant (the decoders may still be catching up).
        if (seen.empty()) return;
        run.numbers = seen;
        if (std::abs(seen[0] - want[0]) > 1 || std::abs(seen[1] - want[1]) > 1) return;
        for (const tarsk::paint::DrawnText& t : texts)
            if (t.text.find(" \u00b7 ") != std::string::npos) run.labels.push_back(t.text);
        run.shot = shoot(shot);
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    EXPECT_TRUE(result.has_value()) << result.error();
    return run;
}

}  // namespace

TEST(VideoWindowGui, CursorShowsItsFrameAndPlayingAdvances) {
    gui_test::TempHome home("video");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path clip = home.dir / "frames.mp4";
    ASSERT_TRUE(make_clip(clip, 8));

    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, prefs::default_appearance());
        a = std::make_unique<app::App>();
        a->about.open = false;
        gui_test::install_with_video(*a, home.dir, VideoLink{std::nullopt, clip.string(), 0.0, false}, 2.0);
        return [&](ImGuiContext* c) { a->update(c); };
    };

    // Phases: wait for the picture of 2 s, shoot; play until 1 s has passed, read again.
    int phase = 0, at_cursor = -1, after_play = -1;
    double shown_at_cursor = NAN, shown_after_play = NAN, cursor_after_play = NAN, played_s = NAN;
    bool shot = false, played_shot = false;
    auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point play_start;
    tarsk::RunControl control;
    // Frames come as fast as the renderer draws them: the clock bounds the wait, not a frame count.
    control.max_frames = 1000000;
    control.stop = [&] {
        return phase == 3 || std::chrono::steady_clock::now() - started > std::chrono::seconds(90);
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 10);
        if (!a || !a->video || a->video->views.empty()) return;
        const video_window::VideoView& v = a->video->views.front();
        auto it = a->video_gpu->pictures.find(v.view_id);
        if (it == a->video_gpu->pictures.end() || !it->second.target.fbo) return;
        auto read = [&] {
            scene3d_gl::SavedTarget saved;
            glBindFramebuffer(GL_FRAMEBUFFER, it->second.target.fbo);
            return it->second.target.read_back();
        };
        if (phase == 0 && std::abs(v.texture_time - 2.0) < 0.021) {
            at_cursor = frame_number(read());
            shown_at_cursor = v.texture_time;
            tarsk::images::RgbaImage img = tarsk::read_framebuffer();
            shot = stbi_write_png((out / "video-window.png").c_str(), img.width, img.height, 4, img.pixels.data(),
                                  img.width * 4) != 0;
            video_window::toggle_play(*a->video, *a->session, a->cursor);
            play_start = std::chrono::steady_clock::now();
            phase = 1;
        } else if (phase == 1 && std::chrono::steady_clock::now() - play_start > std::chrono::milliseconds(1500)) {
            video_window::toggle_play(*a->video, *a->session, a->cursor);  // pause
            played_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - play_start).count();
            phase = 2;
        } else if (phase == 2 && std::abs(v.texture_time - a->video->position_s) < 0.05) {
            after_play = frame_number(read());
            shown_after_play = v.texture_time;
            cursor_after_play = a->cursor;
            tarsk::images::RgbaImage img = tarsk::read_framebuffer();
            played_shot = stbi_write_png((out / "video-window-played.png").c_str(), img.width, img.height, 4,
                                         img.pixels.data(), img.width * 4) != 0;
            phase = 3;
        }
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->video);
    EXPECT_FALSE(a->video->open_error.has_value()) << a->video->open_error.value_or("");
    ASSERT_GE(phase, 1) << "no picture of 2 s came";
    EXPECT_TRUE(shot);
    EXPECT_EQ(at_cursor, static_cast<int>(std::lround(shown_at_cursor * 25.0)));
    EXPECT_EQ(at_cursor, 50);
    ASSERT_EQ(phase, 3) << "no picture after playing";
    EXPECT_TRUE(played_shot);
    // About 1.5 s of playing, less the first step's (a start counts from the next frame) and the
    // last frame's, which take long on a loaded machine.
    EXPECT_GT(cursor_after_play, 2.2);
    EXPECT_LE(cursor_after_play, 2.0 + played_s + 0.05);
    EXPECT_EQ(after_play, static_cast<int>(std::lround(shown_after_play * 25.0)));
    EXPECT_GT(after_play, 50);
}

// Two laps of one recording compared: one lane each, both on the same clip, each showing its own
// lap's instant under its label.
TEST(VideoWindowGui, TwoLapsOfOneRecordingShowTwoLanesWithTheirLabels) {
    gui_test::TempHome home("video_lanes");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path clip = home.dir / "frames.mp4";
    ASSERT_TRUE(make_clip(clip, 8));

    LaneRun run = run_lanes(
        [&](app::App& a) {
            a.install_session(eight_seconds(home.dir / "run.csv"));
            a.laps = {Lap{1, 0.0, 4.0, false}, Lap{2, 4.0, 8.0, false}};
            a.compare_mode = true;
            a.toggle_compared(app::CompareKey{std::nullopt, 0});
            a.toggle_compared(app::CompareKey{std::nullopt, 1});
            a.show_video(VideoLink{std::nullopt, clip.string(), 0.0, false});
            a.cursor = 1.0;  // one second into each lap: video times 1 s and 5 s
        },
        {}, {25, 125}, out / "video-window-lanes.png");
    const auto& a = run.app;
    ASSERT_TRUE(a && a->video);
    ASSERT_EQ(a->video->lanes.size(), 2u);
    for (const video_window::VideoLane& l : a->video->lanes)
        EXPECT_FALSE(l.open_error.has_value()) << l.open_error.value_or("");
    ASSERT_TRUE(run.shot) << "lanes never showed frames 25 and 125: " << fmt::format("{}", fmt::join(run.numbers, ", "));
    for (const Lap& lap : a->laps) {
        const std::string label = "run.csv \u00b7 " + laps::lap_label(lap, 2);
        EXPECT_NE(std::find(run.labels.begin(), run.labels.end(), label), run.labels.end()) << label;
    }
    EXPECT_NE(a->video->lanes[0].label, a->video->lanes[1].label);
}

// A lap of the session beside a lap of another recording that has its own video: each lane plays
// its own file at its own lap's instant.
TEST(VideoWindowGui, ALapOfAnotherRecordingPlaysItsOwnVideo) {
    gui_test::TempHome home("video_lanes_other");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    const fs::path clip = home.dir / "frames.mp4";
    ASSERT_TRUE(make_clip(clip, 8));
    // other.qrn beside its own clip, which starts 1 s into that recording and numbers its
    // pictures from 56.
    const fs::path elsewhere = home.dir / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_TRUE(make_clip(elsewhere / "other.mp4", 8, 56));
    qrn::VideoLien lien;
    lien.file = "other.mp4";
    lien.rec_time_s = 1.0;
    ASSERT_TRUE(qrn::save((elsewhere / "other.qrn").string(), eight_seconds(elsewhere / "other.csv"), {}, {}, lien));

    LaneRun run = run_lanes(
        [&](app::App& a) {
            a.install_session(eight_seconds(home.dir / "run.csv"));
            a.lap_config.min_lap_s = 0.0;
            a.lap_config.manual = {4.0};
            a.compute_laps();
            a.compare_mode = true;
            a.toggle_compared(app::CompareKey{std::nullopt, 0});
            a.show_video(VideoLink{std::nullopt, clip.string(), 0.0, false});
            a.start_compare_add(elsewhere / "other.qrn");  // read by the compare worker
            a.cursor = 1.0;  // the session's video at 1 s; other.qrn's lap 4–8 s at 5 s, its video at 4 s
        },
        [](app::App& a) {
            // Its second lap ticked once the file has come.
            if (!a.compare_files.empty() && a.compare_list.size() == 1) a.toggle_compared(app::CompareKey{0, 1});
        },
        {25, 156}, out / "video-window-lanes-other.png");
    const auto& a = run.app;
    ASSERT_TRUE(a && a->video);
    ASSERT_EQ(a->compare_files.size(), 1u) << a->error_text.value_or("");
    ASSERT_EQ(a->video->lanes.size(), 2u);
    for (const video_window::VideoLane& l : a->video->lanes)
        EXPECT_FALSE(l.open_error.has_value()) << l.open_error.value_or("");
    EXPECT_EQ(a->video->lanes[1].link.path, (elsewhere / "other.mp4").string());
    ASSERT_TRUE(run.shot) << "lanes never showed frames 25 and 156: " << fmt::format("{}", fmt::join(run.numbers, ", "));
    for (const char* label : {"run.csv \u00b7 OUT", "other.qrn \u00b7 IN"})
        EXPECT_NE(std::find(run.labels.begin(), run.labels.end(), label), run.labels.end()) << label;
}
