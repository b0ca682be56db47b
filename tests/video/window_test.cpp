// The video window without drawing: clock against the shared cursor, time mapping, the outside
// flag, names and texts, the layout record and the camera-view file with its settling delay.
#include "video/window.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "format_builders.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace {

namespace fs = std::filesystem;
using video::player::DecodeCommand;
using video::player::FrameMessage;
using video::player::OpenResult;
using video::player::VideoPlayer;
using video::window::Clock;
using video::window::VideoWindow;

Clock::time_point at(Clock::time_point t0, double s) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

Recording recording_of(double first, double last, std::optional<double> epoch = std::nullopt) {
    Recording r;
    for (double t = first; t <= last + 1e-9; t += 0.1) r.time.push_back(t);
    r.time.back() = last;
    r.epoch_utc = epoch;
    return r;
}

// The window's openings answered by the test: a player of that duration, its frames sent by hand.
struct Rig {
    Clock::time_point t0 = Clock::now();
    std::unique_ptr<VideoWindow> w;
    std::optional<sys::jobs::Sender<OpenResult>> open_tx;
    std::optional<video::player::FrameSender> frames;
    std::optional<sys::jobs::Receiver<DecodeCommand>> commands;
    int opens = 0;
    double last_start = -1.0;
    std::optional<video::player::PictureBox> last_box;

    explicit Rig(VideoLink link = {std::nullopt, "/nowhere/clip.mp4", 0.0, false}) {
        w = std::make_unique<VideoWindow>(std::move(link), t0);
        w->opener = [this](const fs::path&, std::uint32_t, double start,
                           std::optional<video::player::PictureBox> box) {
            auto [tx, rx] = sys::jobs::channel<OpenResult>();
            open_tx.emplace(std::move(tx));
            ++opens;
            last_start = start;
            last_box = box;
            return video::window::Opener::result_type(video::player::PendingOpen{std::move(rx)});
        };
    }
    void deliver(double duration, double fps = 25.0, std::size_t tracks = 1) {
        auto [ftx, frx] = video::player::frame_channel();
        auto [ctx, crx] = sys::jobs::channel<DecodeCommand>();
        frames.emplace(std::move(ftx));
        commands.emplace(std::move(crx));
        auto p = std::make_unique<VideoPlayer>(
            VideoPlayer::Channels{std::move(frx), std::move(ctx), nullptr, {}}, tracks, 0.0, duration, t0);
        p->duration_s = duration;
        p->fps = fps;
        ASSERT_TRUE(open_tx->send(OpenResult(std::move(p))));
    }
    video::window::UpdateResult step(const Recording& r, double& cursor, double wall) {
        return video::window::update(*w, r, cursor, at(t0, wall));
    }
    // A player showing a frame at `t`, as after a paused update.
    void showing(const Recording& r, double t, double fps = 30.0, std::uint32_t width = 2) {
        double cursor = t;
        step(r, cursor, 0.0);
        deliver(600.0, fps);
        step(r, cursor, 0.01);
        video::decode::VideoFrame f;
        f.time_s = t;
        f.width = width;
        f.height = width / 2 + width % 2 * 2;
        f.data.assign(video::decode::nv12_frame_bytes(f.width, f.height), 100);
        FrameMessage m{{std::move(f)}, w->player->generation()};
        ASSERT_EQ(frames->try_send(m), video::player::FrameSender::Tried::Sent);
        step(r, cursor, 0.02);
        ASSERT_NE(w->shown(), nullptr);
    }
};

TEST(VideoWindowClock, PausedFollowsTheCursorAndPlayingDrivesIt) {
    const Recording rec = recording_of(0.0, 100.0);
    Rig rig({std::nullopt, "/nowhere/clip.mp4", 2.0, false});
    double cursor = 10.0;
    rig.step(rec, cursor, 0.0);
    EXPECT_EQ(rig.opens, 1);
    EXPECT_DOUBLE_EQ(rig.last_start, 12.0);  // the opening starts at the cursor's video time
    EXPECT_DOUBLE_EQ(rig.w->position_s, 12.0);
    // Paused: a cursor move moves the video, the cursor is left alone.
    cursor = 30.0;
    rig.step(rec, cursor, 0.5);
    EXPECT_DOUBLE_EQ(cursor, 30.0);
    EXPECT_DOUBLE_EQ(rig.w->position_s, 32.0);
    // Linked playing: the clock advances the cursor...
    video::window::toggle_play(*rig.w, rec, cursor);
    rig.step(rec, cursor, 1.0);
    EXPECT_DOUBLE_EQ(cursor, 30.0);  // first step after the start: dt 0
    auto r = rig.step(rec, cursor, 1.5);
    EXPECT_NEAR(cursor, 30.5, 1e-9);
    EXPECT_TRUE(r.repaint_now);
    // ...and another window's jump makes the video jump and play on from there, once the
    // picture of the new place is on show.
    rig.deliver(600.0, 25.0);
    rig.step(rec, cursor, 1.6);
    ASSERT_TRUE(rig.w->player);
    cursor = 60.0;
    rig.step(rec, cursor, 2.0);
    EXPECT_DOUBLE_EQ(cursor, 60.0);
    EXPECT_DOUBLE_EQ(rig.w->position_s, 62.0);
    EXPECT_TRUE(rig.w->playing);
    rig.step(rec, cursor, 2.5);
    EXPECT_DOUBLE_EQ(cursor, 60.0) << "no picture of 62 s yet: the clock stands";
    video::decode::VideoFrame f;
    f.time_s = 62.0;
    f.width = f.height = 2;
    f.data.assign(6, 100);
    FrameMessage m{{std::move(f)}, rig.w->player->generation()};
    ASSERT_EQ(rig.frames->try_send(m), video::player::FrameSender::Tried::Sent);
    rig.step(rec, cursor, 2.6);  // the picture comes
    rig.step(rec, cursor, 2.7);  // and the clock starts from it
    EXPECT_DOUBLE_EQ(cursor, 60.0);
    rig.step(rec, cursor, 3.2);
    EXPECT_NEAR(cursor, 60.5, 1e-9);
    // Speed ×2.
    rig.w->speed = 2.0;
    rig.step(rec, cursor, 3.7);
    EXPECT_NEAR(cursor, 61.5, 1e-9);
}

namespace {

// A sound pipeline whose states the test sets; it remembers where it was sought and what asked.
struct HeldSound final : sound::video_son::SoundPipeline {
    struct Shared {
        States st{sound::video_son::PlayState::Paused, true, false};  // prerolling
        std::vector<double> seeks_s;
        std::vector<sound::video_son::PlayState> requests;
    };
    std::shared_ptr<Shared> s;
    explicit HeldSound(std::shared_ptr<Shared> shared) : s(std::move(shared)) {}
    std::optional<sys::Bilingual> pop_error() override { return std::nullopt; }
    States states() override { return s->st; }
    std::optional<std::int64_t> position_ns() override {
        if (s->seeks_s.empty()) return std::nullopt;
        return static_cast<std::int64_t>(std::llround(s->seeks_s.back() * 1e9));
    }
    void seek_ns(std::int64_t ns) override { s->seeks_s.push_back(static_cast<double>(ns) / 1e9); }
    void request(sound::video_son::PlayState st) override { s->requests.push_back(st); }
};

}  // namespace

