// The export job end to end on clips made by ffmpeg, with a CPU stand-in for the GPU renderer:
// sound, telemetry, timecode and date carried over and shifted, frames where they were drawn,
// cancel and failures leaving nothing behind, the source never replaced.
#include "studio/export_job.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "brimo-mp4/movie.hpp"
#include "cube_clip.hpp"
#include "format_builders.hpp"
#include "studio/export_fixture.hpp"
#include "studio/gpmf.hpp"
#include "support/small_mount.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "video/player.hpp"

namespace {

// The bytes of the film's first telemetry ("gpmd") sample; empty without one.
studio::gpmf::Bytes first_telemetry_sample(const std::filesystem::path& film) {
    auto movie = brimo_mp4::open(film);
    if (!movie) return {};
    for (const auto& t : movie->tracks) {
        if (t.codec.view() != "gpmd" || t.samples.empty()) continue;
        const auto bytes = movie->reader->read_exact(t.samples[0].offset, t.samples[0].size);
        return bytes ? studio::gpmf::Bytes(bytes->begin(), bytes->end()) : studio::gpmf::Bytes{};
    }
    return {};
}

namespace fs = std::filesystem;
using namespace studio::exporter;
using namespace export_fixture;

struct English {
    sys::ScopedLanguage lang{sys::Lang::En};
};

struct Rgba {
    std::uint32_t width, height;
    std::vector<std::uint8_t> rgba;
};

// Paints the picture's left half with the source (nearest pixel) and a pure green square at
// (100, 100)–(200, 200); can raise the cancel flag at a given frame.
class StandIn final : public FrameRenderer {
  public:
    StandIn(const RenderSetup& s, std::atomic<bool>* cancel_at, int frame, std::function<void()> then = {})
        : FrameRenderer(s), s_(s), cancel_(cancel_at), at_(frame), then_(std::move(then)) {}
    std::expected<void, std::string> draw(const std::vector<video::decode::VideoFrame>& video_in,
                                          double) override {
        if (++n_ == at_) {
            if (cancel_) cancel_->store(true);
            if (then_) then_();
        }
        std::optional<Rgba> rgba;
        if (!video_in.empty()) {
            const video::decode::VideoFrame& f = video_in.front();
            rgba = Rgba{f.width, f.height, video::player::nv12_to_rgba(f)};
        }
        const Rgba* video = rgba ? &*rgba : nullptr;
        frame_.assign(std::size_t{s_.width} * s_.height * 4, 0);
        for (std::uint32_t y = 0; y < s_.height; ++y)
            for (std::uint32_t x = 0; x < s_.width; ++x) {
                std::uint8_t* p = &frame_[(std::size_t{y} * s_.width + x) * 4];
                p[3] = 255;
                if (x >= 100 && x < 200 && y >= 100 && y < 200) {
                    p[1] = 255;
                } else if (video && x < s_.width / 2) {
                    const std::uint32_t sx = x * video->width / (s_.width / 2),
                                        sy = y * video->height / s_.height;
                    const std::uint8_t* q = &video->rgba[(std::size_t{sy} * video->width + sx) * 4];
                    p[0] = q[0], p[1] = q[1], p[2] = q[2];
                }
            }
        return {};
    }
    std::expected<void, std::string> read_back(std::vector<std::uint8_t>& rgba) override {
        if (fail_read_) return std::unexpected(std::string("read-back failed"));
        rgba = frame_;
        return {};
    }
    bool fail_read_ = false;

