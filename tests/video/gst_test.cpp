// GStreamer: environment, pipeline start, the decoder of its three modes and the self-test.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "support/scoped_env.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "video/decode.hpp"
#include "video/video_fixture.hpp"
#include "video/video_gst.hpp"

namespace fs = std::filesystem;
using video_decode::DecodeMode;
using video_decode::VideoFrame;

namespace {


bool have_cpu_elements() {
    if (!video_gst::init_gstreamer()) return false;
    return video_gst::missing_elements({"qtdemux", "h264parse", "avdec_h264", "videoconvertscale", "appsink"}).empty();
}

}  // namespace

TEST(VideoGstBranch, DescriptionsPerModeCodecAndSize) {
    const video_decode::OutputSize out = std::pair{1920u, 960u};
    EXPECT_EQ(video_gst::decode_branch_description(video_gst::Codec::H265, DecodeMode::GstDirect3d11, out),
              "queue ! h265parse ! d3d11h265dec ! d3d11convert ! "
              "capsfilter caps=\"video/x-raw(memory:D3D11Memory),format=NV12,width=1920,height=960\" ! d3d11download ! "
              "capsfilter caps=\"video/x-raw,format=NV12,width=1920,height=960\"");
    EXPECT_EQ(video_gst::decode_branch_description(video_gst::Codec::H264, DecodeMode::GstDirect3d12, std::nullopt),
              "queue ! h264parse ! d3d12h264dec ! d3d12convert ! "
              "capsfilter caps=\"video/x-raw(memory:D3D12Memory),format=NV12\" ! d3d12download ! "
              "capsfilter caps=\"video/x-raw,format=NV12\"");
    EXPECT_EQ(video_gst::decode_branch_description(video_gst::Codec::H264, DecodeMode::GstCpu, std::nullopt),
              "queue ! h264parse ! avdec_h264 ! videoconvertscale ! capsfilter caps=\"video/x-raw,format=NV12\"");
    EXPECT_EQ(video_gst::decode_branch_description(video_gst::Codec::H265, DecodeMode::GstCpu, out),
              "queue ! h265parse ! avdec_h265 ! videoconvertscale ! "
              "capsfilter caps=\"video/x-raw,format=NV12,width=1920,height=960\"");
    // Without time stamps, frames fall on the stream's rate from the start, never all at the start.
    EXPECT_DOUBLE_EQ(video_decode::frame_time(10.0, 0, 25.0), 10.0);
    EXPECT_DOUBLE_EQ(video_decode::frame_time(10.0, 50, 25.0), 12.0);
    EXPECT_DOUBLE_EQ(video_decode::frame_time(1.0, 3, 0.0), 1.1);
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
    video_gst::setup_plugin_env(t.path);
    fs::create_directories(t.path / "gstreamer");
    std::ofstream(t.path / "gstreamer" / "plugins") << "x";
    video_gst::setup_plugin_env(t.path);
    EXPECT_EQ(platform::env("GST_PLUGIN_PATH"), "/elsewhere");
    EXPECT_EQ(platform::env("GST_REGISTRY_1_0"), std::nullopt);
    EXPECT_FALSE(fs::exists(t.path / "cache"));

    fs::remove(t.path / "gstreamer" / "plugins");
    fs::create_directories(t.path / "gstreamer" / "plugins");
    video_gst::setup_plugin_env(t.path);
    EXPECT_EQ(platform::env("GST_PLUGIN_SYSTEM_PATH_1_0"), (t.path / "gstreamer" / "plugins").string());
    EXPECT_EQ(platform::env("GST_PLUGIN_PATH"), std::nullopt);
    EXPECT_EQ(platform::env("GST_PLUGIN_PATH_1_0"), std::nullopt);
    EXPECT_EQ(platform::env("GST_REGISTRY_FORK"), "no");
    const fs::path folder = t.path / "cache" / "Velkor";
    EXPECT_EQ(platform::env("GST_REGISTRY_1_0"), (folder / "gstreamer-registry-x86_64.bin").string());
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(VideoGstPipeline, StartFailuresCarryTheirOwnText) {
    ASSERT_TRUE(video_gst::init_gstreamer());
    tarsk::ScopedLanguage en(tarsk::Lang::En);
    // A slot text wins over the generic one, and the pipeline is left in null.
    {
        video_gst::ErrorSlot slot;
        slot.write(tarsk::either("unsupported codec: video/mpeg"));
        slot.write(tarsk::either("second error"));
        GstElement* idle = gst_parse_launch("appsrc ! fakesink", nullptr);
        EXPECT_EQ(video_gst::start_pipeline(idle, slot).error().now(), "unsupported codec: video/mpeg");
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(idle, &state, nullptr, 0);
        EXPECT_EQ(state, GST_STATE_NULL);
        gst_object_unref(idle);
    }
    // A source that never sends anything never prerolls: the generic text once the limit passes.
    {
        GstElement* idle = gst_parse_launch("appsrc ! fakesink", nullptr);
        video_gst::ErrorSlot slot;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(video_gst::start_pipeline(idle, slot, std::chrono::milliseconds(300)).error().now(),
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
        video_gst::ErrorSlot slot;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(video_gst::start_pipeline(idle, slot).error().now(), "broken stream");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_EQ(video_gst::pipeline_error(idle, video_gst::ErrorSlot{}), std::nullopt);
        gst_object_unref(bus);
        gst_object_unref(idle);
    }
}

TEST(VideoGstDecoder, CpuModeMatchesFfmpeg) {
    if (!videofx::have_ffmpeg() || !have_cpu_elements()) GTEST_SKIP() << "no ffmpeg or GStreamer CPU elements";
    const fs::path clip = videofx::h264_clip();
    auto gst = video_gst::open_decoder(clip, 0, DecodeMode::GstCpu, std::nullopt, 0.0, 8);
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

    auto ff = video_decode::spawn_ffmpeg_decoder({.ffmpeg = videofx::ffmpeg_program(), .video = clip,
                                                  .width = 320, .height = 240, .fps = 25});
    ASSERT_TRUE(ff) << ff.error();
    const auto ref = videofx::drain(*ff);
    ASSERT_FALSE(ref.empty());
    ASSERT_EQ(ref[0].data.size(), frames[0].data.size());
    int worst = 0;
    for (std::size_t i = 0; i < ref[0].data.size(); ++i)
        worst = std::max(worst, std::abs(int(ref[0].data[i]) - int(frames[0].data[i])));
    EXPECT_LE(worst, 1);

    // From 10 s on a longer clip, times from 10 s; scaled output packed to its size.
    auto late = video_gst::open_decoder(videofx::clip("testsrc12.mp4", "320x240", 12), 0, DecodeMode::GstCpu,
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
    if (!videofx::have_ffmpeg() || !have_cpu_elements()) GTEST_SKIP() << "no ffmpeg or GStreamer CPU elements";
    tarsk::ScopedLanguage en(tarsk::Lang::En);
    fmtb::TempDir t;
    // The hardware modes need elements this machine lacks: GStreamer's own parse error.
    auto d3d = video_gst::open_decoder(videofx::h264_clip(), 0, DecodeMode::GstDirect3d11, std::nullopt, 0.0, 8);
    ASSERT_FALSE(d3d);
    EXPECT_NE(d3d.error().now().find("d3d11"), std::string::npos) << d3d.error();

    auto mpeg4 = video_gst::open_decoder(videofx::clip("mpeg4.mp4", "320x240", 1, "mpeg4"), 0, DecodeMode::GstCpu,
                                         std::nullopt, 0.0, 8);
    ASSERT_FALSE(mpeg4);
    EXPECT_EQ(mpeg4.error().now(), "unsupported codec: video/mpeg");

    auto missing = video_gst::open_decoder(t.path / "none.mp4", 0, DecodeMode::GstCpu, std::nullopt, 0.0, 8);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
    // Dropped while the pull thread waits on a full channel.
    const std::size_t threads_before = videofx::thread_count();
    {
        auto d = video_gst::open_decoder(videofx::clip("testsrc12.mp4", "320x240", 12), 0, DecodeMode::GstCpu,
                                         std::nullopt, 0.0, 1);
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
    if (!videofx::have_ffmpeg() || !have_cpu_elements()) GTEST_SKIP() << "no ffmpeg or GStreamer CPU elements";
    fmtb::TempDir t;
    test_support::ScopedEnv g;
    g.set("XDG_CACHE_HOME", t.path.string());
    const std::string clip = videofx::h264_clip().string();
    const auto r = video_gst::self_test(clip);
    EXPECT_EQ(r.status, 0) << r.report;
    EXPECT_EQ(r.report_path, t.path / "Velkor" / "Velkor-essai-video.txt");
    EXPECT_EQ(platform::read_file(r.report_path).value_or(""), r.report);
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
    EXPECT_TRUE(lines[4].starts_with("éléments : absents : d3d12h265dec, d3d11h265dec, d3d12convert, d3d11convert"))
        << lines[4];
    // Names padded by characters: "GStreamer · Direct3D 11" is 23 characters, then 3 + 1 spaces.
    EXPECT_TRUE(lines[5].starts_with("GStreamer \u00b7 Direct3D 11    échec \u2014 ")) << lines[5];
    EXPECT_TRUE(lines[6].starts_with("GStreamer \u00b7 Direct3D 12    échec \u2014 ")) << lines[6];
    EXPECT_TRUE(lines[7].starts_with("GStreamer \u00b7 processeur     image 320\u00d7240 \u00e0 1.000 s, en ")) << lines[7];

    const auto none = video_gst::self_test((t.path / "missing.mp4").string());
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.report.find("GStreamer \u00b7 processeur     échec \u2014 "), std::string::npos) << none.report;
}

TEST(VideoGstSelfTest, ProgramRunsItFromItsVariable) {
    const fs::path velkor = platform::program_folder() / "velkor";
    if (!fs::exists(velkor) || !videofx::have_ffmpeg() || !have_cpu_elements())
        GTEST_SKIP() << "no velkor program built beside the tests";
    fmtb::TempDir t;
    const std::string clip = videofx::h264_clip().string();
    auto run = [&](const std::string& video) {
        return platform::run_program({"/usr/bin/env", "TRELVO_ESSAI_VIDEO=" + video, "XDG_CACHE_HOME=" + t.path.string(),
                                      "DISPLAY=", velkor.string()},
                                     {.timeout = std::chrono::milliseconds(120000)});
    };
    auto ok = run(clip);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->exit_code, 0) << ok->out << ok->err;
    EXPECT_NE(ok->out.find("essai GStreamer"), std::string::npos);
    const auto report = platform::read_file(t.path / "Velkor" / "Velkor-essai-video.txt");
    ASSERT_TRUE(report);
    EXPECT_NE(ok->out.find(*report), std::string::npos);
    auto bad = run((t.path / "missing.mp4").string());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->exit_code, 1);
}
