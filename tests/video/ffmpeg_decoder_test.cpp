// The ffmpeg decode child on real clips and on stand-in programs that fail in chosen ways.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

#include "system/jobs.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "video/decode.hpp"
#include "video/decode_thread.hpp"
#include "video/video_fixture.hpp"

namespace fs = std::filesystem;
using video::decode::DecodeMode;
using video::decode::FfmpegRequest;
using video::decode::VideoFrame;

namespace {

FfmpegRequest cpu_request(const fs::path& video) {
    return {.ffmpeg = videofx::ffmpeg_program(),
            .video = video,
            .stream = 0,
            .mode = DecodeMode::Cpu,
            .width = 320,
            .height = 240,
            .bit_depth = 8,
            .fps = 25,
            .start_s = 0,
            .capacity = 8};
}

// A stand-in ffmpeg in `dir` that runs `body` whatever its arguments.
// Each stand-in gets its own name: a shell may still be reading a script that is rewritten.
FfmpegRequest fake_request(const fs::path& dir, const std::string& body, std::uint32_t w = 4,
                           std::uint32_t h = 2) {
    static int made = 0;
    return {.ffmpeg = videofx::script(dir, "ffmpeg-" + std::to_string(++made), body),
            .video = dir / "in.mp4",
            .width = w,
            .height = h,
            .fps = 10,
            .capacity = 2};
}

// Every picture of `clip` as ffmpeg decodes it on its own, start to end.
std::vector<std::string> reference_pictures(const fs::path& clip, std::size_t bytes) {
    auto r =
        sys::platform::run_program({videofx::ffmpeg_program(), "-nostdin", "-v", "error", "-i", clip.string(),
                                    "-vf", "format=nv12", "-f", "rawvideo", "-"},
                                   {.timeout = std::chrono::milliseconds(120000), .max_output = 64u << 20});
    std::vector<std::string> out;
    if (!r || r->exit_code != 0) return out;
    for (std::size_t at = 0; at + bytes <= r->out.size(); at += bytes)
        out.push_back(r->out.substr(at, bytes));
    return out;
}

// A 320×240 clip of `seconds` at `fps`.
fs::path clip_at(const std::string& name, int fps, int seconds) {
    const fs::path path = videofx::clip_dir() / name;
    auto r = sys::platform::run_program(
        {videofx::ffmpeg_program(), "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         fmt::format("testsrc=size=320x240:rate={}:duration={}", fps, seconds), "-c:v", "libx264", "-pix_fmt",
         "yuv420p", "-preset", "veryfast", path.string()},
        {.timeout = std::chrono::milliseconds(120000)});
    if (!r || r->exit_code != 0) ADD_FAILURE() << "ffmpeg could not make " << name;
    return path;
}

}  // namespace

