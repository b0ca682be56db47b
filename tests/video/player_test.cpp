// The player's clock: frame sets picked for the wanted time, seeks chosen, led and rate-limited,
// the wanted tracks, and the NV12 conversion.
#include "video/player.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "format_builders.hpp"
#include "system/platform.hpp"
#include "video_fixture.hpp"

using namespace std::chrono_literals;
using video::player::Clock;
using video::player::DecodeCommand;
using video::player::FrameMessage;
using video::player::StartCommand;
using video::player::VideoPlayer;

namespace {

// The smallest picture the player can be handed: 2×2 in NV12 takes four luma bytes and one chroma
// pair, so six bytes, all at the neutral 128. Tests tell frames apart by their time alone.
video::decode::VideoFrame frame_at(double t, std::uint64_t index = 0) {
    video::decode::VideoFrame f;
    f.time_s = t;
    f.index = index;
    f.width = 2;
    f.height = 2;
    f.data.assign(6, 128);
    return f;
}

// A player with the decode thread's ends of its channels held by the test.
struct Rig {
    // Both ends are optional because the channels are only made in the constructor body, after the
    // members exist. The test holds them to play the decode thread: it feeds frames in and reads
    // commands out, so no thread runs.
    std::optional<video::player::FrameSender> frames;
    std::optional<sys::jobs::Receiver<DecodeCommand>> commands;
    std::unique_ptr<VideoPlayer> player;
    // Initialised before the constructor body, which hands it to the player. Wall times in the
    // tests are offsets from it, so nothing sleeps and a run does not depend on the speed of the
    // machine.
    Clock::time_point t0 = Clock::now();

    Rig(std::size_t tracks, double start, double duration) {
        auto [ftx, frx] = video::player::frame_channel();
        auto [ctx, crx] = sys::jobs::channel<DecodeCommand>();
        frames.emplace(std::move(ftx));
        commands.emplace(std::move(crx));
        player = std::make_unique<VideoPlayer>(
            VideoPlayer::Channels{std::move(frx), std::move(ctx), nullptr, {}}, tracks, start, duration, t0);
    }
    // Sends a set of a single frame, whatever the number of tracks. Generation 0 is the one in
    // force before any seek; after a seek the set must carry the command's generation or the
    // player drops it. The queue holds eight sets, so a test that sends more has to tick in
    // between.
    void send(double t, std::uint64_t generation = 0) {
        FrameMessage m{{frame_at(t)}, generation};
        // A fatal assertion needs a void function and leaves only this helper: the calling test
        // runs on after a failed send.
        ASSERT_EQ(frames->try_send(m), video::player::FrameSender::Tried::Sent);
    }
    // The cast truncates to whole clock ticks, so elapsed times can be off by a hair; estimates
    // derived from them are compared with a tolerance.
    Clock::time_point at(double s) const {
        return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    }
    // The first argument is the wanted time in the video, the second the wall time in seconds
    // after t0. The two move independently, which is how a test makes a pause, a rate or a jump.
    void tick(double t, double wall) { player->tick(t, at(wall)); }
    // The start commands sent since the last call.
    std::vector<StartCommand> starts() {
        // Drains the queue without waiting: the first receive that yields no command ends the
        // loop. Commands of other kinds are taken out and discarded, so a second call returns only
        // what was sent after the first.
        std::vector<StartCommand> out;
        while (true) {
            auto got = commands->try_recv();
            auto* c = std::get_if<DecodeCommand>(&got);
            if (!c) return out;
            if (auto* s = std::get_if<StartCommand>(c)) out.push_back(*s);
        }
    }
    // Plays from `from` to `to` at `rate` video seconds per wall second, a tick every 10 ms,
    // starting at wall time `wall`; the wall time reached.
    double play(double from, double to, double rate, double wall) {
        // Rounded, since the quotient may fall just below a whole number. play(0.0, 2.4, 4.0, 1.0)
        // moves 0.04 s a tick, so it makes 60 ticks and returns wall time 1.6.
        const int n = static_cast<int>(std::lround((to - from) / (rate * 0.01)));
        // Each time is computed from i rather than summed, so errors do not build up. The first
        // tick is already one step past `from`: the caller must have ticked at `from` before. No
        // frames are sent on the way.
        for (int i = 1; i <= n; ++i) tick(from + rate * 0.01 * i, wall + 0.01 * i);
        return wall + 0.01 * n;
    }
};

}  // namespace

