// The export's rules: frame-rate texts, tags shifted by the start (drop-frame timecodes too),
// bit rates, decode sizes, the portion, encoders and argument vectors, telemetry channels, the
// checks before a start and the source-versus-output comparison.
#include "studio/export_args.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "format_builders.hpp"
#include "system/lang.hpp"

namespace {

using namespace studio::exporter;
using studio::Codec;
using studio::Encodeur;
using Args = std::vector<std::string>;

// Holds the language at English for as long as the object lives, because the tests that use it
// compare whole message texts.
struct English {
    sys::ScopedLanguage lang{sys::Lang::En};
};

TEST(StudioExportArgs, FrameRateTexts) {
    // Three outcomes: a rate close to an NTSC one becomes its exact fraction, one close to a whole
    // number becomes that number, and others are written with six decimals. 30.01 is near enough
    // to be 30, 30.1 is not. 29.97 must give 30000/1001 although it is only 0.03 away from 30.
    // Zero is not taken as a whole rate.
    const std::pair<double, const char*> cases[] = {
        {29.97, "30000/1001"}, {29.976, "30000/1001"}, {30000.0 / 1001.0, "30000/1001"},
        {25.01, "25"},         {27.5, "27.500000"},    {23.976, "24000/1001"},
        {24.0, "24"},          {59.94, "60000/1001"},  {60.0, "60"},
        {50.0, "50"},          {100.0, "100"},         {119.88, "120000/1001"},
        {120.0, "120"},        {240.0, "240"},         {30.01, "30"},
        {30.1, "30.100000"},   {0.0, "0.000000"},
    };
    for (const auto& [fps, text] : cases) EXPECT_EQ(frame_rate_text(fps), text) << fps;
}

TEST(StudioExportArgs, ProbeTags) {
    // The lines mix CRLF and LF endings, two of them carry the same key, and several values
    // contain colons themselves.
    const std::string text =
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'file:/x.mp4':\r\n"
        "  Metadata:\r\n"
        "    major_brand     : isom\r\n"
        "    creation_time   : 2024-05-01T10:00:00.000000Z\r\n"
        "    timecode        : 01:00:00;00\r\n"
        "  Stream #0:2[0x3](eng): Data: none (tmcd / 0x64636D74)\n"
        "      timecode        : 02:00:00;00\n"
        "    encoder: Lavf : with colon\n";
    // The first match wins, so the container's timecode is taken before the stream's. The value
    // runs from the first colon to the end of the line, without the carriage return.
    EXPECT_EQ(find_probe_tag(text, "timecode"), "01:00:00;00");
    EXPECT_EQ(find_probe_tag(text, "creation_time"), "2024-05-01T10:00:00.000000Z");
    EXPECT_EQ(find_probe_tag(text, "encoder"), "Lavf : with colon");
    // The key has to match in full: "time" is part of timecode and creation_time but is no tag
    // here.
    EXPECT_EQ(find_probe_tag(text, "time"), std::nullopt);
    EXPECT_EQ(find_probe_tag("", "timecode"), std::nullopt);
}

TEST(StudioExportArgs, TimecodesShiftedByTheStart) {
    // The start is turned into a whole number of frames, added to the frame that the label stands
    // for, and the sum is labelled again. For 3.48 s at 25 that is 87 frames, or 3 s and 12
    // frames. Results wrap at 24 hours in both directions, so one second before midnight's label
    // is 23:59:59:00. Spaces around the fields are accepted; a wrong number of fields or a
    // non-digit gives no result.
    struct Case {
        const char* value;
        double fps, start;
        std::optional<std::string> expected;
    } cases[] = {
        {"23:59:59:29", 30.0, 1.0, "00:00:00:29"},
        {"01:00:00;00", 29.97, 10.0, "01:00:10;00"},
        {"00:00:00:00", 25.0, 3.48, "00:00:03:12"},
        // Drop-frame: the labels ;00 and ;01 of a minute that is not a tenth do not exist.
        {"00:00:59;29", 29.97, 1.0 / 29.97, "00:01:00;02"},
        {"00:09:59;29", 29.97, 1.0 / 29.97, "00:10:00;00"},
        {"00:00:00;00", 29.97, 600.0, "00:10:00;00"},           // 17,982 frames are ten minutes of labels
        {"00:00:00;00", 59.94, 3600.0 / 59.94, "00:01:00;04"},  // four labels dropped at 60
        {"23:59:59;29", 29.97, 1.0 / 29.97, "00:00:00;00"},
        {"00:00:00:00", 30.0, -1.0, "23:59:59:00"},
        {" 10 : 00 : 00 : 05 ", 30.0, 0.0, "10:00:00:05"},
        {"01:00:00", 30.0, 1.0, std::nullopt},
        {"01:00:00:00:00", 30.0, 1.0, std::nullopt},
        {"01:xx:00:00", 30.0, 1.0, std::nullopt},
        {"", 30.0, 1.0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shift_timecode(c.value, c.fps, c.start), c.expected) << c.value << " " << c.start;
    // No rate: one frame a second; NaN start: no shift.
    EXPECT_EQ(shift_timecode("00:00:10:00", 0.0, 5.0), "00:00:10:00");
    // NaN has no frame count, and converting it to an integer is undefined in C++. The label is
    // expected back as it was, not refused.
    EXPECT_EQ(shift_timecode("00:00:10:00", 30.0, std::nan("")), "00:00:10:00");
}

TEST(StudioExportArgs, CreationDatesShiftedByTheStart) {
    // Dates come out in UTC with six decimals. 23:00 at +02:00 is 21:00 UTC, and 10800.25 s later
    // it is a quarter second into 29 February, as 2024 is a leap year. A seventh decimal is cut,
    // not rounded: .1234567 gives .123456. Without a zone the instant is unknown, so there is no
    // result.
    const std::tuple<const char*, double, std::optional<std::string>> cases[] = {
        {"2024-05-01T10:00:00.000000Z", 1.5, "2024-05-01T10:00:01.500000Z"},
        {"2024-12-31T23:59:59Z", 1.0, "2025-01-01T00:00:00.000000Z"},
        {"2024-02-28 23:00:00+02:00", 10800.25, "2024-02-29T00:00:00.250000Z"},
        {"2024-05-01t10:00:00.1234567z", 0.0, "2024-05-01T10:00:00.123456Z"},
        {"2024-05-01T10:00:00", 1.0, std::nullopt},
        {"yesterday", 1.0, std::nullopt},
    };
    for (const auto& [value, start, expected] : cases)
        EXPECT_EQ(shift_creation_time(value, start), expected) << value;
}

TEST(StudioExportArgs, BitRatesAndDecodeSizes) {
    studio::ReglagesExport r;
    // With no bit rate of its own, this definition stands for 20 Mbit/s. The peak is one and a
    // half times the rate and the buffer twice the rate.
    r.definition = studio::Definition::Hd;
    EXPECT_EQ(bitrate_args(studio::effective_mbps(r)),
              (Args{"-b:v", "20M", "-maxrate", "30M", "-bufsize", "40M"}));
    // A chosen rate replaces the one from the definition. Half of 15 is cut to a whole number, so
    // the peak is 22M and not 22.5M.
    r.debit_mbps = 15;
    EXPECT_EQ(bitrate_args(studio::effective_mbps(r)),
              (Args{"-b:v", "15M", "-maxrate", "22M", "-bufsize", "30M"}));
    // Twice 4,000,000,000 does not fit in 32 bits, so the sums have to be done in a wider type.
    // Element 5 is the buffer size.
    EXPECT_EQ(bitrate_args(4000000000u)[5], "8000000000M");

    using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    // The last argument is the wanted width and the height follows the source's shape: 1440 × 1280
    // / 1920 = 960. A source that is no wider than wanted gets no size, so pictures are not
    // enlarged, and neither does one with the first argument true.
    EXPECT_EQ(decode_size(false, 1920, 1440, 1280), (Size{{1280, 960}}));
    EXPECT_EQ(decode_size(false, 1280, 720, 1920), Size{});
    EXPECT_EQ(decode_size(false, 1920, 1080, 1920), Size{});
    EXPECT_EQ(decode_size(true, 5952, 1920, 1920), Size{});
    EXPECT_EQ(decode_size(false, 1921, 1083, 1280), (Size{{1280, 720}}));  // 721.6 → 721 → even 720
}

TEST(StudioExportArgs, PortionOfTheVideo) {
    English en;
    std::vector<double> starts;
    // Telemetry samples start every 1.001 s here, the last one at 29.029 s.
    for (int k = 0; k < 30; ++k) starts.push_back(k * 1.001);
    auto p = portion(10.5, 20.0, 29.0, 30.0, starts);
    ASSERT_TRUE(p);
    // The start moves back to the sample that contains it: 10.5 s falls in the one that begins at
    // 10 × 1.001.
    EXPECT_DOUBLE_EQ(p->start, 10.01);
    // The pictures from frame 301 (10.0333 s, the first at or after 10.01) to 599, the last before 20 s.
    EXPECT_EQ(p->first_frame, 301u);
    // The pictures begin at 10.0333 s but the data at 10.01 s. The two starts are kept apart
    // because copied data leads the first picture by that difference.
    EXPECT_DOUBLE_EQ(p->frame_start, 301 / 30.0);
    // Frame 600 falls exactly on the end at 20 s and is left out: 599 − 301 + 1 = 299.
    EXPECT_EQ(p->frames, 299u);
    // A lap from 9.132 s starts on frame 274 (9.1333 s); one on a frame's time starts on it.
    EXPECT_EQ(portion(9.132, 12.0, 20.0, 30.0, {})->first_frame, 274u);
    // 274 / 30.0 is not exact in binary, so multiplying it by the rate again can land a hair above
    // 274. Rounding up without a tolerance could then skip to frame 275.
    EXPECT_EQ(portion(274 / 30.0, 12.0, 20.0, 30.0, {})->first_frame, 274u);
    EXPECT_EQ(portion(9.132, 12.0, 20.0, 30000.0 / 1001.0, {})->first_frame, 274u);  // 9.1424 s
    // The exact rate matters: 9.101 × 30000 / 1001 = 272.76 rounds up to 273, while a plain 30
    // would give 273.03 and so frame 274.
    EXPECT_EQ(portion(9.101, 12.0, 20.0, 30000.0 / 1001.0, {})->first_frame, 273u);  // 9.1091 s
    // A start on a sample start within a microsecond takes that sample.
    EXPECT_DOUBLE_EQ(portion(2.0019995, 5, 29, 30, starts)->start, 2.002);
    // The end clamped to the video; the whole video.
    p = portion(0.0, std::numeric_limits<double>::max(), 2.0, 29.97, {});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->end, 2.0);
    // 2 × 29.97 = 59.94, so frames 0 to 59 begin before the end.
    EXPECT_EQ(p->frames, 60u);
    // A start past the end: empty without telemetry, from the last sample start with it.
    const auto empty = portion(40.0, std::numeric_limits<double>::max(), 29.0, 30.0, {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Empty range: nothing to export.");
    // The video is 29.5 s long here because the last sample starts at 29.029 s; with the 29 s used
    // above, nothing would be left after it.
    p = portion(40.0, std::numeric_limits<double>::max(), 29.5, 30.0, starts);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->start, 29 * 1.001);
    // A rate of zero and an end before the start are refused, while a negative start is moved to
    // 0.
    EXPECT_FALSE(portion(1.0, 2.0, 10.0, 0.0, {}));
    EXPECT_FALSE(portion(3.0, 2.0, 10.0, 30.0, {}));
    EXPECT_EQ(portion(-5.0, 1.0, 10.0, 30.0, {})->start, 0.0);
}

TEST(StudioExportArgs, EncodersOfThisMachine) {
    // Laid out like ffmpeg's own encoder list: flags, name, description. The name is the second
    // column.
    const std::string list =
        "Encoders:\n V....D libx264              libx264 H.264 (codec h264)\n"
        " V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)\n"
        " V....D hevc_nvenc           NVIDIA NVENC hevc encoder (codec hevc)\n"
        " V....D h264_vaapi           H.264/AVC (VAAPI) (codec h264)\n"
        " V....D hevc_vaapi           H.265/HEVC (VAAPI) (codec hevc)\n";
    // Being listed only shows that ffmpeg was built with the encoder. NVENC also needs the second
    // argument, and VA-API a device path, which is kept for the command line.
    EXPECT_FALSE(card_encoders_from(list, false, "").nvenc);
    EXPECT_FALSE(card_encoders_from(list, false, "").vaapi);
    EXPECT_TRUE(card_encoders_from(list, true, "").nvenc);
    const auto v = card_encoders_from(list, false, "/dev/dri/renderD128");
    EXPECT_TRUE(v.vaapi);
    EXPECT_EQ(v.vaapi_device, "/dev/dri/renderD128");
    // The flag is true here, so only the name can fail: it has to match as a whole word and not as
    // a prefix.
    EXPECT_FALSE(card_encoders_from(" V....D h264_nvenc_x  x\n", true, "").nvenc);

    // The fields are VA-API present, its device, NVENC present.
    const CardEncoders none, nvenc{false, "", true}, vaapi{true, "/dev/dri/renderD128", false};
    // The processor choice ignores the card, and the card choice falls back to libx264 when the
    // card offers nothing. HEVC gets the hvc1 tag with each encoder, since Apple's players expect
    // it in MP4. VA-API takes neither a preset nor a pixel format; its device goes into the global
    // arguments instead.
    struct Case {
        Codec codec;
        Encodeur enc;
        const CardEncoders* card;
        Args global, codec_args;
    } cases[] = {
        {Codec::H264,
         Encodeur::Processeur,
         &nvenc,
         {},
         {"-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p"}},
        {Codec::Hevc,
         Encodeur::Processeur,
         &none,
         {},
         {"-c:v", "libx265", "-preset", "medium", "-pix_fmt", "yuv420p", "-tag:v", "hvc1"}},
        {Codec::H264,
         Encodeur::Carte,
         &none,
         {},
         {"-c:v", "libx264", "-preset", "medium", "-pix_fmt", "yuv420p"}},
        {Codec::H264,
         Encodeur::Carte,
         &nvenc,
         {},
         {"-c:v", "h264_nvenc", "-preset", "p4", "-pix_fmt", "yuv420p"}},
        {Codec::Hevc,
         Encodeur::Carte,
         &nvenc,
         {},
         {"-c:v", "hevc_nvenc", "-preset", "p4", "-pix_fmt", "yuv420p", "-tag:v", "hvc1"}},
        {Codec::H264,
         Encodeur::Carte,
         &vaapi,
         {"-vaapi_device", "/dev/dri/renderD128"},
         {"-c:v", "h264_vaapi"}},
        {Codec::Hevc,
         Encodeur::Carte,
         &vaapi,
         {"-vaapi_device", "/dev/dri/renderD128"},
         {"-c:v", "hevc_vaapi", "-tag:v", "hvc1"}},
    };
    for (const Case& c : cases) {
        const auto e = encoder_choice(c.codec, c.enc, *c.card);
        EXPECT_EQ(e.global, c.global);
        EXPECT_EQ(e.codec, c.codec_args);
        // VA-API encoders read surfaces in the card's memory, so frames are converted to nv12 and
        // uploaded first. The software and NVENC cases take the piped frames without a filter.
        EXPECT_EQ(e.filter, c.card == &vaapi && c.enc == Encodeur::Carte ? "format=nv12,hwupload" : "");
    }
}

TEST(StudioExportArgs, ArgumentVectors) {
    const std::filesystem::path ff = "/opt/ff/ffmpeg";
    // The file name begins with a dash on purpose. Behind "file:" and an absolute path it cannot
    // be read as an option, and the whitelist keeps ffmpeg to local files.
    EXPECT_EQ(probe_args(ff, "/v/-i.mp4"), (Args{"/opt/ff/ffmpeg", "-hide_banner", "-protocol_whitelist",
                                                 "file", "-i", "file:/v/-i.mp4"}));
    // The numbers are a start and a length, not an end. As -ss follows -i, it applies to the
    // output: ffmpeg reads from the beginning and drops what comes before 1.5 s. The flag adds the
    // sound, and 3 is the index of the data stream.
    EXPECT_EQ(copy_args(ff, "/v/a b.mp4", 1.5, 2.25, true, 3, "/o/d.mov"), (Args{"/opt/ff/ffmpeg",
                                                                                 "-hide_banner",
                                                                                 "-loglevel",
                                                                                 "error",
                                                                                 "-y",
                                                                                 "-protocol_whitelist",
                                                                                 "file",
                                                                                 "-i",
                                                                                 "file:/v/a b.mp4",
                                                                                 "-ss",
                                                                                 "1.500000",
                                                                                 "-t",
                                                                                 "2.250000",
                                                                                 "-map",
                                                                                 "0:a",
                                                                                 "-map",
                                                                                 "0:3",
                                                                                 "-c",
                                                                                 "copy",
                                                                                 "-copy_unknown",
                                                                                 "-f",
                                                                                 "mov",
                                                                                 "file:/o/d.mov"}));
    // Without sound, the data stream's map comes straight after the length, at places 13 and 14.
    EXPECT_EQ(copy_args(ff, "/v/a.mp4", 0, 1, false, 2, "/o/d.mov")[13], "-map");
    EXPECT_EQ(copy_args(ff, "/v/a.mp4", 0, 1, false, 2, "/o/d.mov")[14], "0:2");

    // One plan is filled in step by step, and each comparison below builds on the fields set
    // before it, so their order matters.
    EncoderPlan p;
    p.ffmpeg = ff;
    p.width = 1280, p.height = 720;
    p.rate = "30000/1001";
    p.encoder = encoder_choice(Codec::H264, Encodeur::Processeur, {});
    p.mbps = 10;
    // The path is normalised before use: the expected vectors end in file:/o/out.mp4.
    p.output = "/o/../o/out.mp4";
    // A BT.601 source's tags on the limited-range yuv420p frames, on the way in and out.
    const Args head = {"/opt/ff/ffmpeg",
                       "-hide_banner",
                       "-loglevel",
                       "error",
                       "-y",
                       "-f",
                       "rawvideo",
                       "-pix_fmt",
                       "yuv420p",
                       "-s",
                       "1280x720",
                       "-r",
                       "30000/1001",
                       "-color_range",
                       "tv",
                       "-colorspace",
                       "6",
                       "-color_primaries",
                       "6",
                       "-color_trc",
                       "6",
                       "-i",
                       "pipe:0"};
    // Raw frames on a pipe have no header, so size, rate and colour have to be given before the
    // input. The false is what yields the "tv" range.
    p.colour = {false, brimo_video::Matrix::Bt601, 6, 6, 6};
    // The colour tags are repeated as output options so that the encoded file carries them too. 10
    // Mbit/s gives a 15M peak and a 20M buffer.
    const Args tail = {"-c:v",         "libx264", "-preset",     "medium", "-pix_fmt",         "yuv420p",
                       "-color_range", "tv",      "-colorspace", "6",      "-color_primaries", "6",
                       "-color_trc",   "6",       "-b:v",        "10M",    "-maxrate",         "15M",
                       "-bufsize",     "20M"};
    // Head and tail stay the same in the comparisons below, so the middle part shows what each
    // added input changes.
    auto join = [](std::initializer_list<Args> parts) {
        Args a;
        for (const Args& p : parts) a.insert(a.end(), p.begin(), p.end());
        return a;
    };
    // The pipe alone.
    EXPECT_EQ(encoder_args(p),
              join({head, {"-map", "0:v"}, tail, {"-movflags", "+faststart", "file:/o/out.mp4"}}));
    // The telemetry file alone is input 1.
    p.gpmf_input = "/o/g.mp4";
    // Inputs are numbered in the order given, the pipe being 0, and the maps have to follow that
    // numbering. The same telemetry file is 1 here and 2 once a copy comes before it.
    EXPECT_EQ(encoder_args(p), join({head,
                                     {"-protocol_whitelist", "file", "-i", "file:/o/g.mp4", "-map", "0:v",
                                      "-map", "1:d", "-c:d", "copy", "-tag:d", "gpmd", "-copy_unknown"},
                                     tail,
                                     {"-movflags", "+faststart", "file:/o/out.mp4"}}));
    // Sound and telemetry copied, and the telemetry file as input 2, with the tags; the copy,
    // which starts 0.0234 s before the first frame, is read on its own times moved back by as much.
    p.data_input = "/o/d.mov";
    // An input offset applies to the next -i only, so it has to stand right before the copy and
    // leaves the pipe and the telemetry file alone. The copy gives only its sound here, with "?"
    // so that a file without sound is accepted; the data stream is taken from input 2.
    p.data_lead = 0.0234;
    p.timecode = "00:00:01:00";
    p.creation_time = "2024-05-01T10:00:01.000000Z";
    EXPECT_EQ(encoder_args(p),
              join({head,
                    {"-copyts", "-itsoffset", "-0.023400",     "-protocol_whitelist",
                     "file",    "-i",         "file:/o/d.mov", "-protocol_whitelist",
                     "file",    "-i",         "file:/o/g.mp4", "-map",
                     "0:v",     "-map",       "1:a?",          "-c:a",
                     "copy",    "-map",       "2:d",           "-c:d",
                     "copy",    "-tag:d",     "gpmd",          "-copy_unknown"},
                    tail,
                    {"-timecode", "00:00:01:00", "-metadata", "creation_time=2024-05-01T10:00:01.000000Z",
                     "-movflags", "+faststart", "file:/o/out.mp4"}}));
    // A VA-API export names its device before the inputs.
    p.encoder = encoder_choice(Codec::H264, Encodeur::Carte, {true, "/dev/dri/renderD128", false});
    const Args a = encoder_args(p);
    // Places 0 to 4 hold the program and the options up to -y, so the device comes before the
    // first input.
    EXPECT_EQ(Args(a.begin() + 5, a.begin() + 7), (Args{"-vaapi_device", "/dev/dri/renderD128"}));
    const auto vf = std::find(a.begin(), a.end(), "-vf");
    ASSERT_NE(vf, a.end());
    EXPECT_EQ(vf[1], "format=nv12,hwupload");
    // A relative path becomes absolute.
    EXPECT_EQ(ffmpeg_path("rel.mp4"), "file:" + (std::filesystem::current_path() / "rel.mp4").string());
}

TEST(StudioExportArgs, TelemetryChannelsOnTheExportTimeLine) {
    Recording rec;
    rec.time = {0.0, 0.5, 1.0, 1.5, 2.0, 2.5};
    // This channel has no times of its own and uses the recording's. The part of the name before
    // the colon is dropped for matching and in the result.
    Channel speed{.name = "GoPro:gps_speed_kmh", .values = {1, 2, 3, 4, 5, 6}};
    speed.cal = ChannelCal{2.0, 1.0, "km/h"};
    // Four values but three times: the last value has no time and is ignored. There is no
    // calibration either, so values stay raw and the unit is empty.
    Channel rpm{.name = "rpm", .values = {100, 200, 300, 400}, .times = std::vector<double>{0.1, 1.1, 2.1}};
    rec.channels = {speed, rpm};
    const std::vector<std::string> names = {"gps_speed_kmh", "missing", "rpm"};
    // Video offset + epochs: session time t is video time t + 0.5; the export starts at video 1.0.
    const auto chans = gpmf_channels(&rec, names, 0.5 - 1.0, 1.5);
    // The unknown name is skipped without an error, and the others keep the order of the list.
    ASSERT_EQ(chans.size(), 2u);
    EXPECT_EQ(chans[0].name, "gps_speed_kmh");
    EXPECT_EQ(chans[0].unit, "km/h");
    // The shift is −0.5 s and the window 1.5 s long. Session time 0 falls before it, and 2.0 lands
    // exactly on 1.5, which is already outside.
    EXPECT_EQ(chans[0].times, (std::vector<double>{0.0, 0.5, 1.0}));
    EXPECT_EQ(chans[0].values, (std::vector<float>{5, 7, 9}));  // raw 2, 3, 4 × 2 + 1
    EXPECT_EQ(chans[1].unit, "");
    ASSERT_EQ(chans[1].times.size(), 1u);  // own times paired up to the shorter list
    EXPECT_DOUBLE_EQ(chans[1].times[0], 0.6);
    EXPECT_EQ(chans[1].values, (std::vector<float>{200}));
    // A shift of 100 s puts each sample beyond the window, and a channel left without samples is
    // dropped.
    EXPECT_TRUE(gpmf_channels(&rec, names, 100.0, 1.0).empty());
    EXPECT_TRUE(gpmf_channels(nullptr, names, 0.0, 10.0).empty());
}

TEST(StudioExportArgs, SourceAndOutputCompared) {
    fmtb::TempDir dir;
    const auto src = std::filesystem::path(dir.write("v/src.mp4", "video"));
    const auto other = std::filesystem::path(dir.write("v/other.mp4", "other"));
    std::filesystem::create_symlink(src, dir.path / "link.mp4");
    // A hard link is a second name for the same data, so comparing paths cannot reveal it; the
    // file system has to be asked. The ffmpeg commands carry -y and overwrite without asking,
    // which would destroy the source.
    std::filesystem::create_hard_link(src, dir.path / "hard.mp4");
    EXPECT_TRUE(same_file(src, src));
    EXPECT_TRUE(same_file(src, dir.path / "link.mp4"));
    EXPECT_TRUE(same_file(src, dir.path / "hard.mp4"));
    EXPECT_TRUE(same_file(src, dir.path / "v" / ".." / "v" / "src.mp4"));
    EXPECT_FALSE(same_file(src, other));
    // An output that does not exist yet is the normal case and must not count as the source.
    EXPECT_FALSE(same_file(src, dir.path / "v" / "new.mp4"));
    // Neither file exists, nor does the folder "gone", so only the normalised paths can be
    // compared.
    EXPECT_TRUE(same_file(dir.path / "gone" / ".." / "x.mp4", dir.path / "x.mp4"));
}

TEST(StudioExportArgs, StartChecksInOrder) {
    English en;
    // The facts start out false and are set one at a time. The refusal names the first one
    // missing, in the order video, graphics card, ffmpeg, laps.
    StartFacts f;
    EXPECT_EQ(start_refusal(f), "No video in the session.");
    f.has_video = true;
    EXPECT_EQ(start_refusal(f), "Graphics card unavailable.");
    f.has_gpu = true;
    EXPECT_EQ(start_refusal(f), "ffmpeg not found.");
    f.has_ffmpeg = true;
    EXPECT_EQ(start_refusal(f), std::nullopt);
    // The lap check applies only when laps were chosen as the range; just above, the same facts
    // without it were accepted.
    f.laps_chosen = true;
    EXPECT_EQ(start_refusal(f), "No lap ticked.");
    f.lap_ticked = true;
    EXPECT_EQ(start_refusal(f), std::nullopt);
    {
        // The text is picked at the time of the call, so a nested language takes effect at once.
        sys::ScopedLanguage fr(sys::Lang::Fr);
        EXPECT_EQ(start_refusal(StartFacts{}), "Pas de vidéo dans la séance.");
        EXPECT_EQ(replaces_source_text(), "Le fichier exporté ne peut pas remplacer la vidéo d'origine.");
    }
    // The folder and the old extension go, whatever its case, and an empty path falls back to
    // "video".
    EXPECT_EQ(suggested_name("/v/GX010042.MP4"), "GX010042_studio.mp4");
    EXPECT_EQ(suggested_name(""), "video_studio.mp4");
    // The open end is the largest double, which portion cuts to the length of the video.
    EXPECT_EQ(whole_video().second, std::numeric_limits<double>::max());
    // Lap times move by the offset plus the difference of the two epochs: 2 + (1000 − 990) = 12,
    // so 10 becomes 22. If one epoch is missing, the offset alone applies and 10 becomes 12.
    EXPECT_EQ(laps_to_video({10.0, 20.0}, 2.0, 1000.0, 990.0), (std::pair{22.0, 32.0}));
    EXPECT_EQ(laps_to_video({10.0, 20.0}, 2.0, std::nullopt, 990.0), (std::pair{12.0, 22.0}));
}

}  // namespace
