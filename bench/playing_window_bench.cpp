// The program's real window (GLFW, OpenGL 3.3; under Xvfb, Mesa's software renderer) on the
// sample recording with three time graphs and the map, while a 1920×1080 30 fps clip with sound
// plays at 1× in the video window. Each rendered frame reads the renderer's frame count, the
// cursor's video time and the time of the picture in the pane. Goals: every film picture shown
// ("shown_per_s" 30, "missed" 0) and the picture never more than one film picture behind the
// cursor ("trail_max" ≤ 1, in pictures). The reference in the same run is the same window with
// the cursor driven at 1× by hand and no video: its frame time against the playing one (ratio),
// "ui_fps" the frames a second of each. Skipped without a display; run under `xvfb-run -a`.
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "app/mod.hpp"
#include "clip_dir.hpp"
#include "gui/app_run.hpp"
#include "ratio.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "video/ui/pane.hpp"
#include "video/window.hpp"
#include "window_layouts.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kFilmFps = 30.0;
constexpr double kVideoStart = 60.0;  // recording time of the clip's first picture
constexpr double kMeasure_s = 6.0;

const fs::path& clip_dir() {
    static const bench::ClipDir d("velkor-playing-bench");
    return d.path;
}

const fs::path& clip_1080p30() {
    static const fs::path path = [] {
        const fs::path p = clip_dir() / "testsrc2_1080p30.mp4";
        auto r = sys::platform::run_program({"/usr/bin/ffmpeg",
                                             "-nostdin",
                                             "-v",
                                             "error",
                                             "-y",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "testsrc2=size=1920x1080:rate=30:duration=14",
                                             "-f",
                                             "lavfi",
                                             "-i",
                                             "sine=frequency=440:duration=14",
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "veryfast",
                                             "-pix_fmt",
                                             "yuv420p",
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
    int frames = 0;
    double seconds = 0;
    std::set<long> pictures;  // film pictures shown, by number
    long first = -1, last = -1;
    double trail_max = 0, trail_sum = 0;
    std::uint32_t picture_w = 0, picture_h = 0;  // the decoded picture's size
    int eased_frames = 0;                        // measured while the easing halved the rate
    std::string error;
};

// Runs the window until `kMeasure_s` of measuring have passed; with `video`, the clip plays from
// its second 1, else the cursor is moved at 1× by the frame's own clock.
Measured run_window(bool video, VideoQuality quality = VideoQuality::Auto) {
    Measured m;
    gui_test::TempHome home(video ? "bench-playing" : "bench-cursor");
    const fs::path sample = fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv";
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = std::make_unique<app::App>(sample);
        a->about.open = false;
        return [&](ImGuiContext* c) { a->update(c); };
    };
    bool ready = false, measuring = false, started_play = false;
    Clock::time_point t0, begin = Clock::now(), last_frame;
    tarsk::RunControl control;
    control.max_frames = 1000000;
    control.stop = [&] {
        const double since = std::chrono::duration<double>(Clock::now() - (measuring ? t0 : begin)).count();
        return measuring ? since >= kMeasure_s : since > 90.0;
    };
    control.after_render = [&](int) {
        tarsk::request_repaint(ImGui::GetCurrentContext(), 1);
        if (!a || !a->session) return;
        const auto now = Clock::now();
        // Once the recording is in: the layout, the video, the cursor; a second to settle.
        if (!ready) {
            if (auto layout = layout_config_from_json(bench::kThreeGraphsAndMap)) a->apply_layout(*layout);
            if (video) {
                a->show_video(VideoLink{std::nullopt, clip_1080p30().string(), -kVideoStart, false});
                if (a->video) a->video->quality = quality;
            }
            a->cursor = kVideoStart + 1.0;
            ready = true;
            t0 = now;
            return;
        }
        if (!video) {
            if (!measuring) {
                if (now - t0 < std::chrono::seconds(1)) return;
                measuring = true;
                t0 = last_frame = now;
                return;
            }
            a->cursor += std::chrono::duration<double>(now - last_frame).count();
            last_frame = now;
            ++m.frames;
            return;
        }
        if (!a->video || a->video->views.empty()) return;
        video::window::VideoWindow& w = *a->video;
        const video::window::VideoView& v = w.views.front();
        if (!started_play) {
            if (!std::isfinite(v.texture_time)) return;
            video::window::toggle_play(w, *a->session, a->cursor);
            started_play = true;
            t0 = now;
            return;
        }
        // One second to settle, then measured.
        if (!measuring) {
            if (now - t0 < std::chrono::seconds(1)) return;
            measuring = true;
            t0 = now;
        }
        ++m.frames;
        if (w.half_rate) ++m.eased_frames;
        const double wanted = w.video_time(a->cursor, a->session->epoch_utc);
        if (const auto* s = w.shown(); s && !s->frames.empty())
            m.picture_w = s->frames.front().width, m.picture_h = s->frames.front().height;
        const long shown = std::lround(v.texture_time * kFilmFps);
        m.pictures.insert(shown);
        if (m.first < 0) m.first = std::lround(wanted * kFilmFps);
        m.last = std::lround(wanted * kFilmFps);
        // Pictures between the one on show at the cursor and the one in the pane.
        const double trail =
            std::floor(wanted * kFilmFps + 1e-6) - std::floor(v.texture_time * kFilmFps + 1e-6);
        m.trail_max = std::max(m.trail_max, trail);
        m.trail_sum += std::max(trail, 0.0);
    };
    // The renderer's threads as the program has them.
    tarsk::limit_software_renderer_threads();
    auto result = tarsk::run_native(gui_test::app_window_options(1600, 1000), creator, control);
    if (!result)
        m.error = result.error();
    else if (video && !measuring)
        m.error =
            a && a->video ? a->video->open_error.value_or(sys::either("no picture came")).now() : "no video";
    m.seconds = measuring ? std::chrono::duration<double>(Clock::now() - t0).count() : 0;
    return m;
}

void report(benchmark::State& state, const Measured& m, bool video) {
    if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
    if (m.frames == 0) return state.SkipWithError("no frame measured");
    state.SetIterationTime(m.seconds / m.frames);
    state.counters["ui_fps"] = m.frames / m.seconds;
    state.counters["load1"] = bench::load_average();
    if (!video) return;
    long missed = 0;
    for (long n = m.first; n <= m.last; ++n) missed += m.pictures.count(n) ? 0 : 1;
    state.counters["shown_per_s"] = static_cast<double>(m.pictures.size()) / m.seconds;
    state.counters["film_per_s"] = static_cast<double>(m.last - m.first + 1) / m.seconds;
    state.counters["missed"] = static_cast<double>(missed);
    state.counters["trail_max"] = m.trail_max;  // pictures behind the cursor's own
    state.counters["trail_mean"] = m.trail_sum / m.frames;
    state.counters["eased"] = static_cast<double>(m.eased_frames) / m.frames;  // share of frames at half rate
    state.counters["picture_w"] = m.picture_w;
    state.counters["picture_h"] = m.picture_h;
}

void BM_WindowCursor_GraphsMap(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("no display (run under xvfb-run -a)");
    for (auto _ : state) report(state, run_window(false), false);
}

void BM_WindowPlaying1080p30_GraphsMap(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("no display (run under xvfb-run -a)");
    if (clip_1080p30().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    for (auto _ : state) report(state, run_window(true), true);
}

// The same at the "Maximum" detail, which never eases (no half rate).
void BM_WindowPlaying1080p30_GraphsMap_Max(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) return state.SkipWithError("no display (run under xvfb-run -a)");
    if (clip_1080p30().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    for (auto _ : state) report(state, run_window(true, VideoQuality::Max), true);
}

}  // namespace

BENCHMARK(BM_WindowCursor_GraphsMap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_WindowPlaying1080p30_GraphsMap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_WindowPlaying1080p30_GraphsMap_Max)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
VELKOR_RATIO(BM_WindowPlaying1080p30_GraphsMap, BM_WindowCursor_GraphsMap);
VELKOR_RATIO(BM_WindowPlaying1080p30_GraphsMap_Max, BM_WindowCursor_GraphsMap);