// A first tick at the start time finds the stream already headed there: the player awaits 10.0 in
// generation 0 and sends nothing. Three seconds further on it does not wait for the decoder to
// catch up but sends a start for 13.0, which opens generation 1.
TEST(VideoPlayerClock, FirstTickAtTheStartWaitsAndAFirstTickFurtherOnSeeksAtOnce) {
    Rig a(1, 10.0, 60.0);
    a.tick(10.0, 0.0);
    EXPECT_TRUE(a.starts().empty());
    EXPECT_EQ(a.player->awaiting(), 10.0);
    EXPECT_EQ(a.player->generation(), 0u);

    Rig b(1, 10.0, 60.0);
    b.tick(13.0, 0.0);
    const auto s = b.starts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].start_s, 13.0);
    EXPECT_EQ(s[0].generation, 1u);
    EXPECT_EQ(s[0].wanted, (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(b.player->awaiting(), 13.0);
}

// The lead makes up for the video time that passes while the decoder restarts. At rate 1 with a
// latency of 1 s it is 1.2 s; at rate 4 the product of rate and latency alone already reaches 4,
// so the cap decides.
TEST(VideoPlayerClock, SeekAheadLeadsByRateTimesLatencyCappedAtFourSeconds) {
    for (const auto& [rate, lead] : {std::pair{1.0, 1.2}, std::pair{4.0, 4.0}}) {
        Rig r(1, 0.0, 100.0);
        r.send(0.0);
        r.tick(0.0, 1.0);  // the first set arrives after 1 s: latency stays 1.0
        ASSERT_TRUE(r.player->current());
        EXPECT_DOUBLE_EQ(r.player->latency_ema(), 1.0);
        // No further set is sent, so the decoded end stays at 0.0 while the wanted time runs to
        // 2.4. That distance is still left to the decoder; at 2.6 the player seeks.
        double wall = r.play(0.0, 2.4, rate, 1.0);
        EXPECT_TRUE(r.starts().empty()) << rate;
        // 2.6 s past the last decoded set, at the same rate.
        r.tick(2.6, wall + 0.2 / rate);
        const auto s = r.starts();
        ASSERT_EQ(s.size(), 1u) << rate;
        EXPECT_NEAR(r.player->rate_ema(), rate, 1e-4);
        EXPECT_NEAR(s[0].start_s, 2.6 + lead, 1e-4) << rate;
        // A seek leaves no queued sets behind, yet the current picture is kept so that the view
        // does not go blank while the new stream starts.
        EXPECT_EQ(r.player->reservoir_size(), 0u);
        EXPECT_TRUE(r.player->current()) << "the picture on show stays";
    }
}

// With fps at 0 there is no picture length to measure against, so even 0.01 s back seeks. At 30
// fps the slack is a small fraction of a picture: 0.2 of one seeks, 0.005 of one does not.
// Negative values of `back` are steps forward, which the stream reaches by itself.
TEST(VideoPlayerClock, PausedAnyTimeBeforeThePictureOnShowSeeksBack) {
    // At 30 pictures a second a time a hundredth of a picture early still counts as that picture.
    struct Case {
        double fps;
        double back;
        bool seeks;
    } cases[] = {
        {0.0, 0.1, true},   {0.0, 0.04, true},        {0.0, 0.01, true},           {30.0, 1.0 / 30.0, true},
        {30.0, 0.01, true}, {30.0, 0.2 / 30.0, true}, {30.0, 0.005 / 30.0, false}, {30.0, -0.01, false},
        {0.0, -0.01, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} fps, {} s back", c.fps, c.back));
        Rig r(1, 10.0, 60.0);
        r.player->fps = c.fps;
        r.send(10.0);
        r.tick(10.0, 0.1);
        ASSERT_TRUE(r.starts().empty());
        r.tick(10.0 - c.back, 0.11);
        const auto s = r.starts();
        ASSERT_EQ(s.size(), c.seeks ? 1u : 0u);
        if (c.seeks) {
            // Compared exactly: a paused player must not add any lead to the target.
            EXPECT_EQ(s[0].start_s, 10.0 - c.back);
        }
    }
}

// After two seconds of play the rate estimate is still high. If it outlived the pause, the step
// would be judged as playback, where a few seconds behind are tolerated, or would be given a lead.
// The cases vary the number and spacing of the paused ticks because the estimate is fed by them.
TEST(VideoPlayerClock, PausedAfterPlayingAStepBackSeeksHoweverFastOrSlowTheFramesCome) {
    // Played at 30 pictures a second for two seconds, then paused on picture 360 (12.0 s); the
    // window's frames then come every half millisecond (a quiet machine drawing little), every
    // 10 ms or every 0.2 s (five frames a second), or stop while the window rests; a step back, of
    // one picture or of a second, must seek to it.
    struct Case {
        const char* name;
        double every_s;  // between the paused frames; 0: none
        double for_s;
        double then_s;  // from the last frame to the step
        // 359.5 / 30 is 11.983 s, the middle of picture 359, which keeps the target clear of
        // rounding at a picture's edge.
        double to;
    } cases[] = {{"every half millisecond", 0.0005, 0.3, 0.0005, 359.5 / 30.0},
                 {"every 10 ms", 0.01, 0.3, 0.01, 359.5 / 30.0},
                 {"at rest, then a step", 0.0, 0.0, 2.0, 359.5 / 30.0},
                 {"at rest, then a second back", 0.0, 0.0, 0.7, 11.0},
                 {"every 10 ms, then a second back", 0.01, 0.3, 0.01, 11.0},
                 {"five frames a second", 0.2, 0.2, 0.2, 359.5 / 30.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r(1, 10.0, 60.0);
        r.player->fps = 30.0;
        double wall = 0.1;
        // 61 pictures, from 10.0 to 12.0 inclusive. Each is sent just before its own tick, so the
        // queue never fills and the last one is on show at the end.
        for (int i = 0; i <= 60; ++i) {
            const double t = 10.0 + i / 30.0;
            r.send(t);
            r.tick(t, wall);
            wall += 1.0 / 30.0;
        }
        ASSERT_TRUE(r.starts().empty());
        ASSERT_TRUE(r.player->current());
        ASSERT_NEAR(r.player->current()->time_s, 12.0, 1e-9);
        ASSERT_GT(r.player->rate_ema(), 0.5) << "measured as playing";
        // Paused ticks repeat 12.0 while the wall time moves on. With every_s at 0 the loop must
        // be skipped, as w would not advance.
        if (c.every_s > 0)
            for (double w = 0; w < c.for_s; w += c.every_s) r.tick(12.0, wall + w);
        const double step = c.to;
        r.tick(step, wall + c.for_s + c.then_s);
        const auto s = r.starts();
        EXPECT_EQ(s.size(), 1u) << "rate " << r.player->rate_ema();
        // The size check above does not stop the test, so this guards the access to the first
        // element when no seek was sent.
        if (!s.empty()) {
            EXPECT_NEAR(s[0].start_s, step, 1e-9);
        }
    }
}

// The wanted time is held one picture before the end, as no picture starts at the end itself: 60 −
// 1/25 = 59.96. A time of 75.0 leads to the same target.
TEST(VideoPlayerClock, AtOrPastTheEndTheLastPictureIsSought) {
    for (const double t : {60.0, 75.0}) {
        Rig r(1, 0.0, 60.0);
        r.player->fps = 25.0;
        r.send(0.0);
        r.tick(0.0, 0.1);
        r.tick(t, 0.3);
        const auto s = r.starts();
        ASSERT_EQ(s.size(), 1u) << t;
        EXPECT_DOUBLE_EQ(s[0].start_s, 59.96) << t;
    }
}

// The two targets cover both directions: 30.0 is far ahead of the decoded end, 2.0 is 8 s before
// the picture on show.
TEST(VideoPlayerClock, AJumpWhilePlayingSeeksWithoutLeadAndShowsItsFirstPictureAtOnce) {
    for (const double to : {30.0, 2.0}) {
        SCOPED_TRACE(to);
        Rig r(1, 10.0, 60.0);
        r.player->fps = 25.0;
        r.send(10.0);
        r.tick(10.0, 0.5);
        const double wall = r.play(10.0, 11.0, 1.0, 0.5);
        ASSERT_GT(r.player->rate_ema(), 0.2);
        // Called before the tick that jumps. It tells the player that the next change of time is
        // not playback, so the rate measured until now gives the new target no lead.
        r.player->restart_rate();
        EXPECT_FALSE(r.player->shows(to)) << "the picture on show is of another place";
        r.tick(to, wall + 0.01);
        const auto s = r.starts();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].start_s, to) << "no lead: the clock stands until the picture is there";
        EXPECT_FALSE(r.player->shows(to));
        // Both sets carry the generation of the command just read. The tick at `to` shows the
        // first; the one 0.04 s later is not due yet and stays queued, so nothing counts as
        // skipped.
        r.send(to, s[0].generation);
        r.send(to + 0.04, s[0].generation);
        r.tick(to, wall + 0.2);
        ASSERT_TRUE(r.player->current());
        EXPECT_EQ(r.player->current()->time_s, to);
        EXPECT_TRUE(r.player->shows(to));
        EXPECT_EQ(r.player->skipped(), 0u);
    }
}

