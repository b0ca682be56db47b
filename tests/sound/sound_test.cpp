// The video's sound: samples cut around a time, buffers of odd length, progress steps, the
// player kept in step with a fake pipeline, and the extraction and playback of real clips.
#include "sound/sound.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "analysis/spectral.hpp"
#include "sound/audio_pcm.hpp"
#include "sound/pcm_room.hpp"
#include "sound/sound_clips.hpp"
#include "sound/spectre_son.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "video/video_fixture.hpp"

namespace fs = std::filesystem;
using sound::audio_pcm::Pcm;
using soundfx::sound_clip;

namespace {

// Builds a track that starts at 2.0 s and whose samples count 0 to 999 over and over, so a
// sample's value gives its index modulo 1000. The window test uses this to tell which samples it
// was handed.
Pcm ramp_pcm(std::size_t n) {
    Pcm p;
    p.path = "x.mp4";
    p.start_s = 2.0;
    for (std::size_t i = 0; i < n; ++i) p.samples.push_back(static_cast<std::int16_t>(i % 1000));
    return p;
}

// What one extraction sent before it ended. At most one of pcm, failure and closed_early is set,
// since each of them ends the loop in drain. If none is set, the minute ran out with the worker
// still silent or still working.
struct Drained {
    std::vector<float> progress;
    std::optional<Pcm> pcm;
    std::optional<std::string> failure;
    bool closed_early = false;
};

// Runs the extraction worker to its last message (at most a minute).
Drained drain(const fs::path& path) {
    Drained d;
    auto rx = sound::spectre_son::spawn_pcm_worker(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // The receive does not wait. An empty queue means the worker is still busy, so the loop
        // sleeps 5 ms and asks again, which keeps the deadline in force even when no message ever
        // comes.
        auto got = rx.try_recv();
        if (std::holds_alternative<sys::jobs::Empty>(got)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The worker's end of the channel is gone and neither Done nor Failed was received. This
        // is kept apart from a failure with a text, so that a test can tell the two endings from
        // each other.
        if (std::holds_alternative<sys::jobs::Disconnected>(got)) {
            d.closed_early = true;
            break;
        }
        auto& m = std::get<sound::audio_pcm::PcmMessage>(got);
        if (auto* p = std::get_if<sound::audio_pcm::Progress>(&m)) d.progress.push_back(p->fraction);
        if (auto* done = std::get_if<sound::audio_pcm::Done>(&m)) {
            d.pcm = std::move(done->pcm);
            break;
        }
        if (auto* f = std::get_if<sound::audio_pcm::Failed>(&m)) {
            // The bilingual text becomes a plain string here, in the language set at this moment.
            // A test that checks the wording must therefore set its language before it calls
            // drain.
            d.failure = f->text.now();
            break;
        }
    }
    return d;
}

// Puts the language back when the scope ends, also when a failed ASSERT returns from the test
// early. Without it the tests that run afterwards in the same process would inherit the changed
// language.
struct LangGuard {
    sys::Lang saved = sys::current_language();
    ~LangGuard() { sys::set_language(saved); }
};

}  // namespace

TEST(SoundPcm, WindowsLeaveTheTrackAtItsEnds) {
    const Pcm p = ramp_pcm(10000);
    // Centred on the first sample: the window would start 1024 samples before the track.
    EXPECT_FALSE(p.window_at(2.0, 2048));
    // first + n equals the sample count: the last n samples.
    const double t_last = 2.0 + (10000.0 - 1024.0) / 22050.0;
    // t_last falls on index 10000 - 1024 = 8976, so the window begins at 8976 - 1024 = 7952 and
    // ends at index 9999. The ramp gives 7952 % 1000 = 952 for the front and 999 for the back,
    // both divided by 32768.
    auto w = p.window_at(t_last, 2048);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->size(), 2048u);
    EXPECT_DOUBLE_EQ(w->front(), static_cast<double>((10000 - 2048) % 1000) / 32768.0);
    EXPECT_DOUBLE_EQ(w->back(), 999.0 / 32768.0);
    // One sample later the window would need index 10000, which does not exist. The whole window
    // is refused; it is neither shortened nor padded.
    EXPECT_FALSE(p.window_at(t_last + 1.0 / 22050.0, 2048));
    // NaN reads as index 0, far times saturate: both leave the track.
    EXPECT_FALSE(p.window_at(std::nan(""), 16));
    EXPECT_FALSE(p.window_at(1e300, 16));
    EXPECT_FALSE(p.window_at(-1e300, 16));
    // Extreme sample values.
    Pcm q;
    q.samples = {-32768, 32767, 0, 0};
    // The centre is index 2 and half the window is 2 samples, so the window is exactly the four
    // samples. The divisor is 32768 on both sides of zero: the lowest value reaches -1 exactly,
    // while the highest stays one step below 1.
    auto e = q.window_at(2.0 / 22050.0, 4);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)[0], -1.0);
    EXPECT_EQ((*e)[1], 32767.0 / 32768.0);
}