  private:
    RenderSetup s_;
    std::atomic<bool>* cancel_;
    int at_, n_ = 0;
    std::function<void()> then_;  // run at frame `at_`
    std::vector<std::uint8_t> frame_;
};

ExportJob base_job(const fs::path& source, const fs::path& output) {
    ExportJob job;
    job.source = source;
    job.output = output;
    job.ffmpeg = "ffmpeg";
    job.settings.definition = studio::Definition::Hd720;
    job.settings.encodeur = studio::Encodeur::Processeur;
    job.card = CardEncoders{};
    job.renderer = [](const RenderSetup& s) -> std::expected<std::unique_ptr<FrameRenderer>, std::string> {
        return std::make_unique<StandIn>(s, nullptr, 0);
    };
    return job;
}

struct Outcome {
    Result result;
    std::vector<Progress> progress;
};
Outcome run_job(const ExportJob& job, std::atomic<bool>& cancel) {
    auto [tx, rx] = sys::jobs::channel<ExportMessage>();
    Outcome o{run(job, tx, cancel), {}};
    while (true) {
        auto m = rx.try_recv();
        auto* msg = std::get_if<ExportMessage>(&m);
        if (!msg) break;
        if (auto* p = std::get_if<Progress>(msg)) o.progress.push_back(*p);
    }
    return o;
}

std::vector<std::string> folder(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(StudioExportJob, EndToEndFromOneSecond) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    English en;
    fmtb::TempDir dir;
    const fs::path src = make_clip(dir.path);
    const fs::path out = dir.path / "out" / "export.mp4";
    fs::create_directories(out.parent_path());
    ExportJob job = base_job(src, out);
    job.range = {1.0, 1e300};
    // A session channel added to the telemetry: session time = video time.
    auto rec = std::make_shared<Recording>();
    rec->time = {0.0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75};
    rec->channels.push_back(Channel{.name = "rpm", .values = {1, 2, 3, 4, 5, 6, 7, 8}});
    job.session = rec;
    job.gpmf_channels = {"rpm"};
    std::atomic<bool> cancel{false};
    // The window is not woken by the decoder's frames nor by progress (it reads that at its timed
    // frames): at most by the channel's end.
    static std::atomic<int> wakes{0};
    const sys::jobs::WakeFn before = sys::jobs::wake_hook.load();
    sys::jobs::set_wake([] { ++wakes; });
    wakes = 0;
    const Outcome o = run_job(job, cancel);
    sys::jobs::set_wake(before);
    EXPECT_LE(wakes.load(), 1);
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_EQ(*o.result, out);
    ASSERT_FALSE(o.progress.empty());
    EXPECT_EQ(o.progress.back().done, 30u);
    EXPECT_EQ(o.progress.back().total, 30u);
    EXPECT_EQ(o.progress.front().done, 1u);
    EXPECT_LE(o.progress.size(), 7u);  // one message every five frames and the last
    EXPECT_EQ(folder(out.parent_path()), (std::vector<std::string>{"export.mp4"}));

    const std::string streams = probe(
        out,
        {"-show_entries", "stream=codec_type,codec_name,codec_tag_string,width,height", "-of", "compact"});
    EXPECT_NE(streams.find("codec_name=h264|codec_type=video|codec_tag_string=avc1|width=1280|height=720"),
              std::string::npos)
        << streams;
    EXPECT_NE(streams.find("codec_type=audio"), std::string::npos) << streams;
    EXPECT_NE(streams.find("codec_tag_string=gpmd"), std::string::npos) << streams;
    const std::string tags = probe(out, {"-show_format", "-show_streams"});
    EXPECT_NE(tags.find("timecode=01:00:01:00"), std::string::npos) << tags;
    EXPECT_NE(tags.find("creation_time=2024-05-01T10:00:01.000000Z"), std::string::npos) << tags;
    const std::string dur = probe(out, {"-show_entries", "format=duration", "-of", "csv=p=0"});
    EXPECT_NEAR(std::stod(dur), 1.0, 0.1) << dur;

    // The telemetry: the camera's second sample, its STMP lowered by the start, then our block.
    const studio::gpmf::Bytes payload = first_telemetry_sample(out);
    ASSERT_FALSE(payload.empty()) << "no telemetry sample in the film";
    EXPECT_EQ(studio::gpmf::first_stmp(payload), 0u);  // 1,000,000 µs at the source
    const std::string text(payload.begin(), payload.end());
    EXPECT_NE(text.find("speed"), std::string::npos);
    EXPECT_NE(text.find("rpm"), std::string::npos);

    // The drawn square and the source's left half, read back from the encoded video.
    const auto px = frame_at(out, 0.5, 1280, 720);
    ASSERT_EQ(px.size(), 1280u * 720u * 3u);
    auto at = [&](int x, int y) { return &px[(static_cast<std::size_t>(y) * 1280 + x) * 3]; };
    EXPECT_LT(at(150, 150)[0], 40);
    EXPECT_GT(at(150, 150)[1], 200);
    EXPECT_LT(at(150, 150)[2], 40);
    EXPECT_LT(at(1000, 400)[0] + at(1000, 400)[1] + at(1000, 400)[2], 30);  // right half black
    const auto src_px = frame_at(src, 1.5, 320, 180);
    ASSERT_FALSE(src_px.empty());
    // The top-left of testsrc at 2× is the same colour in both.
    const std::uint8_t* s = &src_px[(10 * 320 + 20) * 3];
    const std::uint8_t* e = at(40, 40);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(e[c], s[c], 40) << c;
}

// Keeps what a 360° export hands its renderer: per frame, each stream's picture as colour.
class Spy final : public FrameRenderer {
  public:
    struct Stream {
        std::uint32_t width = 0, height = 0;
        double time = 0;
        std::vector<std::uint8_t> rgba;
    };
    Spy(const RenderSetup& s, std::vector<std::vector<Stream>>& frames)
        : FrameRenderer(s), s_(s), frames_(frames) {}
    std::expected<void, std::string> draw(const std::vector<video::decode::VideoFrame>& video,
                                          double) override {
        auto& f = frames_.emplace_back();
        for (const auto& v : video)
            f.push_back({v.width, v.height, v.time_s, video::player::nv12_to_rgba(v)});
        return {};
    }
    std::expected<void, std::string> read_back(std::vector<std::uint8_t>& rgba) override {
        rgba.assign(std::size_t{s_.width} * s_.height * 4, 255);
        return {};
    }

