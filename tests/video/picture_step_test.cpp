// Pictures landing where the time is, read from the number each picture carries: far seeks in open
// groups of pictures, a variable-rate film's seeks, a quarter-turned phone clip's pictures against
// ffmpeg's own, paused steps of a frame and of 10 ms, openings at or past the end, and jumps
// while playing with the sound held until the picture of the new place is on show.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "barcode_clip.hpp"
#include "format_builders.hpp"
#include "sink_clock.hpp"
#include "system/platform.hpp"
#include "video/opening.hpp"
#include "video/video_gst.hpp"
#include "video/window.hpp"
#include "video_fixture.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using video::player::VideoPlayer;
using video::window::Clock;
using video::window::VideoWindow;

namespace {

constexpr double kFps = 30.0;

// The number of the picture that holds `t` at 30 pictures a second, by hand.
std::uint32_t frame_of(double t) {
    return static_cast<std::uint32_t>(std::floor(t * kFps + 1e-6));
}

// Openings on the processor, with a remembered-mode table of the test's own, by ffmpeg (engine 0)
// or GStreamer (1).
struct Openings {
    std::uint8_t engine = 0;
    fmtb::TempDir dir;
    video::player::RememberedModeTable table{dir.path / "acceleration.txt"};
    video::player::OpenHooks hooks() {
        video::player::OpenHooks h;
        h.ffmpeg = [] { return std::optional<fs::path>(videofx::ffmpeg_program()); };
        h.decode.remembered = &table;
        h.decode.accel = video::player::AccelFfmpeg::Processeur;
        return h;
    }
    std::unique_ptr<VideoPlayer> open(const fs::path& clip, double start,
                                      std::optional<video::player::PictureBox> box = std::nullopt) {
        auto pending = video::player::spawn_open_thread(clip, 4096, {}, engine, start, hooks(), box);
        EXPECT_TRUE(pending);
        if (!pending) return nullptr;
        const auto end = Clock::now() + 60s;
        while (Clock::now() < end) {
            if (auto r = video::player::poll_open_result(*pending)) {
                EXPECT_TRUE(*r) << r->error();
                return *r ? std::move(**r) : nullptr;
            }
            std::this_thread::sleep_for(2ms);
        }
        ADD_FAILURE() << "the opening did not end";
        return nullptr;
    }
    video::window::Opener opener() {
        return [this](const fs::path& path, std::uint32_t cap, double start,
                      std::optional<video::player::PictureBox> box) {
            return video::player::spawn_open_thread(path, cap, {}, engine, start, hooks(), box);
        };
    }
};

// Whether GStreamer decodes on the processor here.
bool have_gstreamer() {
    return media::gst::init_gstreamer() &&
           video::gst::missing_elements(
               {"qtdemux", "h264parse", "avdec_h264", "videoflip", "videoconvertscale", "appsink"})
               .empty();
}

// The engines the pictures are checked with; the GStreamer one where it decodes here.
std::vector<std::uint8_t> engines() {
    return have_gstreamer() ? std::vector<std::uint8_t>{0, 1} : std::vector<std::uint8_t>{0};
}

// Whether the openings' pictures came from the engine asked for: its working mode remembered.
bool decoded_by(Openings& o) {
    const auto pairs = o.table.pairs();
    return std::any_of(pairs.begin(), pairs.end(), [&](const auto& kv) {
        return o.engine == 0
                   ? kv.first.starts_with("ffmpeg | ")
                   : kv.first.starts_with("GStreamer | ") &&
                         kv.second == video::decode::display_name(video::decode::DecodeMode::GstCpu);
    });
}

// The number on the picture on show, none while nothing readable is shown.
std::optional<std::uint32_t> shown_number(const VideoPlayer& p) {
    if (!p.current() || p.current()->frames.empty()) return std::nullopt;
    return barcode::number(p.current()->frames.front());
}

// Ticks the player at `t` (standing still) until the picture on show carries `want`, 20 s at most;
// the number last shown. Every picture seen is checked to carry the time it is stamped with: n / 30,
// or its own time in `times`.
std::optional<std::uint32_t> settle(VideoPlayer& p, double t, std::uint32_t want, int* misstamped,
                                    const std::vector<double>* times = nullptr) {
    std::optional<std::uint32_t> n;
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end) {
        p.tick(t);
        n = shown_number(p);
        const auto own = [&](std::uint32_t k) {
            return times ? (k < times->size() ? (*times)[k] : NAN) : k / kFps;
        };
        if (n && !(std::abs(p.current()->time_s - own(*n)) <= 2e-6)) ++*misstamped;
        if (n == want && !p.awaiting() && !p.pending_seek()) return n;
        std::this_thread::sleep_for(3ms);
    }
    return n;
}