TEST(VideoPlayerClock, AShortJumpWhilePlayingShowsNoPictureOnTheWay) {
    // A jump 1.6 s on, within reach of the decoder: the pictures between are passed over.
    Rig r(1, 10.0, 60.0);
    r.player->fps = 25.0;
    r.send(10.0);
    r.tick(10.0, 0.5);
    const double wall = r.play(10.0, 10.4, 1.0, 0.5);
    // These three sets wait in the queue when the jump comes. In ordinary playback the last due
    // one, 10.52, would go on show; after restart_rate they are passed over and the picture of
    // 10.0 remains until 12.0 arrives.
    for (double t : {10.44, 10.48, 10.52}) r.send(t);
    r.player->restart_rate();
    r.tick(12.0, wall + 0.01);
    EXPECT_TRUE(r.starts().empty()) << "within reach: no seek";
    ASSERT_TRUE(r.player->current());
    EXPECT_LT(r.player->current()->time_s, 10.41) << "no picture of the way on show";
    r.send(12.0);
    r.tick(12.0, wall + 0.05);
    ASSERT_TRUE(r.player->current());
    EXPECT_EQ(r.player->current()->time_s, 12.0);
    EXPECT_TRUE(r.player->shows(12.0));
}

// While playing, a small lag behind the picture is left alone, unlike in a pause. The only set
// sent is 20.0: a wanted time of 17.0 keeps the stream, 14.0 lies 6 s before that picture and
// seeks.
TEST(VideoPlayerClock, PlayingFourSecondsBehindKeepsTheStreamSixSecondsBehindSeeks) {
    Rig r(1, 20.0, 60.0);
    r.send(20.0);
    r.tick(20.0, 0.5);
    const double wall = r.play(20.0, 21.0, 1.0, 0.5);
    ASSERT_GT(r.player->rate_ema(), 0.2);
    r.tick(17.0, wall + 0.01);  // a jump: the rate estimate ignores it
    EXPECT_TRUE(r.starts().empty());
    r.tick(14.0, wall + 0.02);
    const auto s = r.starts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_GT(s[0].start_s, 14.0);  // led by the playing rate
}