  private:
    RenderSetup s_;
    std::vector<std::vector<Stream>>& frames_;
};

TEST(StudioExportJob, A360SourceHandsBothStreamsAndItsGeometryToTheRenderer) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    English en;
    fmtb::TempDir dir;
    const fs::path src = dir.path / "cube.mp4";
    ASSERT_TRUE(cube_clip::make(src, 1));
    ExportJob job = base_job(src, dir.path / "out.mp4");
    job.view_rotation = {0.5f, 0.5f, -0.5f, 0.5f};
    std::optional<RenderSetup> setup;
    std::vector<std::vector<Spy::Stream>> frames;
    job.renderer = [&](const RenderSetup& s) -> std::expected<std::unique_ptr<FrameRenderer>, std::string> {
        setup = s;
        return std::make_unique<Spy>(s, frames);
    };
    std::atomic<bool> cancel{false};
    const Outcome o = run_job(job, cancel);
    ASSERT_TRUE(o.result) << o.result.error();
    ASSERT_TRUE(setup && setup->spherical);
    EXPECT_EQ(setup->spherical->face_size, 128u);
    EXPECT_EQ(setup->spherical->frame_width, 384u);
    EXPECT_EQ(setup->rotation.y, -0.5f);
    EXPECT_EQ(setup->rotation.z, 0.5f);
    ASSERT_EQ(frames.size(), 25u);
    const auto rgb = [](const Spy::Stream& s, int x, int y) {
        return &s.rgba[(std::size_t(y) * s.width + x) * 4];
    };
    for (std::size_t k = 0; k < frames.size(); ++k) {
        ASSERT_EQ(frames[k].size(), 2u) << k;
        for (const Spy::Stream& s : frames[k]) {
            EXPECT_EQ(s.width, 384u);
            EXPECT_EQ(s.height, 128u);
            EXPECT_DOUBLE_EQ(s.time, frames[k][0].time);
        }
        // The middle faces: green in the first stream, cyan in the second.
        const std::uint8_t* a = rgb(frames[k][0], 192, 64);
        const std::uint8_t* b = rgb(frames[k][1], 192, 64);
        EXPECT_GT(a[1], 200);
        EXPECT_LT(a[2], 60);
        EXPECT_GT(b[1], 200);
        EXPECT_GT(b[2], 200);
    }
    EXPECT_EQ(probe(*o.result, {"-show_entries", "stream=width,height", "-of", "csv=p=0"}), "1280,720\n");
}

