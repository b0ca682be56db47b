// The video window's picture: a decoded NV12 frame of 1080p and 2160p uploaded in place and
// turned into RGBA by the pane's shader (the path the window draws with; needs a GL context,
// so it runs under a display or Xvfb and is skipped without one), against a plain memcpy of the
// frame's bytes (ratio printed). Then the whole window's frame while a 1080p clip plays: the
// update, the pane with its transport bar and seek row, and the toolkit's render, against the
// 16 ms budget ("of_budget" below 1) and against the picture's copy alone (ratio printed);
// headless, and with the GL upload ("_gl", indicative, against the upload alone).
#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "headless_frame.hpp"
#include "hidden_gl.hpp"
#include "ratio.hpp"
#include "system/platform.hpp"
#include "video/ui/pane.hpp"
#include "video/window.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

video::decode::VideoFrame frame_of(std::uint32_t w, std::uint32_t h) {
    video::decode::VideoFrame f;
    f.width = w;
    f.height = h;
    f.data.resize(std::size_t(w) * h + std::size_t((w + 1) / 2) * 2 * ((h + 1) / 2));
    for (std::size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
    return f;
}

using bench::gl_context;

void BM_FrameMemcpy(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    const video::decode::VideoFrame f = frame_of(w, h);
    std::vector<std::uint8_t> dst(f.data.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), f.data.data(), f.data.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.data.size()));
}

// Two frames alternate, as a playing video brings a new one each time; glFinish waits for the
// upload and the shader pass to be done, so the time is the whole cost of a new picture.
void BM_FrameUploadGl(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    if (!gl_context()) return state.SkipWithError("no GL context (no display)");
    const video::decode::VideoFrame frames[2] = {frame_of(w, h), frame_of(w, h)};
    video::ui::Gpu gpu;
    video::ui::PanePicture picture;
    if (!video::ui::upload_frame(gpu, picture, frames[0])) return state.SkipWithError("upload failed");
    glFinish();
    std::size_t i = 0;
    for (auto _ : state) {
        video::ui::upload_frame(gpu, picture, frames[++i & 1]);
        glFinish();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frames[0].data.size()));
    gpu.pictures.emplace(0, std::move(picture));
    gpu.release();
}

void BM_FrameMemcpy_1080p(benchmark::State& s) {
    BM_FrameMemcpy(s, 1920, 1080);
}
void BM_FrameMemcpy_2160p(benchmark::State& s) {
    BM_FrameMemcpy(s, 3840, 2160);
}
void BM_FrameUploadGl_1080p(benchmark::State& s) {
    BM_FrameUploadGl(s, 1920, 1080);
}
void BM_FrameUploadGl_2160p(benchmark::State& s) {
    BM_FrameUploadGl(s, 3840, 2160);
}

const fs::path& clip_1080p() {
    static const fs::path path = [] {
        const fs::path dir =
            fs::temp_directory_path() / ("velkor-window-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const fs::path p = dir / "testsrc2_1080p30.mp4";
        auto r =
            sys::platform::run_program({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                        "-i", "testsrc2=size=1920x1080:rate=30:duration=20", "-c:v",
                                        "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", p.string()},
                                       {.timeout = std::chrono::milliseconds(600000)});
        return r && r->exit_code == 0 ? p : fs::path();
    }();
    return path;
}

// The whole video window, one frame per iteration, while its clip plays at 1× in real time.
void window_frames(benchmark::State& state, bool gl) {
    if (clip_1080p().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    if (gl && !gl_context()) return state.SkipWithError("no GL context (no display)");
    bench::HeadlessContext ui(ImVec2(1280, 800));
    // The pane uploads through GL only when the toolkit says it renders with it.
    if (gl) ImGui::GetIO().BackendRendererName = "imgui_impl_opengl3";
    Recording rec;
    for (int i = 0; i <= 200; ++i) rec.time.push_back(i * 0.1);
    video::window::VideoWindow w(VideoLink{std::nullopt, clip_1080p().string(), 0.0, false});
    video::ui::Gpu gpu;
    double cursor = 0.0;
    // Opened and delivering before the clock starts.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!(w.player && w.shown()) && std::chrono::steady_clock::now() < until) {
        video::window::update(w, rec, cursor);
        std::this_thread::sleep_for(5ms);
    }
    if (!w.shown())
        return state.SkipWithError(w.open_error.value_or(sys::either("no frame came")).now().c_str());
    video::window::toggle_play(w, rec, cursor);
    std::uint64_t pictures = 0;
    double last_shown = w.shown()->time_s;
    for (auto _ : state) {
        if (cursor > 18.0) {  // loop well before the end
            state.PauseTiming();
            w.playing = false;
            cursor = 0.0;
            video::window::update(w, rec, cursor);
            video::window::toggle_play(w, rec, cursor);
            state.ResumeTiming();
        }
        ui.window_frame("video", ImVec2(1280, 800), [&] {
            video::window::update(w, rec, cursor);
            video::ui::show_pane(w, gpu, rec, cursor, w.views.front().view_id);
        });
        if (gl) glFinish();
        if (w.shown() && w.shown()->time_s != last_shown) {
            last_shown = w.shown()->time_s;
            ++pictures;
        }
        // The display's pace: a frame every 16 ms at most, as the event loop would draw.
        state.PauseTiming();
        std::this_thread::sleep_for(4ms);
        state.ResumeTiming();
    }
    state.counters["new_pictures"] = static_cast<double>(pictures);
    state.counters["skipped"] = static_cast<double>(w.player ? w.player->skipped() : 0);
    bench::budget(state, 0.016);
    if (gl) gpu.release();
}

void BM_VideoWindowFrame_1080p(benchmark::State& s) {
    window_frames(s, false);
}
void BM_VideoWindowFrame_1080p_gl(benchmark::State& s) {
    window_frames(s, true);
}

}  // namespace

BENCHMARK(BM_FrameMemcpy_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameUploadGl_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameMemcpy_2160p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameUploadGl_2160p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VideoWindowFrame_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);
BENCHMARK(BM_VideoWindowFrame_1080p_gl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);
VELKOR_RATIO(BM_FrameUploadGl_1080p, BM_FrameMemcpy_1080p);
// A window frame against bringing one new picture to the screen alone: its bytes copied, or
// uploaded and converted on the card.
VELKOR_RATIO(BM_VideoWindowFrame_1080p, BM_FrameMemcpy_1080p);
VELKOR_RATIO(BM_VideoWindowFrame_1080p_gl, BM_FrameUploadGl_1080p);
VELKOR_RATIO(BM_FrameUploadGl_2160p, BM_FrameMemcpy_2160p);
