// The video window without drawing: clock against the shared cursor, time mapping, the outside
// flag, names and texts, the layout record and the camera-view file with its settling delay.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "format_builders.hpp"
#include "lang.hpp"
#include "system/jobs.hpp"
#include "system/platform.hpp"
#include "video/window.hpp"

namespace {

namespace fs = std::filesystem;
using video_player::DecodeCommand;
using video_player::FrameMessage;
using video_player::OpenResult;
using video_player::VideoPlayer;
using video_window::Clock;
using video_window::VideoWindow;

Clock::time_point at(Clock::time_point t0, double s) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

Recording recording(double first, double last, std::optional<double> epoch = std::nullopt) {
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
    std::optional<jobs::Sender<OpenResult>> open_tx;
    std::optional<video_player::FrameSender> frames;
    std::optional<jobs::Receiver<DecodeCommand>> commands;
    int opens = 0;
    double last_start = -1.0;

    explicit Rig(VideoLink link = {std::nullopt, "/nowhere/clip.mp4", 0.0, false}) {
        w = std::make_unique<VideoWindow>(std::move(link), t0);
        w->opener = [this](const fs::path&, std::uint32_t, double start) {
            auto [tx, rx] = jobs::channel<OpenResult>();
            open_tx.emplace(std::move(tx));
            ++opens;
            last_start = start;
            return std::expected<video_player::PendingOpen, std::string>(video_player::PendingOpen{std::move(rx)});
        };
    }
    void deliver(double duration, double fps = 25.0) {
        auto [ftx, frx] = video_player::frame_channel();
        auto [ctx, crx] = jobs::channel<DecodeCommand>();
        frames.emplace(std::move(ftx));
        commands.emplace(std::move(crx));
        auto p = std::make_unique<VideoPlayer>(VideoPlayer::Channels{std::move(frx), std::move(ctx), nullptr, {}}, 1,
                                               0.0, duration, t0);
        p->duration_s = duration;
        p->fps = fps;
        ASSERT_TRUE(open_tx->send(OpenResult(std::move(p))));
    }
    video_window::UpdateResult step(const Recording& r, double& cursor, double wall) {
        return video_window::update(*w, r, cursor, at(t0, wall));
    }
};

TEST(VideoWindowClock, PausedFollowsTheCursorAndPlayingDrivesIt) {
    const Recording rec = recording(0.0, 100.0);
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
    video_window::toggle_play(*rig.w, rec, cursor);
    rig.step(rec, cursor, 1.0);
    EXPECT_DOUBLE_EQ(cursor, 30.0);  // first step after the start: dt 0
    auto r = rig.step(rec, cursor, 1.5);
    EXPECT_NEAR(cursor, 30.5, 1e-9);
    EXPECT_TRUE(r.repaint_now);
    // ...and another window's jump makes the video jump and play on from there.
    cursor = 60.0;
    rig.step(rec, cursor, 2.0);
    EXPECT_NEAR(cursor, 60.5, 1e-9);
    EXPECT_NEAR(rig.w->position_s, 62.5, 1e-9);
    EXPECT_TRUE(rig.w->playing);
    // Speed ×2.
    rig.w->speed = 2.0;
    rig.step(rec, cursor, 2.5);
    EXPECT_NEAR(cursor, 61.5, 1e-9);
}

TEST(VideoWindowClock, UnlinkedPlaybackIgnoresHoverAndStopsAtTheVideoEnd) {
    const Recording rec = recording(0.0, 100.0);
    Rig rig;
    double cursor = 5.0;
    rig.step(rec, cursor, 0.0);
    rig.deliver(8.0);
    rig.step(rec, cursor, 0.1);
    ASSERT_TRUE(rig.w->player);
    EXPECT_EQ(rig.w->duration_s, 8.0);
    video_window::toggle_link(*rig.w, rec, cursor);
    ASSERT_FALSE(rig.w->linked);
    video_window::toggle_play(*rig.w, rec, cursor);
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
    video_window::toggle_play(*rig.w, rec, cursor);
    EXPECT_DOUBLE_EQ(rig.w->position_s, 0.0);
    EXPECT_DOUBLE_EQ(cursor, 0.0);
    // Linking again puts the cursor on the instant on show.
    rig.w->position_s = 100.0;
    rig.w->link.offset_s = 2.0;
    rig.w->playing = false;
    video_window::toggle_link(*rig.w, rec, cursor);
    EXPECT_DOUBLE_EQ(cursor, 98.0);
}

TEST(VideoWindowClock, LinkedPlaybackStopsOnTheLastSampleAndPlayRestartsAtTheFirst) {
    const Recording rec = recording(3.0, 20.0);
    Rig rig;
    double cursor = 19.5;
    rig.step(rec, cursor, 0.0);
    video_window::toggle_play(*rig.w, rec, cursor);
    rig.step(rec, cursor, 0.1);
    rig.step(rec, cursor, 1.1);
    EXPECT_DOUBLE_EQ(cursor, 20.0);
    EXPECT_FALSE(rig.w->playing);
    video_window::toggle_play(*rig.w, rec, cursor);
    EXPECT_DOUBLE_EQ(cursor, 3.0);
    EXPECT_TRUE(rig.w->playing);
    // A time base of one value: Play takes 0 and just under 1 s.
    Recording one;
    one.time = {5.0};
    double c = 0.9999999995;
    rig.w->playing = false;
    video_window::toggle_play(*rig.w, one, c);
    EXPECT_DOUBLE_EQ(c, 0.0);
}

TEST(VideoWindowTime, UtcShiftAndOutsideFlag) {
    // The video starts 2 h before the recording's origin.
    const double origin = 1.7e9;
    Rig rig({origin - 7200.0, "/nowhere/clip.mp4", 0.0, false});
    EXPECT_DOUBLE_EQ(rig.w->video_time(12.0, origin), 7212.0);
    EXPECT_DOUBLE_EQ(rig.w->recording_time(7212.0, origin), 12.0);
    EXPECT_DOUBLE_EQ(rig.w->video_time(12.0, std::nullopt), 12.0);  // one clock missing: no shift

    const Recording rec = recording(-5.0, 100.0);
    rig.w->link.epoch_utc.reset();
    double cursor = 0.0;
    rig.step(rec, cursor, 0.0);
    rig.deliver(60.0);
    struct Case {
        double v;
        bool outside;
        double by;
    };
    for (const Case c : {Case{-0.4, false, -60.4}, Case{-0.6, true, 0.6}, Case{60.5, false, 0.5}, Case{60.6, true, 0.6},
                         Case{30.0, false, -30.0}}) {
        cursor = c.v;
        rig.step(rec, cursor, 0.1);
        EXPECT_EQ(rig.w->outside_cursor, c.outside) << c.v;
        EXPECT_NEAR(rig.w->outside_by_s, c.by, 1e-9) << c.v;
    }
}

TEST(VideoWindowTime, PlayerShowsTheFrameOfTheCursorAndCountsShownFrames) {
    const Recording rec = recording(0.0, 100.0);
    Rig rig;
    double cursor = 4.0;
    rig.step(rec, cursor, 0.0);
    rig.deliver(60.0);
    rig.step(rec, cursor, 0.05);
    ASSERT_TRUE(rig.w->player);
    // The decoder answers the seek to 4 s with frames from there.
    for (int i = 0; i < 4; ++i) {
        video_decode::VideoFrame f;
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

TEST(VideoWindowTexts, ViewNamesFovAndTimes) {
    tarsk::set_language(tarsk::Lang::Fr);
    struct Name {
        float yaw;
        const char* fr;
    };
    for (const Name n : {Name{0, "Avant"}, Name{10, "Avant"}, Name{-10, "Avant"}, Name{350, "Avant"},
                         Name{-80, "Gauche"}, Name{90, "Droite"}, Name{185, "Arrière"}, Name{-175, "Arrière"},
                         Name{45, "45°"}, Name{-45, "\u221245°"}, Name{405, "45°"}})
        EXPECT_EQ(video_window::view_name(n.yaw), n.fr) << n.yaw;
    tarsk::set_language(tarsk::Lang::En);
    EXPECT_EQ(video_window::view_name(270), "Left");

    for (const auto& [in, out] : std::initializer_list<std::pair<float, float>>{
             {0, 100}, {-5, 100}, {NAN, 100}, {INFINITY, 100}, {10, 30}, {170, 140}, {75, 75}})
        EXPECT_EQ(video_window::sanitize_fov(in), out) << in;

    for (const auto& [t, text] : std::initializer_list<std::pair<double, const char*>>{
             {2.5, "0:02.5"}, {65.3, "1:05.3"}, {59.96, "1:00.0"}, {3599.96, "60:00.0"}, {-2.5, "\u22120:02.5"},
             {-0.01, "0:00.0"}, {NAN, "\u2014"}, {INFINITY, "\u2014"}})
        EXPECT_EQ(video_window::time_text(t), text) << t;
    EXPECT_EQ(video_window::seek_readout(65.3, 120.0), "1:05.3 / 2:00.0");
    EXPECT_EQ(video_window::seek_readout(2.0, NAN), "0:02.0 / \u2014");
    tarsk::set_language(tarsk::Lang::Fr);
    EXPECT_EQ(video_window::seek_readout(65.3, 120.0), "1:05,3 / 2:00,0");
    EXPECT_EQ(video_window::frame_time_text(12.345), "12,35 s");
}

TEST(VideoWindowTexts, OutsideWarningDecodingLabelAndSummary) {
    tarsk::set_language(tarsk::Lang::Fr);
    auto lines = video_window::cursor_outside_warning(7200.0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Le curseur tombe hors de la vidéo, de 2 h 00 — l'image ne peut pas suivre.");
    EXPECT_EQ(lines[1], "Écart d'environ 2,00 h : une horloge est réglée sur l'heure locale. Fichier → Importer "
                        "vidéo… propose de la corriger.");
    EXPECT_EQ(video_window::cursor_outside_warning(30.0).size(), 1u);
    EXPECT_EQ(video_window::decoding_label(std::nullopt), "Décodage…");
    tarsk::set_language(tarsk::Lang::En);
    lines = video_window::cursor_outside_warning(-900.0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "About -0.25 h apart: a clock is set to local time. File → Import video… offers to correct it.");
    EXPECT_EQ(video_window::decoding_label(std::nullopt), "Decoding…");
    EXPECT_EQ(video_window::decoding_label(std::string("ffmpeg: bad")), "ffmpeg: bad");
    EXPECT_EQ(video_window::decoding_summary(std::string("processeur"), 4096, 0), "processeur · 4096 px");
    EXPECT_EQ(video_window::decoding_summary(std::nullopt, 2048, 1), "2048 px · 1 sautée");
    EXPECT_EQ(video_window::decoding_summary(std::nullopt, 1024, 3), "1024 px · 3 sautées");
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
    EXPECT_EQ(video_window::sidecar_path(clip), side);
    // Views from the file win over the layout; out-of-range values are brought back.
    std::ofstream(side) << R"({"vues": [{"lacet": 30, "tangage": 120, "champ": 10}, [90, -5, 200]], "montage_deg": 90})";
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
    for (const char* text : {R"({"vues": [], "montage_deg": 90})", "{\"vues\": [", R"({"vues": [{"lacet": 1}]})"}) {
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
    rig.w->opener = [](const fs::path&, std::uint32_t, double) {
        return std::expected<video_player::PendingOpen, std::string>(std::unexpected("no"));
    };
    Recording rec = recording(0.0, 10.0);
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
    auto text = platform::read_file(side);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n  \"vues\": [\n    {\n      \"lacet\": 50.0,\n      \"tangage\": 0.0,\n      \"champ\": 100.0\n    }\n  "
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

}  // namespace