TEST(StudioExportJob, SilentClipWithoutTelemetryMakesNoTemporaryFile) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    fmtb::TempDir dir;
    const fs::path src = make_clip(dir.path, false, false);
    ExportJob job = base_job(src, dir.path / "plain.mp4");
    std::atomic<bool> cancel{false};
    // The temporary names are watched while the job runs: none but the encoder's own output.
    std::atomic<bool> done{false};
    std::set<std::string> seen;
    std::thread watcher([&] {
        while (!done.load()) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir.path, ec))
                seen.insert(e.path().filename().string());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const Outcome o = run_job(job, cancel);
    done = true;
    watcher.join();
    ASSERT_TRUE(o.result) << o.result.error();
    for (const std::string& n : seen) {
        EXPECT_EQ(n.find("donnees"), std::string::npos) << n;
        EXPECT_EQ(n.find("gpmf"), std::string::npos) << n;
    }
    EXPECT_EQ(folder(dir.path), (std::vector<std::string>{"clip.mp4", "plain.mp4"}));
    const std::string streams = probe(
        dir.path / "plain.mp4", {"-show_entries", "stream=codec_type,codec_tag_string", "-of", "csv=p=0"});
    EXPECT_NE(streams.find("video"), std::string::npos) << streams;
    EXPECT_EQ(streams.find("audio"), std::string::npos) << streams;
    EXPECT_EQ(streams.find("gpmd"), std::string::npos) << streams;
}

TEST(StudioExportJob, CancelLeavesNothingAndKeepsAnExistingOutput) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    English en;
    fmtb::TempDir dir;
    const fs::path src = make_clip(dir.path);
    const fs::path out = dir.path / "keep.mp4";
    { std::ofstream(out) << "an earlier export"; }
    std::atomic<bool> cancel{false};
    ExportJob job = base_job(src, out);
    job.gpmf_channels = {"rpm"};
    job.renderer =
        [&cancel](const RenderSetup& s) -> std::expected<std::unique_ptr<FrameRenderer>, std::string> {
        return std::make_unique<StandIn>(s, &cancel, 10);
    };
    const Outcome o = run_job(job, cancel);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().now(), "Export cancelled.");
    EXPECT_EQ(folder(dir.path), (std::vector<std::string>{"clip.mp4", "keep.mp4"}));
    std::ifstream in(out);
    std::string kept((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(kept, "an earlier export");
}

TEST(StudioExportJob, FailuresGiveTheirTextAndLeaveNothing) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    English en;
    fmtb::TempDir dir;
    const fs::path src = make_clip(dir.path);
    const fs::path out = dir.path / "out.mp4";
    std::atomic<bool> cancel{false};

    // An encoder that refuses to work: ffmpeg stands behind a script that fails for the pipe input.
    const fs::path fake = dir.path / "bin" / "ffmpeg";
    fs::create_directories(fake.parent_path());
    {
        std::ofstream s(fake);
        s << "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = pipe:0 ] && { echo 'Unknown encoder boom' >&2; exit "
             "1; }; done\n"
             "exec ffmpeg \"$@\"\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    ExportJob job = base_job(src, out);
    job.ffmpeg = fake;
    Outcome o = run_job(job, cancel);
    ASSERT_FALSE(o.result);
    // One line naming the file; ffmpeg's own line after it, as the detail.
    EXPECT_EQ(o.result.error().now(),
              "Encoding \u201c" + out.string() + "\u201d failed.\nUnknown encoder boom");
    EXPECT_EQ(folder(dir.path), (std::vector<std::string>{"bin", "clip.mp4"}));

    // A failed read-back ends the export with its text, never a black video.
    job = base_job(src, out);
    job.renderer = [](const RenderSetup& s) -> std::expected<std::unique_ptr<FrameRenderer>, std::string> {
        auto r = std::make_unique<StandIn>(s, nullptr, 0);
        r->fail_read_ = true;
        return r;
    };
    o = run_job(job, cancel);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().now(), "read-back failed");
    EXPECT_EQ(folder(dir.path), (std::vector<std::string>{"bin", "clip.mp4"}));

    // No renderer: the graphics text.
    job = base_job(src, out);
    job.renderer = nullptr;
    o = run_job(job, cancel);
    EXPECT_EQ(o.result.error().now(), "Graphics card unavailable.");

    // A start past the end of a clip with telemetry exports its last second.
    job = base_job(src, out);
    job.range = {50.0, 1e300};
    o = run_job(job, cancel);
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_NEAR(static_cast<double>(o.progress.back().total), 30.0, 1.0);
    fs::remove(out);

    // Not a video: the reader's text.
    const fs::path junk = dir.path / "junk.mp4";
    { std::ofstream(junk) << "not a video at all"; }
    job = base_job(junk, out);
    o = run_job(job, cancel);
    ASSERT_FALSE(o.result);
    EXPECT_FALSE(o.result.error().empty());
    EXPECT_FALSE(fs::exists(out));
}