// The first command goes out at 1.01 s. The targets at 1.05 and 1.10 come 40 and 90 ms later and
// are held back; the tick at 1.16 is 150 ms later and sends.
TEST(VideoPlayerClock, TwoSeeksWithin140MsSendOneCommandThenTheLaterTarget) {
    Rig r(1, 0.0, 100.0);
    r.send(0.0);
    r.tick(0.0, 1.0);
    r.tick(10.0, 1.01);
    auto s = r.starts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].start_s, 10.0);
    r.tick(20.0, 1.05);
    r.tick(30.0, 1.10);
    EXPECT_TRUE(r.starts().empty());
    // Only the newest target is kept: 30.0 has replaced 20.0, for which the decoder is never
    // started.
    EXPECT_EQ(r.player->pending_seek(), 30.0);
    r.tick(30.0, 1.16);
    s = r.starts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].start_s, 30.0);
    // The number grows with the commands sent, not with the seeks asked for, so the replaced
    // target used none up.
    EXPECT_EQ(s[0].generation, 2u);
    EXPECT_FALSE(r.player->pending_seek());
}

// At 10.09 three sets are due. The latest, 10.08, is shown, 10.0 and 10.04 count as skipped, and
// 10.12 stays in the reservoir for a later tick.
TEST(VideoPlayerClock, AdvanceShowsTheLastDueSetAndCountsTheOthersSkipped) {
    Rig r(1, 10.0, 60.0);
    for (double t : {10.0, 10.04, 10.08, 10.12}) r.send(t);
    r.tick(10.09, 0.2);
    ASSERT_TRUE(r.player->current());
    EXPECT_EQ(r.player->current()->time_s, 10.08);
    EXPECT_EQ(r.player->skipped(), 2u);
    EXPECT_EQ(r.player->reservoir_size(), 1u);

    // Before the first set is due, the first one is shown anyway.
    Rig early(1, 5.0, 60.0);
    early.send(5.2);
    early.tick(5.0, 0.2);
    ASSERT_TRUE(early.player->current());
    EXPECT_EQ(early.player->current()->time_s, 5.2);
    EXPECT_EQ(early.player->skipped(), 0u);
}