TEST(VideoWindowClock, PlayWaitsForTheSoundPreRolledAtThePictureForASecondAtMost) {
    const Recording rec = recording_of(0.0, 100.0);
    for (const bool sound_comes : {true, false}) {
        Rig rig;
        auto shared = std::make_shared<HeldSound::Shared>();
        rig.w->sound_on = true;
        rig.w->sound_opener = [shared](const fs::path&) {
            return video::window::SoundOpener::result_type(
                sound::video_son::SoundPlayer(std::make_unique<HeldSound>(shared)));
        };
        double cursor = 4.0;
        rig.step(rec, cursor, 0.0);
        video::window::toggle_play(*rig.w, rec, cursor);
        // The sound still prerolls: the picture stands at 4 s.
        for (const double wall : {0.1, 0.3, 0.5}) {
            rig.step(rec, cursor, wall);
            EXPECT_DOUBLE_EQ(cursor, 4.0) << wall << (sound_comes ? "" : " (no sound)");
        }
        if (sound_comes) {
            // Prerolled: sought to the picture's time, then both start from there together.
            shared->st = {sound::video_son::PlayState::Paused, false, false};
            rig.step(rec, cursor, 0.6);
            EXPECT_DOUBLE_EQ(cursor, 4.0);
            ASSERT_EQ(shared->seeks_s, std::vector<double>{4.0});
            rig.step(rec, cursor, 0.7);
            EXPECT_DOUBLE_EQ(cursor, 4.0) << "the first frame of playing";
            EXPECT_EQ(shared->requests,
                      std::vector<sound::video_son::PlayState>{sound::video_son::PlayState::Playing});
            shared->st = {sound::video_son::PlayState::Playing, false, false};
            rig.step(rec, cursor, 0.9);
            EXPECT_NEAR(cursor, 4.2, 1e-9);
        } else {
            // A sound that never gets ready holds the picture one second, no more.
            rig.step(rec, cursor, 1.15);
            EXPECT_DOUBLE_EQ(cursor, 4.0);
            rig.step(rec, cursor, 1.35);
            EXPECT_NEAR(cursor, 4.2, 1e-9);
        }
    }
}