TEST(StudioExportJob, TheSourceIsNeverReplaced) {
    English en;
    fmtb::TempDir dir;
    const fs::path src = dir.write("v/src.mp4", "source bytes");
    fs::create_symlink(src, dir.path / "link.mp4");
    for (const fs::path& out :
         {fs::path(src), dir.path / "link.mp4", dir.path / "v" / ".." / "v" / "src.mp4"}) {
        std::atomic<bool> cancel{false};
        const Outcome o = run_job(base_job(src, out), cancel);
        ASSERT_FALSE(o.result);
        EXPECT_EQ(o.result.error().now(), "The export cannot replace the original video.");
    }
    std::ifstream in(src);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "source bytes");
}

TEST(StudioExportJob, SpawnSendsOneFinishedLast) {
    English en;
    fmtb::TempDir dir;
    ExportJob job = base_job(dir.path / "missing.mp4", dir.path / "o.mp4");
    ExportHandle h = spawn(std::move(job));
    std::vector<ExportMessage> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        auto m = h.messages.try_recv();
        if (auto* msg = std::get_if<ExportMessage>(&m)) got.push_back(std::move(*msg));
        if (std::holds_alternative<sys::jobs::Disconnected>(m)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Finished>(got[0]));
    EXPECT_FALSE(std::get<Finished>(got[0]).result);
}

TEST(StudioExportJob, SnapshotKeepsOnlyWhatTheExportReads) {
    Recording rec;
    rec.time = {0, 1, 2};
    rec.epoch_utc = 1000.0;
    for (const char* n : {"GoPro:gps_speed_kmh", "rpm", "lat", "lon", "unused", "glat", "glon"})
        rec.channels.push_back(Channel{.name = n, .values = {1, 2, 3}});
    rec.channels[4].times = std::vector<double>{0, 1, 2};
    records::studio::MiseEnPage layout;
    layout.elements.resize(2);
    layout.elements[0].contenu = records::studio::ContenuCompteur{.canal = "gps_speed_kmh"};
    layout.elements[1].contenu = records::studio::ContenuGg{.lateral = "glat", .longitudinal = "glon"};
    studio::OverlayData overlay;
    overlay.position_channels = std::pair<std::string, std::string>{"lat", "lon"};
    const auto snap = session_snapshot(rec, layout, overlay, {"rpm"});
    std::vector<std::string> names;
    for (const auto& c : snap->channels) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"GoPro:gps_speed_kmh", "rpm", "lat", "lon", "glat", "glon"}));
    EXPECT_EQ(snap->time, rec.time);
    EXPECT_EQ(snap->epoch_utc, 1000.0);
}

