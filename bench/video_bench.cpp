// Video decoding: 10 s of generated H.264 in 1920×1080 and 3840×2160 (the pattern at the
// fastest preset, and at 1080p a camera's kind of file), decoded on the processor
// through the ffmpeg child and its channel, and through GStreamer's processor mode, against
// `ffmpeg -i … -f null -` on the same file in the same run (ratio printed; the goal is a time
// at most 1/0.9 of the reference), and the child against ffmpeg writing the same NV12 frames to
// /dev/null, the floor of any raw-frame decode through ffmpeg; the split between the steps is
// printed as ratios (conversion, pipe, rate filter, our reader). "fps" is pictures per second;
// "peak_MiB" the peak growth of resident memory while the child decodes in a fresh process, its
// channel full before the first frame is taken, beside "bound_MiB", the channel's capacity of
// frames, the frame being filled, the one taken and a pipe of one frame.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <map>
#include <thread>

#include "format_builders.hpp"
#include "peak_decode.hpp"
#include "ratio.hpp"
#include "support/resident.hpp"
#include "system/platform.hpp"
#include "video/decode.hpp"
#include "video/opening.hpp"
#include "video/video_gst.hpp"

namespace fs = std::filesystem;
using video::decode::VideoFrame;

namespace {

constexpr std::size_t kCapacity = 8;
constexpr int kSeconds = 10;

// Removed with everything in it when the run ends.
const fs::path& folder() {
    static fmtb::TempDir dir;
    return dir.path;
}

// The generated pattern at the encoder's fastest preset, the cheapest decode there is, and a
// camera's kind of file: 30 fps, grain, high profile with B-frames at 40 Mbit/s.
enum class Footage { Pattern, Camera };

struct Clip {
    fs::path path;
    std::uint32_t w, h;
    bool ok = false;
    int fps = 25;
};

const Clip& clip(std::uint32_t w, std::uint32_t h, Footage kind = Footage::Pattern) {
    static std::map<std::pair<std::uint32_t, Footage>, Clip> made;
    auto it = made.find({w, kind});
    if (it != made.end()) return it->second;
    const bool camera = kind == Footage::Camera;
    Clip c{folder() / fmt::format("{}_{}x{}.mp4", camera ? "camera" : "testsrc", w, h), w, h};
    c.fps = camera ? 30 : 25;
    std::vector<std::string> args{"/usr/bin/ffmpeg",
                                  "-nostdin",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  fmt::format("testsrc2=size={}x{}:rate={}:duration={}{}", w, h, c.fps,
                                              kSeconds, camera ? ",noise=alls=12:allf=t" : "")};
    if (camera)
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-b:v",
                                 "40M", "-maxrate", "45M", "-bufsize", "80M", "-g", "15", "-bf", "2"});
    else
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast"});
    args.insert(args.end(), {"-pix_fmt", "yuv420p", c.path.string()});
    auto r = sys::platform::run_program(args, {.timeout = std::chrono::milliseconds(600000)});
    c.ok = r && r->exit_code == 0;
    return made.emplace(std::pair{w, kind}, c).first->second;
}

