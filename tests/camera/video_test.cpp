// Video probe on ffmpeg-made files and on a two-stream 360 fixture, NV12 sampling, rotations and
// the cube-map mapping.
#include "brimo-video/video.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "brimo-video/yuv420p.hpp"
#include "camera_fixtures.hpp"
#include "format_builders.hpp"
#include "system/platform.hpp"

using namespace camfx;
namespace bv = brimo_video;
namespace bp = brimo_proj;

namespace {

// Counts the non-empty lines ffprobe prints, one duration for each stream, into streams and
// returns the first of them, or -1 when there are none. The csv=p=0 option leaves out the section
// name, so a line can go straight to std::stod.
double ffprobe_duration(const std::string& path, std::size_t* streams) {
    auto r = sys::platform::run_program(
        {"ffprobe", "-v", "error", "-show_entries", "stream=duration", "-of", "csv=p=0", path});
    EXPECT_TRUE(r && r->exit_code == 0);
    std::size_t n = 0;
    double first = -1;
    std::size_t at = 0;
    const std::string& out = r->out;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        // On a last line without a newline, end is npos and the count end - at is huge; substr
        // cuts it at the end of the text, and the step below then sets at to out.size() to end the
        // loop.
        const std::string line = out.substr(at, end - at);
        if (!line.empty()) {
            // A negative value means that no duration has been read yet, so later streams are
            // counted but do not replace the first.
            if (first < 0) first = std::stod(line);
            ++n;
        }
        at = end == std::string::npos ? out.size() : end + 1;
    }
    *streams = n;
    return first;
}

// Reads in binary mode so that sizes and byte offsets match the file on disk. A file that cannot
// be opened gives an empty string, which the size checks of the callers then catch.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes its text by value and cuts newlines, carriage returns and spaces off the end only, so that
// a program's one-line output can be compared with a literal.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