TEST(StudioExportJob, StartChecksDialogAndPolling) {
    English en;
    fmtb::TempDir dir;
    studio::StudioState s;
    s.export_.plage = studio::Plage::Tours;
    StartInputs in;
    EXPECT_EQ(prepare_job(s, in).error(), "No video in the session.");
    in.video = VideoLink{std::nullopt, (dir.path / "run" / "GX01.MP4").string(), 2.0, false};
    EXPECT_EQ(prepare_job(s, in).error(), "Graphics card unavailable.");
    in.renderer = base_job("", "").renderer;
    EXPECT_EQ(prepare_job(s, in).error(), "ffmpeg not found.");
    in.ffmpeg = "ffmpeg";
    // Laps but none ticked; no laps: the whole video.
    in.session_has_laps = true;
    EXPECT_EQ(prepare_job(s, in).error(), "No lap ticked.");
    in.ticked_span = std::pair{10.0, 20.0};
    auto job = prepare_job(s, in);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->range, (std::pair{12.0, 22.0}));
    // Laps after the video's end, or before its start, are refused before the dialog.
    in.video_duration = 12.0;
    EXPECT_EQ(prepare_job(s, in).error(), "Empty range: the ticked laps lie outside the video.");
    in.ticked_span = std::pair{-30.0, -2.0};
    EXPECT_EQ(prepare_job(s, in).error(), "Empty range: the ticked laps lie outside the video.");
    in.ticked_span = std::pair{-30.0, -1.0};  // video 0 to 1 s
    EXPECT_EQ(prepare_job(s, in)->range, (std::pair{-28.0, 1.0}));
    in.ticked_span = std::pair{10.0, 20.0};
    in.video_duration.reset();
    in.session_has_laps = false;
    EXPECT_EQ(prepare_job(s, in)->range, whole_video());
    const auto dialog = save_request(*job);
    EXPECT_EQ(dialog.kind, sys::platform::DialogRequest::Kind::Save);
    EXPECT_EQ(dialog.title, "Export the studio video");
    EXPECT_EQ(dialog.file_name, "GX01_studio.mp4");
    EXPECT_EQ(dialog.start_dir, dir.path / "run");
    ASSERT_EQ(dialog.filters.size(), 1u);
    EXPECT_EQ(dialog.filters[0].name, "MP4");

    // The source chosen as output: refused, nothing starts.
    launch(s, *job, job->source, studio::Clock::now());
    EXPECT_FALSE(s.export_task);
    ASSERT_TRUE(s.export_message);
    EXPECT_TRUE(s.export_message->failed);
    EXPECT_EQ(s.export_message->text, "The export cannot replace the original video.");

    // A real export followed by polling: progress, then "Exported: …" and the task dropped.
    if (!have_tools()) return;
    ExportJob real = base_job(make_clip(dir.path), "");
    launch(s, real, dir.path / "done.mp4", studio::Clock::now());
    ASSERT_TRUE(s.export_task);
    EXPECT_FALSE(s.export_message);
    EXPECT_EQ(s.export_progress, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (poll(s) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(s.export_task);
    ASSERT_TRUE(s.export_message);
    EXPECT_FALSE(s.export_message->failed) << s.export_message->text;
    EXPECT_EQ(s.export_message->text, "Exported: " + (dir.path / "done.mp4").string());
    EXPECT_EQ(s.export_progress.first, s.export_progress.second);
    EXPECT_GT(s.export_progress.second, 50u);
}

}  // namespace

// The export onto what a user can pick: through a link to the file it names; a FIFO, a folder or
// a device refused before any work, each left as it was, nothing made beside it.
TEST(StudioExportJob, TargetsOtherThanAFileAreRefusedBeforeAnyWork) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    fmtb::TempDir dir;
    const fs::path src = make_clip(dir.path, false, false);
    const fs::path out = dir.path / "out";
    fs::create_directories(out);
    { std::ofstream(out / "victim.mp4") << "victim"; }
    fs::create_symlink("victim.mp4", out / "link.mp4");
    ASSERT_EQ(::mkfifo((out / "pipe.mp4").c_str(), 0600), 0);
    fs::create_directory(out / "folder.mp4");
    std::vector<std::string> refused = {"pipe.mp4", "folder.mp4"};
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod((out / "device.mp4").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        refused.push_back("device.mp4");
    }
    const auto before = folder(out);
    for (const std::string& name : refused) {
        std::atomic<bool> cancel{false};
        const auto started = std::chrono::steady_clock::now();
        const Outcome o = run_job(base_job(src, out / name), cancel);
        ASSERT_FALSE(o.result) << name;
        EXPECT_EQ(o.result.error().now(),
                  "« " + (out / name).string() + " » n'est pas un fichier ordinaire : rien n'a été écrit.");
        EXPECT_TRUE(o.progress.empty()) << name << ": refused before any frame";
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << name;
        EXPECT_EQ(folder(out), before) << name;
    }
    EXPECT_TRUE(fs::is_fifo(out / "pipe.mp4"));
    // Through the link: the file it names holds the video, the link stays.
    std::atomic<bool> cancel{false};
    const Outcome o = run_job(base_job(src, out / "link.mp4"), cancel);
    ASSERT_TRUE(o.result) << o.result.error();
    EXPECT_TRUE(fs::is_symlink(out / "link.mp4"));
    EXPECT_EQ(folder(out), before);
    EXPECT_EQ(probe(out / "victim.mp4",
                    {"-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0"}),
              "1280,720\n");
}