// Sets already queued when a seek is sent still arrive with the old number. They must neither be
// shown nor end the wait for 50.0, and they are no sign of slow display, so the skip count leaves
// them out.
TEST(VideoPlayerClock, SetsOfASupersededGenerationAreDroppedUncounted) {
    Rig r(1, 0.0, 100.0);
    r.tick(50.0, 0.0);  // seek: generation 1
    ASSERT_EQ(r.player->generation(), 1u);
    r.send(0.0, 0);
    r.send(0.04, 0);
    r.tick(50.0, 0.05);
    EXPECT_FALSE(r.player->current());
    EXPECT_EQ(r.player->skipped(), 0u);
    EXPECT_EQ(r.player->awaiting(), 50.0);
    r.send(50.0, 1);
    r.tick(50.0, 0.3);
    ASSERT_TRUE(r.player->current());
    EXPECT_EQ(r.player->current()->time_s, 50.0);
    EXPECT_FALSE(r.player->awaiting());
    // The estimate starts at 1.0 and each arrival weighs one half. The set came 0.3 s after the
    // seek, so 0.5 · 0.3 + 0.5 · 1.0 = 0.65.
    EXPECT_NEAR(r.player->latency_ema(), 0.5 * 0.3 + 0.5, 1e-9);
}

// With no length the allowed range is the single point 0, which is also the start, so no time can
// ask for a seek. The list includes a value too large for a float, a negative one and infinity.
TEST(VideoPlayerClock, ZeroDurationClampsEveryWantedTimeToZero) {
    Rig r(1, 0.0, 0.0);
    for (double t : {5.0, 1e39, -3.0, std::numeric_limits<double>::infinity()}) r.tick(t, 0.01);
    EXPECT_TRUE(r.starts().empty());
    EXPECT_FALSE(r.player->pending_seek());
}

TEST(VideoPlayerWantedTracks, MaskTable) {
    Rig r(2, 0.0, 60.0);
    r.send(4.0);
    r.tick(4.0, 0.1);
    ASSERT_TRUE(r.player->current());
    // Empties the command queue, so that the counts below concern only the changes of mask.
    r.starts();

    // A mask that wants nothing falls back to all tracks, so there is always something to decode.
    r.player->set_wanted_tracks({0, 0}, r.at(0.2));
    EXPECT_EQ(r.player->wanted(), (std::vector<std::uint8_t>{1, 1}));
    EXPECT_FALSE(r.player->pending_seek());

    // A changed mask needs the decoder restarted at the place on show. The call only records the
    // seek to 4.0; the next tick sends it, and until then nothing is awaited.
    r.player->set_wanted_tracks({0, 1}, r.at(0.2));
    EXPECT_EQ(r.player->wanted(), (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(r.player->pending_seek(), 4.0);
    EXPECT_FALSE(r.player->awaiting());
    r.tick(4.0, 0.21);
    auto s = r.starts();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].start_s, 4.0);
    EXPECT_EQ(s[0].wanted, (std::vector<std::uint8_t>{0, 1}));

    // A mask shorter than the number of tracks is filled up with zeros: {1} becomes {1, 0}.
    r.player->set_wanted_tracks({1}, r.at(0.3));
    EXPECT_EQ(r.player->wanted(), (std::vector<std::uint8_t>{1, 0}));
    r.tick(4.0, 0.31);
    ASSERT_EQ(r.starts().size(), 1u);
    // Entries beyond the last track are cut off before the comparison, so {1, 0, 1} equals the
    // mask in force.
    r.player->set_wanted_tracks({1, 0, 1}, r.at(0.4));
    EXPECT_FALSE(r.player->pending_seek()) << "the same mask again changes nothing";
    r.tick(4.0, 0.41);
    EXPECT_TRUE(r.starts().empty());
}