// Started between two pictures, each picture delivered carries its own time, the one whose bytes
// ffmpeg's whole decode of the clip gives, none repeated; the player's start brings the picture
// on show at the wanted time first.
TEST(VideoFfmpegDecoder, PicturesAfterASeekCarryTheirOwnTime) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    struct Clip {
        fs::path path;
        int fps, count;
        std::vector<double> starts;
    } clips[] = {
        {videofx::clip("testsrc12.mp4", "320x240", 12),
         25,
         300,
         {10.01, 10.02, 10.041, 10.06, 3.333, 3.35, 7.0}},
        {clip_at("testsrc30.mp4", 30, 8), 30, 240, {1.01, 2.243333, 4.043333, 3.35, 0.5, 5.0}},
    };
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.path.filename().string());
        const auto all = reference_pictures(c.path, 115200);
        ASSERT_EQ(all.size(), static_cast<std::size_t>(c.count));
        auto picture_of = [&](double t) { return static_cast<std::size_t>(std::lround(t * c.fps)); };
        for (double start : c.starts) {
            FfmpegRequest r = cpu_request(c.path);
            r.fps = c.fps;
            r.start_s = start;
            auto d = video::decode::spawn_ffmpeg_decoder(r);
            ASSERT_TRUE(d) << d.error();
            const auto frames = videofx::drain(*d);
            ASSERT_FALSE(frames.empty()) << start;
            EXPECT_GE(frames.front().time_s, start - 1e-9) << start;
            EXPECT_LT(frames.front().time_s, start + 1.0 / c.fps) << start;
            for (const VideoFrame& f : frames) {
                const std::size_t n = picture_of(f.time_s);
                ASSERT_LT(n, all.size()) << start;
                ASSERT_EQ(std::string(f.data.begin(), f.data.end()), all[n]) << start << " at " << f.time_s;
            }
            EXPECT_EQ(picture_of(frames.back().time_s), all.size() - 1) << start;
            EXPECT_EQ(frames.size(), all.size() - picture_of(frames.front().time_s))
                << start << ": none repeated";
        }
        // The player's start: the picture that began at or before the wanted time comes first.
        video::player::DecodeArgs args{.ffmpeg = videofx::ffmpeg_program(),
                                       .video = c.path,
                                       .streams = {0},
                                       .width = 320,
                                       .height = 240,
                                       .fps = static_cast<double>(c.fps)};
        for (double wanted : {2.03, 2.0, 2.039, 0.01, 5.5}) {
            auto track = video::player::start_real_track(args, DecodeMode::Cpu, 0, wanted);
            ASSERT_TRUE(track) << track.error();
            std::vector<VideoFrame> got_frames;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (got_frames.size() < 3 && std::chrono::steady_clock::now() < until) {
                auto got = (*track)->try_next_frame();
                if (auto* f = std::get_if<VideoFrame>(&got)) got_frames.push_back(std::move(*f));
                ASSERT_FALSE(std::holds_alternative<sys::Bilingual>(got)) << std::get<sys::Bilingual>(got);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ASSERT_EQ(got_frames.size(), 3u) << wanted;
            const std::size_t on_show = static_cast<std::size_t>(std::floor(wanted * c.fps + 1e-6));
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_NEAR(got_frames[i].time_s, static_cast<double>(on_show + i) / c.fps, 1e-9) << wanted;
                EXPECT_EQ(std::string(got_frames[i].data.begin(), got_frames[i].data.end()), all[on_show + i])
                    << wanted << " picture " << i;
            }
        }
    }
}

// The decoder's frames go to a worker: not one of them wakes the window's loop (which would then
// draw a frame for each, beside an export taking every picture).
TEST(VideoFfmpegDecoder, ItsFramesDoNotWakeTheWindow) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    static std::atomic<int> wakes{0};
    const sys::jobs::WakeFn before = sys::jobs::wake_hook.load();
    sys::jobs::set_wake([] { ++wakes; });
    wakes = 0;
    std::size_t frames = 0;
    {
        auto d = video::decode::spawn_ffmpeg_decoder(cpu_request(videofx::h264_clip()));
        ASSERT_TRUE(d) << d.error();
        frames = videofx::drain(*d).size();
    }
    sys::jobs::set_wake(before);
    EXPECT_EQ(frames, 50u);
    EXPECT_EQ(wakes.load(), 0);
}

TEST(VideoFfmpegDecoder, DecodesEveryFrameWithItsTime) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    auto d = video::decode::spawn_ffmpeg_decoder(cpu_request(videofx::h264_clip()));
    ASSERT_TRUE(d) << d.error();
    std::string error;
    const auto frames = videofx::drain(*d, &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(d->finished());
    ASSERT_EQ(frames.size(), 50u);
    for (std::size_t n = 0; n < frames.size(); ++n) {
        EXPECT_EQ(frames[n].data.size(), 115200u);
        EXPECT_EQ(frames[n].index, n);
        EXPECT_DOUBLE_EQ(frames[n].time_s, static_cast<double>(n) / 25.0);
        EXPECT_EQ(frames[n].width, 320u);
        EXPECT_EQ(frames[n].height, 240u);
    }
    // Pictures, not zeros: the test pattern's first luma row has several levels.
    const auto& f = frames.front().data;
    EXPECT_GT(std::set<std::uint8_t>(f.begin(), f.begin() + 320).size(), 4u);
    EXPECT_NE(frames.front().data, frames.back().data);
    // A closed stream keeps answering the same way.
    EXPECT_TRUE(std::holds_alternative<video::decode::NothingYet>(d->try_next_frame()));
    EXPECT_TRUE(
        std::holds_alternative<video::decode::EndOfStream>(d->next_frame(std::chrono::milliseconds(100))));
}