namespace {

// A sink on the test's own clock: paused where it was sought and ready at once, playing on from
// its place as the test's time runs, a timed start kept to the instant, or begun `start_lag` after
// it as a sound server does. Every stretch it played is kept, to tell when each instant of the
// track was heard.
struct WallSink final : sound::video_son::SoundPipeline {
    struct Run {
        double since, from_s, until;
    };
    struct Shared {
        double wall = 0.0;  // the test's clock, seconds
        double start_lag = 0.0;
        sound::video_son::PlayState state = sound::video_son::PlayState::Paused;
        double since = 0.0, from_s = 0.0;
        std::vector<Run> runs;
        int seeks = 0, shifts = 0;
        double position() const {
            return state == sound::video_son::PlayState::Playing ? from_s + std::max(wall - since, 0.0)
                                                                 : from_s;
        }
        void end_run() {
            if (state != sound::video_son::PlayState::Playing) return;
            runs.push_back({since, from_s, std::max(wall, since)});
            from_s = position();
        }
        // When the track's instant `t` was first heard.
        std::optional<double> heard(double t) const {
            for (const Run& r : runs)
                if (t >= r.from_s && t < r.from_s + (r.until - r.since)) return r.since + (t - r.from_s);
            return std::nullopt;
        }
    };
    std::shared_ptr<Shared> s;
    explicit WallSink(std::shared_ptr<Shared> shared) : s(std::move(shared)) {}
    std::optional<sys::Bilingual> pop_error() override { return std::nullopt; }
    States states() override { return {s->state, false, false}; }
    std::optional<std::int64_t> position_ns() override { return std::llround(s->position() * 1e9); }
    void seek_ns(std::int64_t ns) override {
        s->end_run();
        ++s->seeks;
        s->from_s = static_cast<double>(ns) / 1e9;
        s->since = s->wall;
    }
    void request(sound::video_son::PlayState st) override {
        s->end_run();
        s->state = st;
        s->since = s->wall;
    }
    void play_in(std::int64_t delay_ns) override {
        s->end_run();
        s->state = sound::video_son::PlayState::Playing;
        s->since = s->wall + static_cast<double>(delay_ns) / 1e9 + s->start_lag;
    }
    bool shift_ns(std::int64_t delta_ns) override {
        s->end_run();
        ++s->shifts;
        s->since = s->wall + static_cast<double>(delta_ns) / 1e9;
        return true;
    }
};

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

TEST(VideoWindowSound, ThePicturesAgeIsHalfAFrameWeightedByLengthPlusThePresent) {
    struct Case {
        const char* what;
        std::vector<double> intervals;  // between updates, seconds
        double present_s;               // from each update to its present; negative: unknown
        double age_s;                   // by hand
    };
    const Case cases[] = {
        {"11 frames a second, presented 30 ms after the update", {1 / 11.0}, 0.030, 0.5 / 11.0 + 0.030},
        // An instant falls in a 100 ms frame twice as often as in a 50 ms one: 12 500 / 300 ms.
        {"50 and 100 ms in turn, present unknown", {0.05, 0.1}, -1.0, (0.0025 + 0.01) / (2.0 * 0.15)},
        {"60 frames a second, presented at once", {1 / 60.0}, 0.0, 0.5 / 60.0},
        {"3 frames a second: held at 0.2 s", {1 / 3.0}, 0.1, 0.2},
        {"stalls of a second are no frame rate", {1.0}, 0.01, 0.01},
    };
    for (const Case& c : cases) {
        video::window::PictureAge age;
        const Clock::time_point t0 = Clock::now();
        double wall = 0.0;
        std::optional<video::window::PresentTimes> present;
        // Long enough for the weighted means to forget their start.
        for (int k = 0; k < 2000; ++k) {
            const Clock::time_point update = at(t0, wall);
            age.frame(update, present);
            present = c.present_s >= 0.0
                          ? std::optional(video::window::PresentTimes{update, at(t0, wall + c.present_s)})
                          : std::nullopt;
            wall += c.intervals[k % c.intervals.size()];
        }
        EXPECT_NEAR(age.seconds(), c.age_s, 0.004) << c.what;
    }
}

TEST(VideoWindowSound, ThePicturesAgeIsMeasuredFromEachPicturesInstantToItsPresent) {
    struct Case {
        const char* what;
        double ui_fps;
        double phase_s;    // the first update after the first picture
        double late_s;     // each picture decoded that long after its time
        double present_s;  // from each update to its pixels
        double stall_at;   // one update held 0.45 s there (wall seconds); negative: none
        double age_s;      // by hand
    };
    // Pictures at 30 a second.
    const Case cases[] = {
        {"updates 10 ms after each picture, presented 15 ms after", 30.0, 0.010, 0.0, 0.015, -1.0, 0.025},
        {"the same, just after a stall of 0.45 s", 30.0, 0.010, 0.0, 0.015, 9.3, 0.025},
        // Each picture first taken by the third update after its time, 35.3 ms on.
        {"60 updates a second, pictures decoded 30 ms late", 60.0, 0.002, 0.030, 0.010, -1.0,
         0.002 + 2.0 / 60.0 + 0.010},
        // Every picture's instant counts, those passed over too: half of an update's 91 ms.
        {"11 updates a second, presented 30 ms after", 11.0, 0.013, 0.0, 0.030, -1.0, 0.5 / 11.0 + 0.030},
    };
    for (const Case& c : cases) {
        video::window::PictureAge age;
        const Clock::time_point t0 = Clock::now();
        std::vector<video::window::PresentTimes> handed;
        double wall = c.phase_s;
        bool stalled = false;
        while (wall < 10.0) {
            const Clock::time_point update = at(t0, wall);
            std::optional<video::window::PresentTimes> last;
            for (const auto& f : handed)
                if (f.shown <= update) last = f;
            age.frame(update, last);
            const double picture = std::floor((wall - c.late_s) * 30.0 + 1e-9) / 30.0;
            age.drawn(picture, wall, 30.0);
            handed.push_back({at(t0, wall - 0.001), at(t0, wall + c.present_s)});
            wall += 1.0 / c.ui_fps;
            if (c.stall_at >= 0.0 && !stalled && wall >= c.stall_at) wall += 0.45, stalled = true;
        }
        EXPECT_NEAR(age.seconds(), c.age_s, 0.003) << c.what;
    }
}

TEST(VideoWindowSound, EachInstantIsHeardAsItsPictureShowsWhateverTheWindowsFrameRate) {
    const Recording rec = recording_of(0.0, 100.0);
    struct Case {
        double fps;                // the window's frames
        double present_s;          // from a frame's update to its pixels, within the frame
        double later_present_s;    // the same from 3 s of playing on (the load grew)
        double start_lag_s = 0.0;  // the sink begins that long after the instant it was timed to
    };
    // Frames drawn in part shown only after the next one is built: {60, 24 ms} and {30, 40 ms}.
    // A sound server's sink begins late: moved where it should be once it begins.
    const Case cases[] = {
        {60.0, 0.004, 0.004},        {30.0, 0.012, 0.012},        {11.0, 0.030, 0.030},
        {11.0, 0.060, 0.060},        {30.0, 0.004, 0.028},        {11.0, 0.050, 0.020},
        {60.0, 0.024, 0.024},        {30.0, 0.040, 0.045},        {30.0, 0.012, 0.012, 0.066},
        {60.0, 0.004, 0.004, 0.095}, {11.0, 0.030, 0.030, 0.040}, {30.0, 0.012, 0.012, 0.200}};
    for (const Case& c : cases)
        for (const double phase : {0.0, 0.37, 0.74}) {
            const std::string what =
                fmt::format("{} fps, presented after {} then {} ms, the sink {} ms late, phase {}", c.fps,
                            c.present_s * 1e3, c.later_present_s * 1e3, c.start_lag_s * 1e3, phase);
            Rig rig;
            auto sink = std::make_shared<WallSink::Shared>();
            sink->start_lag = c.start_lag_s;
            rig.w->sound_on = true;
            rig.w->sound_opener = [sink](const fs::path&) {
                return video::window::SoundOpener::result_type(
                    sound::video_son::SoundPlayer(std::make_unique<WallSink>(sink)));
            };
            const double period = 1.0 / c.fps;
            double cursor = 4.0;
            rig.step(rec, cursor, 0.0);
            rig.step(rec, cursor, 0.05);  // paused: the sound waits at 4 s
            const int seeks = sink->seeks;
            video::window::toggle_play(*rig.w, rec, cursor);
            // Each frame: when its picture reaches the screen and the time it was drawn for.
            std::vector<std::pair<double, double>> shown;
            std::vector<video::window::PresentTimes> handed;  // every frame drawn so far
            for (double wall = 0.1 + phase * period; wall < 25.0; wall += period) {
                const double present = wall < 3.0 ? c.present_s : c.later_present_s;
                sink->wall = wall;
                // The window system's last frame on screen at this update.
                rig.w->last_present.reset();
                for (auto f = handed.rbegin(); f != handed.rend(); ++f)
                    if (f->shown <= at(rig.t0, wall)) {
                        rig.w->last_present = *f;
                        break;
                    }
                rig.step(rec, cursor, wall);
                handed.push_back({at(rig.t0, wall), at(rig.t0, wall + present)});
                shown.emplace_back(wall + present, rig.w->position_s);
            }
            sink->end_run();
            // Instants on no frame's edge, every 0.37 s, once a change of load was taken in: heard
            // minus first shown.
            std::vector<double> gaps;
            for (double t = 18.0; t < 28.0; t += 0.37) {
                const auto seen = std::find_if(shown.begin(), shown.end(),
                                               [&](const auto& s) { return s.second >= t - 1e-9; });
                const std::optional<double> heard = sink->heard(t);
                ASSERT_NE(seen, shown.end()) << what;
                ASSERT_TRUE(heard) << what << " " << t;
                gaps.push_back(*heard - seen->first);
            }
            double worst = 0.0;
            for (double g : gaps) worst = std::max(worst, std::abs(g));
            EXPECT_LE(std::abs(median_of(gaps)), 0.020) << what;
            // A picture shows for a frame: heard within half of it from its middle, give or take the
            // 10 ms stray the sound is left with.
            EXPECT_LE(worst, 0.5 * period + 0.011) << what;
            EXPECT_EQ(sink->seeks, seeks) << what << ": started from where it waited, never sought again";
        }
}

TEST(VideoWindowClock, PlayingAsksForEachFrameAtTheNextPicturesInstant) {
    const Recording rec = recording_of(0.0, 100.0);
    Rig rig;
    rig.showing(rec, 4.0, 30.0);
    const auto send = [&](double t) {
        video::decode::VideoFrame f;
        f.time_s = t;
        f.width = 2;
        f.height = 2;
        f.data.assign(video::decode::nv12_frame_bytes(2, 2), 100);
        ASSERT_EQ(rig.frames->try_send(FrameMessage{{std::move(f)}, rig.w->player->generation()}),
                  video::player::FrameSender::Tried::Sent);
    };
    for (int k = 1; k <= 3; ++k) send(4.0 + k / 30.0);
    double cursor = 4.0;
    video::window::toggle_play(*rig.w, rec, cursor);
    // Taken once the clock is within a hundredth of a picture of it; asked half a millisecond on.
    const auto due = [](double picture, double clock) { return picture - 0.01 / 30.0 - clock + 0.0005; };
    double wall = 0.03;
    auto r = rig.step(rec, cursor, wall);
    ASSERT_TRUE(rig.w->playing);
    ASSERT_DOUBLE_EQ(rig.w->position_s, 4.0);
    for (int k = 1; k <= 2; ++k) {
        const double picture = 4.0 + k / 30.0;
        EXPECT_FALSE(r.repaint_now) << k;
        ASSERT_TRUE(r.at) << k;
        EXPECT_NEAR(std::chrono::duration<double>(*r.at - at(rig.t0, wall)).count(),
                    due(picture, rig.w->position_s), 1e-6)
            << k;
        EXPECT_TRUE(rig.w->frames_timed->load()) << k << ": the decoder's deliveries wake nothing meanwhile";
        // The frame at that instant draws that picture.
        wall += std::chrono::duration<double>(*r.at - at(rig.t0, wall)).count();
        r = rig.step(rec, cursor, wall);
        ASSERT_NE(rig.w->shown(), nullptr);
        EXPECT_DOUBLE_EQ(rig.w->shown()->time_s, picture) << k;
    }
    // Nothing decoded ahead: the next frame at once, woken by the decoder's next picture.
    r = rig.step(rec, cursor, wall + 0.04);
    EXPECT_TRUE(r.repaint_now);
    EXPECT_FALSE(r.at);
    EXPECT_FALSE(rig.w->frames_timed->load());
    // Every second picture only (eased): at the next of those, none of the frames between asked
    // for; the frame at that instant draws that picture.
    for (int k = 4; k <= 8; ++k) send(4.0 + k / 30.0);
    rig.w->half_rate = true;
    wall += 0.045;
    r = rig.step(rec, cursor, wall);
    for (int n = 0; n < 3; ++n) {
        const double clock = rig.w->position_s;
        // Hand worked: the first multiple of 1/15 s past the clock (the slack taken in).
        const double picture = (std::floor((clock + 0.01 / 30.0) * 15.0) + 1.0) / 15.0;
        EXPECT_FALSE(r.repaint_now) << n;
        ASSERT_TRUE(r.at) << n;
        EXPECT_NEAR(std::chrono::duration<double>(*r.at - at(rig.t0, wall)).count(), due(picture, clock),
                    1e-6)
            << n;
        wall += std::chrono::duration<double>(*r.at - at(rig.t0, wall)).count();
        r = rig.step(rec, cursor, wall);
        ASSERT_NE(rig.w->shown(), nullptr);
        EXPECT_NEAR(rig.w->shown()->time_s, picture, 1e-9) << n;
    }
    // Paused: no frame asked for.
    video::window::toggle_play(*rig.w, rec, cursor);
    r = rig.step(rec, cursor, wall + 0.01);
    EXPECT_FALSE(r.repaint_now);
    EXPECT_FALSE(r.at);
    EXPECT_FALSE(rig.w->frames_timed->load());
}

TEST(VideoWindowClock, UnlinkedPlaybackIgnoresHoverAndStopsAtTheVideoEnd) {
    const Recording rec = recording_of(0.0, 100.0);
    Rig rig;
    double cursor = 5.0;
    rig.step(rec, cursor, 0.0);
    rig.deliver(8.0);
    rig.step(rec, cursor, 0.1);
    ASSERT_TRUE(rig.w->player);
    EXPECT_EQ(rig.w->duration_s, 8.0);
    video::window::toggle_link(*rig.w, rec, cursor);
    ASSERT_FALSE(rig.w->linked);
    video::window::toggle_play(*rig.w, rec, cursor);
    rig.step(rec, cursor, 0.2);
    rig.step(rec, cursor, 1.2);
    EXPECT_NEAR(cursor, 6.0, 1e-9);
    cursor = 50.0;  // hovering a plot
    rig.step(rec, cursor, 1.7);
    EXPECT_NEAR(cursor, 6.5, 1e-9);  // rewritten from the video
    rig.step(rec, cursor, 4.0);
    EXPECT_FALSE(rig.w->playing);
    EXPECT_DOUBLE_EQ(rig.w->position_s, 8.0);
    // Play at the end starts the video again at 0, the cursor at its recording time.
    video::window::toggle_play(*rig.w, rec, cursor);
    EXPECT_DOUBLE_EQ(rig.w->position_s, 0.0);
    EXPECT_DOUBLE_EQ(cursor, 0.0);
    // Linking again puts the cursor on the instant on show.
    rig.w->position_s = 100.0;
    rig.w->link.offset_s = 2.0;
    rig.w->playing = false;
    video::window::toggle_link(*rig.w, rec, cursor);
    EXPECT_DOUBLE_EQ(cursor, 98.0);
}

TEST(VideoWindowClock, LinkedPlaybackStopsOnTheLastSampleAndPlayRestartsAtTheFirst) {
    const Recording rec = recording_of(3.0, 20.0);
    Rig rig;
    double cursor = 19.5;
    rig.step(rec, cursor, 0.0);
    video::window::toggle_play(*rig.w, rec, cursor);
    rig.step(rec, cursor, 0.1);
    rig.step(rec, cursor, 1.1);
    EXPECT_DOUBLE_EQ(cursor, 20.0);
    EXPECT_FALSE(rig.w->playing);
    video::window::toggle_play(*rig.w, rec, cursor);
    EXPECT_DOUBLE_EQ(cursor, 3.0);
    EXPECT_TRUE(rig.w->playing);
    // A time base of one value: Play takes 0 and just under 1 s.
    Recording one;
    one.time = {5.0};
    double c = 0.9999999995;
    rig.w->playing = false;
    video::window::toggle_play(*rig.w, one, c);
    EXPECT_DOUBLE_EQ(c, 0.0);
}

TEST(VideoWindowTime, UtcShiftAndOutsideFlag) {
    // The video starts 2 h before the recording's origin.
    const double origin = 1.7e9;
    Rig rig({origin - 7200.0, "/nowhere/clip.mp4", 0.0, false});
    EXPECT_DOUBLE_EQ(rig.w->video_time(12.0, origin), 7212.0);
    EXPECT_DOUBLE_EQ(rig.w->recording_time(7212.0, origin), 12.0);
    EXPECT_DOUBLE_EQ(rig.w->video_time(12.0, std::nullopt), 12.0);  // one clock missing: no shift

    const Recording rec = recording_of(-5.0, 100.0);
    rig.w->link.epoch_utc.reset();
    double cursor = 0.0;
    rig.step(rec, cursor, 0.0);
    rig.deliver(60.0);
    struct Case {
        double v;
        bool outside;
        double by;
    };
    for (const Case c : {Case{-0.4, false, -60.4}, Case{-0.6, true, 0.6}, Case{60.5, false, 0.5},
                         Case{60.6, true, 0.6}, Case{30.0, false, -30.0}}) {
        cursor = c.v;
        rig.step(rec, cursor, 0.1);
        EXPECT_EQ(rig.w->outside_cursor, c.outside) << c.v;
        EXPECT_NEAR(rig.w->outside_by_s, c.by, 1e-9) << c.v;
    }
}

TEST(VideoWindowTime, PlayerShowsTheFrameOfTheCursorAndCountsShownFrames) {
    const Recording rec = recording_of(0.0, 100.0);
    Rig rig;
    double cursor = 4.0;
    rig.step(rec, cursor, 0.0);
    rig.deliver(60.0);
    rig.step(rec, cursor, 0.05);
    ASSERT_TRUE(rig.w->player);
    // The decoder answers the seek to 4 s with frames from there.
    for (int i = 0; i < 4; ++i) {
        video::decode::VideoFrame f;
        f.time_s = 4.0 + i * 0.04;
        f.width = f.height = 2;
        f.data.assign(6, 100);
        FrameMessage m{{std::move(f)}, rig.w->player->generation()};
        rig.frames->try_send(m);
    }
    rig.step(rec, cursor, 0.1);
    ASSERT_NE(rig.w->shown(), nullptr);
    EXPECT_NEAR(rig.w->shown()->time_s, 4.0, 0.05);
    EXPECT_EQ(rig.w->frames_shown, 1u);
    rig.step(rec, cursor, 1.2);
    EXPECT_GT(rig.w->shown_fps, 0.0f);
}

// Eased to every second picture while playing, then paused: a step of the cursor shows the
// picture that holds it, an odd one too. 10.04 s of a 30 fps film lies in picture 301
// (10.0333–10.0667 s); before, the pause kept the playing grid and showed picture 300.
TEST(VideoWindowTime, PausedAfterEasingEveryPictureIsShown) {
    const Recording rec = recording_of(0.0, 700.0);
    Rig rig;
    rig.showing(rec, 10.0);
    for (int n = 300; n <= 303; ++n) {
        video::decode::VideoFrame f;
        f.time_s = n / 30.0;
        f.width = f.height = 2;
        f.data.assign(6, 100);
        ASSERT_EQ(rig.frames->try_send(FrameMessage{{std::move(f)}, rig.w->player->generation()}),
                  video::player::FrameSender::Tried::Sent);
    }
    rig.w->half_rate = true;
    ASSERT_FALSE(rig.w->playing);
    double cursor = 10.04;
    rig.step(rec, cursor, 1.0);
    rig.step(rec, cursor, 1.1);
    ASSERT_NE(rig.w->shown(), nullptr);
    EXPECT_NEAR(rig.w->shown()->time_s, 301.0 / 30.0, 1e-9);
}

TEST(VideoWindowTime, APausedJumpShowsThePictureDecodedFromTheNewTime) {
    const Recording rec = recording_of(0.0, 700.0);
    Rig rig;
    rig.showing(rec, 0.32);
    double cursor = 19.3;
    rig.step(rec, cursor, 1.0);
    std::optional<video::player::StartCommand> start;
    while (true) {
        auto got = rig.commands->try_recv();
        auto* c = std::get_if<DecodeCommand>(&got);
        if (!c) break;
        if (auto* s = std::get_if<video::player::StartCommand>(c)) start = *s;
    }
    ASSERT_TRUE(start) << "the jump asks the decoder for the new time";
    EXPECT_NEAR(start->start_s, 19.3, 1e-9);
    // The decoder starts at the first picture at or after 19.3 s of a 30 fps film: 19.333 s.
    for (const double t : {580.0 / 30.0, 581.0 / 30.0}) {
        video::decode::VideoFrame f;
        f.time_s = t;
        f.width = f.height = 2;
        f.data.assign(6, 100);
        ASSERT_EQ(rig.frames->try_send(FrameMessage{{std::move(f)}, start->generation}),
                  video::player::FrameSender::Tried::Sent);
    }
    for (const double wall : {1.2, 5.0}) {
        rig.step(rec, cursor, wall);
        ASSERT_NE(rig.w->shown(), nullptr);
        EXPECT_NEAR(rig.w->shown()->time_s, 580.0 / 30.0, 1e-9) << "at " << wall << " s, still paused";
    }
}

TEST(VideoWindowTexts, ViewNamesFovAndTimes) {
    sys::set_language(sys::Lang::Fr);
    struct Name {
        float yaw;
        const char* fr;
    };
    for (const Name n : {Name{0, "Avant"}, Name{10, "Avant"}, Name{-10, "Avant"}, Name{350, "Avant"},
                         Name{-80, "Gauche"}, Name{90, "Droite"}, Name{185, "Arrière"}, Name{-175, "Arrière"},
                         Name{45, "45°"}, Name{-45, "\u221245°"}, Name{405, "45°"}})
        EXPECT_EQ(video::window::view_name(n.yaw), n.fr) << n.yaw;
    sys::set_language(sys::Lang::En);
    EXPECT_EQ(video::window::view_name(270), "Left");

    for (const auto& [in, out] : std::initializer_list<std::pair<float, float>>{
             {0, 100}, {-5, 100}, {NAN, 100}, {INFINITY, 100}, {10, 30}, {170, 140}, {75, 75}})
        EXPECT_EQ(video::window::sanitize_fov(in), out) << in;

    for (const auto& [t, text] : std::initializer_list<std::pair<double, const char*>>{{2.5, "0:02.5"},
                                                                                       {65.3, "1:05.3"},
                                                                                       {59.96, "1:00.0"},
                                                                                       {3599.96, "60:00.0"},
                                                                                       {-2.5, "\u22120:02.5"},
                                                                                       {-0.01, "0:00.0"},
                                                                                       {NAN, "\u2014"},
                                                                                       {INFINITY, "\u2014"}})
        EXPECT_EQ(video::window::time_text(t), text) << t;
    EXPECT_EQ(video::window::seek_readout(65.3, 120.0), "1:05.3 / 2:00.0");
    EXPECT_EQ(video::window::seek_readout(2.0, NAN), "0:02.0 / \u2014");
    sys::set_language(sys::Lang::Fr);
    EXPECT_EQ(video::window::seek_readout(65.3, 120.0), "1:05,3 / 2:00,0");
    EXPECT_EQ(video::window::frame_time_text(12.345), "12,35 s");
}

TEST(VideoWindowTexts, OutsideWarningDecodingLabelAndSummary) {
    sys::set_language(sys::Lang::Fr);
    auto lines = video::window::cursor_outside_warning(7200.0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Le curseur tombe hors de la vidéo, de 2 h 00 — l'image ne peut pas suivre.");
    EXPECT_EQ(lines[1],
              "Écart d'environ 2,00 h : une horloge est réglée sur l'heure locale. Fichier → Importer "
              "vidéo… propose de la corriger.");
    EXPECT_EQ(video::window::cursor_outside_warning(30.0).size(), 1u);
    EXPECT_EQ(video::window::decoding_label(std::nullopt), "Décodage…");
    sys::set_language(sys::Lang::En);
    lines = video::window::cursor_outside_warning(-900.0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[1],
        "About -0.25 h apart: a clock is set to local time. File → Import video… offers to correct it.");
    EXPECT_EQ(video::window::decoding_label(std::nullopt), "Decoding…");
    EXPECT_EQ(video::window::decoding_label(sys::either("ffmpeg: bad")), "ffmpeg: bad");
}

TEST(VideoWindowRecords, ConfigRoundTripAndMissingVideo) {
    fmtb::TempDir dir;
    const fs::path clip = dir.path / "run.mp4";
    std::ofstream(clip) << "x";
    VideoConfig c;
    c.path = clip.string();
    c.offset_s = -3.5;
    c.epoch_utc = 1.7e9;
    c.open = true;
    c.views = {{20.0f, 5.0f, 170.0f}, {-90.0f, 0.0f, 0.0f}};
    c.duration_s = 61.0;
    c.linked = false;
    c.quality = VideoQuality::Smooth;
    auto w = VideoWindow::from_config(c);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->decode_cap, 1024u);
    ASSERT_EQ(w->views.size(), 2u);
    EXPECT_EQ(w->views[0].fov, 140.0f);
    EXPECT_EQ(w->views[1].fov, 100.0f);
    EXPECT_EQ(w->views[1].view_id, 1u);
    const VideoConfig back = w->to_config();
    EXPECT_EQ(back.views[0].yaw, 20.0f);
    EXPECT_EQ(back.offset_s, -3.5);
    EXPECT_EQ(back.epoch_utc, 1.7e9);
    EXPECT_FALSE(back.linked);
    EXPECT_EQ(back.level, true);
    EXPECT_EQ(back.mount_deg, 0.0f);
    EXPECT_EQ(back.lane_detail, LaneDetail::Auto);
    // Open with no views stored: one default view.
    c.views.clear();
    EXPECT_EQ(VideoWindow::from_config(c)->views.size(), 1u);
    c.open = false;
    EXPECT_TRUE(VideoWindow::from_config(c)->views.empty());
    // A video gone, or a folder where the video was: no window.
    c.path = (dir.path / "gone.mp4").string();
    EXPECT_FALSE(VideoWindow::from_config(c));
    c.path = dir.path.string();
    EXPECT_FALSE(VideoWindow::from_config(c));
}

TEST(VideoWindowSidecar, ReadRulesAndTheSettlingDelay) {
    fmtb::TempDir dir;
    const fs::path clip = dir.path / "run.360";
    std::ofstream(clip) << "x";
    const fs::path side = dir.path / "run.360.velkor.json";
    EXPECT_EQ(video::window::sidecar_path(clip), side);
    // Views from the file win over the layout; out-of-range values are brought back.
    std::ofstream(side)
        << R"({"vues": [{"lacet": 30, "tangage": 120, "champ": 10}, [90, -5, 200]], "montage_deg": 90})";
    VideoConfig c;
    c.path = clip.string();
    c.spherical = true;
    c.open = true;
    c.views = {{0, 0, 100}};
    auto w = VideoWindow::from_config(c);
    ASSERT_TRUE(w);
    ASSERT_EQ(w->views.size(), 2u);
    EXPECT_EQ(w->views[0].pitch, 90.0f);
    EXPECT_EQ(w->views[0].fov, 30.0f);
    EXPECT_EQ(w->views[1].fov, 140.0f);
    EXPECT_EQ(w->mount_deg, 90.0f);
    // Empty views: the whole file is ignored, the mount angle too; so is a broken file or a flat video.
    for (const char* text :
         {R"({"vues": [], "montage_deg": 90})", "{\"vues\": [", R"({"vues": [{"lacet": 1}]})"}) {
        std::ofstream(side, std::ios::trunc) << text;
        auto v = VideoWindow::from_config(c);
        EXPECT_EQ(v->views.size(), 1u) << text;
        EXPECT_EQ(v->mount_deg, 0.0f) << text;
    }
    fs::remove(side);
    VideoLink flat{std::nullopt, clip.string(), 0.0, false};
    EXPECT_FALSE(VideoWindow(flat).saved_angles);

    // Five changes within a second: one write, 1.5 s after the last.
    Rig rig({std::nullopt, clip.string(), 0.0, true});
    rig.w->opener = [](const fs::path&, std::uint32_t, double, std::optional<video::player::PictureBox>) {
        return video::window::Opener::result_type(std::unexpected(sys::either("no")));
    };
    Recording rec = recording_of(0.0, 10.0);
    double cursor = 0.0;
    ASSERT_TRUE(rig.w->saved_angles);
    for (int i = 0; i < 5; ++i) {
        rig.w->views[0].yaw = 10.0f * (i + 1);
        auto r = rig.step(rec, cursor, 0.2 * i);
        EXPECT_TRUE(r.later.has_value());
    }
    rig.step(rec, cursor, 2.2);
    EXPECT_FALSE(fs::exists(side));
    rig.step(rec, cursor, 2.35);
    ASSERT_TRUE(fs::exists(side));
    auto text = sys::platform::read_file(side);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n  \"vues\": [\n    {\n      \"lacet\": 50.0,\n      \"tangage\": 0.0,\n      \"champ\": "
              "100.0\n    }\n  "
              "],\n  \"montage_deg\": 0.0\n}");
    // Changed and changed back before 1.5 s: nothing written.
    fs::remove(side);
    rig.w->views[0].yaw = 70.0f;
    rig.step(rec, cursor, 3.0);
    rig.w->views[0].yaw = 50.0f;
    rig.step(rec, cursor, 3.5);
    EXPECT_FALSE(rig.w->pending_angles);
    rig.step(rec, cursor, 6.0);
    EXPECT_FALSE(fs::exists(side));
}

