// Command lines and sizes of the ffmpeg decode child.
#include <gtest/gtest.h>

#include <filesystem>

#include "video/decode.hpp"

using video::decode::DecodeMode;
using video::decode::FfmpegRequest;

// Compares what the builders for an ffmpeg decode child return with hand-written strings and
// numbers; no child process is started. The filter chain checked alone in the first table comes
// back as the value of -vf in the full command lines. FfmpegRequest is the common input: a test
// fills one and then changes single fields between calls, so later expectations rest on the
// earlier assignments still in force. Frame sizes and mode names are checked last, as plain
// function results.
TEST(VideoDecodeArgs, FilterChainPerModeDepthAndSize) {
    const video::decode::OutputSize hd = std::pair{1280u, 720u};
    const video::decode::OutputSize fhd = std::pair{1920u, 1080u};
    // Nvdec and Qsv scale on the card before hwdownload, so the smaller picture is what gets
    // copied to memory; Direct3d11 downloads first and then uses the ordinary scale filter. A
    // depth of 10 passes through p010 before it becomes nv12, while Cpu ends in yuv420p at either
    // depth. Without an output size the scale step is left out.
    struct Case {
        DecodeMode mode;
        std::uint8_t depth;
        video::decode::OutputSize out;
        const char* chain;
    } cases[] = {
        {DecodeMode::Nvdec, 10, hd, "scale_cuda=1280:720,hwdownload,format=p010,format=nv12"},
        {DecodeMode::Nvdec, 8, hd, "scale_cuda=1280:720,hwdownload,format=nv12"},
        {DecodeMode::Nvdec, 8, std::nullopt, "hwdownload,format=nv12"},
        {DecodeMode::Qsv, 8, fhd, "scale_qsv=1920:1080,hwdownload,format=nv12"},
        {DecodeMode::Qsv, 10, std::nullopt, "hwdownload,format=p010,format=nv12"},
        {DecodeMode::Direct3d11, 8, hd, "hwdownload,format=nv12,scale=1280:720"},
        {DecodeMode::Direct3d11, 8, std::nullopt, "hwdownload,format=nv12"},
        {DecodeMode::Direct3d11, 10, hd, "hwdownload,format=p010,scale=1280:720,format=nv12"},
        {DecodeMode::Direct3d11, 10, std::nullopt, "hwdownload,format=p010,format=nv12"},
        {DecodeMode::Cpu, 8, std::nullopt, "format=yuv420p"},
        {DecodeMode::Cpu, 10, std::nullopt, "format=yuv420p"},
        {DecodeMode::Cpu, 10, hd, "scale=1280:720,format=yuv420p"},
        {DecodeMode::Cpu, 8, hd, "scale=1280:720,format=yuv420p"},
    };
    // The function takes the size before the depth, the reverse of the field order in Case. The
    // depth is a std::uint8_t, which a stream would print as a character, hence the int() in the
    // failure text.
    for (const Case& c : cases)
        EXPECT_EQ(video::decode::ffmpeg_filter_chain(c.mode, c.out, c.depth), c.chain)
            << static_cast<int>(c.mode) << " depth " << int(c.depth);
}

TEST(VideoDecodeArgs, CommandLineInOrderWithTheInputAsAFileUrl) {
    // The source is 3840x2160 and the output 1280x720, so the scale filter must use the output.
    // The blank in the file name must stay inside a single argument, and stream 2 becomes the map
    // "0:2".
    FfmpegRequest r{.ffmpeg = "/opt/ff/ffmpeg",
                    .video = "/v/run 1.mp4",
                    .stream = 2,
                    .mode = DecodeMode::Nvdec,
                    .output = std::pair{1280u, 720u},
                    .width = 3840,
                    .height = 2160,
                    .bit_depth = 10,
                    .fps = 29.97,
                    .start_s = 12.5};
    // 12.5 s lies between pictures 374 and 375 at 29.97 fps: the start is picture 375's time,
    // 375 / 29.97 = 12.5125125… s.
    EXPECT_EQ(video::decode::ffmpeg_decode_args(r),
              (std::vector<std::string>{"/opt/ff/ffmpeg",
                                        "-nostdin",
                                        "-loglevel",
                                        "error",
                                        "-hwaccel",
                                        "cuda",
                                        "-hwaccel_output_format",
                                        "cuda",
                                        "-ss",
                                        "12.512513",
                                        "-protocol_whitelist",
                                        "file",
                                        "-i",
                                        "file:/v/run 1.mp4",
                                        "-map",
                                        "0:2",
                                        "-vf",
                                        "scale_cuda=1280:720,hwdownload,format=p010,format=nv12",
                                        "-r",
                                        "29.970000",
                                        "-f",
                                        "rawvideo",
                                        "-"}));

    // Without a start or a rate, neither option; the processor mode has no input option.
    r.mode = DecodeMode::Cpu;
    // Without an output the chain shrinks to format=yuv420p, although bit_depth is still 10 from
    // the first request.
    r.output.reset();
    r.start_s = 0;
    r.fps = 0;
    EXPECT_EQ(video::decode::ffmpeg_decode_args(r),
              (std::vector<std::string>{"/opt/ff/ffmpeg", "-nostdin", "-loglevel", "error",
                                        "-protocol_whitelist", "file", "-i", "file:/v/run 1.mp4", "-map",
                                        "0:2", "-vf", "format=yuv420p", "-f", "rawvideo", "-"}));
    // A negative start or rate counts as absent, like zero: the same 15 arguments as in the list
    // above remain.
    r.start_s = -3;
    r.fps = -1;
    EXPECT_EQ(video::decode::ffmpeg_decode_args(r).size(), 15u);

    // At 25 fps, 10.0 s is exactly the time of picture 250, so the start is passed on unchanged.
    // The first four arguments are the program and its general options, which is why the slice
    // begins at 4.
    r.mode = DecodeMode::Direct3d11;
    r.start_s = 10.0;
    r.fps = 25;
    const auto d3d = video::decode::ffmpeg_decode_args(r);
    EXPECT_EQ(std::vector<std::string>(d3d.begin() + 4, d3d.begin() + 10),
              (std::vector<std::string>{"-hwaccel", "d3d11va", "-hwaccel_output_format", "d3d11", "-ss",
                                        "10.000000"}));
    // The tail is -r, rate, -f, rawvideo, -, so the rate is the fourth argument from the end.
    EXPECT_EQ(d3d[d3d.size() - 4], "25.000000");
    // Only the mode changes here; the slice stops before -ss, since start and rate are still those
    // of the previous case.
    r.mode = DecodeMode::Qsv;
    const auto qsv = video::decode::ffmpeg_decode_args(r);
    EXPECT_EQ(std::vector<std::string>(qsv.begin() + 4, qsv.begin() + 8),
              (std::vector<std::string>{"-hwaccel", "qsv", "-hwaccel_output_format", "qsv"}));
}