Recording recording_of(double last) {
    Recording r;
    for (double t = 0.0; t <= last + 1e-9; t += 0.1) r.time.push_back(t);
    return r;
}

// A numbered clip in the test program's clip folder.
fs::path numbered(const barcode::ClipRecipe& recipe) {
    std::string error;
    const fs::path p = barcode::clip(recipe, videofx::clip_dir(), &error);
    if (p.empty()) ADD_FAILURE() << "ffmpeg could not make the clip: " << error;
    return p;
}

std::optional<std::uint32_t> window_number(const VideoWindow& w) {
    const auto* s = w.shown();
    if (!s || s->frames.empty()) return std::nullopt;
    return barcode::number(s->frames.front());
}

// Updates a paused window at `cursor` until it shows picture `want`, 20 s at most.
std::optional<std::uint32_t> settle(VideoWindow& w, const Recording& rec, double cursor, std::uint32_t want) {
    std::optional<std::uint32_t> n;
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end) {
        double c = cursor;
        video::window::update(w, rec, c);
        n = window_number(w);
        if (n == want) return n;
        std::this_thread::sleep_for(3ms);
    }
    return n;
}

}  // namespace

TEST(VideoSeekLanding, OpenGopFarSeeksShowThePictureOfTheTimeStampedWithItsOwnTime) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const fs::path clip = numbered({.codec = "libx265", .seconds = 40});
    // The pictures a decoder can start from, by ffprobe.
    auto probe = sys::platform::run_program(
        {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time,flags",
         "-of", "csv=p=0", "file:" + clip.string()},
        {.timeout = 120s});
    ASSERT_TRUE(probe && probe->exit_code == 0);
    std::vector<std::uint32_t> keys;
    for (std::size_t at = 0; at < probe->out.size();) {
        const std::size_t nl = probe->out.find('\n', at);
        const std::string line = probe->out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? probe->out.size() : nl + 1;
        const auto comma = line.find(',');
        if (comma != std::string::npos && line.find('K', comma) != std::string::npos)
            keys.push_back(static_cast<std::uint32_t>(std::lround(std::stod(line.substr(0, comma)) * kFps)));
    }
    std::sort(keys.begin(), keys.end());
    ASSERT_GE(keys.size(), 4u) << "an open-GOP clip of 40 s holds a start picture every 250";
    // The probe reads the same start pictures, at their presentation times.
    const auto info = brimo_video::probe(clip.string());
    ASSERT_TRUE(info);
    ASSERT_EQ(info->sync_times.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_NEAR(info->sync_times[i] * kFps, keys[i], 1e-6) << i;
    // Half the targets in the three pictures before a start picture, half anywhere.
    std::vector<std::uint32_t> targets;
    for (std::size_t k = 1; k < keys.size() && targets.size() < 10; ++k)
        for (std::uint32_t back = 1; back <= 3 && targets.size() < 10; ++back)
            targets.push_back(keys[k] - back);
    std::mt19937 rng(73);
    std::uniform_int_distribution<std::uint32_t> any(0, 40 * 30 - 1);
    while (targets.size() < 20) targets.push_back(any(rng));
    std::shuffle(targets.begin(), targets.end(), rng);

    Openings openings;
    auto p = openings.open(clip, 0.0);
    ASSERT_TRUE(p);
    int misstamped = 0;
    ASSERT_EQ(settle(*p, 0.0, 0, &misstamped), 0u);
    int exact = 0;
    std::string misses;
    for (const std::uint32_t k : targets) {
        const double t = (k + 0.4) / kFps;
        const auto n = settle(*p, t, k, &misstamped);
        if (n == k)
            ++exact;
        else
            misses += fmt::format(" {}→{}", k, n ? std::to_string(*n) : std::string("none"));
    }
    EXPECT_EQ(exact, 20) << "wanted → shown:" << misses;
    EXPECT_EQ(misstamped, 0) << "pictures stamped with another time than their own";
}