TEST(VideoWindowTracks, MoreStreamsAtOnceFewerAfterTwoStableSeconds) {
    const Recording rec = recording_of(0.0, 100.0);
    Rig rig;
    double cursor = 1.0;
    rig.step(rec, cursor, 0.0);
    rig.deliver(60.0, 25.0, 2);
    rig.step(rec, cursor, 0.05);
    ASSERT_TRUE(rig.w->player);
    std::array<bool, 2> needed{true, false};
    rig.w->tracks_for_view = [&](const VideoWindow&, const video::window::VideoView&) { return needed; };
    // Without a cube-map layout the views are not asked.
    rig.step(rec, cursor, 0.1);
    EXPECT_EQ(rig.w->wanted_tracks, (std::array<bool, 2>{true, true}));
    rig.w->player->layout = brimo_proj::eac::EacLayout{};
    struct Step {
        double wall;
        std::array<bool, 2> needed;
        std::vector<std::uint8_t> wanted;
    };
    const Step steps[] = {
        {0.2, {true, false}, {1, 1}},                                // fewer: wait
        {2.1, {true, false}, {1, 1}}, {2.2, {true, false}, {1, 0}},  // stable for 2 s: dropped
        {2.5, {true, true}, {1, 1}},                                 // more: at once
        {3.0, {true, false}, {1, 1}},  // a swing across the seam and back keeps both
        {4.0, {true, true}, {1, 1}},  {6.5, {true, true}, {1, 1}},
        {7.0, {false, true}, {1, 1}},  // another stream alone is new: asked at once
    };
    for (const Step& st : steps) {
        needed = st.needed;
        rig.step(rec, cursor, st.wall);
        EXPECT_EQ(rig.w->player->wanted(), st.wanted) << st.wall;
    }
}