TEST(VideoFfmpegDecoder, StartsLateScaledAndOddSized) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    FfmpegRequest r = cpu_request(videofx::clip("testsrc12.mp4", "320x240", 12));
    r.start_s = 10.0;
    auto d = video::decode::spawn_ffmpeg_decoder(r);
    ASSERT_TRUE(d) << d.error();
    // next_frame as the export reads it.
    std::vector<VideoFrame> frames;
    while (true) {
        auto got = d->next_frame(std::chrono::seconds(60));
        if (auto* f = std::get_if<VideoFrame>(&got)) {
            frames.push_back(std::move(*f));
            continue;
        }
        EXPECT_TRUE(std::holds_alternative<video::decode::EndOfStream>(got)) << std::get<sys::Bilingual>(got);
        break;
    }
    ASSERT_EQ(frames.size(), 50u);
    EXPECT_DOUBLE_EQ(frames.front().time_s, 10.0);
    EXPECT_DOUBLE_EQ(frames.back().time_s, 10.0 + 49.0 / 25.0);

    // An odd output size keeps its last chroma row and column: every frame whole, none lost.
    r = cpu_request(videofx::h264_clip());
    r.output = std::pair{161u, 121u};
    auto odd = video::decode::spawn_ffmpeg_decoder(r);
    ASSERT_TRUE(odd) << odd.error();
    std::string error;
    const auto small = videofx::drain(*odd, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(small.size(), 50u);
    EXPECT_EQ(small[0].data.size(), 161u * 121 + 2 * 81 * 61);
    EXPECT_EQ(small[49].width, 161u);

    // Halved, each picture is ffmpeg's own full-size decode averaged over 2 × 2 blocks, within
    // the scaler's own filter: the luma and both chroma planes, first and last picture.
    r.output = std::pair{160u, 120u};
    auto half = video::decode::spawn_ffmpeg_decoder(r);
    ASSERT_TRUE(half) << half.error();
    const auto halves = videofx::drain(*half, &error);
    EXPECT_EQ(error, "");
    const auto full = reference_pictures(videofx::h264_clip(), video::decode::nv12_frame_bytes(320, 240));
    ASSERT_EQ(halves.size(), 50u);
    ASSERT_EQ(full.size(), 50u);
    for (std::size_t n : {std::size_t{0}, std::size_t{49}}) {
        const auto& got = halves[n].data;
        const std::string& big = full[n];
        auto px = [&](std::size_t at) { return static_cast<double>(static_cast<unsigned char>(big[at])); };
        double luma = 0, chroma = 0;
        for (std::size_t y = 0; y < 120; ++y)
            for (std::size_t x = 0; x < 160; ++x) {
                const std::size_t at = 2 * y * 320 + 2 * x;
                const double mean = (px(at) + px(at + 1) + px(at + 320) + px(at + 321)) / 4;
                luma += std::abs(mean - got[y * 160 + x]);
            }
        // NV12 chroma: 160 × 120 pairs at full size, 80 × 60 halved, after the luma plane.
        for (std::size_t y = 0; y < 60; ++y)
            for (std::size_t x = 0; x < 80; ++x)
                for (std::size_t c = 0; c < 2; ++c) {
                    const std::size_t at = 320 * 240 + 2 * y * 320 + 4 * x + c;
                    const double mean = (px(at) + px(at + 2) + px(at + 320) + px(at + 322)) / 4;
                    chroma += std::abs(mean - got[160 * 120 + y * 160 + 2 * x + c]);
                }
        EXPECT_LT(luma / (160 * 120), 4.0) << n;
        EXPECT_LT(chroma / (80 * 60 * 2), 4.0) << n;
    }
}

TEST(VideoFfmpegDecoder, DroppingMidStreamLeavesNoChildNorThread) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    FfmpegRequest r = cpu_request(videofx::clip("testsrc12.mp4", "320x240", 12));
    r.capacity = 1;
    const std::size_t threads_before = videofx::thread_count();
    int pid = -1;
    std::chrono::steady_clock::duration took{};
    {
        auto d = video::decode::spawn_ffmpeg_decoder(r);
        ASSERT_TRUE(d) << d.error();
        pid = d->pid();
        // One frame taken, the channel full again, ffmpeg blocked on its pipe.
        ASSERT_TRUE(std::holds_alternative<VideoFrame>(d->next_frame(std::chrono::seconds(30))));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(videofx::process_exists(pid));
        const auto t0 = std::chrono::steady_clock::now();
        { auto gone = std::move(*d); }
        took = std::chrono::steady_clock::now() - t0;
        EXPECT_FALSE(videofx::process_exists(pid));
    }
    EXPECT_FALSE(videofx::process_exists(pid));
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_LE(videofx::thread_count_settled(threads_before), threads_before);
}

