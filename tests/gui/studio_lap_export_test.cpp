// The sample's fastest lap exported from the studio in the real window, over a 1280×720 clip at
// 30 fps (frame numbers drawn, sound) that starts 150 s into the recording: the export holds the
// frames from the first at or after the lap's start to the last before its end, its first, middle
// and last frames as ffmpeg decodes the source's frames of those times outside the overlays;
// screenshots of the studio while it exports and once it is done. A whole lap takes minutes on a
// busy machine: run with VELKOR_WHOLE_LAP=1.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "analysis/laps.hpp"
#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "app/studio_frame.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "studio/export_fixture.hpp"
#include "studio/state.hpp"
#include "support/sample_paths.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;
using namespace export_fixture;

namespace {

using test_support::SAMPLE;
// Recording time minus this gives clip time: a lap starting at 200 s in the recording starts 50 s
// into the clip, at frame 1500. The clip lasts 75 s, so the chosen lap has to lie between 150 s
// and 225 s of the recording.
constexpr double kVideoStart = 150.0;  // recording seconds at the clip's first frame
constexpr int kFps = 30, kW = 1280, kH = 720;

// px has to hold kW * kH * 3 = 2,764,800 bytes, three per pixel, with the rows packed end to end;
// the last argument of the writer is that row length in bytes.
void save_rgb(const std::vector<std::uint8_t>& px, const std::string& name) {
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    stbi_write_png((out / name).c_str(), kW, kH, 3, px.data(), kW * 3);
}

}  // namespace