TEST(VideoWindowTracks, ASetOfTheSameTimeBringingTheSecondStreamIsDrawnAgain) {
    // Paused, a turn asks for the second stream: the picture on show comes again with both.
    const Recording rec = recording_of(0.0, 100.0);
    Rig rig({std::nullopt, "/nowhere/clip.360", 0.0, true});
    double cursor = 4.0;
    rig.step(rec, cursor, 0.0);
    rig.deliver(60.0, 30.0, 2);
    rig.step(rec, cursor, 0.01);
    const auto set_at = [&](bool second) {
        std::vector<video::decode::VideoFrame> frames(2);
        for (std::size_t i = 0; i < 2; ++i) {
            frames[i].time_s = 4.0;
            if (i == 1 && !second) continue;
            frames[i].width = frames[i].height = 2;
            frames[i].data.assign(6, 100);
        }
        FrameMessage m{std::move(frames), rig.w->player->generation()};
        ASSERT_EQ(rig.frames->try_send(m), video::player::FrameSender::Tried::Sent);
    };
    set_at(false);
    rig.step(rec, cursor, 0.02);
    ASSERT_NE(rig.w->shown(), nullptr);
    rig.w->views[0].texture_time = 4.0;  // as the pane leaves it once drawn
    rig.step(rec, cursor, 0.03);
    EXPECT_EQ(rig.w->views[0].texture_time, 4.0) << "nothing new: nothing to draw";
    rig.w->player->set_wanted_tracks({1, 1}, at(rig.t0, 0.04));
    rig.step(rec, cursor, 0.05);
    set_at(true);
    rig.step(rec, cursor, 0.06);
    ASSERT_NE(rig.w->shown(), nullptr);
    EXPECT_FALSE(rig.w->shown()->frames[1].data.empty());
    EXPECT_TRUE(std::isnan(rig.w->views[0].texture_time)) << "the view must draw the second stream";
}