TEST(SoundPcm, OddBuffersLoseTheirLastByteOnlyAndProgressStepsByTwoPercent) {
    std::vector<std::int16_t> s;
    const std::uint8_t a[] = {0x01, 0x00, 0xFF, 0x7F, 0x55};
    const std::uint8_t b[] = {0x00, 0x80};
    // Bytes are paired low byte first: 01 00 is 1 and FF 7F is 32767. The fifth byte, 55, has no
    // partner and is dropped, not held over for the next buffer. Held over, it would pair with the
    // next 00 to give 85, and every later sample would be shifted by a byte.
    sound::audio_pcm::append_s16le(s, a);
    sound::audio_pcm::append_s16le(s, b);
    EXPECT_EQ(s, (std::vector<std::int16_t>{1, 32767, -32768}));

    // The gate remembers the last fraction it let through, so the order of these calls matters.
    // Over 10 s the total is 220500 samples: 4410 of them are 2 % and pass, then 5512 are just
    // under 2.5 % and are held back, because only about 0.5 % has been added since. 264600 samples
    // would be 1.2, and come out as 1.
    sound::audio_pcm::ProgressGate g;
    EXPECT_FALSE(g.step(22050, 0.0));  // no duration yet
    EXPECT_FALSE(g.step(100, 10.0));   // 0.05 %
    auto p = g.step(22050 / 5, 10.0);  // 2 %
    ASSERT_TRUE(p);
    EXPECT_NEAR(*p, 0.02f, 1e-6);
    EXPECT_FALSE(g.step(22050 / 4, 10.0));  // 2.5 %: 0.5 % since the last
    // A track longer than its reported duration: never above 1.
    auto over = g.step(22050 * 12, 10.0);
    ASSERT_TRUE(over);
    EXPECT_EQ(*over, 1.0f);
}

TEST(SoundPcm, AppendsOfAWholeTrackReallocateFewTimesAndTheReserveIsBoundedByTheFile) {
    // Buffers of 1 024 bytes (the decoder's usual size): made room for one by one, the growing
    // track would be copied at every append (a three-hour track: 130 000 times).
    std::vector<std::int16_t> s;
    std::vector<std::uint8_t> buffer(1024);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 37);
    std::size_t growths = 0, capacity = s.capacity();
    const std::size_t appends = 3000;
    for (std::size_t k = 0; k < appends; ++k) {
        // The first two bytes of each buffer carry the append's number, low byte first, so sample
        // k * 512 of the track must read k. The checks below use this to show that no buffer was
        // lost, repeated or damaged when the track moved to new room.
        buffer[0] = static_cast<std::uint8_t>(k);
        buffer[1] = static_cast<std::uint8_t>(k >> 8);
        sound::audio_pcm::append_s16le(s, buffer);
        // A changed capacity means that the vector moved to new room, so counting the changes
        // counts the copies of the whole track.
        if (s.capacity() != capacity) ++growths, capacity = s.capacity();
    }
    ASSERT_EQ(s.size(), appends * 512);
    // Doubling from 512 samples to 1.5 million: 12 growths; room for a few more.
    EXPECT_LE(growths, 20u);
    for (std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{2999}})
        EXPECT_EQ(s[k * 512], static_cast<std::int16_t>(k & 0xFFFF)) << k;
    // Index 513 is the second sample of the second buffer, made of bytes 2 and 3, which the loop
    // leaves alone. They hold 74 and 111, so the sample is 111 * 256 + 74 = 28490.
    EXPECT_EQ(s[513], static_cast<std::int16_t>(2 * 37 | (3 * 37 % 256) << 8));
    // A full room of eight million samples (six minutes) grows by a quarter, not twice over: old
    // and new room are held together while the samples move.
    std::vector<std::int16_t> big;
    big.reserve(8u << 20);
    big.resize(8u << 20);
    // The vector's real capacity is read back because reserve may give more than was asked. With
    // size equal to 8388608, the next append of 512 samples has to find new room if the capacity
    // is exactly that.
    const std::size_t full = big.capacity();
    sound::audio_pcm::append_s16le(big, buffer);
    EXPECT_GE(big.capacity(), full + 512);
    EXPECT_LE(big.capacity(), full + full / 4);

    struct Case {
        double duration_s;
        std::uintmax_t file_bytes;
        std::size_t reserve;
    };
    // The expected reserve is the duration plus half a second at 22050 samples a second, but no
    // more than 64 samples for each byte of the file. For the claim of 1e12 s that limit decides:
    // 1000000 bytes give 64000000 samples. An empty file gives a limit of 0, whatever duration it
    // reports.
    const Case cases[] = {
        {600.0, 100'000'000, 13'241'025},  // ⌈600.5 × 22 050⌉
        {0.0, 100'000'000, 0},             // no duration
        {-5.0, 100'000'000, 0},            // nonsense
        {std::nan(""), 100'000'000, 0},    // nonsense
        {1e12, 1'000'000, 64'000'000},     // a claim the file cannot hold
        {10.0, 0, 0},                      // an empty file
    };
    for (const Case& c : cases)
        EXPECT_EQ(sound::audio_pcm::reserve_for(c.duration_s, c.file_bytes), c.reserve)
            << c.duration_s << " " << c.file_bytes;
}

