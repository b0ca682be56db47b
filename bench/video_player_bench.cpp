// The video player: a generated 10 s 1920×1080 30 fps H.264 clip decoded on the processor through
// the decode thread (frame sets per second delivered, "fps"), against the ffmpeg child alone on
// the same clip (the tightest plain decode of the same pictures; ratio printed); and the UI side's
// `tick` while that clip plays at 1× (ticks about 120 times a second, the decoder running beside
// it), against a tick's floor: reading the clock and an empty frame channel. The tick's goal is
// 0.2 ms ("of_budget" below 1).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "ratio.hpp"
#include "system/platform.hpp"
#include "video/decode_thread.hpp"
#include "video/opening.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Together with kFps this sets how many pictures a full pass delivers, 10 × 30 = 300, the count at
// which both decode loops below stop; it also bounds the position that the tick benchmark asks
// for.
constexpr int kSeconds = 10;
constexpr int kFps = 30;

// The clip is encoded on the first call only, through a function-local static, and later calls
// return the same path. A failed or timed-out ffmpeg run is remembered as an empty path and not
// tried again, so each benchmark tests for empty before using it.
const fs::path& clip() {
    static const fs::path path = [] {
        // The process id keeps two runs at the same time from writing over each other's clip.
        const fs::path dir =
            fs::temp_directory_path() / ("velkor-player-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const fs::path p = dir / "testsrc2_1080p30.mp4";
        auto r = sys::platform::run_program(
            {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             fmt::format("testsrc2=size=1920x1080:rate={}:duration={}", kFps, kSeconds), "-c:v", "libx264",
             "-preset", "ultrafast", "-pix_fmt", "yuv420p", p.string()},
            {.timeout = std::chrono::milliseconds(600000)});
        return r && r->exit_code == 0 ? p : fs::path();
    }();
    return path;
}

// Describes the clip by hand instead of probing it, so the size, rate and codec here have to
// change along with the ffmpeg arguments in clip().
video::player::DecodeArgs clip_args() {
    video::player::DecodeArgs a;
    a.ffmpeg = "/usr/bin/ffmpeg";
    a.video = clip();
    a.streams = {0};
    a.codec = "avc1";
    a.width = 1920;
    a.height = 1080;
    a.fps = kFps;
    return a;
}

// Each iteration builds new channels, a new table and a new thread, so the time covers start-up
// and shutdown as well as the decoding. This side plays the consumer: it polls the frame channel
// and counts sets up to 300, or until 120 s have passed.
void BM_DecodeThread_1080p(benchmark::State& state) {
    if (clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    std::uint64_t sets = 0;
    for (auto _ : state) {
        auto [ftx, frx] = video::player::frame_channel();
        auto [ctx, crx] = sys::jobs::channel<video::player::DecodeCommand>();
        // The hooks keep a bare pointer to this table, so it has to outlive the thread; the join
        // at the end of the iteration guarantees that.
        video::player::RememberedModeTable table(std::nullopt);
        video::player::DecodeHooks hooks;
        hooks.remembered = &table;
        hooks.accel = video::player::AccelFfmpeg::Processeur;
        std::thread t(video::player::decode_thread, std::move(ftx), std::move(crx), clip_args(),
                      video::player::Repaint{}, nullptr, 0.0, hooks);
        std::uint64_t n = 0;
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (n < kSeconds * kFps && std::chrono::steady_clock::now() < end) {
            // Whatever is not a frame set, an empty channel included, leads to a 200 µs sleep,
            // which keeps the poll from taking a core away from the decoder.
            if (auto m = frx.try_recv(); std::holds_alternative<video::player::FrameMessage>(m))
                ++n;
            else
                std::this_thread::sleep_for(200us);
        }
        sets += n;
        // The stop is sent first because join blocks until the thread function returns, and
        // destroying a thread that is still joinable would terminate the process.
        ctx.send(video::player::StopCommand{});
        t.join();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(sets), benchmark::Counter::kIsRate);
}

void BM_FfmpegChildAlone_1080p(benchmark::State& state) {
    if (clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    std::uint64_t frames = 0;
    for (auto _ : state) {
        video::decode::FfmpegRequest r{
            .ffmpeg = "/usr/bin/ffmpeg", .video = clip(), .width = 1920, .height = 1080, .fps = kFps};
        auto d = video::decode::spawn_ffmpeg_decoder(r);
        if (!d) return state.SkipWithError(d.error().now().c_str());
        std::uint64_t n = 0;
        // Ends at 300 frames or at the first answer that is not a frame; only the frames received
        // count towards the rate.
        while (n < kSeconds * kFps) {
            auto got = d->next_frame(10s);
            if (!std::holds_alternative<video::decode::VideoFrame>(got)) break;
            ++n;
        }
        frames += n;
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_PlayerTick_1080p(benchmark::State& state) {
    if (clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    // Declared before the pending open and the result, hence destroyed after them, since the hooks
    // passed to the open hold its address.
    video::player::RememberedModeTable table(std::nullopt);
    video::player::OpenHooks hooks;
    hooks.decode.remembered = &table;
    hooks.decode.accel = video::player::AccelFfmpeg::Processeur;
    auto pending = video::player::spawn_open_thread(clip(), 4096, {}, 0, 0.0, hooks);
    if (!pending) return state.SkipWithError(pending.error().now().c_str());
    std::optional<video::player::OpenResult> result;
    while (!(result = video::player::poll_open_result(*pending))) std::this_thread::sleep_for(1ms);
    if (!*result) return state.SkipWithError(result->error().now().c_str());
    // Three layers come off here: the optional filled by the poll, the open's result, checked just
    // above for an error, and the handle that owns the player.
    video::player::VideoPlayer& player = ***result;
    // Ticking at position 0 until a picture is there keeps the opening and the first decode out of
    // the measured ticks.
    while (!player.current()) {
        player.tick(0.0);
        std::this_thread::sleep_for(1ms);
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(8ms);
        // The position follows the wall clock, paused time included, and wraps at 9.5 s to stay
        // short of the clip's end: 9.6 s after the start gives 0.1. With 8 ms between ticks and 33
        // ms per picture, about three ticks in four find no new picture due.
        const double t = std::fmod(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), kSeconds - 0.5);
        state.ResumeTiming();
        player.tick(t);
        benchmark::DoNotOptimize(player.current());
    }
    state.counters["skipped"] = static_cast<double>(player.skipped());
    bench::budget(state, 0.0002);
}

void BM_TickFloor(benchmark::State& state) {
    // The sending end stays alive in tx but sends nothing, so each receive meets an empty channel.
    auto [tx, rx] = video::player::frame_channel();
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
        benchmark::DoNotOptimize(rx.try_recv());
    }
}

}  // namespace

// Wall time is needed because the decoding runs in a child process, which the benchmark thread's
// own processor time would not show.
BENCHMARK(BM_FfmpegChildAlone_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DecodeThread_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// 600 ticks with 8 ms sleeps make about 4.8 s of playback, normally within a single pass of the
// clip.
BENCHMARK(BM_PlayerTick_1080p)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(600);
BENCHMARK(BM_TickFloor)->Unit(benchmark::kMicrosecond);
VELKOR_RATIO(BM_DecodeThread_1080p, BM_FfmpegChildAlone_1080p);
VELKOR_RATIO(BM_PlayerTick_1080p, BM_TickFloor);
