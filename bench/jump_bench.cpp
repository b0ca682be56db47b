// Jumps while playing, as the video window drives its player: a 60 s 1920×1080 30 fps H.264 clip
// whose pictures carry their number, jumps of 20 s and more forward and back from another window,
// the window updated about 120 times a second. Measured from outside the program's own clock: the
// time from the jump until the picture on show (its number read from its pixels) is the one of the
// new place within a picture ("to_picture_ms", median and worst; goal 500 ms on a quiet machine),
// and over the second of playing after each jump, the sound's place read from a sink with a clock
// of its own minus the time of the picture on show ("sound_minus_picture_ms", median; goal ±20 ms).
// Beside it, ffmpeg alone seeking to the same places and giving its first picture (the plain
// reference, its "to_picture_ms" beside the window's), and the load average ("load1").
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "system/platform.hpp"
#include "video/barcode_clip.hpp"
#include "video/opening.hpp"
#include "video/sink_clock.hpp"
#include "video/window.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kFps = 30.0;
constexpr double kJumps[] = {25.0, 5.0, 35.0, 10.0, 50.0, 15.0};

const fs::path& clip() {
    static const fs::path path = [] {
        const fs::path dir = fs::temp_directory_path() / ("velkor-jump-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        return barcode::clip({.seconds = 60, .size = "1920x1080"}, dir);
    }();
    return path;
}

double load1() {
    std::ifstream f("/proc/loadavg");
    double v = 0;
    f >> v;
    return v;
}

double median(std::vector<double> v) {
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

using video_test::SinkClock;

std::optional<std::uint32_t> shown_number(const video::window::VideoWindow& w) {
    const auto* s = w.shown();
    if (!s || s->frames.empty()) return std::nullopt;
    return barcode::number(s->frames.front());
}

void BM_JumpWhilePlaying_1080p(benchmark::State& state) {
    if (clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    Recording rec;
    for (double t = 0.0; t <= 60.0 + 1e-9; t += 0.1) rec.time.push_back(t);
    std::vector<double> to_picture, gaps;
    int missed = 0;
    for (auto _ : state) {
        video::player::RememberedModeTable table(std::nullopt);
        video::window::VideoWindow w({std::nullopt, clip(), 0.0, false});
        w.opener = [&](const fs::path& path, std::uint32_t cap, double start,
                       std::optional<video::player::PictureBox> box) {
            video::player::OpenHooks h;
            h.decode.remembered = &table;
            h.decode.accel = video::player::AccelFfmpeg::Processeur;
            return video::player::spawn_open_thread(path, cap, {}, 0, start, h, box);
        };
        auto sink = std::make_shared<SinkClock::Shared>();
        w.sound_on = true;
        w.sound_opener = [sink](const fs::path&) {
            return video::window::SoundOpener::result_type(
                sound::video_son::SoundPlayer(std::make_unique<SinkClock>(sink)));
        };
        double cursor = 5.0;
        const auto ready = Clock::now() + 60s;
        while (shown_number(w) != 150u && Clock::now() < ready) {
            double c = cursor;
            video::window::update(w, rec, c);
            std::this_thread::sleep_for(8ms);
        }
        video::window::toggle_play(w, rec, cursor);
        for (const double target : kJumps) {
            // Plays a second, then another window puts the cursor on the target.
            const auto play_end = Clock::now() + 1s;
            while (Clock::now() < play_end) {
                video::window::update(w, rec, cursor);
                std::this_thread::sleep_for(8ms);
            }
            cursor = target;
            const auto jumped = Clock::now();
            const auto want = static_cast<std::int64_t>(std::floor(target * kFps));
            std::optional<Clock::time_point> seen;
            std::optional<Clock::time_point> heard;
            while (Clock::now() < jumped + 10s) {
                video::window::update(w, rec, cursor);
                const auto n = shown_number(w);
                if (!seen && n && std::llabs(static_cast<std::int64_t>(*n) - want) <= 1) seen = Clock::now();
                if (sink->state == sound::video_son::PlayState::Playing) {
                    if (!heard) heard = Clock::now();
                    if (n) gaps.push_back(sink->position() - *n / kFps);
                    if (Clock::now() - *heard > 1s) break;
                }
                std::this_thread::sleep_for(8ms);
            }
            if (seen)
                to_picture.push_back(std::chrono::duration<double, std::milli>(*seen - jumped).count());
            else
                ++missed;
        }
    }
    state.counters["to_picture_ms"] = median(to_picture);
    state.counters["to_picture_worst_ms"] = to_picture.empty()
                                                ? std::numeric_limits<double>::quiet_NaN()
                                                : *std::max_element(to_picture.begin(), to_picture.end());
    state.counters["sound_minus_picture_ms"] = 1000.0 * median(gaps);
    state.counters["missed"] = missed;
    state.counters["load1"] = load1();
}

// ffmpeg alone, seeking to the same places and giving its first picture.
void BM_FfmpegSeekAlone_1080p(benchmark::State& state) {
    if (clip().empty()) return state.SkipWithError("ffmpeg could not make the clip");
    std::vector<double> firsts;
    for (auto _ : state) {
        for (const double target : kJumps) {
            const auto start = Clock::now();
            video::decode::FfmpegRequest r{.ffmpeg = "/usr/bin/ffmpeg",
                                           .video = clip(),
                                           .width = 1920,
                                           .height = 1080,
                                           .fps = kFps,
                                           .start_s = target};
            auto d = video::decode::spawn_ffmpeg_decoder(r);
            if (!d) return state.SkipWithError(d.error().now().c_str());
            if (std::holds_alternative<video::decode::VideoFrame>(d->next_frame(10s)))
                firsts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    state.counters["to_picture_ms"] = median(firsts);
    state.counters["load1"] = load1();
}

}  // namespace

BENCHMARK(BM_FfmpegSeekAlone_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_JumpWhilePlaying_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