namespace {

// The presentation times of a clip's pictures by ffprobe, in presentation order.
std::vector<double> ffprobe_picture_times(const fs::path& clip) {
    auto r = sys::platform::run_program(
        {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time", "-of",
         "csv=p=0", "file:" + clip.string()},
        {.timeout = 120s});
    std::vector<double> times;
    if (!r || r->exit_code != 0) return times;
    for (std::size_t at = 0; at < r->out.size();) {
        const std::size_t nl = r->out.find('\n', at);
        std::string line = r->out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? r->out.size() : nl + 1;
        line = line.substr(0, line.find(','));
        if (!line.empty()) times.push_back(std::stod(line));
    }
    std::sort(times.begin(), times.end());
    return times;
}

}  // namespace

namespace {

// Pictures 46, 46 and 8 ms apart in turn (a phone's variable rate): a paused seek anywhere inside
// a picture's time shows that picture, stamped with its own time as ffprobe reads it.
void check_variable_rate_seeks(std::uint8_t engine) {
    const fs::path clip = numbered({.seconds = 10, .retime = "(N/30+0.012*mod(N,3))/TB"});
    const std::vector<double> times = ffprobe_picture_times(clip);
    ASSERT_EQ(times.size(), 300u);
    ASSERT_GT(times[1] - times[0], 0.04) << "uneven spacing";
    ASSERT_LT(times[3] - times[2], 0.01) << "uneven spacing";
    std::vector<std::uint32_t> targets;
    std::mt19937 rng(91);
    std::uniform_int_distribution<std::uint32_t> any(0, 298);
    while (targets.size() < 30) targets.push_back(any(rng));
    Openings openings{engine};
    auto p = openings.open(clip, 0.0);
    ASSERT_TRUE(p);
    int misstamped = 0;
    ASSERT_EQ(settle(*p, 0.0, 0, &misstamped, &times), 0u);
    int exact = 0;
    std::string misses;
    for (const std::uint32_t k : targets) {
        const double t = times[k] + 0.4 * (times[k + 1] - times[k]);
        const auto n = settle(*p, t, k, &misstamped, &times);
        if (n == k)
            ++exact;
        else
            misses += fmt::format(" {}→{}", k, n ? std::to_string(*n) : std::string("none"));
    }
    EXPECT_EQ(exact, 30) << "wanted → shown:" << misses;
    EXPECT_EQ(misstamped, 0) << "pictures stamped with another time than their own";
    // Played on from a seek, every picture comes once, in turn, each with its own time.
    auto from = openings.open(clip, times[100] + 0.001);
    ASSERT_TRUE(from);
    ASSERT_EQ(settle(*from, times[100] + 0.001, 100, &misstamped, &times), 100u);
    std::uint32_t last = 100;
    int out_of_turn = 0;
    for (std::uint32_t k = 101; k < 140; ++k) {
        const auto n = settle(*from, times[k] + 0.001, k, &misstamped, &times);
        if (!n || *n != last + 1) ++out_of_turn;
        if (n) last = *n;
    }
    EXPECT_EQ(out_of_turn, 0);
    EXPECT_EQ(misstamped, 0);
    EXPECT_TRUE(decoded_by(openings));
}

}  // namespace

TEST(VideoSeekLanding, AVariableRateFilmsSeeksLandOnThePictureOfTheTimeStampedWithItsOwn) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    for (const std::uint8_t engine : engines()) {
        SCOPED_TRACE(engine == 0 ? "ffmpeg" : "GStreamer");
        check_variable_rate_seeks(engine);
    }
}