// Destroying the player tells the decode thread to end and closes its frame queue. A later send
// reports Gone rather than Full, so a sender can tell that retrying is pointless.
TEST(VideoPlayerLife, DroppingThePlayerSendsStopAndFreesTheQueue) {
    Rig r(1, 0.0, 10.0);
    r.send(0.0);
    r.player.reset();
    auto got = r.commands->try_recv();
    auto* c = std::get_if<DecodeCommand>(&got);
    ASSERT_TRUE(c);
    EXPECT_TRUE(std::holds_alternative<video::player::StopCommand>(*c));
    FrameMessage m{{frame_at(1.0)}, 0};
    EXPECT_EQ(r.frames->try_send(m), video::player::FrameSender::Tried::Gone);
    EXPECT_TRUE(r.frames->receiver_gone());
}

TEST(VideoPlayerLife, TheFrameChannelHoldsEightThenRefusesWithoutWaiting) {
    auto [tx, rx] = video::player::frame_channel();
    for (int i = 0; i < 8; ++i) {
        FrameMessage m{{frame_at(i)}, 0};
        ASSERT_EQ(tx.try_send(m), video::player::FrameSender::Tried::Sent);
    }
    FrameMessage extra{{frame_at(9)}, 0};
    EXPECT_EQ(tx.try_send(extra), video::player::FrameSender::Tried::Full);
    // The message is emptied only when the send succeeds, so the sender can offer the same one
    // again, as happens below once a receive has freed a slot.
    EXPECT_EQ(extra.frames.size(), 1u) << "a refused message stays with the sender";
    ASSERT_TRUE(std::holds_alternative<FrameMessage>(rx.try_recv()));
    EXPECT_EQ(tx.try_send(extra), video::player::FrameSender::Tried::Sent);
}

// ---- NV12 to RGBA ----

namespace {
// Copies the bytes as given, without checking them against the size, so that tests can pass short
// buffers. The colour fields keep their defaults unless the caller sets them.
video::decode::VideoFrame nv12(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> data) {
    video::decode::VideoFrame f;
    f.width = w;
    f.height = h;
    f.data.assign(data.begin(), data.end());
    return f;
}
}  // namespace

TEST(VideoNv12ToRgba, SmallFramesShortBuffersAndOddSizes) {
    using B = std::vector<std::uint8_t>;
    // The figures below are full-range BT.709.
    const auto nv12 = [](std::uint32_t w, std::uint32_t h, B d) {
        // The leading :: is needed, as the lambda has the same name and hides the helper.
        video::decode::VideoFrame f = ::nv12(w, h, std::move(d));
        f.colour.full_range = true;
        return f;
    };
    // Grey stays grey.
    EXPECT_EQ(video::player::nv12_to_rgba(nv12(2, 2, B(6, 128))),
              B({128, 128, 128, 255, 128, 128, 128, 255, 128, 128, 128, 255, 128, 128, 128, 255}));
    // Full luma with V = 255: red clamps at 255; green and blue from the formula.
    const B red = video::player::nv12_to_rgba(nv12(2, 2, B{255, 255, 255, 255, 128, 255}));
    // Unclamped, red would be 255 + 1.5748 · 127 = 455. Blue depends on U alone, which is neutral
    // here, so it equals the luma.
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[1], 196);  // 255 − 0.4681·127 = 195.55
    EXPECT_EQ(red[2], 255);
    EXPECT_EQ(red[3], 255);
    // One byte short: opaque white.
    EXPECT_EQ(video::player::nv12_to_rgba(nv12(2, 2, B(5, 0))), B(16, 255));
    // A zero width gives no pixels, even though the buffer has bytes.
    EXPECT_EQ(video::player::nv12_to_rgba(nv12(0, 4, B(6, 0))), B());
    // 3×3 with the short chroma plane (9 + 4 bytes): the rows whose chroma exists use it, the last
    // row has none and is drawn from its luma, nothing read past the buffer.
    B odd(13, 100);
    // Bytes 9 to 12 are the first chroma row, two U, V pairs. The first pair, with V = 200,
    // colours columns 0 and 1; the neutral second one serves column 2 alone.
    odd[9] = 128, odd[10] = 200, odd[11] = 128, odd[12] = 128;
    const B px = video::player::nv12_to_rgba(nv12(3, 3, odd));
    ASSERT_EQ(px.size(), 36u);
    EXPECT_EQ(px[0], 213);                                     // 100 + 1.5748·72
    EXPECT_EQ((B{px[8], px[9], px[10]}), (B{100, 100, 100}));  // x = 2: the second pair, neutral
    EXPECT_EQ((B{px[24], px[25], px[26], px[27]}), (B{100, 100, 100, 255}));
    // The same frame with its whole chroma plane (9 + 8 bytes) converts the last row with it.
    B whole(17, 100);
    // Bytes 13 and 14 are the first pair of the second chroma row, which serves the last line.
    // Byte 24 is that line's first red value: 2 rows · 3 pixels · 4 bytes.
    whole[13] = 128, whole[14] = 200;
    EXPECT_EQ(video::player::nv12_to_rgba(nv12(3, 3, whole))[24], 213);
}

