// GStreamer: environment, pipeline start, the decoder of its three modes and the self-test.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "barcode_clip.hpp"
#include "support/scoped_env.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "video/decode.hpp"
#include "video/video_fixture.hpp"
#include "video/video_gst.hpp"

namespace fs = std::filesystem;
using video::decode::DecodeMode;
using video::decode::VideoFrame;

namespace {

bool have_cpu_elements() {
    if (!media::gst::init_gstreamer()) return false;
    return video::gst::missing_elements(
               {"qtdemux", "h264parse", "avdec_h264", "videoflip", "videoconvertscale", "appsink"})
        .empty();
}

}  // namespace

TEST(VideoGstBranch, DescriptionsPerModeCodecAndSize) {
    const video::decode::OutputSize out = std::pair{1920u, 960u};
    // Turned as the stream's orientation says before the last scaling; a card scales first.
    EXPECT_EQ(
        video::gst::decode_branch_description(video::gst::Codec::H265, DecodeMode::GstDirect3d11, out),
        "queue ! h265parse ! d3d11h265dec ! d3d11convert ! "
        "capsfilter caps=\"video/x-raw(memory:D3D11Memory),format=NV12,width=1920,height=960\" ! "
        "d3d11download ! "
        "videoflip video-direction=auto ! capsfilter caps=\"video/x-raw,format=NV12,width=1920,height=960\"");
    // A quarter-turned picture shown 540 × 960 is scaled on the card as coded, 960 × 540.
    EXPECT_EQ(
        video::gst::decode_branch_description(video::gst::Codec::H264, DecodeMode::GstDirect3d11,
                                              std::pair{540u, 960u}, true),
        "queue ! h264parse ! d3d11h264dec ! d3d11convert ! "
        "capsfilter caps=\"video/x-raw(memory:D3D11Memory),format=NV12,width=960,height=540\" ! "
        "d3d11download ! "
        "videoflip video-direction=auto ! capsfilter caps=\"video/x-raw,format=NV12,width=540,height=960\"");
    EXPECT_EQ(video::gst::decode_branch_description(video::gst::Codec::H264, DecodeMode::GstDirect3d12,
                                                    std::nullopt),
              "queue ! h264parse ! d3d12h264dec ! d3d12convert ! "
              "capsfilter caps=\"video/x-raw(memory:D3D12Memory),format=NV12\" ! d3d12download ! "
              "videoflip video-direction=auto ! capsfilter caps=\"video/x-raw,format=NV12\"");
    EXPECT_EQ(
        video::gst::decode_branch_description(video::gst::Codec::H264, DecodeMode::GstCpu, std::nullopt),
        "queue ! h264parse ! avdec_h264 ! videoflip video-direction=auto ! videoconvertscale "
        "matrix-mode=none ! "
        "capsfilter caps=\"video/x-raw,format=NV12\"");
    EXPECT_EQ(video::gst::decode_branch_description(video::gst::Codec::H265, DecodeMode::GstCpu, out, true),
              "queue ! h265parse ! avdec_h265 ! videoflip video-direction=auto ! videoconvertscale "
              "matrix-mode=none ! "
              "capsfilter caps=\"video/x-raw,format=NV12,width=1920,height=960\"");
    // Without time stamps, frames fall on the stream's rate from the start, never all at the start.
    EXPECT_DOUBLE_EQ(video::decode::frame_time(10.0, 0, 25.0), 10.0);
    EXPECT_DOUBLE_EQ(video::decode::frame_time(10.0, 50, 25.0), 12.0);
    EXPECT_DOUBLE_EQ(video::decode::frame_time(1.0, 3, 0.0), 1.1);
}