// A phone clip filmed upright: 640×360 coded with a display matrix turning it a quarter. ffmpeg
// shows it 360×640; the pictures are those of ffmpeg's own decode of the clip, at the coded size
// turned and fitted into a pane's room: byte for byte by ffmpeg, and by GStreamer (the same
// decoder, another scaler) within a rounding where nothing is scaled and a scaler's where it is.
TEST(VideoOpening, AQuarterTurnedPhoneClipIsShownUprightAsFfmpegShowsIt) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const fs::path plain = videofx::clip("phone-plain.mp4", "640x360", 1);
    const fs::path turned = videofx::clip_dir() / "phone-turned.mp4";
    auto made = sys::platform::run_program(
        {videofx::ffmpeg_program(), "-nostdin", "-v", "error", "-y", "-i", plain.string(), "-c", "copy",
         "-metadata:s:v", "rotate=90", turned.string()},
        {.timeout = 120s});
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
    const auto info = brimo_video::probe(turned.string());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 360u);
    EXPECT_EQ(info->height, 640u);
    struct Case {
        std::optional<video::player::PictureBox> box;
        std::uint32_t w, h;  // by hand: the box's height bounds 360 × 640, each side rounded up to even
    } cases[] = {{std::nullopt, 360, 640}, {video::player::PictureBox{400, 320}, 180, 320}};
    for (const std::uint8_t engine : engines())
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}×{} by {}", c.w, c.h, engine == 0 ? "ffmpeg" : "GStreamer"));
            // ffmpeg's own first picture of the clip, planar 4:2:0 at that size.
            auto ref = sys::platform::run_program(
                {videofx::ffmpeg_program(), "-nostdin", "-v", "error", "-i", turned.string(), "-frames:v",
                 "1", "-vf", fmt::format("scale={}:{},format=yuv420p", c.w, c.h), "-f", "rawvideo", "-"},
                {.timeout = 120s, .max_output = 8u << 20});
            ASSERT_TRUE(ref && ref->exit_code == 0);
            const std::size_t luma = std::size_t{c.w} * c.h, quarter = luma / 4;
            ASSERT_EQ(ref->out.size(), luma + 2 * quarter);
            Openings openings{engine};
            auto p = openings.open(turned, 0.0, c.box);
            ASSERT_TRUE(p);
            const auto end = Clock::now() + 30s;
            while (!p->current() && Clock::now() < end) {
                p->tick(0.0);
                std::this_thread::sleep_for(3ms);
            }
            ASSERT_TRUE(p->current());
            const video::decode::VideoFrame& f = p->current()->frames.front();
            ASSERT_EQ(f.width, c.w);
            ASSERT_EQ(f.height, c.h);
            ASSERT_EQ(f.data.size(), luma + 2 * quarter);
            // The largest and the mean difference from ffmpeg's bytes, luma and chroma.
            int worst = 0;
            double luma_sum = 0, chroma_sum = 0;
            auto diff = [&](std::uint8_t got, char want) {
                const int d = std::abs(got - static_cast<int>(static_cast<std::uint8_t>(want)));
                worst = std::max(worst, d);
                return d;
            };
            for (std::size_t i = 0; i < luma; ++i) luma_sum += diff(f.data[i], ref->out[i]);
            for (std::size_t i = 0; i < quarter; ++i) {
                chroma_sum += diff(f.data[luma + 2 * i], ref->out[luma + i]);
                chroma_sum += diff(f.data[luma + 2 * i + 1], ref->out[luma + quarter + i]);
            }
            if (engine == 0) {
                EXPECT_EQ(worst, 0) << "bytes unlike ffmpeg's";
            } else if (!c.box) {
                EXPECT_LE(worst, 2) << "bytes unlike ffmpeg's";
            } else {
                // Another scaler's kernel differs at sharp edges alone; a squeezed, shifted or
                // recoloured picture would differ by ten levels or more on average.
                EXPECT_LE(luma_sum / static_cast<double>(luma), 1.5)
                    << "luma unlike ffmpeg's; worst " << worst;
                EXPECT_LE(chroma_sum / static_cast<double>(2 * quarter), 1.5)
                    << "chroma unlike ffmpeg's; worst " << worst;
            }
            EXPECT_TRUE(decoded_by(openings));
        }
}

TEST(VideoSeekLanding, PausedStepsOfAFrameAndOf10msLandOnThePictureHoldingTheTime) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const fs::path clip = numbered({.seconds = 30});
    const Recording rec = recording_of(30.0);
    Openings openings;
    VideoWindow w({std::nullopt, clip, 0.0, false});
    w.opener = openings.opener();
    double cursor = 10.0 + 0.5 / kFps;
    ASSERT_EQ(settle(w, rec, cursor, frame_of(cursor)), frame_of(cursor));
    struct Run {
        const char* name;
        double step;
    } runs[] = {
        {"a frame back", -1.0 / kFps}, {"a frame on", 1.0 / kFps}, {"10 ms back", -0.01}, {"10 ms on", 0.01}};
    for (const Run& r : runs) {
        int exact = 0;
        std::string misses;
        for (int i = 0; i < 30; ++i) {
            cursor += r.step;
            const std::uint32_t want = frame_of(cursor);
            const auto n = settle(w, rec, cursor, want);
            if (n == want)
                ++exact;
            else
                misses += fmt::format(" {}→{}", want, n ? std::to_string(*n) : std::string("none"));
            if (exact + 3 <= i) break;  // plainly failing: no need to wait out every step
        }
        EXPECT_EQ(exact, 30) << r.name << ", wanted → shown:" << misses;
    }
}