// A file system with less room than the export needs refuses it first, naming the free space and
// the need: 50 Mb/s × 2 s × 1.2 = 15,000,000 bytes (14.3 MiB) against 12 MiB; 10 Mb/s fits.
TEST(StudioExportJob, TooLittleFreeSpaceIsRefusedFirst) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root; uid " << ::geteuid();
    fmtb::TempDir dir;
    const fs::path src = make_clip(dir.path, false, false);
    const fs::path small = dir.path / "small";
    fs::create_directories(small);
    const auto mounted =
        sys::platform::run_program({"mount", "-t", "tmpfs", "-o", "size=12m", "tmpfs", small.string()}, {});
    if (!mounted || mounted->exit_code != 0) GTEST_SKIP() << "no tmpfs could be mounted here";
    struct Unmount {
        fs::path p;
        ~Unmount() { (void)sys::platform::run_program({"umount", p.string()}, {}); }
    } unmount{small};
    ExportJob job = base_job(src, small / "big.mp4");
    job.settings.debit_mbps = 50;
    std::atomic<bool> cancel{false};
    const Outcome o = run_job(job, cancel);
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error().now(), "Espace libre insuffisant pour « " + (small / "big.mp4").string() +
                                          " » : 12,0 Mio libres, 14,3 Mio nécessaires.");
    EXPECT_TRUE(o.progress.empty());
    EXPECT_TRUE(folder(small).empty());
    job.settings.debit_mbps = 10;
    const Outcome fits = run_job(job, cancel);
    ASSERT_TRUE(fits.result) << fits.result.error();
    EXPECT_EQ(folder(small), (std::vector<std::string>{"big.mp4"}));
}

// A disk that fills while the frames are encoded: the failure names the file and says why, in the
// interface's language, and nothing of the export is left on the disk.
TEST(StudioExportJob, ADiskFillingDuringTheExportSaysWhy) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    fmtb::TempDir dir;
    const fs::path src = make_clip(dir.path);
    for (const sys::Lang lang : {sys::Lang::Fr, sys::Lang::En}) {
        const bool en = lang == sys::Lang::En;
        SCOPED_TRACE(en ? "English" : "French");
        const test_support::SmallMount disk("size=20m");
        SKIP_WITHOUT_MOUNT(disk);
        const fs::path out = disk.path() / "full.mp4";
        ExportJob job = base_job(src, out);
        job.settings.debit_mbps = 10;
        job.renderer =
            [&disk](const RenderSetup& s) -> std::expected<std::unique_ptr<FrameRenderer>, std::string> {
            return std::make_unique<StandIn>(s, nullptr, 20, [&disk] { disk.fill(); });
        };
        sys::set_language(lang);
        std::atomic<bool> cancel{false};
        const Outcome o = run_job(job, cancel);
        sys::set_language(sys::Lang::Fr);
        ASSERT_FALSE(o.result) << "a broken film told as exported";
        // Made in one language, told in both: the window reads the one in force when it shows it.
        const auto first = [](const std::string& t) { return t.substr(0, t.find('\n')); };
        EXPECT_EQ(first(o.result.error().en),
                  "Encoding \u201c" + out.string() + "\u201d failed: No space left on device.");
        EXPECT_EQ(first(o.result.error().fr),
                  "L'encodage de « " + out.string() + " » a échoué : Plus de place sur le disque.");
        EXPECT_EQ(folder(disk.path()), (std::vector<std::string>{"filler"}));
    }
}