TEST(VideoGstEnvironment, DeliveredPluginsAndAPrivateRegistry) {
    fmtb::TempDir t;
    test_support::ScopedEnv g;
    g.set("GST_PLUGIN_PATH", "/elsewhere");
    g.set("GST_PLUGIN_PATH_1_0", "/elsewhere");
    g.set("GST_PLUGIN_SYSTEM_PATH_1_0", std::nullopt);
    g.set("GST_REGISTRY_1_0", std::nullopt);
    g.set("GST_REGISTRY_FORK", std::nullopt);
    g.set("XDG_CACHE_HOME", (t.path / "cache").string());

    // No folder, or a file where the folder would be: nothing changes.
    media::gst::setup_plugin_env(t.path);
    fs::create_directories(t.path / "gstreamer");
    std::ofstream(t.path / "gstreamer" / "plugins") << "x";
    media::gst::setup_plugin_env(t.path);
    EXPECT_EQ(sys::platform::env("GST_PLUGIN_PATH"), "/elsewhere");
    EXPECT_EQ(sys::platform::env("GST_REGISTRY_1_0"), std::nullopt);
    EXPECT_FALSE(fs::exists(t.path / "cache"));

    fs::remove(t.path / "gstreamer" / "plugins");
    fs::create_directories(t.path / "gstreamer" / "plugins");
    media::gst::setup_plugin_env(t.path);
    EXPECT_EQ(sys::platform::env("GST_PLUGIN_SYSTEM_PATH_1_0"), (t.path / "gstreamer" / "plugins").string());
    EXPECT_EQ(sys::platform::env("GST_PLUGIN_PATH"), std::nullopt);
    EXPECT_EQ(sys::platform::env("GST_PLUGIN_PATH_1_0"), std::nullopt);
    EXPECT_EQ(sys::platform::env("GST_REGISTRY_FORK"), "no");
    const fs::path folder = t.path / "cache" / "Velkor";
    EXPECT_EQ(sys::platform::env("GST_REGISTRY_1_0"), (folder / "gstreamer-registry-x86_64.bin").string());
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(VideoGstPipeline, StartFailuresCarryTheirOwnText) {
    ASSERT_TRUE(media::gst::init_gstreamer());
    sys::ScopedLanguage en(sys::Lang::En);
    // A slot text wins over the generic one, and the pipeline is left in null.
    {
        media::gst::ErrorSlot slot;
        slot.write(sys::either("unsupported codec: video/mpeg"));
        slot.write(sys::either("second error"));
        GstElement* idle = gst_parse_launch("appsrc ! fakesink", nullptr);
        EXPECT_EQ(media::gst::start_pipeline(idle, slot).error().now(), "unsupported codec: video/mpeg");
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(idle, &state, nullptr, 0);
        EXPECT_EQ(state, GST_STATE_NULL);
        gst_object_unref(idle);
    }
    // A source that never sends anything never prerolls: the generic text once the limit passes.
    {
        GstElement* idle = gst_parse_launch("appsrc ! fakesink", nullptr);
        media::gst::ErrorSlot slot;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(media::gst::start_pipeline(idle, slot, std::chrono::milliseconds(300)).error().now(),
                  "the pipeline does not start");
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
        gst_object_unref(idle);
    }
    // An error posted on the bus behind other messages is found at once and taken off the bus.
    {
        GstElement* idle = gst_parse_launch("appsrc ! fakesink", nullptr);
        GstBus* bus = gst_element_get_bus(idle);
        gst_bus_post(bus, gst_message_new_eos(GST_OBJECT(idle)));
        GError* err = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "broken stream");
        gst_bus_post(bus, gst_message_new_error(GST_OBJECT(idle), err, "debug details"));
        g_error_free(err);
        media::gst::ErrorSlot slot;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(media::gst::start_pipeline(idle, slot).error().now(), "broken stream");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_EQ(media::gst::pipeline_error(idle, media::gst::ErrorSlot{}), std::nullopt);
        gst_object_unref(bus);
        gst_object_unref(idle);
    }
}