namespace {

// A pipeline that only records what it is asked to do. Seeks and requests change neither st nor
// pos, so a test sets the state by hand and sees the decision of a single sync_sound call, with no
// threads or timing involved.
class FakePipeline final : public sound::video_son::SoundPipeline {
  public:
    // Held by shared pointer, because the player owns the pipeline and destroys it. The last check
    // of the sync test reads the log after that, and so sees the request made while the player was
    // being dropped.
    struct Log {
        std::vector<std::int64_t> seeks;
        std::vector<sound::video_son::PlayState> requests;
    };
    FakePipeline(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    std::optional<sys::Bilingual> error;
    States st{sound::video_son::PlayState::Paused, false, false};
    std::optional<std::int64_t> pos;
    // Hands the error out once and clears it, as a message taken off a bus is gone afterwards. A
    // second call finds nothing, so whoever takes the error must keep it.
    std::optional<sys::Bilingual> pop_error() override { return std::exchange(error, std::nullopt); }
    States states() override { return st; }
    std::optional<std::int64_t> position_ns() override { return pos; }
    void seek_ns(std::int64_t ns) override { log_->seeks.push_back(ns); }
    void request(sound::video_son::PlayState s) override { log_->requests.push_back(s); }

  private:
    std::shared_ptr<Log> log_;
};

}  // namespace

TEST(SoundSync, WaitsPreRolledAtThePictureStartsWithItAndIsSetRightBeyond60ms) {
    using sound::video_son::PlayState;
    // One state of the sound, one time of the picture, and what a single sync_sound call must then
    // do. position is what the pipeline reports; cue is the player's own note of where it last
    // sought the paused sound, and stays empty if it never did.
    struct Case {
        const char* what;
        PlayState state;
        bool pending;
        std::optional<std::int64_t> position;
        std::optional<double> cue;  // where the paused sound was sought
        bool playing;
        double video_time;
        std::vector<std::int64_t> seeks;
        std::vector<PlayState> requests;
        bool ready;  // whether a Play from video_time could start the picture
    };
    // A playing sound that is too far off is paused and sought 0.2 s past the picture, for 10.0 s
    // to 10.2 s, and then waits there for the picture to arrive. If the picture has already gone
    // by, the next seek leaves 0.4 s, for 2.1 s to 2.5 s, since 0.2 s was not enough. When the
    // picture is stopped there is nothing to wait for, and the seek goes to its own time.
    const Case cases[] = {
        {"50 ms off while playing: left alone",
         PlayState::Playing,
         false,
         10'050'000'000,
         {},
         true,
         10.0,
         {},
         {},
         true},
        {"100 ms off while playing: paused, sought 0.2 s ahead",
         PlayState::Playing,
         false,
         10'100'000'000,
         {},
         true,
         10.0,
         {10'200'000'000},
         {PlayState::Paused},
         true},
        {"no position while playing: the same",
         PlayState::Playing,
         false,
         std::nullopt,
         {},
         true,
         3.0,
         {3'200'000'000},
         {PlayState::Paused},
         true},
        {"negative time: 0.2 s ahead of 0",
         PlayState::Playing,
         false,
         5'000'000'000,
         {},
         true,
         -3.0,
         {200'000'000},
         {PlayState::Paused},
         true},
        {"paused, never sought: sought to the picture",
         PlayState::Paused,
         false,
         0,
         {},
         true,
         1.5,
         {1'500'000'000},
         {},
         false},
        {"waiting at the picture's time: plays",
         PlayState::Paused,
         false,
         1'100'000'000,
         1.1,
         true,
         1.1,
         {},
         {PlayState::Playing},
         true},
        {"half a frame before its place: plays",
         PlayState::Paused,
         false,
         1'100'000'000,
         1.1,
         true,
         1.095,
         {},
         {PlayState::Playing},
         true},
        {"waiting ahead of the picture: waits",
         PlayState::Paused,
         false,
         2'000'000'000,
         2.0,
         true,
         1.9,
         {},
         {},
         false},
        {"passed by 100 ms: sought twice as far ahead",
         PlayState::Paused,
         false,
         2'000'000'000,
         2.0,
         true,
         2.1,
         {2'500'000'000},
         {},
         false},
        {"waiting far ahead (a jump back): sought 0.2 s ahead",
         PlayState::Paused,
         false,
         9'000'000'000,
         9.0,
         true,
         3.0,
         {3'200'000'000},
         {},
         false},
        {"a change pending: nothing", PlayState::Paused, true, std::nullopt, {}, true, 7.0, {}, {}, false},
        {"still starting: nothing", PlayState::Ready, false, std::nullopt, {}, true, 7.0, {}, {}, false},
        {"stopped picture: pauses",
         PlayState::Playing,
         false,
         1'000'000'000,
         {},
         false,
         9.0,
         {},
         {PlayState::Paused},
         true},
        {"stopped, waiting elsewhere: pre-rolled at the picture",
         PlayState::Paused,
         false,
         1'000'000'000,
         1.0,
         false,
         9.0,
         {9'000'000'000},
         {},
         false},
        {"stopped, waiting at the picture: nothing",
         PlayState::Paused,
         false,
         9'000'000'000,
         9.0,
         false,
         9.002,
         {},
         {},
         true},
        {"stopped at a negative time: pre-rolled at 0",
         PlayState::Paused,
         false,
         1'000'000'000,
         1.0,
         false,
         -2.0,
         {0},
         {},
         false},
    };
    for (const Case& c : cases) {
        // Each case gets a new log, pipeline and player, so no cue, error or recorded call carries
        // over from the case before.
        auto log = std::make_shared<FakePipeline::Log>();
        auto fake = std::make_unique<FakePipeline>(log);
        fake->st = {c.state, c.pending, false};
        fake->pos = c.position;
        sound::video_son::SoundPlayer player(std::move(fake));
        player.cue_s = c.cue;
        // Asked before sync_sound, so that the answer rests on the state the case describes and
        // not on what the sync leaves behind. In the table a sound already playing is ready at any
        // distance, while a paused one must have its cue at the picture's time, give or take half
        // a frame.
        EXPECT_EQ(sound::video_son::sound_ready(player, c.video_time), c.ready) << c.what;
        sound::video_son::sync_sound(player, c.playing, c.video_time);
        EXPECT_EQ(log->seeks, c.seeks) << c.what;
        EXPECT_EQ(log->requests, c.requests) << c.what;
        EXPECT_FALSE(player.error) << c.what;
    }
    // An error on the bus: kept, the pipeline stopped, nothing more done after it.
    auto log = std::make_shared<FakePipeline::Log>();
    auto fake = std::make_unique<FakePipeline>(log);
    FakePipeline* raw = fake.get();
    raw->error = sys::either("Internal data stream error.");
    raw->st = {PlayState::Playing, false, false};
    sound::video_son::SoundPlayer player(std::move(fake));
    // The error must win over keeping in step: the sound has no position and the picture is at 50
    // s, which would otherwise bring a pause and a seek. Only the request for Null may appear in
    // the log.
    sound::video_son::sync_sound(player, true, 50.0);
    EXPECT_EQ(player.error, sys::either("Internal data stream error."));
    EXPECT_EQ(log->requests, std::vector<PlayState>{PlayState::Null});
    // The fake gave its error away in the first call and reports none now, so only the error kept
    // in the player can hold this call back.
    sound::video_son::sync_sound(player, true, 80.0);
    EXPECT_TRUE(log->seeks.empty());
    // Dropping the player stops its pipeline first.
    player = sound::video_son::SoundPlayer();
    // Exactly two requests: the first from the error, the second from dropping the player. This
    // also shows that the second sync asked for nothing.
    EXPECT_EQ(log->requests, (std::vector<PlayState>{PlayState::Null, PlayState::Null}));
}

TEST(SoundSync, SinkNamesFromTheEnvironmentAreElementNamesOnly) {
    EXPECT_TRUE(sound::video_son::valid_sink_name("fakesink"));
    EXPECT_TRUE(sound::video_son::valid_sink_name("pulse-sink_2"));
    EXPECT_FALSE(sound::video_son::valid_sink_name(""));
    // In GStreamer's launch syntax an exclamation mark links to a further element and an equals
    // sign sets a property. Text like this would describe a longer pipeline, not name one sink.
    EXPECT_FALSE(sound::video_son::valid_sink_name("fakesink ! filesink location=/tmp/x"));
    EXPECT_FALSE(sound::video_son::valid_sink_name("a\"b"));
}

TEST(SoundExtraction, AacClipGivesItsSamplesAt22050HzWithTheToneOnTop) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const fs::path clip = sound_clip("tone440.m4a", "sine=frequency=440:sample_rate=44100", 3.0);
    const Drained d = drain(clip);
    ASSERT_TRUE(d.pcm) << d.failure.value_or("closed without a result");
    EXPECT_EQ(d.pcm->rate, 22050u);
    EXPECT_EQ(d.pcm->path, clip);
    // 3 s at 22050 Hz are 66150 samples. The 2 % allow 1323 samples, or 60 ms, for padding at the
    // ends of the encoded track.
    EXPECT_NEAR(static_cast<double>(d.pcm->samples.size()), 66150.0, 0.02 * 66150.0);
    EXPECT_LT(d.pcm->start_s, 0.1);
    auto w = d.pcm->window_at(1.5, 8192);
    ASSERT_TRUE(w);
    auto s = analysis::spectral::magnitude_spectrum(*w, analysis::spectral::window_hann);
    ASSERT_TRUE(s);
    const std::size_t top = static_cast<std::size_t>(std::max_element(s->begin(), s->end()) - s->begin());
    // The spectrum leaves out the zero frequency, so index top stands for bin top + 1. Bins are
    // 22050 / 8192 = 2.69 Hz apart and 440 Hz lies between bins 163 and 164, so either neighbour
    // is right and the tolerance is one bin.
    EXPECT_NEAR((static_cast<double>(top) + 1.0) * 22050.0 / 8192.0, 440.0, 22050.0 / 8192.0);
    // Progress rises in steps of at least 2 %, never beyond 1.
    ASSERT_FALSE(d.progress.empty());
    for (std::size_t i = 0; i < d.progress.size(); ++i) {
        EXPECT_LE(d.progress[i], 1.0f);
        if (i > 0) {
            // Slightly under 0.02, because the difference of two rounded floats can fall just
            // short of the real step.
            EXPECT_GE(d.progress[i] - d.progress[i - 1], 0.0199f) << i;
        }
    }
}

TEST(SoundExtraction, TheFirstSampleIsAtItsMediaTimeDespiteTheEncodersPriming) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    // Bursts of 1 kHz starting at 1.000 s and 2.000 s of the source, at the two usual camera
    // rates; the encoder's priming frame is hidden by the file's edit list, and the samples
    // must still sit at the bursts' own times.
    for (const int rate : {48000, 44100}) {
        // The rate is part of the name because sound_clip makes a clip once per name: with one
        // shared name the second rate would silently get the first rate's file.
        const fs::path clip = sound_clip(fmt::format("bursts_{}.m4a", rate),
                                         fmt::format("aevalsrc='if(between(t,1,1.05)+between(t,2,2.05),0.8*"
                                                     "sin(2*PI*1000*(t-floor(t))),0)':s={}:d=3",
                                                     rate),
                                         3.0);
        const Drained d = drain(clip);
        ASSERT_TRUE(d.pcm) << d.failure.value_or("closed without a result");
        const Pcm& p = *d.pcm;
        std::vector<double> onsets;
        for (std::size_t k = 0; k < p.samples.size(); ++k) {
            const double t = p.start_s + static_cast<double>(k) / 22050.0;
            // The level is half of the burst's 0.8 amplitude, which a 1 kHz sine reaches a twelfth
            // of a millisecond after its start. The sine crosses that level many times within a
            // burst, so a new onset counts only 0.5 s after the last; the bursts last 50 ms and
            // start 1 s apart.
            if (std::abs(p.samples[k]) > 0.4 * 32768 && (onsets.empty() || t > onsets.back() + 0.5))
                onsets.push_back(t);
        }
        ASSERT_EQ(onsets.size(), 2u) << rate;
        // Half the burst's level is reached 0.083 ms after its start.
        EXPECT_NEAR(onsets[0], 1.0, 0.001) << rate;
        // One AAC frame of 1024 samples lasts 21.3 ms at 48 kHz and 23.2 ms at 44.1 kHz, so a
        // priming frame left in the track would miss this 1 ms tolerance by far.
        EXPECT_NEAR(onsets[1], 2.0, 0.001) << rate;
    }
}

namespace {

// ffmpeg's own 22 050 Hz mono decoding of `clip`, the reference the extraction is held to.
std::vector<std::int16_t> ffmpeg_pcm(const fs::path& clip) {
    // The prefix "file:" keeps ffmpeg from reading a colon in the path as the end of a protocol
    // name. The closing "-" sends the raw samples to standard output, where they are collected in
    // r->out.
    auto r = sys::platform::run_program(
        {videofx::ffmpeg_program(), "-nostdin", "-v", "error", "-i", "file:" + fs::absolute(clip).string(),
         "-vn", "-ac", "1", "-ar", "22050", "-f", "s16le", "-"},
        {.timeout = std::chrono::milliseconds(120000)});
    std::vector<std::int16_t> s;
    if (!r || r->exit_code != 0) {
        // The failure is recorded here and an empty vector returned; the caller's check on the
        // reference's length then ends its test.
        ADD_FAILURE() << "ffmpeg could not decode " << clip << ": " << (r ? r->err : r.error());
        return s;
    }
    // Each byte goes through uint8_t first, since a plain char may be signed: a low byte of F0
    // would then widen to FFF0 and overwrite the high byte. The bound i + 1 skips a single byte
    // left at the end.
    for (std::size_t i = 0; i + 1 < r->out.size(); i += 2)
        s.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(r->out[i]) |
                                              static_cast<std::uint8_t>(r->out[i + 1]) << 8));
    return s;
}

}  // namespace

TEST(SoundExtraction, EverySampleToTheTracksEndAtBothCameraRates) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    // 10 s of a 440 Hz tone at half scale: 48 kHz stereo beside a small picture as the cameras
    // write it, and 44.1 kHz mono alone. The AAC frames do not fill the last packet, whose
    // samples must come out all the same.
    struct Case {
        const char* name;
        const char* source;
        bool with_video;
    };
    const Case cases[] = {
        {"tone_end_48k.mp4", "aevalsrc='0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t)':s=48000:d=10", true},
        {"tone_end_44k.m4a", "aevalsrc='0.5*sin(2*PI*440*t)':s=44100:d=10", false},
    };
    for (const Case& c : cases) {
        const fs::path clip = sound_clip(c.name, c.source, 10.0, c.with_video);
        const std::vector<std::int16_t> reference = ffmpeg_pcm(clip);
        ASSERT_GT(reference.size(), 220000u) << c.name;
        const Drained d = drain(clip);
        ASSERT_TRUE(d.pcm) << c.name << ": " << d.failure.value_or("closed without a result");
        const Pcm& p = *d.pcm;
        EXPECT_NEAR(p.start_s, 0.0, 1e-6) << c.name;
        EXPECT_EQ(p.samples.size(), reference.size()) << c.name;
        // The last 64 samples as ffmpeg gives them.
        const std::size_t n = std::min<std::size_t>({64, p.samples.size(), reference.size()});
        // Counted back from the end of both tracks, so the two ends are compared even if the
        // lengths differ. The tolerance is 2 steps of the 16-bit scale, which leaves room for
        // different rounding in the two resamplers.
        for (std::size_t k = 1; k <= n; ++k)
            EXPECT_NEAR(p.samples[p.samples.size() - k], reference[reference.size() - k], 2)
                << c.name << " " << k;
        // The tone itself up to its end at 10 s: the last 10 ms against the sine they sample.
        if (p.samples.size() < 220500u) {
            ADD_FAILURE() << c.name << ": the track ends at "
                          << static_cast<double>(p.samples.size()) / 22050.0 << " s";
            // The loop below reads up to index 220499, so a shorter track must not reach it. The
            // failure is already recorded, and the other clip is still tried.
            continue;
        }
        double err2 = 0.0, sig2 = 0.0;
        // The 220 samples before the 10 s mark. Dividing the summed squared error by the sine's
        // own sum makes the result independent of loudness: silence there would give 1, and a tone
        // shifted in time would also show as error.
        for (std::size_t k = 220500 - 220; k < 220500; ++k) {
            const double t = p.start_s + static_cast<double>(k) / 22050.0;
            const double want = 0.5 * 32768.0 * std::sin(2.0 * std::numbers::pi * 440.0 * t);
            err2 += (p.samples[k] - want) * (p.samples[k] - want);
            sig2 += want * want;
        }
        EXPECT_LT(std::sqrt(err2 / sig2), 0.1) << c.name;
    }
}

TEST(SoundExtraction, ASoundTrackThatStartsLateKeepsItsMediaTime) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    // A burst at 1 s of a sound laid 0.5 s after the picture's start: the file says so by an
    // empty edit before the sound's media, and the burst is at 1.5 s of the video.
    const fs::path clip = videofx::clip_dir() / "late_sound.mp4";
    // Run directly because sound_clip has no way to shift a track. -itsoffset applies only to the
    // input that follows it, so the sound is moved and the picture, given before it, still starts
    // at 0. -y replaces a file left by an earlier run.
    auto r = sys::platform::run_program({videofx::ffmpeg_program(),
                                         "-nostdin",
                                         "-v",
                                         "error",
                                         "-y",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "testsrc=size=160x120:rate=10:duration=4",
                                         "-itsoffset",
                                         "0.5",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "aevalsrc='0.8*sin(2*PI*1000*t)*between(t,1,1.05)':s=48000:d=3",
                                         "-map",
                                         "0:v",
                                         "-map",
                                         "1:a",
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "ultrafast",
                                         "-c:a",
                                         "aac",
                                         clip.string()},
                                        {.timeout = std::chrono::milliseconds(120000)});
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
    const Drained d = drain(clip);
    ASSERT_TRUE(d.pcm) << d.failure.value_or("closed without a result");
    const Pcm& p = *d.pcm;
    std::optional<double> onset;
    for (std::size_t k = 0; k < p.samples.size() && !onset; ++k)
        if (std::abs(p.samples[k]) > 0.4 * 32768) onset = p.start_s + static_cast<double>(k) / 22050.0;
    ASSERT_TRUE(onset);
    // 1.0 s in the sound's own source plus the 0.5 s shift. If the empty edit were ignored, the
    // burst would be found at 1.0 s.
    EXPECT_NEAR(*onset, 1.5, 0.002);
}

TEST(SoundExtraction, AVideoWithoutSoundSaysSoInBothLanguages) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    LangGuard g;
    const fs::path clip = videofx::h264_clip();
    sys::set_language(sys::Lang::Fr);
    const Drained fr = drain(clip);
    EXPECT_EQ(fr.failure, "pas de son dans cette vidéo");
    sys::set_language(sys::Lang::En);
    const Drained en = drain(clip);
    EXPECT_EQ(en.failure, "no sound in this video");
    // A file that is no video at all: GStreamer's own text, never a hang.
    const fs::path junk = videofx::clip_dir() / "junk.mp4";
    // The stream is a temporary, destroyed at the end of this statement, so the text is written
    // out and the file closed before the worker opens it.
    std::ofstream(junk) << "not a movie";
    const Drained bad = drain(junk);
    // Either ending will do, but a worker that sends nothing until drain's minute is over sets
    // neither field and fails here.
    EXPECT_TRUE(bad.failure || bad.closed_early);
    EXPECT_FALSE(bad.pcm);
}