TEST(VideoSeekLanding, OpenedAtOrPastTheEndShowsTheLastPictureAndLaterSeeksLand) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const fs::path clip = numbered({.seconds = 20});
    const std::uint32_t last = 20 * 30 - 1;
    // The player alone, opened at the end and past it.
    for (const double start : {20.0, 25.0}) {
        SCOPED_TRACE(start);
        Openings openings;
        auto p = openings.open(clip, start);
        ASSERT_TRUE(p);
        int misstamped = 0;
        EXPECT_EQ(settle(*p, start, last, &misstamped), last) << p->status().error.value_or(sys::Bilingual{});
        EXPECT_EQ(settle(*p, 5.0 + 0.5 / kFps, 150, &misstamped), 150u)
            << p->status().error.value_or(sys::Bilingual{});
        EXPECT_EQ(misstamped, 0);
    }
    // The window, with its cursor past the video's end (a lap after it), then back inside.
    const Recording rec = recording_of(60.0);
    for (const double cursor : {20.0, 42.0}) {
        SCOPED_TRACE(cursor);
        Openings openings;
        VideoWindow w({std::nullopt, clip, 0.0, false});
        w.opener = openings.opener();
        EXPECT_EQ(settle(w, rec, cursor, last), last);
        EXPECT_EQ(settle(w, rec, 5.0 + 0.5 / kFps, 150), 150u)
            << (w.player ? w.player->status().error.value_or(sys::Bilingual{}).now()
                         : std::string("no player"));
    }
}

namespace {

using video_test::SinkClock;

}  // namespace

TEST(VideoJumpWhilePlaying, TheSoundWaitsForThePictureOfTheNewPlaceAndBothGoOnTogether) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const fs::path clip = numbered({.seconds = 60});
    const Recording rec = recording_of(60.0);
    Openings openings;
    VideoWindow w({std::nullopt, clip, 0.0, false});
    w.opener = openings.opener();
    auto sink = std::make_shared<SinkClock::Shared>();
    w.sound_on = true;
    w.sound_opener = [sink](const fs::path&) {
        return video::window::SoundOpener::result_type(
            sound::video_son::SoundPlayer(std::make_unique<SinkClock>(sink)));
    };
    double cursor = 5.0;
    ASSERT_EQ(settle(w, rec, cursor, frame_of(cursor)), frame_of(cursor));
    video::window::toggle_play(w, rec, cursor);

    // Plays 1.5 s from where it stands, then another window moves the cursor; repeated.
    struct Leg {
        double jump_to;  // none for the first leg
    } legs[] = {{-1.0}, {26.5}, {6.5}, {40.0}, {12.0}};
    for (const Leg& leg : legs) {
        if (leg.jump_to >= 0) cursor = leg.jump_to;
        SCOPED_TRACE(fmt::format("from {}", cursor));
        const double place = cursor;
        // The picture of the new place must come, then sound and picture run together.
        int heard_off_picture = 0, frames_together = 0;
        std::optional<Clock::time_point> playing_since;
        std::vector<double> gaps;
        const auto end = Clock::now() + 20s;
        while (Clock::now() < end) {
            video::window::update(w, rec, cursor);
            const auto n = window_number(w);
            if (sink->state == sound::video_son::PlayState::Playing) {
                if (!playing_since) playing_since = Clock::now();
                const double heard = sink->position();
                if (!n || std::abs(heard - *n / kFps) > 0.25) ++heard_off_picture;
                if (n) gaps.push_back(heard - *n / kFps);
                ++frames_together;
            }
            if (playing_since && Clock::now() - *playing_since > 1.5s) break;
            std::this_thread::sleep_for(8ms);
        }
        ASSERT_TRUE(playing_since) << "the sound never started after the jump to " << place;
        EXPECT_EQ(heard_off_picture, 0)
            << "of " << frames_together
            << " frames with sound, these played more than 0.25 s off the picture";
        ASSERT_FALSE(gaps.empty());
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        EXPECT_LT(std::abs(gaps[gaps.size() / 2]), 0.1) << "median sound − picture";
        EXPECT_TRUE(w.playing);
    }
    EXPECT_FALSE(w.eased) << "jumps are no lag";
    EXPECT_FALSE(w.half_rate);
}