TEST(VideoWindowTracks, StudioViewsKeepDecodingWithoutAPaneAndChooseTheStreams) {
    const Recording rec = recording_of(0.0, 100.0);
    Rig rig;
    rig.w->views.clear();
    double cursor = 1.0;
    rig.step(rec, cursor, 0.0);
    EXPECT_EQ(rig.opens, 0) << "no pane and no studio: nothing to decode for";
    rig.w->set_extra_views(std::vector<video::window::Angle3>{{180, 0, 90}});
    rig.step(rec, cursor, 0.1);
    ASSERT_EQ(rig.opens, 1);
    rig.deliver(60.0, 25.0, 2);
    rig.step(rec, cursor, 0.2);
    ASSERT_TRUE(rig.w->player);
    rig.w->player->layout = brimo_proj::eac::EacLayout{};
    std::vector<std::array<std::uint32_t, 2>> sizes;
    rig.w->tracks_for_view = [&](const VideoWindow&, const video::window::VideoView& v) {
        sizes.push_back(v.render_px);
        return std::array<bool, 2>{v.yaw != 180, v.yaw == 180};
    };
    rig.step(rec, cursor, 0.3);
    EXPECT_EQ(sizes, (std::vector<std::array<std::uint32_t, 2>>{std::array<std::uint32_t, 2>{1280, 720}}));
    rig.step(rec, cursor, 2.4);
    EXPECT_EQ(rig.w->player->wanted(), (std::vector<std::uint8_t>{0, 1}))
        << "the studio's view alone needs the second";
    // The studio closed: the player goes.
    rig.w->set_extra_views(std::nullopt);
    rig.step(rec, cursor, 2.5);
    EXPECT_FALSE(rig.w->player);
}

TEST(VideoWindowTracks, LevelRotationOfFlatAnd360Videos) {
    const auto expect_quat = [](const video::v360::Quat& q, const video::v360::Quat& want) {
        EXPECT_NEAR(q.w, want.w, 1e-6f);
        EXPECT_NEAR(q.x, want.x, 1e-6f);
        EXPECT_NEAR(q.y, want.y, 1e-6f);
        EXPECT_NEAR(q.z, want.z, 1e-6f);
    };
    VideoWindow flat(VideoLink{std::nullopt, "/nowhere/a.mp4", 0.0, false});
    flat.mount_deg = 90;
    expect_quat(flat.level_rotation(), {});
    VideoWindow sphere(VideoLink{std::nullopt, "/nowhere/b.mp4", 0.0, true});
    expect_quat(sphere.level_rotation(), {});
    sphere.mount_deg = 90;
    const auto mount = video::v360::level_rotation(90, std::nullopt);
    ASSERT_TRUE(mount);
    expect_quat(sphere.level_rotation(), *mount);
    sphere.level = false;
    expect_quat(sphere.level_rotation(), *mount);
}