void frames_counter(benchmark::State& state, std::size_t frames) {
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_FfmpegNull(benchmark::State& state, std::uint32_t w, std::uint32_t h,
                   Footage kind = Footage::Pattern) {
    const Clip& c = clip(w, h, kind);
    if (!c.ok) return state.SkipWithError("the clip could not be made");
    for (auto _ : state) {
        auto r = sys::platform::run_program(
            {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", c.path.string(), "-f", "null", "-"},
            {.timeout = std::chrono::milliseconds(600000)});
        if (!r || r->exit_code != 0) return state.SkipWithError("ffmpeg failed");
    }
    frames_counter(state, static_cast<std::size_t>(state.iterations()) * c.fps * kSeconds);
}

// ffmpeg writing the same raw frames as the child (planar 4:2:0) to /dev/null: its own cost of
// producing raw pictures, without the pipe and the reader.
void BM_FfmpegRawNull(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    const Clip& c = clip(w, h);
    if (!c.ok) return state.SkipWithError("the clip could not be made");
    for (auto _ : state) {
        auto child =
            sys::platform::Child::start({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", c.path.string(),
                                         "-vf", "format=yuv420p", "-f", "rawvideo", "-"},
                                        {.pipe_stdout = false, .pipe_stderr = false});
        if (!child || !child->wait().success()) return state.SkipWithError("ffmpeg failed");
    }
    frames_counter(state, static_cast<std::size_t>(state.iterations()) * c.fps * kSeconds);
}

// ffmpeg started from `args` writing into a pipe of one frame (`frame` bytes) that a tight loop
// reads and throws away; frames counted from the bytes read.
void drain_child(benchmark::State& state, const std::vector<std::string>& args, std::size_t frame) {
    std::vector<char> buffer(1u << 20);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto child = sys::platform::Child::start(args, {.pipe_stderr = false, .stdout_pipe_bytes = frame});
        if (!child) return state.SkipWithError("ffmpeg failed");
        sys::platform::UniqueFd out = child->take_stdout();
        while (true) {
            const std::size_t n = sys::platform::read_full(out.get(), buffer.data(), buffer.size());
            bytes += n;
            if (n < buffer.size()) break;
        }
        if (!child->wait().success()) return state.SkipWithError("ffmpeg failed");
    }
    frames_counter(state, bytes / frame);
}

// The honest floor of the child: ffmpeg started with the child's own arguments (its filters, its
// rate) writing into a pipe of one frame that a tight loop reads and throws away.
// Without `rate` the rate filter is left out: the split between the conversion and the rate.
void BM_FfmpegPipe(benchmark::State& state, std::uint32_t w, std::uint32_t h, bool rate = true,
                   Footage kind = Footage::Pattern) {
    const Clip& c = clip(w, h, kind);
    if (!c.ok) return state.SkipWithError("the clip could not be made");
    const video::decode::FfmpegRequest request{.ffmpeg = "/usr/bin/ffmpeg",
                                               .video = c.path,
                                               .width = w,
                                               .height = h,
                                               .fps = rate ? double(c.fps) : 0.0,
                                               .capacity = kCapacity};
    drain_child(state, video::decode::ffmpeg_decode_args(request), video::decode::nv12_frame_bytes(w, h));
}

// Every frame of the clip through the child and its channel; after `wait` the first one is taken.
// The number of frames, or the error text.
std::expected<std::size_t, std::string> decode_all(const Clip& c, std::chrono::milliseconds wait,
                                                   video::decode::OutputSize output = std::nullopt) {
    auto d = video::decode::spawn_ffmpeg_decoder({.ffmpeg = "/usr/bin/ffmpeg",
                                                  .video = c.path,
                                                  .output = output,
                                                  .width = c.w,
                                                  .height = c.h,
                                                  .fps = double(c.fps),
                                                  .capacity = kCapacity});
    if (!d) return std::unexpected(d.error().now());
    std::this_thread::sleep_for(wait);
    std::size_t frames = 0;
    while (true) {
        auto got = d->next_frame(std::chrono::seconds(60));
        if (auto* f = std::get_if<VideoFrame>(&got)) {
            benchmark::DoNotOptimize(f->data.data());
            ++frames;
            continue;
        }
        if (auto* e = std::get_if<sys::Bilingual>(&got)) return std::unexpected(e->now());
        return frames;
    }
}

void BM_FfmpegChild(benchmark::State& state, std::uint32_t w, std::uint32_t h,
                    Footage kind = Footage::Pattern) {
    const Clip& c = clip(w, h, kind);
    if (!c.ok) return state.SkipWithError("the clip could not be made");
    std::size_t frames = 0;
    for (auto _ : state) {
        auto n = decode_all(c, std::chrono::milliseconds(0));
        if (!n) return state.SkipWithError(n.error().c_str());
        frames += *n;
    }
    frames_counter(state, frames);
    // The peak growth of resident memory of a fresh process decoding the clip, the channel left
    // to fill first, against the channel's frames, the frame being filled, the one taken and a
    // pipe of one frame. In this process pages earlier benchmarks left resident would be reused
    // without any growth.
    auto r = sys::platform::run_program(
        {"/proc/self/exe", fmt::format("--peak-decode={}x{}:{}", w, h, c.path.string())},
        {.timeout = std::chrono::milliseconds(600000)});
    const auto at = r && r->exit_code == 0 ? r->out.find("peak decode ") : std::string::npos;
    if (at == std::string::npos) return state.SkipWithError("the fresh decode failed");
    const double frame = static_cast<double>(video::decode::nv12_frame_bytes(w, h));
    state.counters["peak_MiB"] = std::atof(r->out.c_str() + at + 12);
    state.counters["bound_MiB"] = (kCapacity + 3) * frame / (1 << 20);
}

// The child as a pane of `box_w` × `box_h` pixels runs it: the picture size the opening picks
// for that pane, decoded and scaled by ffmpeg, through the same reader and channel.
void BM_FfmpegChildPane(benchmark::State& state, std::uint32_t w, std::uint32_t h, std::uint32_t box_w,
                        std::uint32_t box_h) {
    const Clip& c = clip(w, h);
    if (!c.ok) return state.SkipWithError("the clip could not be made");
    const auto output =
        video::player::picture_size(w, h, std::nullopt, 4096, video::player::PictureBox{box_w, box_h});
    if (!output) return state.SkipWithError("the pane keeps the coded size");
    std::size_t frames = 0;
    for (auto _ : state) {
        auto n = decode_all(c, std::chrono::milliseconds(0), output);
        if (!n) return state.SkipWithError(n.error().c_str());
        frames += *n;
    }
    frames_counter(state, frames);
    state.counters["out_w"] = output->first;
    state.counters["out_h"] = output->second;
}

// The child's own arguments with cheap changes, into a pipe of one frame read by a tight loop:
// `input` goes before the input (decoder options), `global` before the output, `chain` (when
// not empty) replaces the video filter.
struct Tweak {
    std::vector<std::string> input, global;
    std::string chain;
};

void BM_FfmpegTweak(benchmark::State& state, std::uint32_t w, std::uint32_t h,
                    video::decode::OutputSize output, const Tweak& tweak) {
    const Clip& c = clip(w, h);
    if (!c.ok) return state.SkipWithError("the clip could not be made");
    const video::decode::FfmpegRequest request{.ffmpeg = "/usr/bin/ffmpeg",
                                               .video = c.path,
                                               .output = output,
                                               .width = w,
                                               .height = h,
                                               .fps = 25,
                                               .capacity = kCapacity};
    std::vector<std::string> args = video::decode::ffmpeg_decode_args(request);
    auto at = [&](const char* s) { return std::find(args.begin(), args.end(), s); };
    if (!tweak.chain.empty()) *(at("-vf") + 1) = tweak.chain;
    args.insert(at("-f"), tweak.global.begin(), tweak.global.end());
    args.insert(at("-protocol_whitelist"), tweak.input.begin(), tweak.input.end());
    const auto size = video::decode::frame_size(request);
    if (!size) return state.SkipWithError(size.error().now().c_str());
    drain_child(state, args, video::decode::nv12_frame_bytes(size->first, size->second));
}

void BM_GstCpu(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
    const Clip& c = clip(w, h);
    if (!c.ok) return state.SkipWithError("the clip could not be made");
    if (!media::gst::init_gstreamer()) return state.SkipWithError("GStreamer does not start");
    std::size_t frames = 0;
    for (auto _ : state) {
        auto d = video::gst::open_decoder(c.path, 0, video::decode::DecodeMode::GstCpu, std::nullopt, 0.0,
                                          kCapacity);
        if (!d) return state.SkipWithError(d.error().now().c_str());
        while (true) {
            auto got = d->try_next_frame();
            if (auto* f = std::get_if<VideoFrame>(&got)) {
                benchmark::DoNotOptimize(f->data.data());
                ++frames;
                continue;
            }
            if (auto* e = std::get_if<sys::Bilingual>(&got)) return state.SkipWithError(e->now().c_str());
            if (d->ended()) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    frames_counter(state, frames);
}

void BM_FfmpegNull_1080p(benchmark::State& s) {
    BM_FfmpegNull(s, 1920, 1080);
}
void BM_FfmpegRawNull_1080p(benchmark::State& s) {
    BM_FfmpegRawNull(s, 1920, 1080);
}
void BM_FfmpegChild_1080p(benchmark::State& s) {
    BM_FfmpegChild(s, 1920, 1080);
}
void BM_FfmpegPipe_1080p(benchmark::State& s) {
    BM_FfmpegPipe(s, 1920, 1080);
}
void BM_FfmpegPipe_2160p(benchmark::State& s) {
    BM_FfmpegPipe(s, 3840, 2160);
}
void BM_FfmpegPipeNoRate_1080p(benchmark::State& s) {
    BM_FfmpegPipe(s, 1920, 1080, false);
}
void BM_FfmpegPipeNoRate_2160p(benchmark::State& s) {
    BM_FfmpegPipe(s, 3840, 2160, false);
}
void BM_FfmpegNull_Camera1080p30(benchmark::State& s) {
    BM_FfmpegNull(s, 1920, 1080, Footage::Camera);
}
void BM_FfmpegPipe_Camera1080p30(benchmark::State& s) {
    BM_FfmpegPipe(s, 1920, 1080, true, Footage::Camera);
}
void BM_FfmpegChild_Camera1080p30(benchmark::State& s) {
    BM_FfmpegChild(s, 1920, 1080, Footage::Camera);
}
void BM_GstCpu_1080p(benchmark::State& s) {
    BM_GstCpu(s, 1920, 1080);
}
void BM_FfmpegChildPane640_1080p(benchmark::State& s) {
    BM_FfmpegChildPane(s, 1920, 1080, 640, 360);
}
const video::decode::OutputSize kPane640 = std::pair{640u, 360u};
void BM_FfmpegTweakPlain_1080p(benchmark::State& s) {
    BM_FfmpegTweak(s, 1920, 1080, std::nullopt, {});
}
void BM_FfmpegTweakThreads_1080p(benchmark::State& s) {
    BM_FfmpegTweak(s, 1920, 1080, std::nullopt, {.input = {"-threads", "7"}});
}
void BM_FfmpegTweakFilterThreads_1080p(benchmark::State& s) {
    BM_FfmpegTweak(s, 1920, 1080, std::nullopt, {.global = {"-filter_threads", "4"}});
}
void BM_FfmpegTweakFilterThreads1_1080p(benchmark::State& s) {
    BM_FfmpegTweak(s, 1920, 1080, std::nullopt, {.global = {"-filter_threads", "1"}});
}
void BM_FfmpegTweakPixFmt_1080p(benchmark::State& s) {
    BM_FfmpegTweak(s, 1920, 1080, std::nullopt, {.global = {"-pix_fmt", "nv12"}, .chain = "null"});
}
void BM_FfmpegTweakPlain_640(benchmark::State& s) {
    BM_FfmpegTweak(s, 1920, 1080, kPane640, {});
}
void BM_FfmpegTweakConvertFirst_640(benchmark::State& s) {
    BM_FfmpegTweak(s, 1920, 1080, kPane640, {.chain = "format=nv12,scale=640:360"});
}
void BM_FfmpegTweakFastBilinear_640(benchmark::State& s) {
    BM_FfmpegTweak(s, 1920, 1080, kPane640, {.global = {"-sws_flags", "fast_bilinear"}});
}
void BM_FfmpegTweakFilterThreads1_640(benchmark::State& s) {
    BM_FfmpegTweak(s, 1920, 1080, kPane640, {.global = {"-filter_threads", "1"}});
}
void BM_FfmpegTweakFilterThreads_640(benchmark::State& s) {
    BM_FfmpegTweak(s, 1920, 1080, kPane640, {.global = {"-filter_threads", "4"}});
}
void BM_FfmpegNull_2160p(benchmark::State& s) {
    BM_FfmpegNull(s, 3840, 2160);
}
void BM_FfmpegRawNull_2160p(benchmark::State& s) {
    BM_FfmpegRawNull(s, 3840, 2160);
}
void BM_FfmpegChild_2160p(benchmark::State& s) {
    BM_FfmpegChild(s, 3840, 2160);
}
void BM_GstCpu_2160p(benchmark::State& s) {
    BM_GstCpu(s, 3840, 2160);
}

}  // namespace

int bench::peak_decode(const std::string& arg) {
    unsigned w = 0, h = 0;
    int used = 0;
    if (std::sscanf(arg.c_str(), "%ux%u:%n", &w, &h, &used) != 2 || used == 0) return 1;
    const Clip c{arg.substr(static_cast<std::size_t>(used)), w, h, true};
    const double base = bench::reset_peak();
    // A second for the child to fill the channel: the most the decode ever holds.
    auto n = decode_all(c, std::chrono::milliseconds(1000));
    if (!n || *n == 0) return 1;
    fmt::print("peak decode {:.1f} MiB\n", bench::peak_growth_mib(base));
    return 0;
}

BENCHMARK(BM_FfmpegNull_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegRawNull_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegPipeNoRate_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegPipe_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegChild_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegNull_Camera1080p30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegPipe_Camera1080p30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegChild_Camera1080p30)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_GstCpu_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegChildPane640_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegTweakPlain_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegTweakThreads_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegTweakFilterThreads_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegTweakFilterThreads1_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegTweakPixFmt_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegTweakPlain_640)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegTweakConvertFirst_640)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegTweakFastBilinear_640)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegTweakFilterThreads1_640)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegTweakFilterThreads_640)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegNull_2160p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FfmpegRawNull_2160p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FfmpegPipeNoRate_2160p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FfmpegPipe_2160p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FfmpegChild_2160p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GstCpu_2160p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// The split, step by step from the bare decode: the NV12 conversion written to /dev/null, the
// pipe, the rate filter, then our reader and channel.
VELKOR_RATIO(BM_FfmpegRawNull_1080p, BM_FfmpegNull_1080p);
VELKOR_RATIO(BM_FfmpegPipeNoRate_1080p, BM_FfmpegRawNull_1080p);
VELKOR_RATIO(BM_FfmpegPipe_1080p, BM_FfmpegPipeNoRate_1080p);
VELKOR_RATIO(BM_FfmpegRawNull_2160p, BM_FfmpegNull_2160p);
VELKOR_RATIO(BM_FfmpegPipeNoRate_2160p, BM_FfmpegRawNull_2160p);
VELKOR_RATIO(BM_FfmpegPipe_2160p, BM_FfmpegPipeNoRate_2160p);
VELKOR_RATIO(BM_FfmpegPipe_2160p, BM_FfmpegNull_2160p);
VELKOR_RATIO(BM_FfmpegChild_1080p, BM_FfmpegNull_1080p);
VELKOR_RATIO(BM_FfmpegChild_1080p, BM_FfmpegRawNull_1080p);
VELKOR_RATIO(BM_FfmpegChild_1080p, BM_FfmpegPipe_1080p);
VELKOR_RATIO(BM_FfmpegChild_2160p, BM_FfmpegPipe_2160p);
VELKOR_RATIO(BM_FfmpegPipe_1080p, BM_FfmpegNull_1080p);
VELKOR_RATIO(BM_FfmpegPipe_Camera1080p30, BM_FfmpegNull_Camera1080p30);
VELKOR_RATIO(BM_FfmpegChild_Camera1080p30, BM_FfmpegNull_Camera1080p30);
VELKOR_RATIO(BM_FfmpegChild_Camera1080p30, BM_FfmpegPipe_Camera1080p30);
VELKOR_RATIO(BM_GstCpu_1080p, BM_FfmpegNull_1080p);
VELKOR_RATIO(BM_FfmpegChildPane640_1080p, BM_FfmpegNull_1080p);
VELKOR_RATIO(BM_FfmpegChildPane640_1080p, BM_FfmpegChild_1080p);
// Cheap argument changes against the child's own arguments in the same pipe.
VELKOR_RATIO(BM_FfmpegTweakPlain_1080p, BM_FfmpegNull_1080p);
VELKOR_RATIO(BM_FfmpegTweakThreads_1080p, BM_FfmpegTweakPlain_1080p);
VELKOR_RATIO(BM_FfmpegTweakFilterThreads_1080p, BM_FfmpegTweakPlain_1080p);
VELKOR_RATIO(BM_FfmpegTweakFilterThreads1_1080p, BM_FfmpegTweakPlain_1080p);
VELKOR_RATIO(BM_FfmpegTweakPixFmt_1080p, BM_FfmpegTweakPlain_1080p);
VELKOR_RATIO(BM_FfmpegTweakPlain_640, BM_FfmpegNull_1080p);
VELKOR_RATIO(BM_FfmpegTweakConvertFirst_640, BM_FfmpegTweakPlain_640);
VELKOR_RATIO(BM_FfmpegTweakFastBilinear_640, BM_FfmpegTweakPlain_640);
VELKOR_RATIO(BM_FfmpegTweakFilterThreads_640, BM_FfmpegTweakPlain_640);
VELKOR_RATIO(BM_FfmpegTweakFilterThreads1_640, BM_FfmpegTweakPlain_640);
VELKOR_RATIO(BM_FfmpegChild_2160p, BM_FfmpegNull_2160p);
VELKOR_RATIO(BM_FfmpegChild_2160p, BM_FfmpegRawNull_2160p);
VELKOR_RATIO(BM_GstCpu_2160p, BM_FfmpegNull_2160p);