TEST(VideoFfmpegDecoder, FailuresNeverLookLikeACleanEnd) {
    fmtb::TempDir t;
    struct Case {
        const char* body;
        const char* error;  // empty for a clean end
        std::size_t frames;
    } cases[] = {
        // ffmpeg's own message, trimmed.
        {"echo '  Stream map 0:5 matches no streams.  ' >&2; exit 1", "Stream map 0:5 matches no streams.",
         0},
        // A failing exit without a word.
        {"exit 3", "ffmpeg exited with code 3", 0},
        // Killed by a signal after two frames and a half.
        {"head -c 30 /dev/zero; kill -9 $$", "ffmpeg was stopped by signal 9", 2},
        // Invalid UTF-8 keeps the rest of the message.
        {"printf 'bad \\377 byte\\n' >&2; exit 1", "bad \xEF\xBF\xBD byte", 0},
        // Two frames and a half, then a clean end: the half frame is dropped.
        {"head -c 30 /dev/zero", "", 2},
    };
    sys::ScopedLanguage en(sys::Lang::En);
    for (const Case& c : cases) {
        auto d = video::decode::spawn_ffmpeg_decoder(fake_request(t.path, c.body));
        ASSERT_TRUE(d) << d.error();
        std::string error;
        const auto frames = videofx::drain(*d, &error);
        EXPECT_EQ(error, c.error) << c.body;
        EXPECT_EQ(frames.size(), c.frames) << c.body;
        EXPECT_TRUE(d->finished()) << c.body;
        for (const auto& f : frames) EXPECT_EQ(f.data.size(), 12u);
        // The same text again on the next calls.
        if (*c.error) {
            EXPECT_EQ(std::get<sys::Bilingual>(d->try_next_frame()).now(), c.error);
            EXPECT_EQ(std::get<sys::Bilingual>(d->next_frame(std::chrono::milliseconds(50))).now(), c.error);
        }
    }
    sys::ScopedLanguage fr(sys::Lang::Fr);
    auto d = video::decode::spawn_ffmpeg_decoder(fake_request(t.path, "exit 4"));
    ASSERT_TRUE(d);
    std::string error;
    videofx::drain(*d, &error);
    EXPECT_EQ(error, "ffmpeg s'est arrêté avec le code 4");
}

TEST(VideoFfmpegDecoder, StartFailuresAndChannelBounds) {
    fmtb::TempDir t;
    FfmpegRequest r = fake_request(t.path, "exit 0");
    r.ffmpeg = t.path / "no-ffmpeg";
    sys::ScopedLanguage en(sys::Lang::En);
    auto missing = video::decode::spawn_ffmpeg_decoder(r);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().now(), "ffmpeg could not start: No such file or directory");
    sys::set_language(sys::Lang::Fr);
    missing = video::decode::spawn_ffmpeg_decoder(r);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().now(), "ffmpeg n'a pas pu démarrer : Aucun fichier ou dossier de ce nom");

    // A size of 0 is refused before anything starts.
    r = fake_request(t.path, "head -c 1200 /dev/zero", 0, 240);
    EXPECT_FALSE(video::decode::spawn_ffmpeg_decoder(r));

    // Capacity 0 works as 1: the reader waits for the consumer, no frame is lost.
    r = fake_request(t.path, "head -c 1200 /dev/zero");  // 100 frames of 12 bytes
    r.capacity = 0;
    auto d = video::decode::spawn_ffmpeg_decoder(r);
    ASSERT_TRUE(d);
    // Waiting for a frame that never comes is an error that leaves the decoder usable.
    auto idle = video::decode::spawn_ffmpeg_decoder(fake_request(t.path, "exec sleep 30"));
    ASSERT_TRUE(idle);
    sys::set_language(sys::Lang::En);
    EXPECT_EQ(std::get<sys::Bilingual>(idle->next_frame(std::chrono::milliseconds(50))).now(),
              "Decoding stopped delivering frames.");
    EXPECT_FALSE(idle->finished());
    const auto frames = videofx::drain(*d);
    ASSERT_EQ(frames.size(), 100u);
    EXPECT_DOUBLE_EQ(frames[50].time_s, 5.0);
    EXPECT_EQ(frames[50].index, 50u);
}