// Makes small files with ffmpeg, then holds bv::probe against the parameters they were made with
// and against ffprobe's own reading. It ends with a truncated file and with a movie that has no
// video track.
TEST(VideoProbe, FfmpegMadeFiles) {
    if (!sys::platform::program_on_path("ffmpeg") || !sys::platform::program_on_path("ffprobe"))
        GTEST_SKIP() << "no ffmpeg";
    fmtb::TempDir dir;
    struct Case {
        const char* size;
        const char* rate;
        bool audio;
        // The size expected after the pad filter, not the one asked of testsrc: 97x55 becomes
        // ceil(97/2)*2 = 98 by ceil(55/2)*2 = 56, because 4:2:0 chroma needs even sides. 160x90 is
        // even already and stays.
        std::uint32_t w, h;
        double fps;
    } cases[] = {{"97x55", "25", false, 98, 56, 25.0},
                 {"160x90", "30000/1001", true, 160, 90, 30000.0 / 1001}};
    for (const auto& c : cases) {
        const std::string path = (dir.path / (std::string(c.size) + ".mp4")).string();
        std::vector<std::string> args = {
            "ffmpeg", "-v",
            "error",  "-y",
            "-f",     "lavfi",
            "-i",     std::string("testsrc=size=") + c.size + ":rate=" + c.rate + ":duration=2"};
        // The sound is a second input, so it has to be added before the output options: ffmpeg
        // applies options to the next file named on its command line. This case gives a file of
        // two streams, the other case a file of one.
        if (c.audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=duration=2"});
        args.insert(args.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-pix_fmt",
                                 "yuv420p", "-metadata", "creation_time=2024-05-01T10:00:00Z", path});
        auto made = sys::platform::run_program(args, {.timeout = std::chrono::milliseconds(60000)});
        // The message is the program's error output when it ran and failed, and the launch error
        // when it could not be run at all.
        ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
        auto v = bv::probe(path);
        ASSERT_TRUE(v) << v.error().text();
        EXPECT_EQ(v->codec, "avc1");
        EXPECT_EQ(v->width, c.w);
        EXPECT_EQ(v->height, c.h);
        EXPECT_EQ(v->out_width, c.w);
        EXPECT_EQ(v->bit_depth, 8);
        EXPECT_NEAR(v->fps, c.fps, 0.05);
        EXPECT_FALSE(v->eac);
        std::size_t streams = 0;
        // This call also fills streams, which the track count below is compared with, so it must
        // come before that check.
        EXPECT_NEAR(v->duration_s, ffprobe_duration(path, &streams), 1e-3);
        auto movie = brimo_mp4::open(path);
        ASSERT_TRUE(movie);
        EXPECT_EQ(movie->tracks.size(), streams);
        // The creation_time given to ffmpeg, as Unix seconds. The mvhd box counts from 1904
        // instead, 2082844800 seconds earlier, so the stored number is 3797402400 and the reader
        // has to subtract that offset.
        EXPECT_EQ(movie->creation_unix, 1714557600);
        // A single stream takes any requested size.
        EXPECT_EQ(bv::probe(path, std::pair{7u, 5u})->out_width, 7u);
    }
    // A copy cut short (its index first, its pictures after 57 % of its bytes gone) keeps the
    // rate it was made at, not the pictures left over the declared duration.
    {
        // The file declares 8 s at 25 frames a second, so 200 pictures. Dividing only those that
        // survive by 8 s would give a rate far too low: 100 left would read as 12.5. The
        // +faststart flag puts the index at the front, where the cut cannot reach it.
        const std::string whole = (dir.path / "whole25.mp4").string();
        auto made = sys::platform::run_program(
            {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x160:rate=25:duration=8",
             "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", whole},
            {.timeout = std::chrono::milliseconds(60000)});
        ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
        const std::string bytes = file_bytes(whole);
        // Multiplying before dividing matters in integers, since 57 / 100 alone would be 0 and
        // leave an empty file.
        const std::string cut = dir.write("cut25.mp4", bytes.substr(0, bytes.size() * 57 / 100));
        auto v = bv::probe(cut);
        ASSERT_TRUE(v) << v.error().text();
        EXPECT_NEAR(v->fps, 25.0, 0.05);
    }
    // A default TrackSpec has the handler "meta", so the movie holds a track but none that counts
    // as video. The probe must fail with a message naming the index it looked for, not return an
    // empty result.
    auto audio_only = bv::probe(dir.write("none.mp4", movie({TrackSamples{TrackSpec{}, {"x"}, 1}})));
    ASSERT_FALSE(audio_only);
    EXPECT_EQ(audio_only.error().text(), "no video track at index 0");
}

// Builds a movie of two equal video tracks whose GPMF names the EAC projection, and checks when
// the probe reports a cube-map layout, how that layout scales with a requested size, and when a
// size is refused.
TEST(VideoProbe, CubeMapLayoutOfATwoStreamCamera) {
    fmtb::TempDir dir;
    TrackSpec v;
    // Three faces of 1344 side by side fill the width exactly, 3 × 1344 = 4032, and one face fills
    // the height. This fits the first_x of 0 expected below.
    v.handler = "vide", v.codec = "hvc1", v.width = 4032, v.height = 1344;
    const std::string gpmf = devc("Global", text("PRJT", "EAC") + longs("PMOD", 'L', {0, 1344}));
    const std::string path =
        dir.write("max.360", movie({TrackSamples{v, {"a"}, 1001}, TrackSamples{v, {"b"}, 1001}}, gpmf));
    // The samples are single letters, not real pictures, so what is checked here has to come from
    // the boxes and the GPMF text.
    auto info = bv::probe(path);
    ASSERT_TRUE(info) << info.error().text();
    ASSERT_TRUE(info->eac);
    // Both tracks belong to the one picture, so both indices are reported, in file order.
    EXPECT_EQ(info->streams, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(info->eac->face_size, 1344u);
    EXPECT_EQ(info->eac->first_x, 0u);
    // Both sides are halved, and the face with them: 1344 × 2016 / 4032 = 672, a whole number of
    // pixels.
    auto half = bv::probe(path, std::pair{2016u, 672u});
    ASSERT_TRUE(half);
    EXPECT_EQ(half->eac->face_size, 672u);
    // Here a face would be 1344 × 1000 / 4032 = 333.33 pixels wide, so its edge would fall inside
    // a pixel. The request is refused and not rounded.
    auto odd = bv::probe(path, std::pair{1000u, 333u});
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().text(),
              "ffmpeg failed: cannot scale the 4032x1344 projection to 1000x333 without splitting a pixel");
    // A face larger than the picture height: a single stream.
    const std::string tall = devc("Global", text("PRJT", "EAC") + longs("PMOD", 'L', {0, 1400}));
    // Only the PMOD value differs from the first movie: faces of 1400 do not fit in a height of
    // 1344. The probe still succeeds but reports no cube map, so an impossible layout is no error.
    auto single = bv::probe(
        dir.write("tall.360", movie({TrackSamples{v, {"a"}, 1001}, TrackSamples{v, {"b"}, 1001}}, tall)));
    ASSERT_TRUE(single);
    EXPECT_FALSE(single->eac);
}