TEST(VideoDecodeArgs, PathsThatLookLikeProtocolsOrOptionsStayFiles) {
    // A relative name, a protocol-looking name and an option-looking name all become absolute
    // file: inputs, with only the file protocol allowed.
    const auto cwd = std::filesystem::current_path();
    for (const char* name : {"clip.mp4", "concat:a.mp4|b.mp4", "http://host/x.mp4", "-i", "pipe:0"}) {
        const auto args = video::decode::ffmpeg_decode_args({.ffmpeg = "/usr/bin/ffmpeg", .video = name});
        // The search finds the option and not the file called "-i", because that one appears as
        // "file:" plus its full path. The ASSERT below protects the iterator arithmetic that
        // follows it.
        const auto i = std::find(args.begin(), args.end(), "-i");
        ASSERT_NE(i, args.end());
        EXPECT_EQ(*(i - 2), "-protocol_whitelist");
        EXPECT_EQ(*(i - 1), "file");
        EXPECT_EQ(*(i + 1), "file:" + (cwd / name).string()) << name;
    }
}

TEST(VideoDecodeArgs, FrameSizesAndModeNames) {
    // Odd sides keep their last chroma column and row.
    EXPECT_EQ(video::decode::nv12_frame_bytes(320, 240), 115200u);
    // The chroma sides are rounded up: 161x121 has 81x61 chroma pairs, so 19481 + 9882 = 29363
    // bytes. Rounding down to 80x60 would make each frame 282 bytes short and shift all later
    // frames in the raw stream.
    EXPECT_EQ(video::decode::nv12_frame_bytes(161, 121), 161u * 121 + 2 * 81 * 61);
    EXPECT_EQ(video::decode::nv12_frame_bytes(3840, 2160), 3840u * 2160 * 3 / 2);

    // With no output set, the frame size is that of the source; once an output is set, it wins.
    FfmpegRequest r{.width = 320, .height = 240};
    EXPECT_EQ(video::decode::frame_size(r), (std::pair{320u, 240u}));
    r.output = std::pair{100u, 50u};
    EXPECT_EQ(video::decode::frame_size(r), (std::pair{100u, 50u}));
    // A zero side and a width of 20000 are refused with an error instead of a size. ASSERT_FALSE
    // comes first because error() may only be called on a result that holds no value.
    for (auto bad : {std::pair{0u, 240u}, std::pair{320u, 0u}, std::pair{20000u, 240u}}) {
        r.output = bad;
        ASSERT_FALSE(video::decode::frame_size(r));
        EXPECT_NE(video::decode::frame_size(r).error().now().find("×"), std::string::npos);
    }

    // These texts are more than labels: the remembered-mode tests use the same ones as the values
    // stored in the acceleration file, so a changed name would no longer match entries already
    // written.
    EXPECT_EQ(video::decode::display_name(DecodeMode::GstDirect3d12), "GStreamer \u00b7 Direct3D 12");
    EXPECT_EQ(video::decode::display_name(DecodeMode::GstDirect3d11), "GStreamer \u00b7 Direct3D 11");
    EXPECT_EQ(video::decode::display_name(DecodeMode::GstCpu), "GStreamer \u00b7 processeur");
    EXPECT_EQ(video::decode::display_name(DecodeMode::Direct3d11), "Direct3D 11");
    EXPECT_EQ(video::decode::display_name(DecodeMode::Nvdec), "NVDEC");
    EXPECT_EQ(video::decode::display_name(DecodeMode::Qsv), "Intel Quick Sync");
    EXPECT_EQ(video::decode::display_name(DecodeMode::Cpu), "processeur");
    EXPECT_TRUE(video::decode::is_gstreamer(DecodeMode::GstCpu));
    EXPECT_FALSE(video::decode::is_gstreamer(DecodeMode::Direct3d11));
}