// A read-only folder: the export is refused before any work, the file named, in both languages.
TEST(StudioExportJob, AReadOnlyFolderIsRefusedNamingTheFile) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    fmtb::TempDir dir;
    const fs::path src = make_clip(dir.path, false, false);
    const test_support::SmallMount disk("size=1m");
    SKIP_WITHOUT_MOUNT(disk);
    ASSERT_TRUE(disk.make_read_only());
    const fs::path out = disk.path() / "out.mp4";
    for (const sys::Lang lang : {sys::Lang::Fr, sys::Lang::En}) {
        sys::set_language(lang);
        std::atomic<bool> cancel{false};
        const Outcome o = run_job(base_job(src, out), cancel);
        sys::set_language(sys::Lang::Fr);
        ASSERT_FALSE(o.result);
        EXPECT_EQ(o.result.error().en, "\u201c" + out.string() + "\u201d: Read-only file system");
        EXPECT_EQ(o.result.error().fr, "« " + out.string() + " » : Système de fichiers en lecture seule");
        EXPECT_TRUE(o.progress.empty());
    }
}

// A lap export whose lap starts between two frames and ends 11 ms after one: every frame that
// shows within the lap is in the film, the last one too, and the sound plays with the pictures it
// was recorded with. The expectations come from ffprobe's packets of the source and the film.
TEST(StudioExportJob, ALapBetweenFramesKeepsItsLastFrameAndItsSoundInStep) {
    if (!have_tools()) GTEST_SKIP() << "no ffmpeg";
    fmtb::TempDir dir;
    const fs::path src = make_clip(dir.path, true, false);
    const fs::path out = dir.path / "lap.mp4";
    ExportJob job = base_job(src, out);
    const double lap_start = 0.505, lap_end = 1.478;
    job.range = {lap_start, lap_end};
    // A session channel on the video's time; its first sample in the lap at 0.55 s.
    auto rec = std::make_shared<Recording>();
    rec->time = {0.2, 0.55, 0.9, 1.2};
    rec->channels.push_back(Channel{.name = "rpm", .values = {1, 2, 3, 4}});
    job.session = rec;
    job.gpmf_channels = {"rpm"};
    std::atomic<bool> cancel{false};
    const Outcome o = run_job(job, cancel);
    ASSERT_TRUE(o.result) << o.result.error();

    // Frames k / 30 with 0.505 ≤ k / 30 < 1.478: 16 (0.5333 s) to 44 (1.4667 s).
    const std::string frames = probe(out, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                           "stream=nb_read_frames", "-of", "csv=p=0"});
    EXPECT_EQ(frames, "29\n");
    const double first_frame = 16 / 30.0;

    // The source's sound packets: the copy keeps those from the lap's start on.
    const auto packet_times = [](const fs::path& f) {
        std::vector<double> t;
        std::istringstream in(
            probe(f, {"-select_streams", "a:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0"}));
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line != "N/A") t.push_back(std::stod(line));
        return t;
    };
    const std::vector<double> source = packet_times(src), film = packet_times(out);
    ASSERT_FALSE(source.empty());
    ASSERT_FALSE(film.empty());
    double kept = 0;
    for (double t : source)
        if (t >= lap_start - 1e-6) {
            kept = t;
            break;
        }
    // That packet plays at its source time less the first frame's: with the pictures of its time.
    EXPECT_NEAR(film.front(), kept - first_frame, 0.001) << "source packet at " << kept;

    // The telemetry's stamps count from the film's first frame: the sample at 0.55 s is stamped
    // 0.55 − 16 / 30 s = 16,667 µs into the film.
    const studio::gpmf::Bytes payload = first_telemetry_sample(out);
    ASSERT_FALSE(payload.empty()) << "no telemetry sample in the film";
    const auto stamp = studio::gpmf::first_stmp(payload);
    ASSERT_TRUE(stamp);
    EXPECT_NEAR(static_cast<double>(*stamp), (0.55 - first_frame) * 1e6, 1.0);
}