TEST(VideoWindowEasing, AutoHalvesTheRateThenLowersTheCapAndJudgesEachStep) {
    const Recording rec = recording_of(0.0, 700.0);
    auto lagging_run = [&](VideoQuality q) {
        auto rig = std::make_unique<Rig>();
        rig->w->quality = q;
        rig->w->decode_cap = video::window::nominal_cap(q);
        rig->showing(rec, 10.0, 30.0, 3840);
        rig->w->playing = true;
        return rig;
    };
    {
        auto rig = lagging_run(VideoQuality::Auto);
        VideoWindow& w = *rig->w;
        w.shown_fps = 10.0f;  // a third of the film's 30
        video::window::watch_lag(w, 10.0, at(rig->t0, 10.0));
        video::window::watch_lag(w, 12.0, at(rig->t0, 12.0));  // under 3 s: nothing yet
        EXPECT_FALSE(w.half_rate);
        video::window::watch_lag(w, 13.5, at(rig->t0, 13.5));
        EXPECT_TRUE(w.half_rate);
        EXPECT_TRUE(w.eased);
        EXPECT_EQ(w.easing_count, 1u);
        ASSERT_TRUE(w.pending_easing);
        // Half rate helped (10 of 15 against 10 of 30): kept, and this evaluation takes no step.
        video::window::watch_lag(w, 17.0, at(rig->t0, 17.0));
        EXPECT_FALSE(w.pending_easing);
        EXPECT_TRUE(w.half_rate);
        EXPECT_EQ(w.decode_cap, 4096u);
        // Still short of the pace: the cap goes down to 2048 and the player reopens at it.
        video::window::watch_lag(w, 20.5, at(rig->t0, 20.5));
        EXPECT_EQ(w.decode_cap, 2048u);
        EXPECT_EQ(w.easing_count, 2u);
        EXPECT_FALSE(w.player);
        video::window::watch_lag(w, 21.0, at(rig->t0, 21.0));
        EXPECT_FALSE(w.lag_watch) << "nothing on show until the new player delivers";
    }
    {
        // A step that does not help is undone once, and the easing stops for good.
        auto rig = lagging_run(VideoQuality::Auto);
        VideoWindow& w = *rig->w;
        w.shown_fps = 6.0f;
        video::window::watch_lag(w, 10.0, at(rig->t0, 10.0));
        video::window::watch_lag(w, 13.0, at(rig->t0, 13.0));
        ASSERT_TRUE(w.half_rate);
        w.shown_fps = 3.0f;  // 3 of 15 = 0.2, not 0.05 above the 0.2 measured before
        video::window::watch_lag(w, 16.0, at(rig->t0, 16.0));
        EXPECT_FALSE(w.half_rate);
        EXPECT_TRUE(w.settled);
        EXPECT_EQ(w.easing_count, 0u);
        EXPECT_FALSE(w.eased);
        video::window::watch_lag(w, 19.0, at(rig->t0, 19.0));
        video::window::watch_lag(w, 22.0, at(rig->t0, 22.0));
        EXPECT_FALSE(w.half_rate);
        EXPECT_EQ(w.decode_cap, 4096u);
    }
    for (VideoQuality q : {VideoQuality::Max, VideoQuality::Balanced, VideoQuality::Smooth}) {
        auto rig = lagging_run(q);
        VideoWindow& w = *rig->w;
        const std::uint32_t cap = w.decode_cap;
        w.shown_fps = 5.0f;
        for (int i = 0; i < 5; ++i) video::window::watch_lag(w, 10.0 + 3.0 * i, at(rig->t0, 10.0 + 3.0 * i));
        EXPECT_EQ(w.decode_cap, cap) << int(q);
        EXPECT_FALSE(w.half_rate) << int(q);
        EXPECT_TRUE(w.player) << int(q);
    }
    {
        // The pace came back after one step: the cap goes up again, half rate stays on.
        auto rig = lagging_run(VideoQuality::Auto);
        VideoWindow& w = *rig->w;
        w.decode_cap = 2048;
        w.half_rate = true;
        w.eased = true;
        w.easing_count = 1;
        w.shown_fps = 15.0f;
        video::window::watch_lag(w, 10.0, at(rig->t0, 10.0));
        video::window::watch_lag(w, 13.0, at(rig->t0, 13.0));
        EXPECT_EQ(w.decode_cap, 4096u);
        EXPECT_TRUE(w.half_rate);
        EXPECT_TRUE(w.eased);
    }
    {
        // Near the end, or paused, the watch does not run.
        auto rig = lagging_run(VideoQuality::Auto);
        VideoWindow& w = *rig->w;
        w.shown_fps = 1.0f;
        video::window::watch_lag(w, 599.5, at(rig->t0, 10.0));
        EXPECT_FALSE(w.lag_watch);
        w.playing = false;
        video::window::watch_lag(w, 20.0, at(rig->t0, 11.0));
        EXPECT_FALSE(w.lag_watch);
    }
}

TEST(VideoWindowEasing, A360PictureThatLagsFreezesTheAngleUnlessSetByHand) {
    const Recording rec = recording_of(0.0, 700.0);
    for (const bool by_hand : {false, true}) {
        Rig rig({std::nullopt, "/nowhere/clip.360", 0.0, true});
        rig.w->quality = VideoQuality::Max;
        rig.w->user_override = by_hand;
        rig.showing(rec, 10.0);
        rig.w->views[0].texture_time = 10.0;
        rig.w->playing = true;
        rig.w->shown_fps = 30.0f;
        // Full frame rate but the video time stands still: lagging.
        video::window::watch_lag(*rig.w, 10.0, at(rig.t0, 10.0));
        video::window::watch_lag(*rig.w, 10.5, at(rig.t0, 13.0));
        EXPECT_EQ(rig.w->angle_locked, !by_hand);
        EXPECT_EQ(rig.w->level, by_hand);
        EXPECT_EQ(std::isnan(rig.w->views[0].texture_time), !by_hand)
            << "levelling off renders the view again";
    }
    // A flat video is never touched.
    Rig flat;
    flat.w->ease_360_rendering();
    EXPECT_FALSE(flat.w->angle_locked);
    EXPECT_TRUE(flat.w->level);
}

TEST(VideoWindowEngine, AnotherEngineOrQualityRestartsDecodingWithoutUserAction) {
    const Recording rec = recording_of(0.0, 100.0);
    Rig rig;
    double cursor = 7.0;
    rig.step(rec, cursor, 0.0);
    ASSERT_TRUE(rig.w->opened_engine);
    rig.deliver(60.0);
    rig.step(rec, cursor, 0.05);
    ASSERT_TRUE(rig.w->player);
    EXPECT_EQ(rig.opens, 1);
    // The acceleration preference changes elsewhere: the next frame reopens at the position.
    const std::uint8_t accel = video::player::ACCEL_FFMPEG.load();
    video::player::ACCEL_FFMPEG = accel == 2 ? 0 : 2;
    cursor = 9.0;
    rig.step(rec, cursor, 0.1);
    EXPECT_FALSE(rig.w->player);
    EXPECT_EQ(rig.opens, 2);
    EXPECT_DOUBLE_EQ(rig.last_start, 9.0);
    rig.step(rec, cursor, 0.15);
    EXPECT_EQ(rig.opens, 2) << "one reopening per change";
    video::player::ACCEL_FFMPEG = accel;
    rig.step(rec, cursor, 0.2);
    EXPECT_EQ(rig.opens, 3);

    // Choosing Maximum while eased: the notice goes, decoding restarts at 4096.
    rig.deliver(60.0);
    rig.step(rec, cursor, 0.25);
    ASSERT_TRUE(rig.w->player);
    rig.w->decode_cap = 2048;
    rig.w->eased = true;
    rig.w->easing_count = 1;
    rig.w->half_rate = true;
    rig.w->settled = true;
    video::window::apply_engine_choices(*rig.w, VideoQuality::Max, video::decode::use_gstreamer_backend(),
                                        LaneDetail::Light);
    EXPECT_EQ(rig.w->decode_cap, 4096u);
    EXPECT_FALSE(rig.w->eased);
    EXPECT_EQ(rig.w->easing_count, 0u);
    EXPECT_TRUE(rig.w->half_rate);
    EXPECT_TRUE(rig.w->settled);
    EXPECT_EQ(rig.w->lane_detail, LaneDetail::Light);
    EXPECT_FALSE(rig.w->player);
    rig.step(rec, cursor, 0.3);
    EXPECT_EQ(rig.opens, 4);
    // Nothing changed: nothing restarts.
    rig.deliver(60.0);
    rig.step(rec, cursor, 0.35);
    video::window::apply_engine_choices(*rig.w, VideoQuality::Max, video::decode::use_gstreamer_backend(),
                                        LaneDetail::Light);
    EXPECT_TRUE(rig.w->player);
}