// The colours a file says it has (ITU-T H.273 code points), from the sample entry's box, from the
// H.264 stream's own description when the box is gone, and as players assume them when untold.
TEST(VideoProbe, ColourAsTaggedOrAsPlayersAssume) {
    if (!sys::platform::program_on_path("ffmpeg") || !sys::platform::program_on_path("ffprobe"))
        GTEST_SKIP() << "no ffmpeg";
    fmtb::TempDir dir;
    using M = bv::Matrix;
    // One made file and the colour expected from it. Two cases share the same tags and differ only
    // in drop_box, so both must give the same answer although the second has lost its box.
    struct Case {
        const char* size;
        // Output options for ffmpeg. An empty list makes a file without colour tags, where the
        // expected values depend on the picture size: 320x240 gives Bt601 with 6, 6, 6 and
        // 1280x720 gives Bt709 with 1, 1, 1.
        std::vector<std::string> tags;
        bool drop_box;
        const char* probed;  // ffprobe's range and matrix of the made file
        // Full range or not, the matrix, then the code points for primaries, transfer and matrix
        // in that order. For example bt470bg, smpte170m and bt470bg give 5, 6, 5, and bt2020,
        // arib-std-b67 and bt2020nc give 9, 18, 9.
        bv::Colour want;
    } cases[] = {
        {"1920x1080",
         {"-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"},
         false,
         "tv|bt709",
         {false, M::Bt709, 1, 1, 1}},
        {"320x240",
         {"-color_range", "pc", "-colorspace", "bt470bg", "-color_primaries", "bt470bg", "-color_trc",
          "smpte170m"},
         false,
         "pc|bt470bg",
         {true, M::Bt601, 5, 6, 5}},
        {"320x240",
         {"-color_range", "pc", "-colorspace", "bt470bg", "-color_primaries", "bt470bg", "-color_trc",
          "smpte170m"},
         true,
         "pc|bt470bg",
         {true, M::Bt601, 5, 6, 5}},
        {"640x360",
         {"-color_range", "tv", "-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc",
          "arib-std-b67"},
         true,
         "tv|bt2020nc",
         {false, M::Bt2020, 9, 18, 9}},
        {"320x240", {}, false, "unknown|unknown", {false, M::Bt601, 6, 6, 6}},
        {"1280x720", {}, false, "unknown|unknown", {false, M::Bt709, 1, 1, 1}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The counter moves on here, so for the rest of the loop this file's number is n - 1. The
        // rewrite further down relies on that to replace the same file.
        const std::string path = (dir.path / fmt::format("c{}.mp4", n++)).string();
        SCOPED_TRACE(path);
        std::vector<std::string> args = {
            "ffmpeg", "-v",      "error",    "-y",
            "-f",     "lavfi",   "-i",       std::string("testsrc2=size=") + c.size + ":rate=30:duration=0.2",
            "-c:v",   "libx264", "-pix_fmt", "yuv420p"};
        // The tags follow the input, so ffmpeg applies them to the encoded output and not to the
        // reading of testsrc2.
        args.insert(args.end(), c.tags.begin(), c.tags.end());
        args.push_back(path);
        auto made = sys::platform::run_program(args, {.timeout = std::chrono::milliseconds(60000)});
        ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
        // This runs before the box is removed. It proves that ffmpeg really wrote the wanted tags,
        // so a later mismatch points to bv::probe and not to the way the file was made.
        auto probed =
            sys::platform::run_program({"ffprobe", "-v", "error", "-show_entries",
                                        "stream=color_range,color_space", "-of", "csv=p=0:s=|", path});
        ASSERT_TRUE(probed && probed->exit_code == 0);
        EXPECT_EQ(trimmed(probed->out), c.probed);
        if (c.drop_box) {
            std::string bytes = file_bytes(path);
            // The four type bytes of the colour box are overwritten with "free", the type that
            // readers skip as padding. The new name has the same length, so box sizes and chunk
            // offsets stay valid, and the H.264 stream keeps its own colour description.
            const std::size_t at = bytes.find("colr");
            ASSERT_NE(at, std::string::npos);
            bytes.replace(at, 4, "free");
            dir.write(fmt::format("c{}.mp4", n - 1), bytes);
        }
        auto v = bv::probe(path);
        ASSERT_TRUE(v) << v.error().text();
        EXPECT_EQ(v->colour, c.want);
    }
}

// Checks the NV12 readers on hand-written frames: coordinates outside the picture, conversion to
// RGB, too little data, and the choice of a frame from a list.
TEST(Nv12, ClampingColoursAndShortData) {
    // 3 × 3 picture: 9 luma bytes, 2 × 2 chroma pairs.
    std::string data = std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90", 9) + std::string(8, '\x80');
    bv::nv12::Frame f{3, 3, data};
    // Odd sides round up for chroma: 9 luma bytes and 2 × 2 pairs of 2 bytes make 17. The
    // short-data case below passes 16, just one byte too few.
    EXPECT_EQ(bv::nv12::Frame::bytes_needed(3, 3), 17u);
    // Coordinates outside are clamped to the nearest edge pixel, so (-5, -5) reads the top left
    // 0x10 and (6, 6) the bottom right 0x90.
    EXPECT_EQ(bv::nv12::luma_at(f, -5, -5), 0x10);
    EXPECT_EQ(bv::nv12::luma_at(f, 6, 6), 0x90);
    EXPECT_EQ(bv::nv12::chroma_at(f, 1, 1).first, 128);
    // Pixel centres lie at half coordinates, so (1.5, 1.5) is the centre of pixel (1, 1) and reads
    // 0x50 with nothing mixed in from its neighbours. That gives (80 - 16) / 219, about 0.292.
    const auto c = bv::nv12::sample_bilinear(f, 1.5f, 1.5f);
    // Limited range, neutral chroma: (Y − 16) / 219.
    EXPECT_NEAR(c[0], (0x50 - 16) / 219.0f, 1e-6f);
    EXPECT_NEAR(c[1], (0x50 - 16) / 219.0f, 1e-6f);
    // Luma 255 lies above the limited-range white of 235 and would come out as (255 - 16) / 219 =
    // 1.09, so the expected 1 shows that results are clamped.
    std::string white = std::string(4, '\xFF') + "\x80\x80";
    EXPECT_EQ(bv::nv12::sample_bilinear({2, 2, white}, 1, 1), (std::array<float, 3>{1, 1, 1}));
    // Shorter than the frame needs: black, no read beyond the data.
    EXPECT_EQ(bv::nv12::sample_bilinear({3, 3, std::string_view(data).substr(0, 16)}, 1, 1),
              (std::array<float, 3>{0, 0, 0}));
    // An empty list has no first frame to fall back on and gives black. In the next check index 9
    // is past the end of a one-frame list, so the first frame is used.
    EXPECT_EQ(bv::nv12::sample_frame_or_first({}, 0, 1, 1), (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(bv::nv12::sample_frame_or_first({{2, 2, white}}, 9, 1, 1)[0], 1.0f);
}

// A picture of flat 8 × 8 blocks of random colours turned into limited-range yuv420p against
// ffmpeg's own conversion of the same bytes (chroma as the mean of each 2 × 2 block), in each
// matrix, from RGBA and from RGB: every sample within a level.
TEST(Yuv420p, RgbaToLimitedRangeAsFfmpegConvertsIt) {
    if (!sys::platform::program_on_path("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    fmtb::TempDir dir;
    constexpr std::uint32_t w = 96, h = 64;
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    std::uint32_t seed = 12345;
    // A 12 × 8 grid of blocks. Their edges fall on even pixels, so each 2 × 2 chroma cell lies
    // inside one block and its mean is that block's colour. No edge can then differ through the
    // choice of averaging.
    std::vector<std::array<std::uint8_t, 3>> blocks((w / 8) * (h / 8));
    // The fixed seed gives the same picture on each run. The top byte of the generator's state is
    // taken because the low bits of a generator modulo 2^32 repeat after short periods.
    for (auto& b : blocks)
        for (auto& c : b) c = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    // Four known colours replace the first random ones: black at x 0 to 7, white at 8 to 15, red
    // at 16 to 23 and blue at 24 to 31 of the top rows. The checks of exact values at the end of
    // the loop rely on these places.
    blocks[0] = {0, 0, 0}, blocks[1] = {255, 255, 255}, blocks[2] = {255, 0, 0}, blocks[3] = {0, 0, 255};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto& b = blocks[(y / 8) * (w / 8) + x / 8];
            std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
            p[0] = b[0], p[1] = b[1], p[2] = b[2], p[3] = 255;
        }
    dir.write("in.rgba", std::string(rgba.begin(), rgba.end()));
    const std::pair<bv::Matrix, const char*> matrices[] = {
        {bv::Matrix::Bt601, "bt601"}, {bv::Matrix::Bt709, "bt709"}, {bv::Matrix::Bt2020, "bt2020"}};
    for (const auto& [m, name] : matrices) {
        SCOPED_TRACE(name);
        const std::string out = (dir.path / fmt::format("{}.yuv", name)).string();
        // The file: prefix keeps ffmpeg from taking a colon in the path for a protocol name. Raw
        // video has no header, so size and pixel format have to be given before the input.
        auto r = sys::platform::run_program(
            {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
             fmt::format("{}x{}", w, h), "-i", "file:" + (dir.path / "in.rgba").string(), "-vf",
             fmt::format("scale=out_color_matrix={}:out_range=tv:flags=area+accurate_rnd", name), "-pix_fmt",
             "yuv420p", "-f", "rawvideo", "file:" + out},
            {.timeout = std::chrono::milliseconds(60000)});
        ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
        const std::string want = file_bytes(out);
        std::vector<std::uint8_t> got;
        // got goes in empty, and the conversion has to size it: 96 × 64 × 3 / 2 = 9216 bytes. The
        // size checks guard the loops below, which index both buffers with one counter.
        bv::rgba_to_yuv420p(rgba, w, h, m, got);
        ASSERT_EQ(got.size(), std::size_t{w} * h * 3 / 2);
        ASSERT_EQ(want.size(), got.size());
        // want holds plain chars, which may be signed: without the step through uint8_t, a white
        // luma of 235 could read as -21.
        const auto at = [&](std::size_t i) { return static_cast<int>(static_cast<std::uint8_t>(want[i])); };
        int worst_luma = 0, worst_chroma = 0;
        // The first w × h samples are luma and the rest chroma. They are measured apart so that a
        // failure tells which part is off.
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
            worst_luma = std::max(worst_luma, std::abs(got[i] - at(i)));
        for (std::size_t k = std::size_t{w} * h; k < got.size(); ++k)
            worst_chroma = std::max(worst_chroma, std::abs(got[k] - at(k)));
        EXPECT_LE(worst_luma, 1);
        EXPECT_LE(worst_chroma, 1);
        // The same picture as RGB (3 bytes a pixel) gives the same conversion.
        std::vector<std::uint8_t> rgb, from_rgb;
        // Drops the alpha byte, which is 255 for each pixel here, so both conversions see the same
        // colours.
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
        bv::rgb_to_yuv420p(rgb, w, h, 3, m, from_rgb);
        ASSERT_EQ(from_rgb.size(), want.size());
        int worst_rgb = 0;
        for (std::size_t i = 0; i < from_rgb.size(); ++i)
            worst_rgb = std::max(worst_rgb, std::abs(from_rgb[i] - at(i)));
        EXPECT_LE(worst_rgb, 1);
        // Black and white at the ends of the limited range; red's and blue's chroma at their peaks.
        EXPECT_EQ(got[0], 16);
        EXPECT_EQ(got[8], 235);
        // The output is planar: all of Cb follows luma at 6144, and Cr starts 48 × 32 = 1536 bytes
        // later at 7680. Chroma column 9 covers pixels 18 and 19, inside red, and column 13 covers
        // pixels 26 and 27, inside blue.
        const std::size_t cb = std::size_t{w} * h, cr = cb + (w / 2) * (h / 2);
        EXPECT_EQ(got[cr + 9], 240) << "red's Cr";
        EXPECT_EQ(got[cb + 13], 240) << "blue's Cb";
    }
}

// An overlay of flat 8 × 8 blocks of random colours and opacities over a random NV12 picture,
// limited and full range, laid in two bands of rows, against ffmpeg's overlay filter on the same
// pictures (the overlay given with straight alpha): every sample within two levels, and the
// picture's own samples outside the boxes and where the overlay is clear.
TEST(Yuv420p, OverlayOverPictureAsFfmpegOverlaysIt) {
    if (!sys::platform::program_on_path("ffmpeg")) GTEST_SKIP() << "no ffmpeg";
    fmtb::TempDir dir;
    constexpr std::uint32_t w = 96, h = 64;
    constexpr std::size_t n = std::size_t{w} * h;
    std::uint32_t seed = 777;
    const auto next = [&] { return static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24); };
    std::vector<std::uint8_t> nv12(n * 3 / 2);
    for (std::uint32_t by = 0; by < h / 8; ++by)
        for (std::uint32_t bx = 0; bx < w / 8; ++bx) {
            const std::uint8_t yv = next(), cb = next(), cr = next();
            for (std::uint32_t y = by * 8; y < by * 8 + 8; ++y)
                for (std::uint32_t x = bx * 8; x < bx * 8 + 8; ++x) {
                    nv12[y * w + x] = yv;
                    // NV12 keeps Cb and Cr side by side after the luma, so a chroma row is w bytes
                    // long and a pair starts at an even offset. Pixel (9, 3) uses 6144 + 96 + 8 =
                    // 6248. The four pixels that share a pair write the same values, as the block
                    // is flat.
                    nv12[n + (y / 2) * w + (x / 2) * 2] = cb;
                    nv12[n + (y / 2) * w + (x / 2) * 2 + 1] = cr;
                }
        }
    // Two overlapping boxes; the overlay is clear outside them and in some blocks inside.
    const std::vector<bv::PixelBox> boxes = {{0, 0, 48, 32}, {40, 24, 96, 64}};
    const auto in_box = [&](std::uint32_t x, std::uint32_t y) {
        for (const auto& b : boxes)
            if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) return true;
        return false;
    };
    // The same overlay twice: ffmpeg takes straight alpha, while the function under test takes
    // colours already multiplied by their opacity. Both start as zeros, which is what clear pixels
    // outside the boxes keep.
    std::vector<std::uint8_t> straight(n * 4, 0), premultiplied(n * 4, 0);
    const std::uint8_t alphas[] = {0, 40, 128, 200, 255};
    for (std::uint32_t by = 0; by < h / 8; ++by)
        for (std::uint32_t bx = 0; bx < w / 8; ++bx) {
            // Colour and opacity are drawn before the box test, so moving a box does not change
            // the random values of the other blocks.
            const std::uint8_t c[3] = {next(), next(), next()};
            const std::uint8_t a = alphas[next() % 5];
            for (std::uint32_t y = by * 8; y < by * 8 + 8; ++y)
                for (std::uint32_t x = bx * 8; x < bx * 8 + 8; ++x) {
                    if (!in_box(x, y)) continue;
                    std::uint8_t* s = &straight[(y * w + x) * 4];
                    std::uint8_t* p = &premultiplied[(y * w + x) * 4];
                    // For example a colour of 200 at opacity 128 is stored as 200 × 128 / 255 =
                    // 100.4, rounded to 100. This rounding is one reason why results may differ
                    // slightly from ffmpeg's.
                    for (int k = 0; k < 3; ++k)
                        s[k] = c[k], p[k] = static_cast<std::uint8_t>(std::lround(c[k] * a / 255.0));
                    s[3] = p[3] = a;
                }
        }
    dir.write("main.nv12", std::string(nv12.begin(), nv12.end()));
    dir.write("over.rgba", std::string(straight.begin(), straight.end()));
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full range" : "limited range");
        const bv::Colour colour{.full_range = full, .matrix = bv::Matrix::Bt709};
        const std::string out = (dir.path / fmt::format("out{}.yuv", full)).string();
        const std::string size = fmt::format("{}x{}", w, h);
        // The first scale reads the picture as full or limited range and always writes limited
        // range, so the expected result is limited in both passes. The overlay keeps its alpha
        // plane through yuva420p until the two are joined.
        const std::string graph = fmt::format(
            "[0:v]scale=in_range={}:out_range=tv:in_color_matrix=bt709:out_color_matrix=bt709:flags=accurate_"
            "rnd,"
            "format=yuv420p[m];[1:v]scale=out_color_matrix=bt709:out_range=tv:flags=area+accurate_rnd,format="
            "yuva420p[o];"
            "[m][o]overlay=format=yuv420",
            full ? "pc" : "tv");
        auto r = sys::platform::run_program({"ffmpeg",
                                             "-v",
                                             "error",
                                             "-y",
                                             "-f",
                                             "rawvideo",
                                             "-pix_fmt",
                                             "nv12",
                                             "-s",
                                             size,
                                             "-i",
                                             "file:" + (dir.path / "main.nv12").string(),
                                             "-f",
                                             "rawvideo",
                                             "-pix_fmt",
                                             "rgba",
                                             "-s",
                                             size,
                                             "-i",
                                             "file:" + (dir.path / "over.rgba").string(),
                                             "-filter_complex",
                                             graph,
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-f",
                                             "rawvideo",
                                             "file:" + out},
                                            {.timeout = std::chrono::milliseconds(60000)});
        ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
        const std::string want = file_bytes(out);
        ASSERT_EQ(want.size(), n * 3 / 2);
        // The buffer is sized for the whole picture beforehand because each of the two calls is
        // given just a range of rows. The split at row 32 is even, so no chroma row belongs to
        // both bands, and the second box, rows 24 to 63, crosses it.
        std::vector<std::uint8_t> got(n * 3 / 2, 0);
        ASSERT_TRUE(bv::overlay_nv12_to_yuv420p(nv12, premultiplied, w, h, colour, boxes, got, 0, h / 2));
        ASSERT_TRUE(bv::overlay_nv12_to_yuv420p(nv12, premultiplied, w, h, colour, boxes, got, h / 2, h));
        const auto at = [&](std::size_t i) { return static_cast<int>(static_cast<std::uint8_t>(want[i])); };
        int worst = 0;
        std::size_t where = 0;
        // Keeps the position of the largest difference for the message. A position of 6144 or more
        // lies in the chroma planes.
        for (std::size_t i = 0; i < got.size(); ++i)
            if (std::abs(got[i] - at(i)) > worst) worst = std::abs(got[i] - at(i)), where = i;
        EXPECT_LE(worst, 2) << "sample " << where << " got " << int(got[where]) << " want " << at(where);
        // Where the overlay is clear the picture's own samples come through (limited range as they are).
        if (full) continue;
        // Reached for limited range only: full-range luma is rescaled on the way out and cannot
        // equal its input. The comparison is exact and covers luma, so even a rounding step on
        // untouched pixels would show.
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                if (premultiplied[(y * w + x) * 4 + 3] == 0) {
                    ASSERT_EQ(got[y * w + x], nv12[y * w + x]) << x << "," << y;
                }
            }
    }
}