TEST(VideoGstDecoder, CpuModeMatchesFfmpeg) {
    if (!videofx::have_ffmpeg() || !have_cpu_elements())
        GTEST_SKIP() << "no ffmpeg or GStreamer CPU elements";
    const fs::path clip = videofx::h264_clip();
    auto gst = video::gst::open_decoder(clip, 0, DecodeMode::GstCpu, std::nullopt, 0.0, 8);
    ASSERT_TRUE(gst) << gst.error();
    std::string error;
    const auto frames = videofx::drain(*gst, &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(gst->ended());
    ASSERT_EQ(frames.size(), 50u);
    for (std::size_t n = 0; n < frames.size(); ++n) {
        EXPECT_EQ(frames[n].index, n);
        EXPECT_NEAR(frames[n].time_s, static_cast<double>(n) / 25.0, 1e-6);
        EXPECT_EQ(frames[n].data.size(), 115200u);
    }

    auto ff = video::decode::spawn_ffmpeg_decoder(
        {.ffmpeg = videofx::ffmpeg_program(), .video = clip, .width = 320, .height = 240, .fps = 25});
    ASSERT_TRUE(ff) << ff.error();
    const auto ref = videofx::drain(*ff);
    ASSERT_FALSE(ref.empty());
    ASSERT_EQ(ref[0].data.size(), frames[0].data.size());
    int worst = 0;
    for (std::size_t i = 0; i < ref[0].data.size(); ++i)
        worst = std::max(worst, std::abs(int(ref[0].data[i]) - int(frames[0].data[i])));
    EXPECT_LE(worst, 1);

    // From 10 s on a longer clip, times from 10 s; scaled output packed to its size.
    auto late = video::gst::open_decoder(videofx::clip("testsrc12.mp4", "320x240", 12), 0, DecodeMode::GstCpu,
                                         std::pair{161u, 121u}, 10.0, 4);
    ASSERT_TRUE(late) << late.error();
    const auto tail = videofx::drain(*late, &error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(tail.size(), 50u);
    EXPECT_NEAR(tail.front().time_s, 10.0, 1e-6);
    EXPECT_NEAR(tail.back().time_s, 10.0 + 49.0 / 25.0, 1e-6);
    EXPECT_EQ(tail.front().width, 161u);
    EXPECT_EQ(tail.front().data.size(), 161u * 121 + 2 * 81 * 61);
}

TEST(VideoGstDecoder, FailuresAndStop) {
    if (!videofx::have_ffmpeg() || !have_cpu_elements())
        GTEST_SKIP() << "no ffmpeg or GStreamer CPU elements";
    sys::ScopedLanguage en(sys::Lang::En);
    fmtb::TempDir t;
    // The hardware modes need elements this machine lacks: GStreamer's own parse error.
    auto d3d =
        video::gst::open_decoder(videofx::h264_clip(), 0, DecodeMode::GstDirect3d11, std::nullopt, 0.0, 8);
    ASSERT_FALSE(d3d);
    EXPECT_NE(d3d.error().now().find("d3d11"), std::string::npos) << d3d.error();

    auto mpeg4 = video::gst::open_decoder(videofx::clip("mpeg4.mp4", "320x240", 1, "mpeg4"), 0,
                                          DecodeMode::GstCpu, std::nullopt, 0.0, 8);
    ASSERT_FALSE(mpeg4);
    EXPECT_EQ(mpeg4.error().now(), "unsupported codec: video/mpeg");

    auto missing = video::gst::open_decoder(t.path / "none.mp4", 0, DecodeMode::GstCpu, std::nullopt, 0.0, 8);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
    // Dropped while the pull thread waits on a full channel.
    const std::size_t threads_before = videofx::thread_count();
    {
        auto d = video::gst::open_decoder(videofx::clip("testsrc12.mp4", "320x240", 12), 0,
                                          DecodeMode::GstCpu, std::nullopt, 0.0, 1);
        ASSERT_TRUE(d) << d.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto t0 = std::chrono::steady_clock::now();
        { auto gone = std::move(*d); }
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    }
    // GStreamer keeps a few pool threads of its own; the decoder's are gone.
    EXPECT_LE(videofx::thread_count_settled(threads_before + 2), threads_before + 2);
}

TEST(VideoGstSelfTest, ReportAndStatus) {
    if (!videofx::have_ffmpeg() || !have_cpu_elements())
        GTEST_SKIP() << "no ffmpeg or GStreamer CPU elements";
    fmtb::TempDir t;
    test_support::ScopedEnv g;
    g.set("XDG_CACHE_HOME", t.path.string());
    const std::string clip = videofx::h264_clip().string();
    const auto r = video::gst::self_test(clip);
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_EQ(r.report_path, t.path / "Velkor" / "Velkor-essai-video.txt");
    EXPECT_EQ(sys::platform::read_file(r.report_path).value_or(""), r.report);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < r.report.size();) {
        const std::size_t nl = r.report.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        lines.push_back(r.report.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 8u) << r.report;
    EXPECT_EQ(lines[0], fmt::format("Velkor v{:04} \u2014 essai GStreamer (x86_64)", VELKOR_BUILD_NUMBER));
    EXPECT_EQ(lines[1], "fichier  : " + clip);
    EXPECT_EQ(lines[2], "greffons : ceux du GStreamer installé");
    EXPECT_TRUE(lines[3].starts_with("version  : GStreamer 1.")) << lines[3];
    EXPECT_TRUE(
        lines[4].starts_with("éléments : absents : d3d12h265dec, d3d11h265dec, d3d12convert, d3d11convert"))
        << lines[4];
    // Names padded by characters: "GStreamer · Direct3D 11" is 23 characters, then 3 + 1 spaces.
    EXPECT_TRUE(lines[5].starts_with("GStreamer \u00b7 Direct3D 11    échec \u2014 ")) << lines[5];
    EXPECT_TRUE(lines[6].starts_with("GStreamer \u00b7 Direct3D 12    échec \u2014 ")) << lines[6];
    EXPECT_TRUE(
        lines[7].starts_with("GStreamer \u00b7 processeur     image 320\u00d7240 \u00e0 1.000 s, en "))
        << lines[7];

    const auto none = video::gst::self_test((t.path / "missing.mp4").string());
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.report.find("GStreamer \u00b7 processeur     échec \u2014 "), std::string::npos)
        << none.report;
}

TEST(VideoGstSelfTest, ProgramRunsItFromItsVariable) {
    const fs::path velkor = sys::platform::program_folder() / "velkor";
    if (!fs::exists(velkor) || !videofx::have_ffmpeg() || !have_cpu_elements())
        GTEST_SKIP() << "no velkor program built beside the tests";
    fmtb::TempDir t;
    const std::string clip = videofx::h264_clip().string();
    auto run = [&](const std::string& video) {
        return sys::platform::run_program({"/usr/bin/env", "TRELVO_ESSAI_VIDEO=" + video,
                                           "XDG_CACHE_HOME=" + t.path.string(), "DISPLAY=", velkor.string()},
                                          {.timeout = std::chrono::milliseconds(120000)});
    };
    auto ok = run(clip);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->exit_code, 0) << ok->out << ok->err;
    EXPECT_NE(ok->out.find("essai GStreamer"), std::string::npos);
    const auto report = sys::platform::read_file(t.path / "Velkor" / "Velkor-essai-video.txt");
    ASSERT_TRUE(report);
    EXPECT_NE(ok->out.find(*report), std::string::npos);
    auto bad = run((t.path / "missing.mp4").string());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->exit_code, 1);
}