TEST(VideoWindowEasing, AStepThatWouldDecodeTheSamePicturesRestartsNothing) {
    const Recording rec = recording_of(0.0, 700.0);
    // A 360° clip of 1 568-px pictures decoded whole under the 4 096 cap, at half rate already:
    // 2 048 would decode the very same pictures, so the step goes to 1 024, which halves them.
    {
        Rig rig({std::nullopt, "/nowhere/clip.360", 0.0, true});
        rig.w->quality = VideoQuality::Auto;
        rig.w->decode_cap = 4096;
        rig.w->user_override = true;
        rig.showing(rec, 10.0, 30.0, 1568);
        VideoWindow& w = *rig.w;
        w.playing = true;
        w.half_rate = true;
        w.eased = true;
        w.shown_fps = 5.0f;
        video::window::watch_lag(w, 10.0, at(rig.t0, 10.0));
        video::window::watch_lag(w, 11.0, at(rig.t0, 13.0));
        EXPECT_EQ(w.decode_cap, 1024u);
        EXPECT_FALSE(w.player) << "1 024 px changes the pictures: the decoder restarts";
    }
    // Coming back up from 2 048 to 4 096 with those pictures whole: the same pictures, the
    // decoder and the picture on show stay.
    {
        Rig rig({std::nullopt, "/nowhere/clip.360", 0.0, true});
        rig.w->quality = VideoQuality::Auto;
        rig.w->user_override = true;
        rig.showing(rec, 10.0, 30.0, 1568);
        VideoWindow& w = *rig.w;
        w.decode_cap = 2048;
        w.playing = true;
        w.half_rate = true;
        w.eased = true;
        w.easing_count = 1;
        w.shown_fps = 15.0f;
        video::window::watch_lag(w, 10.0, at(rig.t0, 10.0));
        video::window::watch_lag(w, 13.0, at(rig.t0, 13.0));
        EXPECT_EQ(w.decode_cap, 4096u);
        EXPECT_TRUE(w.player);
        EXPECT_NE(w.shown(), nullptr);
    }
    // Pictures already at 1 024 px or less: no step at all changes them.
    {
        Rig rig({std::nullopt, "/nowhere/clip.360", 0.0, true});
        rig.w->quality = VideoQuality::Auto;
        rig.w->decode_cap = 4096;
        rig.w->user_override = true;
        rig.showing(rec, 10.0, 30.0, 960);
        VideoWindow& w = *rig.w;
        w.playing = true;
        w.half_rate = true;
        w.shown_fps = 5.0f;
        video::window::watch_lag(w, 10.0, at(rig.t0, 10.0));
        video::window::watch_lag(w, 11.0, at(rig.t0, 13.0));
        EXPECT_EQ(w.decode_cap, 4096u);
        EXPECT_TRUE(w.player);
    }
}

TEST(VideoWindowTracks, A360FileLinkedAsFlatIsShownAsTheSphereItsTracksSay) {
    const Recording rec = recording_of(0.0, 100.0);
    for (const bool light : {false, true}) {
        // The link record (a VBOX log's) says flat; the opened file has a cube-map layout or is
        // a light twin's single equirectangular track.
        Rig rig({std::nullopt, "/nowhere/clip.mp4", 0.0, false});
        rig.w->tracks_for_view = [](const VideoWindow&, const video::window::VideoView&) {
            return std::array<bool, 2>{true, true};
        };
        double cursor = 5.0;
        rig.step(rec, cursor, 0.0);
        auto [ftx, frx] = video::player::frame_channel();
        auto [ctx, crx] = sys::jobs::channel<DecodeCommand>();
        rig.frames.emplace(std::move(ftx));
        rig.commands.emplace(std::move(crx));
        auto p =
            std::make_unique<VideoPlayer>(VideoPlayer::Channels{std::move(frx), std::move(ctx), nullptr, {}},
                                          light ? 1 : 2, 0.0, 60.0, rig.t0);
        p->duration_s = 60.0;
        p->fps = 30.0;
        if (light)
            p->lrv_360 = true;
        else
            p->layout = brimo_proj::eac::EacLayout{};
        ASSERT_TRUE(rig.open_tx->send(OpenResult(std::move(p))));
        rig.step(rec, cursor, 0.1);
        ASSERT_TRUE(rig.w->player);
        EXPECT_TRUE(rig.w->link.spherical) << light;
        EXPECT_TRUE(rig.w->to_config().spherical) << light;
    }
    // A flat file stays flat.
    Rig flat;
    double cursor = 5.0;
    flat.step(rec, cursor, 0.0);
    flat.deliver(60.0);
    flat.step(rec, cursor, 0.1);
    ASSERT_TRUE(flat.w->player);
    EXPECT_FALSE(flat.w->link.spherical);
}

}  // namespace

// The picture decoded to fit the pane: the room the pane measured goes to the opening; a pane
// that grows or shrinks much reopens the video once its size has lasted 400 ms, a small change
// or a passing size reopens nothing; the studio's views want the whole picture again.
TEST(VideoWindowPaneSize, TheVideoIsDecodedForThePanesRoomAndReopenedOnlyForLastingLargeChanges) {
    using video::player::PictureBox;
    const Recording rec = recording_of(0.0, 100.0);
    Rig rig;
    VideoWindow& w = *rig.w;
    double cursor = 10.0;
    // No pane drawn yet: the whole picture is asked for; the pane's first room restarts the
    // opening still under way at once.
    rig.step(rec, cursor, 0.0);
    ASSERT_EQ(rig.opens, 1);
    EXPECT_FALSE(rig.last_box);
    w.views[0].picture_px = {604, 340};
    EXPECT_EQ(video::window::wanted_box(w), (PictureBox{604, 340}));
    rig.step(rec, cursor, 0.02);
    ASSERT_EQ(rig.opens, 2);
    EXPECT_EQ(rig.last_box, (PictureBox{604, 340}));
    // The player of a 1920 × 1080 file decoding at 604 × 340.
    const auto arrive = [&](double wall, video::player::OutputScale output) {
        rig.deliver(600.0, 30.0);
        rig.step(rec, cursor, wall);
        ASSERT_TRUE(w.player);
        w.player->coded_width = 1920;
        w.player->coded_height = 1080;
        w.player->output = output;
    };
    arrive(0.04, std::pair{604u, 340u});
    // 6 % larger, then a fifth smaller: the same pictures do.
    for (const auto& [px, wall] : {std::pair{std::array<std::uint32_t, 2>{640, 360}, 1.0},
                                   std::pair{std::array<std::uint32_t, 2>{500, 282}, 1.5}}) {
        w.views[0].picture_px = px;
        const auto r = rig.step(rec, cursor, wall);
        EXPECT_EQ(rig.opens, 2) << px[0];
        EXPECT_TRUE(w.player) << px[0];
        EXPECT_FALSE(r.later && *r.later < std::chrono::milliseconds(500)) << px[0];
    }
    // A third larger while the pane is being dragged: nothing until one size has lasted 400 ms.
    w.views[0].picture_px = {800, 450};
    auto r = rig.step(rec, cursor, 2.0);
    EXPECT_TRUE(w.player);
    ASSERT_TRUE(r.later);
    EXPECT_EQ(*r.later, std::chrono::milliseconds(400));
    w.views[0].picture_px = {900, 506};
    rig.step(rec, cursor, 2.2);
    rig.step(rec, cursor, 2.5);
    EXPECT_TRUE(w.player);
    EXPECT_EQ(rig.opens, 2);
    rig.step(rec, cursor, 2.61);
    EXPECT_EQ(rig.opens, 3);
    EXPECT_EQ(rig.last_box, (PictureBox{900, 506}));
    arrive(2.65, std::pair{900u, 506u});
    // Down to two thirds: reopened smaller.
    w.views[0].picture_px = {600, 338};
    rig.step(rec, cursor, 3.0);
    rig.step(rec, cursor, 3.41);
    EXPECT_EQ(rig.opens, 4);
    EXPECT_EQ(rig.last_box, (PictureBox{600, 338}));
    arrive(3.45, std::pair{600u, 338u});
    // The studio's views want the whole picture: reopened without a room.
    w.set_extra_views(std::vector<video::window::Angle3>{{0.0f, 0.0f, 100.0f}});
    EXPECT_FALSE(video::window::wanted_box(w));
    rig.step(rec, cursor, 4.0);
    rig.step(rec, cursor, 4.41);
    EXPECT_EQ(rig.opens, 5);
    EXPECT_FALSE(rig.last_box);
    // Pictures already at the cap's size: a room larger still changes nothing.
    arrive(4.45, std::nullopt);
    w.set_extra_views(std::nullopt);
    w.views[0].picture_px = {2400, 1400};
    rig.step(rec, cursor, 5.0);
    rig.step(rec, cursor, 5.5);
    EXPECT_EQ(rig.opens, 5);
    EXPECT_TRUE(w.player);
    // A 360° video is seen through views: no room asked.
    w.link.spherical = true;
    EXPECT_FALSE(video::window::wanted_box(w));
}