TEST(SoundPlayback, PlaysAVideosSoundOnAFakeSinkInStep) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const fs::path clip = sound_clip("tone_video.mp4", "sine=frequency=300:sample_rate=44100", 4.0, true);
    auto player = sound::video_son::open_sound(clip, "fakesink");
    ASSERT_TRUE(player) << player.error();
    // Frames at about 60 per second: the sound settles into playing near the picture's time.
    const auto start = std::chrono::steady_clock::now();
    bool in_step = false;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10) && !in_step) {
        // The picture starts at 1.0 s and moves on with the wall clock, also while the sound is
        // still seeking. The sound has to catch up with a moving time, as it would behind a real
        // window.
        const double t =
            1.0 + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sound::video_son::sync_sound(*player, true, t);
        ASSERT_FALSE(player->error) << *player->error;
        const auto s = player->pipeline->states();
        const auto pos = player->pipeline->position_ns();
        // A position counts only when the sound is playing and no state change is pending; during
        // a change it could belong to the place the sound is leaving.
        in_step = s.current == sound::video_son::PlayState::Playing && !s.pending && pos &&
                  std::abs(static_cast<double>(*pos) / 1e9 - t) < 0.25;
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    EXPECT_TRUE(in_step);
    // A video without a sound track: the player says so instead of playing.
    auto silent = sound::video_son::open_sound(videofx::h264_clip(), "fakesink");
    // Opening succeeds even without a sound track. The lack of one shows only later, as an error
    // that sync_sound picks up, which is why the loop below keeps calling it, for about 3 s at
    // most.
    ASSERT_TRUE(silent) << silent.error();
    for (int i = 0; i < 300 && !silent->error; ++i) {
        sound::video_son::sync_sound(*silent, true, 0.5);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(silent->error);
    EXPECT_EQ(silent->error->now(), sound::audio_pcm::no_sound_text());
}

TEST(SoundPlayback, AFakeSinkRendersOnTheClockNeverAheadOfTheTimeSinceItStarted) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    // Name, source and length are the same as in the test before. Whichever test runs first makes
    // the clip, so a change to one call has to be made in the other too.
    const fs::path clip = sound_clip("tone_video.mp4", "sine=frequency=300:sample_rate=44100", 4.0, true);
    auto player = sound::video_son::open_sound(clip, "fakesink");
    ASSERT_TRUE(player) << player.error();
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for a pending state change to end and then asks once more, so the answer is the
    // present state whether the loop ended by settling or by the time limit. That limit of 30 s is
    // shared by all the waits of this test.
    const auto settled = [&] {
        while (std::chrono::steady_clock::now() < bound && player->pipeline->states().pending)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !player->pipeline->states().pending;
    };
    ASSERT_TRUE(settled());
    player->pipeline->seek_ns(0);
    ASSERT_TRUE(settled());
    // Taken before the request to play, so the time it takes to start only makes the sound look
    // later. A slow machine therefore cannot make the position seem ahead of the clock.
    const auto started = std::chrono::steady_clock::now();
    player->pipeline->request(sound::video_son::PlayState::Playing);
    // Rendered on the clock, its position never passes the time since the start; fed as fast as
    // it takes, it would be at the track's end at once.
    double ahead = -1.0, last = 0.0;
    while (std::chrono::steady_clock::now() < bound && last < 0.5) {
        // The position is read before the clock. A delay between the two readings makes since
        // larger and ahead smaller, so it cannot cause a false failure either.
        const auto pos = player->pipeline->position_ns();
        const double since =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (pos && player->pipeline->states().current == sound::video_son::PlayState::Playing) {
            last = static_cast<double>(*pos) / 1e9;
            ahead = std::max(ahead, last - since);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Needed for the next check to mean something: had the sound never played, ahead would still
    // be -1 and would pass.
    EXPECT_GE(last, 0.5) << "it plays";
    EXPECT_LE(ahead, 0.02);
}
