// The studio export as the running program makes it: the real window (GLFW, OpenGL 3.3; under
// Xvfb, Mesa's software renderer) on the sample recording with the studio open over a 1280×720
// 30 fps clip with sound, the export bar's request (the whole film at "hd720", processor encoder)
// answered by the save dialog, the job on its own thread drawing on the window's shared context
// while the window goes on drawing at its own pace. Against it in the same run: a plain ffmpeg
// libx264 transcode of the same clip with the export's encoder settings. Counters: the export's
// frames a second, the window's frames a second while it ran, the load. Skipped without a display;
// run under `xvfb-run -a`.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/mod.hpp"
#include "format_builders.hpp"
#include "gui/app_run.hpp"
#include "ratio.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "studio/export_job.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "video/window.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kVideoStart = 150.0;  // recording seconds at the clip's first frame
constexpr int kSeconds = 20, kFps = 30;

// Removed with everything in it when the run ends.
const fs::path& clip_dir() {
    static fmtb::TempDir dir;
    return dir.path;
}

const fs::path& clip_720p30() {
    static const fs::path path = [] {
        const fs::path p = clip_dir() / "onboard_720p30.mp4";
        auto r = sys::platform::run_program(
            {"ffmpeg",
             "-nostdin",
             "-v",
             "error",
             "-y",
             "-f",
             "lavfi",
             "-i",
             fmt::format(
                 "testsrc2=size=1280x720:rate={}:duration={},drawtext=text='%{{frame_num}}':fontsize=72:"
                 "fontcolor=white:box=1:boxcolor=black:x=(w-tw)/2:y=h-th-40",
                 kFps, kSeconds),
             "-f",
             "lavfi",
             "-i",
             fmt::format("sine=frequency=300:duration={}", kSeconds),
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
             "file:" + p.string()},
            {.timeout = std::chrono::milliseconds(600000)});
        return r && r->exit_code == 0 ? p : fs::path();
    }();
    return path;
}

struct Measured {
    double seconds = 0;  // from the request to the end of the job
    std::uint64_t frames = 0;
    int ui_frames = 0;
    std::string error;
    studio::exporter::Timings split;  // the job's time per step
};

Measured run_window_export() {
    Measured m;
    gui_test::TempHome home("bench-studio-export");
    const fs::path sample = fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv";
    const fs::path output = home.dir / "export.mp4";
    sys::platform::set_dialog_backend(
        [&](const sys::platform::DialogRequest&) -> sys::platform::DialogResult { return output; });
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = std::make_unique<app::App>(sample);
        a->about.open = false;
        return [&](ImGuiContext* c) { a->update(c); };
    };
    enum class Step { Load, Open, Start, Running, Done } step = Step::Load;
    Clock::time_point t0, begin = Clock::now();
    // No frame limit: the loop waits between frames as the program's does (a limit makes it
    // draw without pause).
    tarsk::RunControl control;
    control.stop = [&] { return step == Step::Done || Clock::now() - begin > std::chrono::seconds(600); };
    control.after_render = [&](int) {
        if (!a || !a->session) {
            tarsk::request_repaint(ImGui::GetCurrentContext(), 20);
            return;
        }
        switch (step) {
            case Step::Load:
                a->show_video(VideoLink{std::nullopt, clip_720p30().string(), -kVideoStart, false});
                a->cursor = kVideoStart + 5.0;
                a->open_studio();
                step = Step::Open;
                break;
            case Step::Open:
                // The studio showing the video's picture.
                if (!a->video || !a->video->duration() || !a->studio_picture) break;
                a->studio->export_.plage = studio::Plage::Film;
                a->studio->export_.definition = studio::Definition::Hd720;
                a->studio->export_.encodeur = studio::Encodeur::Processeur;
                a->studio->export_timings = &m.split;
                t0 = Clock::now();
                a->start_studio_export();  // what the export bar's button does
                step = Step::Running;
                return;  // from here on the window keeps the pace the program asks for
            case Step::Running:
                ++m.ui_frames;
                if (a->studio->export_task) return;
                m.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
                m.frames = a->studio->export_progress.first;
                if (!a->studio->export_message || a->studio->export_message->failed)
                    m.error = a->studio->export_message ? a->studio->export_message->text
                                                        : "the export gave no message";
                step = Step::Done;
                return;
            default:
                return;
        }
        tarsk::request_repaint(ImGui::GetCurrentContext(), 20);
    };
    auto result = tarsk::run_native(gui_test::app_window_options(1500, 950), creator, control);
    sys::platform::set_dialog_backend({});
    if (!result)
        m.error = result.error();
    else if (step != Step::Done && m.error.empty())
        m.error = "the export did not end";
    return m;
}

void BM_StudioWindowExport720p(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("no display (run under xvfb-run -a)");
    if (clip_720p30().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    for (auto _ : state) {
        const Measured m = run_window_export();
        if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
        state.SetIterationTime(m.seconds);
        state.counters["frames"] = static_cast<double>(m.frames);
        state.counters["export_fps"] = static_cast<double>(m.frames) / m.seconds;
        state.counters["ui_fps"] = m.ui_frames / m.seconds;
        state.counters["load1"] = bench::load_average();
        // Per frame, as the headless benchmark splits it.
        const double n = std::max<double>(static_cast<double>(m.split.frames), 1.0);
        state.counters["decode_ms"] = m.split.decode / n * 1e3;
        state.counters["render_ms"] = m.split.render / n * 1e3;
        state.counters["submit_ms"] = m.split.submit / n * 1e3;
        state.counters["readback_ms"] = m.split.read_back / n * 1e3;
        state.counters["write_ms"] = m.split.write / n * 1e3;
        state.counters["stall_ms"] = m.split.stall / n * 1e3;
    }
}

// The export's encoder settings at "hd720": libx264 medium, 10 Mb/s (15 at most, 20 buffered),
// the sound copied, the index at the front.
void BM_PlainFfmpegTranscode720p(benchmark::State& state) {
    if (clip_720p30().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto r = sys::platform::run_program({"ffmpeg",
                                             "-nostdin",
                                             "-hide_banner",
                                             "-loglevel",
                                             "error",
                                             "-y",
                                             "-i",
                                             "file:" + clip_720p30().string(),
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "medium",
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-b:v",
                                             "10M",
                                             "-maxrate",
                                             "15M",
                                             "-bufsize",
                                             "20M",
                                             "-c:a",
                                             "copy",
                                             "-movflags",
                                             "+faststart",
                                             "file:" + (clip_dir() / "plain.mp4").string()},
                                            {.timeout = std::chrono::milliseconds(600000)});
        if (!r || r->exit_code != 0) return state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        state.counters["fps"] = kSeconds * kFps / std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters["load1"] = bench::load_average();
    }
}

}  // namespace

BENCHMARK(BM_StudioWindowExport720p)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_PlainFfmpegTranscode720p)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
VELKOR_RATIO(BM_StudioWindowExport720p, BM_PlainFfmpegTranscode720p);