TEST(VideoNv12ToRgba, MatchesFfmpegInEachRangeAndMatrix) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    constexpr std::uint32_t w = 64, h = 64;
    std::vector<std::uint8_t> d(w * h * 3 / 2);
    // The luma runs from 0 to 252, so it also goes below and above the limited range and exercises
    // the clamping.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) d[y * w + x] = static_cast<std::uint8_t>((x * 3 + y) % 256);
    // U changes only across and V only down, both from 16 to 233, so swapped channels or rows
    // would show up as large differences.
    for (std::uint32_t y = 0; y < h / 2; ++y)
        for (std::uint32_t x = 0; x < w / 2; ++x) {
            d[w * h + y * w + 2 * x] = static_cast<std::uint8_t>(16 + x * 7);
            d[w * h + y * w + 2 * x + 1] = static_cast<std::uint8_t>(16 + y * 7);
        }
    fmtb::TempDir dir;
    const std::string in =
        dir.write("gradient.nv12", std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    struct Case {
        bool full;
        brimo_video::Matrix matrix;
        const char* range;
        const char* name;
    } cases[] = {{true, brimo_video::Matrix::Bt709, "full", "bt709"},
                 {false, brimo_video::Matrix::Bt709, "limited", "bt709"},
                 {false, brimo_video::Matrix::Bt601, "limited", "bt601"},
                 {true, brimo_video::Matrix::Bt601, "full", "bt601"},
                 {false, brimo_video::Matrix::Bt2020, "limited", "bt2020"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " " + c.name);
        // Nearest-neighbour scaling gives a chroma pair unchanged to its 2×2 block, as the
        // player's conversion does. Any smoothing by ffmpeg would show up as a difference between
        // the two.
        auto r = sys::platform::run_program(
            {videofx::ffmpeg_program(), "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "nv12", "-s",
             "64x64", "-i", "file:" + in, "-sws_flags", "neighbor+accurate_rnd+full_chroma_int", "-vf",
             fmt::format("scale=in_range={}:in_color_matrix={}:out_range=full,format=rgba", c.range, c.name),
             "-f", "rawvideo", "-"},
            {.timeout = 60s});
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->exit_code, 0) << r->err;
        ASSERT_EQ(r->out.size(), w * h * 4);
        video::decode::VideoFrame f = nv12(w, h, d);
        f.colour.full_range = c.full;
        f.colour.matrix = c.matrix;
        const auto mine = video::player::nv12_to_rgba(f);
        int worst = 0;
        // The program's output is a string of char, which may be signed, so its bytes are cast to
        // unsigned before subtracting; 200 could otherwise read as −56.
        for (std::size_t i = 0; i < mine.size(); ++i)
            worst = std::max(worst, std::abs(int(mine[i]) - int(static_cast<std::uint8_t>(r->out[i]))));
        // One step is allowed for different rounding; a wrong matrix or range would be off by far
        // more.
        EXPECT_LE(worst, 1);
    }
}
