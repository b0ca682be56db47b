// The engine speed from a video's sound track in the real window: a clip whose sound is an
// engine sweeping from 40 to 120 Hz gives an RPM_VIDEO curve that follows it, and the estimator
// window shows its spectrum and its rainfall.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "imgui.h"
#include "recording/data.hpp"
#include "recording/video_link.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

namespace {

// 20 s at 10 fps with an engine-like sound: firing frequency 40 + 4 t Hz, harmonics 1 … 6 at 1/h.
bool make_engine_clip(const fs::path& path) {
    std::string sum;
    // The sine needs the phase, which is the integral of the frequency 40 + 4 t, hence 40 t + 2
    // t². Writing (40 + 4 t) t instead would sweep twice as fast and reach 200 Hz at 20 s.
    for (int h = 1; h <= 6; ++h) sum += fmt::format("{}sin({}*2*PI*(40*t+2*t*t))/{}", h > 1 ? "+" : "", h, h);
    // The harmonics' amplitudes sum to at most 1 + 1/2 + … + 1/6 = 2.45, so the factor 0.12 keeps
    // peaks below 0.3 of full scale and nothing clips.
    const std::string audio = fmt::format("aevalsrc='0.12*({})':s=44100:d=20", sum);
    std::vector<std::string> args{"/usr/bin/ffmpeg",
                                  "-nostdin",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc=size=320x180:rate=10:duration=20",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  audio,
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "veryfast",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-c:a",
                                  "aac",
                                  "-b:a",
                                  "128k",
                                  "-shortest",
                                  "file:" + path.string()};
    auto r = sys::platform::run_program(args, {.timeout = std::chrono::milliseconds(120000)});
    return r && r->exit_code == 0;
}

}  // namespace

TEST(SoundWindowGui, EngineSweepGivesRpmVideoAndTheEstimatorShowsIt) {
    gui_test::TempHome home("sound");
    const fs::path clip = home.dir / "engine.mp4";
    ASSERT_TRUE(make_engine_clip(clip));

    // Declared outside the creator because the frame callback reads it during the run and the
    // checks read its status after the window has closed.
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = std::make_unique<app::App>();
        a->about.open = false;
        Recording rec;
        rec.source = (home.dir / "run.csv").string();
        Channel speed{.name = "speed"};
        // 201 samples from 0 to 20.0 s, the same span as the clip.
        for (int i = 0; i <= 200; ++i) {
            rec.time.push_back(i * 0.1);
            speed.values.push_back(100.0 + i * 0.2);
        }
        rec.channels.push_back(std::move(speed));
        a->install_session(std::move(rec));
        a->show_video(VideoLink{std::nullopt, clip.string(), 0.0, false});
        a->analyser.estimer_regime = true;
        a->analyser.open = true;
        // Halfway through the sweep, where the sound fires at 80 Hz, or 2400 rpm.
        a->cursor = 10.0;
        return [&](ImGuiContext* c) { a->update(c); };
    };

    // Phase 0 waits for the channel, 1 leads to the spectrum shot, 2 to the rainfall shot, and 4
    // ends the run; 3 is not used.
    int phase = 0, wait = 0;
    bool spectrum_shot = false, rain_shot = false;
    std::vector<double> times, rpm;
    const auto started = std::chrono::steady_clock::now();
    tarsk::RunControl control;
    // Frames come as fast as the renderer draws them: the clock bounds the wait, not a frame count.
    control.max_seconds = gui_test::kHangSeconds;
    // Giving up after 120 s ends the loop normally, so the checks below can report the phase
    // reached and the app's status.
    control.stop = [&] {
        return phase == 4 || std::chrono::steady_clock::now() - started > std::chrono::seconds(120);
    };
    control.after_render = [&](int) {
        // Asks for another frame even without input, since the phases advance only when frames are
        // drawn.
        tarsk::request_repaint(ImGui::GetCurrentContext(), 15);
        if (!a || !a->session) return;
        if (phase == 0) {
            const auto i = recording::data::channel_index_exact(*a->session, "RPM_VIDEO");
            if (!i) return;
            const Channel& c = a->session->channels[*i];
            // Copied once, on the first frame that has the channel. Without times of its own the
            // copy is empty, and the size comparison after the run fails if there are values.
            times = c.times.value_or(std::vector<double>{});
            rpm = c.values;
            gui_test::open_windows(*a, *a->session, {{WindowKind::Time, {"RPM_VIDEO"}}});
            // ImGui identifies a window by the part from ### on, so this finds it whatever its
            // visible title says.
            ImGui::SetWindowPos("###analyseur_spectre_son", ImVec2(640, 380));
            ImGui::SetWindowSize("###analyseur_spectre_son", ImVec2(620, 380));
            phase = 1;
        } else if (phase == 1 && ++wait > 30) {
            spectrum_shot = gui_test::shoot("sound-estimator-spectrum.png");
            a->analyser.mode = AnalyseurMode::Rainfall;
            // Restarts the count so that the rainfall also gets 31 frames; otherwise its shot
            // would come one frame after the mode change.
            wait = 0;
            phase = 2;
        } else if (phase == 2 && ++wait > 30) {
            rain_shot = gui_test::shoot("sound-estimator-rainfall.png");
            phase = 4;
        }
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1280, 800), creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a);
    ASSERT_GE(phase, 1) << "no RPM_VIDEO channel came; status: " << a->status.value_or("")
                        << " error: " << a->error_text.value_or("");
    EXPECT_TRUE(spectrum_shot);
    EXPECT_TRUE(rain_shot);
    // The curve follows the sweep: 4 cylinders, rpm = f × 30.
    ASSERT_EQ(times.size(), rpm.size());
    std::size_t steps = 0, within = 0;
    for (std::size_t j = 0; j < times.size(); ++j) {
        // Half a second at each end of the clip is not judged.
        if (times[j] < 0.5 || times[j] > 19.5) continue;
        ++steps;
        // At 10 s this is 30 × 80 = 2400 rpm, and the 2 % tolerance allows 48 rpm either way.
        const double truth = 30.0 * (40.0 + 4.0 * times[j]);
        within += std::abs(rpm[j] - truth) <= 0.02 * truth;
    }
    // Also keeps the next check from passing on nothing, as 0 of 0 would satisfy it. Over the 19 s
    // judged it asks for more than 18 estimates a second.
    EXPECT_GT(steps, 350u);
    EXPECT_GE(within, steps * 9 / 10) << within << " of " << steps;
}