namespace {

// A picture shown a quarter turned from its coded one (anticlockwise, as ffmpeg shows a clip
// tagged "rotate=90"): its luma turned back, so that its number reads as it was drawn.
VideoFrame turned_back(const VideoFrame& f) {
    VideoFrame c;
    c.width = f.height, c.height = f.width;
    c.data.resize(std::size_t{c.width} * c.height);
    for (std::size_t y = 0; y < c.height; ++y)
        for (std::size_t x = 0; x < c.width; ++x)
            c.data[y * c.width + x] = f.data[(f.height - 1 - x) * f.width + y];
    return c;
}

// ffmpeg's own decode of every picture of a clip as it shows them (turned upright, each at its
// own time), planar 4:2:0.
std::vector<std::string> ffmpeg_pictures(const fs::path& clip, std::uint32_t w, std::uint32_t h) {
    auto r = sys::platform::run_program(
        {videofx::ffmpeg_program(), "-nostdin", "-v", "error", "-i", "file:" + clip.string(), "-vf",
         "format=yuv420p", "-fps_mode", "passthrough", "-f", "rawvideo", "-"},
        {.timeout = std::chrono::seconds(120), .max_output = 256u << 20});
    std::vector<std::string> pictures;
    if (!r || r->exit_code != 0) return pictures;
    const std::size_t size = std::size_t{w} * h * 3 / 2;
    for (std::size_t at = 0; at + size <= r->out.size(); at += size)
        pictures.push_back(r->out.substr(at, size));
    return pictures;
}

// The largest difference of a packed NV12 picture from a planar 4:2:0 one of the same size.
int worst_difference(const VideoFrame& f, const std::string& planar) {
    const std::size_t luma = std::size_t{f.width} * f.height, quarter = luma / 4;
    int worst = 0;
    auto at = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(planar[i])); };
    for (std::size_t i = 0; i < luma; ++i) worst = std::max(worst, std::abs(f.data[i] - at(i)));
    for (std::size_t i = 0; i < quarter; ++i) {
        worst = std::max(worst, std::abs(f.data[luma + 2 * i] - at(luma + i)));
        worst = std::max(worst, std::abs(f.data[luma + 2 * i + 1] - at(luma + quarter + i)));
    }
    return worst;
}

// The presentation times of a clip's pictures by ffprobe, increasing.
std::vector<double> ffprobe_times(const fs::path& clip) {
    auto r = sys::platform::run_program(
        {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "frame=pts_time", "-of",
         "csv=p=0", "file:" + clip.string()},
        {.timeout = std::chrono::seconds(120)});
    std::vector<double> times;
    if (!r || r->exit_code != 0) return times;
    std::istringstream in(r->out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) times.push_back(std::stod(line.substr(0, line.find(','))));
    std::sort(times.begin(), times.end());
    return times;
}

}  // namespace