TEST(StudioLapExport, FastestLapOfTheSampleFromTheStudio) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    // Anything but exactly 1, an unset variable included, skips the test before the clip is
    // generated.
    if (sys::platform::env("VELKOR_WHOLE_LAP").value_or("") != "1")
        GTEST_SKIP() << "a whole lap: VELKOR_WHOLE_LAP=1";
    gui_test::TempHome home("lap-export");
    const fs::path clip = home.dir / "onboard.mp4";
    // 75 s at 30 fps make 2250 frames, each with its number drawn in, so a frame taken one too
    // early or too late differs from the expected one. The doubled braces come out of fmt as
    // single ones, which drawtext needs to expand the number.
    ASSERT_EQ(run_ok({"ffmpeg",
                      "-hide_banner",
                      "-loglevel",
                      "error",
                      "-y",
                      "-f",
                      "lavfi",
                      "-i",
                      fmt::format("testsrc2=size={}x{}:rate={}:duration=75,drawtext=text='%{{frame_num}}':"
                                  "fontsize=72:fontcolor=white:box=1:boxcolor=black:x=(w-tw)/2:y=h-th-40",
                                  kW, kH, kFps),
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=300:duration=75",
                      "-c:v",
                      "libx264",
                      "-preset",
                      "veryfast",
                      "-pix_fmt",
                      "yuv420p",
                      "-color_range",
                      "tv",
                      "-colorspace",
                      "bt709",
                      "-color_primaries",
                      "bt709",
                      "-color_trc",
                      "bt709",
                      "-c:a",
                      "aac",
                      "-shortest",
                      file_arg(clip)})
                  .rfind("failed", 0),
              std::string::npos);
    auto opened = app::read_path(SAMPLE);
    ASSERT_TRUE(opened) << opened.error().now();
    const fs::path output = home.dir / "fastest_lap.mp4";
    // Answers the save dialog at once with the output path, so no user is needed. The lambda
    // refers to a local of this test, which is why the backend is reset as soon as the window has
    // closed.
    sys::platform::set_dialog_backend(
        [&](const sys::platform::DialogRequest&) -> sys::platform::DialogResult { return output; });

    // Declared outside the creator because the frame function, the step machine and the checks all
    // reach it by reference. It stays null until the window calls the creator, hence the test for
    // null in after_render.
    std::unique_ptr<app::App> a;
    tarsk::NativeOptions options = gui_test::app_window_options(1500, 950);
    options.title = "Velkor lap export";
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = std::make_unique<app::App>();
        a->about.open = false;
        a->install_session(std::move(opened->recording));
        // Video time = recording time + offset.
        a->show_video(VideoLink{std::nullopt, clip.string(), -kVideoStart, false});
        // 155 s in the recording is 5 s into the clip, a moment the video covers; the Start step
        // waits until the studio has a picture.
        a->cursor = kVideoStart + 5.0;
        return [&](ImGuiContext* c) { a->update(c); };
    };

    // after_render moves through these steps in order, at most one per rendered frame; Done ends
    // the run.
    enum class Step { Open, Start, Running, Done } step = Step::Open;
    std::optional<Lap> lap;
    records::studio::MiseEnPage layout;
    std::optional<std::string> message;
    std::string status;
    bool running_shot = false, done_shot = false;
    // Number of the first frame on which the next step may act; the frames before it are only
    // drawn, which gives the window time to settle.
    int wait_until = 0;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point export_start;
    double export_seconds = 0;
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    // Passing 400 s also ends the run, but leaves step short of Done, and the assertion after the
    // run reports it.
    control.stop = [&] {
        return step == Step::Done || std::chrono::steady_clock::now() - started > std::chrono::seconds(400);
    };
    control.after_render = [&](int frame) {
        // Asked for before any early return, so that frames keep coming while a step is only
        // waiting.
        tarsk::request_repaint(ImGui::GetCurrentContext(), 20);
        if (!a || frame < wait_until) return;
        switch (step) {
            case Step::Open:
                a->open_studio();
                step = Step::Start;
                wait_until = frame + 10;
                break;
            case Step::Start: {
                // The video known, and the studio showing its picture.
                if (!a->video || !a->video->duration() || !a->studio_picture) return;
                // The fastest lap between the out lap and the in lap.
                if (a->laps.size() < 3) return;
                // The first and last laps are never candidates, so three laps leave just one. The
                // strict comparison keeps the earlier of two equal laps: durations of 95, 62, 60,
                // 60 and 80 s give index 2.
                std::size_t best = 1;
                for (std::size_t i = 1; i + 1 < a->laps.size(); ++i)
                    if (a->laps[i].end - a->laps[i].start < a->laps[best].end - a->laps[best].start) best = i;
                lap = a->laps[best];
                // The set holds the indexes of unticked laps. With all but the best in it, the
                // ticked span is exactly that lap.
                a->studio->excluded_laps.clear();
                for (std::size_t i = 0; i < a->laps.size(); ++i)
                    if (i != best) a->studio->excluded_laps.insert(i);
                a->studio->export_.plage = studio::Plage::Tours;
                a->studio->export_.definition = studio::Definition::Hd720;
                a->studio->export_.encodeur = studio::Encodeur::Processeur;
                // Copied as the export starts, so the later comparison masks the overlays of the
                // layout that was exported.
                layout = {a->studio->nom, a->studio->elements};
                export_start = std::chrono::steady_clock::now();
                a->start_studio_export();  // what the export bar's button does
                step = Step::Running;
                wait_until = frame + 2;
                break;
            }
            case Step::Running:
                // Taken once: the flag keeps the result of shoot, so a shot that returns false is
                // tried again on the next frame while the export runs.
                if (!running_shot && a->studio->export_progress.first >= 600)
                    running_shot = gui_test::shoot("studio-lap-export-running.png");
                if (a->studio->export_task) return;
                // The empty optional marks the first frame after the task has ended. The duration
                // is taken here, before the extra frames of waiting, and a missing message is
                // stored as an empty string so that this branch runs only once.
                if (!message) {
                    export_seconds =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - export_start)
                            .count();
                    message = a->studio->export_message ? a->studio->export_message->text : "";
                    // The status bar drawn with it before the picture.
                    wait_until = frame + 6;
                    return;
                }
                status = a->status.value_or("");
                done_shot = gui_test::shoot("studio-lap-export-done.png");
                step = Step::Done;
                break;
            case Step::Done:
                break;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    sys::platform::set_dialog_backend({});
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(step, Step::Done);
    ASSERT_TRUE(lap);
    EXPECT_TRUE(running_shot);
    EXPECT_TRUE(done_shot);
    EXPECT_EQ(message, "Exporté : " + output.string());
    EXPECT_EQ(status, "Exporté : " + output.string()) << "the status bar";

    // The lap in the clip's frames: the first at or after its start to the last before its end.
    const double v0 = lap->start - kVideoStart, v1 = lap->end - kVideoStart;
    // Frame n is shown at n / 30 s. A lap from 10.02 s to 70 s of the clip gives ceil(300.6) = 301
    // and ceil(2100) - 1 = 2099, so 1799 frames. Subtracting 1e-9 keeps a product that rounding
    // pushed just above a whole number from skipping to the next frame.
    const int first = static_cast<int>(std::ceil(v0 * kFps - 1e-9)),
              last = static_cast<int>(std::ceil(v1 * kFps - 1e-9)) - 1;
    const int count = last - first + 1;
    const std::string counted = probe(output, {"-count_frames", "-select_streams", "v", "-show_entries",
                                               "stream=nb_read_frames", "-of", "csv=p=0"});
    // stoi throws on an empty string; the zero turns a probe without output into an ordinary
    // failed comparison.
    EXPECT_EQ(std::stoi(counted.empty() ? "0" : counted), count);
    RecordProperty("export_fps", fmt::format("{:.1f}", count / std::max(export_seconds, 1e-3)));

    const int middle = count / 2;
    // Export frame k is clip frame first + k, so both lists name the same three moments: with 1799
    // frames from 301 on, export frames 0, 899 and 1798 pair with clip frames 301, 1200 and 2099.
    const auto want = numbered_frames(clip, {first, first + middle, last}, kW, kH);
    const auto got = numbered_frames(output, {0, middle, count - 1}, kW, kH);
    ASSERT_EQ(want.size(), 3u);
    ASSERT_EQ(got.size(), 3u) << "the export lacks a frame";
    const char* names[] = {"start", "middle", "end"};
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(names[k]);
        save_rgb(got[k], fmt::format("studio-lap-export-{}.png", names[k]));
        save_rgb(want[k], fmt::format("studio-lap-export-{}-source.png", names[k]));
        EXPECT_LE(block_gap(got[k], want[k], kW, kH, layout, true).worst, 2.5);
        EXPECT_LE(block_gap(got[k], want[k], kW, kH, layout).worst, 8.0);
    }
}