// Checks the quaternion helpers at their special cases, then the cube-map mapping in both
// directions on a layout filled in by hand.
TEST(Projection, RotationsAndCubeMapRoundTrip) {
    // The target has length 2, so the result is the identity only if length is left out of
    // account.
    const auto id = bp::quat_from_to({0, 0, 1}, {0, 0, 2});
    EXPECT_EQ(id.w, 1.0f);
    // Opposite vectors leave the axis open, since any perpendicular one will do. The half turn has
    // w = cos(π/2), which in single precision is -4.371139e-8 and not 0, and x = 0 pins which axis
    // is chosen.
    const auto half = bp::quat_from_to({0, 0, 1}, {0, 0, -1});
    EXPECT_FLOAT_EQ(half.w, -4.371139e-8f);
    EXPECT_EQ(half.x, 0.0f);
    const auto turned = bp::quat_from_to({1, 0, 0}, {0, 1, 0}).rotate({1, 0, 0});
    EXPECT_NEAR(turned[1], 1.0f, 1e-6);
    // A quaternion holds half the angle: a yaw of 0.5 gives cos(0.25) in w and sin(0.25) in y, so
    // yaw turns about the y axis.
    const auto yaw = bp::quat_from_yaw_pitch_roll(0.5f, 0, 0);
    EXPECT_FLOAT_EQ(yaw.w, std::cos(0.25f));
    EXPECT_FLOAT_EQ(yaw.y, std::sin(0.25f));

    bp::eac::EacLayout l;
    l.faces = bp::eac::face_table();
    // The frame is 1400 high and the faces 1344, so a margin of (1400 - 1344) / 2 = 28 rows lies
    // above and below them. The expected v of 28 + 672 and the refused pixel at row 10 follow from
    // it.
    l.frame_width = 4032, l.frame_height = 1400, l.face_size = l.face_pitch = 1344, l.first_x = 0;
    auto front = bp::eac::direction_to_face_uv(l, {0, 0, 1});
    EXPECT_EQ(front.face, 1);
    EXPECT_FLOAT_EQ(front.u, 1344 + 672);
    EXPECT_FLOAT_EQ(front.v, 28 + 672);
    // A zero vector points at no face, and 255 is the value that says so. The loop below uses the
    // same value to assert that each direction hits a face.
    EXPECT_EQ(bp::eac::direction_to_face_uv(l, {0, 0, 0}).face, 255);
    EXPECT_FALSE(bp::eac::pixel_to_direction(l, 0, 100, 10));  // above the faces
    auto centre = bp::eac::pixel_to_direction(l, 0, 2016, 700);
    ASSERT_TRUE(centre);
    EXPECT_NEAR((*centre)[2], 1.0f, 1e-6);
    // Direction → pixel → direction, over directions spread on the sphere (single precision).
    for (int i = 0; i < 500; ++i) {
        // The sine of the latitude, not the latitude, is stepped evenly through -1 to 1, which
        // spreads the points evenly by area and does not crowd them at the poles. fmod stays below
        // 2, so asin never leaves its domain.
        const float a = 0.37f * i, b = std::asin(std::fmod(0.618f * i, 2.0f) - 1.0f);
        const bp::Vec3 d{std::cos(b) * std::sin(a), std::sin(b), std::cos(b) * std::cos(a)};
        const auto hit = bp::eac::direction_to_face_uv(l, d);
        ASSERT_NE(hit.face, 255);
        auto back = bp::eac::pixel_to_direction(l, hit.stream, hit.u, hit.v);
        if (!back) continue;  // on the far edge of a face, the pixel belongs to the next one
        for (int k = 0; k < 3; ++k) EXPECT_NEAR((*back)[k], d[k], 2e-5) << i;
    }
}