// A phone clip filmed upright (640×360 coded, its display matrix turning it a quarter) and a
// variable-rate film (pictures 46, 46 and 8 ms apart in turn), each picture numbered: every
// picture comes once, in turn, upright at the size ffmpeg shows, at its own time as ffprobe reads
// it, with ffmpeg's own pixels.
TEST(VideoGstDecoder, TurnedAndVariableRateClipsComeAsFfmpegShowsThem) {
    if (!videofx::have_ffmpeg() || !have_cpu_elements())
        GTEST_SKIP() << "no ffmpeg or GStreamer CPU elements";
    const fs::path plain = barcode::clip({.seconds = 2, .size = "640x360"}, videofx::clip_dir());
    ASSERT_FALSE(plain.empty());
    const fs::path turned = videofx::clip_dir() / "bars-turned.mp4";
    auto made = sys::platform::run_program(
        {videofx::ffmpeg_program(), "-nostdin", "-v", "error", "-y", "-i", plain.string(), "-c", "copy",
         "-metadata:s:v", "rotate=90", turned.string()},
        {.timeout = std::chrono::seconds(120)});
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
    const fs::path vfr =
        barcode::clip({.seconds = 3, .retime = "(N/30+0.012*mod(N,3))/TB"}, videofx::clip_dir());
    ASSERT_FALSE(vfr.empty());
    struct Case {
        fs::path clip;
        std::uint32_t w, h;  // as ffmpeg shows it
        bool turned;
    } cases[] = {{turned, 360, 640, true}, {vfr, 320, 240, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip.filename().string());
        const std::vector<std::string> ref = ffmpeg_pictures(c.clip, c.w, c.h);
        const std::vector<double> times = ffprobe_times(c.clip);
        ASSERT_FALSE(ref.empty());
        ASSERT_EQ(ref.size(), times.size());
        auto d = video::gst::open_decoder(c.clip, 0, DecodeMode::GstCpu, std::nullopt, 0.0, 8);
        ASSERT_TRUE(d) << d.error();
        std::string error;
        const auto frames = videofx::drain(*d, &error);
        EXPECT_EQ(error, "");
        ASSERT_EQ(frames.size(), ref.size());
        int misnumbered = 0, misstamped = 0, worst = 0;
        for (std::size_t n = 0; n < frames.size(); ++n) {
            const VideoFrame& f = frames[n];
            ASSERT_EQ(f.width, c.w);
            ASSERT_EQ(f.height, c.h);
            // The number as ffmpeg's own picture shows it, and as the decoder's does.
            VideoFrame own;
            own.width = c.w, own.height = c.h;
            own.data.assign(ref[n].begin(), ref[n].begin() + std::size_t{c.w} * c.h);
            EXPECT_EQ(barcode::number(c.turned ? turned_back(own) : own), n);
            misnumbered += barcode::number(c.turned ? turned_back(f) : f) != n;
            misstamped += !(std::abs(f.time_s - times[n]) <= 2e-6);
            worst = std::max(worst, worst_difference(f, ref[n]));
        }
        EXPECT_EQ(misnumbered, 0);
        EXPECT_EQ(misstamped, 0) << "first: " << frames[1].time_s << " for " << times[1];
        // The same decoder inside: ffmpeg's pixels, within a rounding.
        EXPECT_LE(worst, 2);
        // Started at a picture's own time past the first group (exact: ffprobe's six decimals of
        // a count of 1/90 000 s), the pictures from that one on, in turn, each at its own time.
        const std::size_t k = times.size() / 2 + 1;
        const double start = std::round(times[k] * 90000.0) / 90000.0;
        auto from = video::gst::open_decoder(c.clip, 0, DecodeMode::GstCpu, std::nullopt, start, 8);
        ASSERT_TRUE(from) << from.error();
        const auto rest = videofx::drain(*from, &error);
        ASSERT_EQ(rest.size(), times.size() - k);
        for (std::size_t n = 0; n < rest.size(); ++n) {
            EXPECT_EQ(barcode::number(c.turned ? turned_back(rest[n]) : rest[n]), k + n);
            EXPECT_NEAR(rest[n].time_s, times[k + n], 2e-6);
        }
    }
}
