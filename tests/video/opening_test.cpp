// Opening a video: sizes and divisors, the cube-map layout fitted to reduced pictures, the light
// twin, the gravity track, and whole openings on clips made by ffmpeg.
#include "video/opening.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "format_builders.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "video/window.hpp"
#include "video_fixture.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using brimo_proj::eac::EacLayout;

// The extension is what follows the last dot of the file name, in any letter case. The dot in the
// folder e.f does not count, and neither does a file named mp4 without a dot.
TEST(VideoOpening, TelemetryExtensionsAndLightPreviews) {
    for (const char* yes : {"CLIP.MP4", "clip.Mov", "x.LRV", "a.360", "/d/e.f/GX01.mp4"})
        EXPECT_TRUE(video::player::has_telemetry_extension(yes)) << yes;
    for (const char* no : {"clip.m4v", "clip.mp4v", "clip", "/d/mp4", ".mp4x"})
        EXPECT_FALSE(video::player::has_telemetry_extension(no)) << no;

    // A light 360° preview needs the .lrv extension, a single track and a picture close to 2:1.
    // 1410 is 2 pixels off twice 704 and passes; 1413, 5 off, and 1400, 8 off, do not. A size of 0
    // × 0 is refused.
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::size_t tracks;
        bool lrv;
    } cases[] = {
        {"x.lrv", 1408, 704, 1, true},  {"x.LRV", 1410, 704, 1, true},  {"x.lrv", 1413, 704, 1, false},
        {"x.mp4", 1408, 704, 1, false}, {"x.lrv", 1408, 704, 2, false}, {"x.lrv", 0, 0, 1, false},
        {"x.lrv", 1400, 704, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(video::player::is_lrv_360(c.name, c.tracks, c.w, c.h), c.lrv) << c.name << " " << c.w;
}

TEST(VideoOpening, StartTimeClampedIntoTheVideo) {
    EXPECT_EQ(video::player::start_time(120.0, -3.0), 0.0);
    EXPECT_EQ(video::player::start_time(120.0, 500.0), 120.0);
    EXPECT_EQ(video::player::start_time(120.0, 42.5), 42.5);
    // A duration of 0 stands for an unknown one: there is no upper end to clamp to, so 500 is
    // kept, while negative times still become 0.
    EXPECT_EQ(video::player::start_time(0.0, 500.0), 500.0);
    EXPECT_EQ(video::player::start_time(0.0, -1.0), 0.0);
    // Comparisons with NaN are false, so a plain clamp could let it through; it has to end up as
    // 0.
    EXPECT_EQ(video::player::start_time(120.0, std::nan("")), 0.0);
}

// The picture is reduced by a whole divisor that leaves both sides whole and even. The smallest
// one bringing the width within the maximum is used: 5376 / 2 = 2688 fits 4096. If none gets that
// low, the largest divisor is taken, as with a maximum of 0. No value means the picture is decoded
// at its own size.
TEST(VideoOpening, DecodedSizeTable) {
    struct Case {
        std::uint32_t w, h, max;
        video::player::OutputScale out;
    } cases[] = {
        {1920, 1080, 4096, std::nullopt},
        {1920, 1080, 0, std::pair{320u, 180u}},  // largest divisor 6: 1080/8 is odd
        {5376, 2688, 4096, std::pair{2688u, 1344u}},
        {3840, 2160, 2048, std::pair{1920u, 1080u}},
        {1919, 1080, 100, std::nullopt},  // no admissible divisor
        {1920, 1080, 1920, std::nullopt},
        {0, 1080, 100, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(video::player::decoded_size(c.w, c.h, std::nullopt, c.max), c.out)
            << c.w << "x" << c.h << " " << c.max;
    // 7 does not divide 1920, and 8 leaves an odd height of 135. 10 would leave 192 × 108, both
    // even, so the list also has an upper bound below 10.
    EXPECT_EQ(video::player::scale_divisors(1920, 1080, std::nullopt),
              (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
}

// Two steps: the width cap gives a size as in decoded_size, then the pane shrinks it by the
// smaller of the two side ratios. Sides are rounded up to even numbers, so the result may be a
// pixel or so larger than the pane. The picture is never enlarged. The floor of 16 holds for each
// side alone, so a tiny pane gives up the aspect.
TEST(VideoOpening, PictureSizeFitsThePaneKeepingTheAspect) {
    struct Case {
        std::uint32_t w, h, max;
        std::optional<video::player::PictureBox> box;
        video::player::OutputScale out;
    } cases[] = {
        // 1920 × 1080 in 604 × 340: s = 604 / 1920 = 0.31458, 1080 s = 339.75, up to even 340.
        {1920, 1080, 4096, video::player::PictureBox{604, 340}, std::pair{604u, 340u}},
        // Height-bound: s = 300 / 1080, 1920 s = 533.3 up to 534.
        {1920, 1080, 4096, video::player::PictureBox{1000, 300}, std::pair{534u, 300u}},
        // An odd room: 605 × 0.31510 → 606, 340.3 → 342.
        {1920, 1080, 4096, video::player::PictureBox{605, 341}, std::pair{606u, 342u}},
        // Room for the whole picture: decoded whole, or at the cap's size.
        {1920, 1080, 4096, video::player::PictureBox{2000, 1200}, std::nullopt},
        {1920, 1080, 4096, video::player::PictureBox{1920, 1080}, std::nullopt},
        {3840, 2160, 2048, video::player::PictureBox{3000, 2000}, std::pair{1920u, 1080u}},
        // The cap's picture shrunk further: 960 × 540 into 800 × 600 gives 800 × 450.
        {1920, 1080, 1024, video::player::PictureBox{800, 600}, std::pair{800u, 450u}},
        // Never below 16 × 16; no box, or an empty one, is the cap's size.
        {1920, 1080, 4096, video::player::PictureBox{10, 10}, std::pair{16u, 16u}},
        {1920, 1080, 4096, std::nullopt, std::nullopt},
        {1920, 1080, 4096, video::player::PictureBox{0, 500}, std::nullopt},
        {1920, 1080, 0, video::player::PictureBox{200, 200},
         std::pair{200u, 114u}},  // 320 × 180 shrunk: 112.5 → 114
    };
    for (const Case& c : cases)
        EXPECT_EQ(video::player::picture_size(c.w, c.h, std::nullopt, c.max, c.box), c.out)
            << c.w << "x" << c.h << " " << c.max << " " << (c.box ? c.box->width : 0) << "x"
            << (c.box ? c.box->height : 0);
}

namespace {
// A camera picture with its faces side by side: the pitch equals the face size, and the first face
// starts offset pixels from the left.
EacLayout camera_layout(std::uint32_t w, std::uint32_t h, std::uint32_t face, std::uint32_t offset) {
    EacLayout l;
    l.faces = brimo_proj::eac::face_table();
    l.frame_width = w;
    l.frame_height = h;
    l.face_size = l.face_pitch = face;
    l.first_x = offset;
    return l;
}
}  // namespace

TEST(VideoOpening, CubeMapLayoutRebuiltForReducedPictures) {
    // The sizes fit together: three faces of 1344 make 4032, and 32 pixels on either side make
    // 4096.
    const EacLayout l = camera_layout(4096, 1344, 1344, 32);
    // Halving leaves the frame, the faces and the offset whole: 2048 × 672, faces of 672, first
    // one at 16. With a layout, a divisor has to suit all of these.
    const auto out = video::player::decoded_size(4096, 1344, l, 2048);
    ASSERT_EQ(out, (video::player::OutputScale{std::pair{2048u, 672u}}));
    const auto fitted = video::player::fit_layout(l, out);
    ASSERT_TRUE(fitted.layout);
    EXPECT_EQ(fitted.layout->frame_width, 2048u);
    EXPECT_EQ(fitted.layout->frame_height, 672u);
    EXPECT_EQ(fitted.layout->face_size, 672u);
    EXPECT_EQ(fitted.layout->face_pitch, 672u);
    EXPECT_EQ(fitted.layout->first_x, 16u);
    // 672 / 1344: the ratio of the reduced face to the original one.
    EXPECT_EQ(fitted.face_scale, 0.5f);
    // Stream, slot and direction of a face describe the arrangement, not pixels, so the reduction
    // leaves them as they were.
    EXPECT_EQ(fitted.layout->faces[4].stream, 1u);
    EXPECT_EQ(fitted.layout->faces[4].slot, 1u);
    EXPECT_EQ(fitted.layout->faces[3].down, (brimo_proj::Vec3{-1, 0, 0}));

    // A cube-map picture is never fitted to a pane.
    EXPECT_EQ(video::player::picture_size(4096, 1344, l, 2048, video::player::PictureBox{600, 300}), out);

    // A layout whose offset is not divisible limits the divisors.
    EXPECT_EQ(video::player::scale_divisors(4096, 1344, camera_layout(4096, 1344, 1344, 34)),
              (std::vector<std::uint32_t>{1, 2}));
    // A size it does not divide into, or no reduction: the probe's layout, face scale 1.
    const auto kept = video::player::fit_layout(l, std::pair{2000u, 672u});
    // 4096 / 2000 is 2.048, no whole divisor, so the layout is handed back untouched instead of
    // being rounded to faces that miss their pixels.
    ASSERT_TRUE(kept.layout);
    EXPECT_EQ(kept.layout->face_size, 1344u);
    EXPECT_EQ(kept.face_scale, 1.0f);
    EXPECT_EQ(video::player::fit_layout(l, std::nullopt).layout->frame_width, 4096u);
    EXPECT_EQ(video::player::fit_layout(std::nullopt, std::pair{2u, 2u}).face_scale, 1.0f);
    // Without a layout there is nothing to fit: none comes back, and the scale stays at 1.
    EXPECT_FALSE(video::player::fit_layout(std::nullopt, std::pair{2u, 2u}).layout);
}

TEST(VideoOpening, LightTwinFoundBesideTheVideoOrInAnLrvFolder) {
    fmtb::TempDir dir;
    auto touch = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    // The twin has exactly the video's stem; the letter case of its extension is free. The GL file
    // beside it is not taken.
    const fs::path a = dir.path / "a";
    touch(a / "GX010123.MP4");
    touch(a / "GX010123.lrv");
    touch(a / "GL010123.LRV");
    EXPECT_EQ(video::player::find_lrv_twin(a / "GX010123.MP4"), a / "GX010123.lrv");

    const fs::path b = dir.path / "b";
    touch(b / "GX010123.MP4");
    touch(b / "GL010123.LRV");
    touch(b / "gx010123.lrv");  // letter case of the stem counts
    EXPECT_EQ(video::player::find_lrv_twin(b / "GX010123.MP4"), std::nullopt);
    // The LRV folder next to the video is looked into when the video's own folder holds no twin;
    // here the two files in b are no match.
    touch(b / "LRV" / "GX010123.LRV");
    EXPECT_EQ(video::player::find_lrv_twin(b / "GX010123.MP4"), b / "LRV" / "GX010123.LRV");

    // A folder or a FIFO of the twin's name is no twin.
    const fs::path c = dir.path / "c";
    fs::create_directories(c / "GX010123.lrv");
    // A FIFO matters because opening one to read blocks until someone writes; the search must pass
    // it over.
    ASSERT_EQ(::mkfifo((c / "GX010123.LRV").c_str(), 0600), 0);
    EXPECT_EQ(video::player::find_lrv_twin(c / "GX010123.MP4"), std::nullopt);
    // A bare file name, or a folder that does not exist, gives no twin and no exception.
    EXPECT_EQ(video::player::find_lrv_twin("GX010123.MP4"), std::nullopt);
    EXPECT_EQ(video::player::find_lrv_twin(dir.path / "missing" / "GX010123.MP4"), std::nullopt);
}

TEST(VideoOpening, GravityTrackKeepsFiniteSamplesAndTheirMeanDirection) {
    brimo_gpmf::GpmfTelemetry t;
    // Telemetry without a gravity stream gives an empty track, not an error.
    EXPECT_TRUE(video::player::gravity_track(t).times.empty());
    brimo_gpmf::GpmfStream s;
    s.key = brimo_gpmf::Key("GRAV");
    s.elements = 3;
    s.times = {0.0, 0.1, 0.2, 0.3, 0.4};
    const double nan = std::nan("");
    // Three values per sample: (0, 0, 2), (0, NaN, 1), (0, 0, 0.9) and (0.1, 0, 0.2) for five
    // times. The second is dropped with its time because of the NaN, the fifth for lack of values,
    // so times and vectors stay paired.
    s.values = {0, 0, 2, 0, nan, 1, 0, 0, 0.9, 0.1, 0, 0.2};  // the last sample has no values
    t.streams.push_back(s);
    const auto g = video::player::gravity_track(t);
    EXPECT_EQ(g.times, (std::vector<double>{0.0, 0.2, 0.3}));
    ASSERT_EQ(g.vectors.size(), 3u);
    // The vectors are kept with their measured length, not normalized.
    EXPECT_EQ(g.vectors[1], (std::array<float, 3>{0, 0, 0.9f}));
    // The mean is a unit direction: averaging the lengths 2 and 0.9 would give 1.45, not 1. The
    // vector (0.1, 0, 0.2), about 0.22 long, would tilt it if it were counted, far beyond the
    // tolerance.
    ASSERT_TRUE(g.mean);
    EXPECT_NEAR((*g.mean)[2], 1.0f, 1e-6);  // the short third vector is left out of the mean

    // Opposite directions cancel: no mean.
    t.streams[0].values = {0, 0, 1, 0, 0, -1, 0, 0, 1, 0, 0, -1, 0, 0, 1};
    // Three vectors up and two down leave a sum of 1 over five samples: a mean only 0.2 long is
    // too weak to name a direction. The samples themselves are all kept.
    const auto flat = video::player::gravity_track(t);
    EXPECT_EQ(flat.times.size(), 5u);
    EXPECT_FALSE(flat.mean);
    // Fewer than three values per sample: nothing.
    t.streams[0].elements = 2;
    EXPECT_TRUE(video::player::gravity_track(t).vectors.empty());
}

// ---- whole openings ----

namespace {

// Polls until the opening delivers. The outer optional is empty only on a timeout; a failed
// opening is a result too, carrying its error inside.
std::optional<video::player::OpenResult> wait_result(video::player::PendingOpen& p,
                                                     std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (auto r = video::player::poll_open_result(p)) return r;
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// Threads of this process by their name.
std::size_t tasks_named(const std::string& name) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/task", ec); !ec && it != fs::directory_iterator();
         ++it) {
        // Linux keeps thread names to 15 bytes and a newline, so 64 bytes hold the whole name.
        auto comm = sys::platform::read_file(it->path() / "comm", 64);
        if (comm && comm->substr(0, comm->find('\n')) == name) ++n;
    }
    return n;
}

// ffmpeg children of this process.
std::size_t ffmpeg_children() {
    std::size_t n = 0;
    const std::string me = std::to_string(::getpid());
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        // A process may end between the listing and this read; it is then skipped.
        auto status = sys::platform::read_file(it->path() / "status", 1 << 16);
        if (!status) continue;
        // The newline closes both patterns, so a longer program name does not match, and parent 12
        // is not taken for 123. A child that has not yet exec'd still bears this program's name
        // and is not counted.
        if (status->find("Name:\tffmpeg\n") != std::string::npos &&
            status->find("PPid:\t" + me + "\n") != std::string::npos)
            ++n;
    }
    return n;
}

}  // namespace

// The video's path does not exist either, yet the error is about ffmpeg: that is the one reported
// first. Engine 1 is the GStreamer one, which fails in the same way.
TEST(VideoOpeningThread, WithoutFfmpegTheOpeningFailsWhateverTheEngine) {
    for (const auto& [lang, start] :
         {std::pair{sys::Lang::Fr, "ffmpeg est introuvable : la lecture vidéo en a besoin."},
          std::pair{sys::Lang::En, "ffmpeg was not found: video playback needs it."}}) {
        sys::ScopedLanguage l(lang);
        std::atomic<int> repaints{0};
        video::player::OpenHooks hooks;
        // An empty path stands for an ffmpeg that was not found, whatever is installed on the
        // machine.
        hooks.ffmpeg = [] { return std::optional<fs::path>(); };
        auto p = video::player::spawn_open_thread(
            "/nowhere/clip.mp4", 4096, [&] { ++repaints; }, 1, 0.0, hooks);
        ASSERT_TRUE(p);
        auto r = wait_result(*p);
        ASSERT_TRUE(r);
        ASSERT_FALSE(*r);
        EXPECT_TRUE(r->error().now().starts_with(start)) << r->error();
        EXPECT_NE(r->error().now().find("TRELVO_FFMPEG"), std::string::npos);
        // Polling hands the result over once; after that it reports nothing.
        EXPECT_FALSE(video::player::poll_open_result(*p)) << "one result only";
        // The repaint may come a moment after the result can be read, so it is waited for before
        // being counted.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (repaints.load() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(repaints.load(), 1);
    }
}

// A text file and a folder: the path named, and why in the interface's language alone.
TEST(VideoOpeningThread, AnUnreadableVideoNamesItsPath) {
    fmtb::TempDir dir;
    const std::string text = dir.write("notes.mp4", "not a movie");
    video::player::OpenHooks hooks;
    hooks.ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
    struct Case {
        sys::Lang lang;
        const char* head;
        const char* why;
    };
    for (const Case& c :
         {Case{sys::Lang::En,
               "Unreadable video “{}”: ", "this is not an MP4 or MOV video, or the file is damaged"},
          Case{sys::Lang::Fr,
               "Vidéo illisible « {} » : ", "ce n'est pas une vidéo MP4 ou MOV, ou le fichier est abîmé"}}) {
        sys::ScopedLanguage l(c.lang);
        auto pending = video::player::spawn_open_thread(text, 4096, {}, 0, 0.0, hooks);
        ASSERT_TRUE(pending);
        auto r = wait_result(*pending);
        ASSERT_TRUE(r && !*r);
        // Compared whole: the quoted path, then the reason, with nothing of the other language and
        // no technical detail added.
        EXPECT_EQ(r->error().now(), fmt::format(fmt::runtime(c.head), text) + c.why);
        EXPECT_EQ(r->error().now().find("box"), std::string::npos) << "no word of the box reader";
        // For a folder only the head with the path is checked; the reason is left open.
        auto folder = video::player::spawn_open_thread(dir.path, 4096, {}, 0, 0.0, hooks);
        ASSERT_TRUE(folder);
        auto f = wait_result(*folder);
        ASSERT_TRUE(f && !*f);
        EXPECT_TRUE(f->error().now().starts_with(fmt::format(fmt::runtime(c.head), dir.path.string())))
            << f->error();
    }
}

TEST(VideoOpeningThread, RealClipHardwareModesFailAndTheProcessorDecodes) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const fs::path clip = videofx::h264_clip();
    // The expected line holds the engine, the source picture and the mode that worked. Its size
    // stays 320x240 in the rows decoded at 80 × 60 or 150 × 114 too, so the remembered mode does
    // not depend on the pane.
    struct Case {
        std::uint8_t engine;
        std::uint32_t max_width;
        const char* mode;
        std::uint32_t width, height;
        const char* line;
        std::optional<video::player::PictureBox> box = std::nullopt;
    } cases[] = {
        {0, 4096, "processeur", 320, 240, "ffmpeg | avc1 320x240/1 8b=processeur"},
        {0, 100, "processeur", 80, 60, "ffmpeg | avc1 320x240/1 8b=processeur"},  // reduced by 4
        {1, 4096, "GStreamer \u00b7 processeur", 320, 240,
         "GStreamer | avc1 320x240/1 8b=GStreamer \u00b7 processeur"},
        // A pane of 150 × 150 pixels: 320 × 0.46875 = 150, 240 × 0.46875 = 112.5, up to even 114.
        {0, 4096, "processeur", 150, 114, "ffmpeg | avc1 320x240/1 8b=processeur",
         video::player::PictureBox{150, 150}},
        {1, 4096, "GStreamer \u00b7 processeur", 150, 114,
         "GStreamer | avc1 320x240/1 8b=GStreamer \u00b7 processeur", video::player::PictureBox{150, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        fmtb::TempDir dir;
        // A new table in a new folder for each case, so that a mode remembered by one row cannot
        // decide the next one.
        video::player::RememberedModeTable table(dir.path / "acceleration.txt");
        video::player::OpenHooks hooks;
        hooks.ffmpeg = [] { return std::optional<fs::path>(videofx::ffmpeg_program()); };
        hooks.decode.remembered = &table;
        hooks.decode.accel = video::player::AccelFfmpeg::Auto;
        auto pending = video::player::spawn_open_thread(clip, c.max_width, {}, c.engine, 0.5, hooks, c.box);
        ASSERT_TRUE(pending);
        auto r = wait_result(*pending);
        ASSERT_TRUE(r);
        ASSERT_TRUE(*r) << r->error();
        // Three layers are taken off: the optional of the wait, the expected result, and the
        // pointer to the player.
        video::player::VideoPlayer& p = ***r;
        EXPECT_NEAR(p.duration_s, 2.0, 0.05);
        EXPECT_NEAR(p.fps, 25.0, 0.01);
        // A reduced size is recorded only when the decoded picture differs from the source.
        EXPECT_EQ(p.output.has_value(), c.width != 320);
        EXPECT_FALSE(p.layout);
        EXPECT_FALSE(p.lrv_360);
        // An MP4 without camera telemetry: the read ran, nothing of it is kept.
        EXPECT_TRUE(p.gravity.times.empty());
        EXPECT_TRUE(p.gpmf_payloads.empty());
        const auto end = std::chrono::steady_clock::now() + 60s;
        // The first picture arrives some time after the opening, and ticking at the wanted time is
        // what brings it in, so tick is called until there is one.
        while (!p.current() && std::chrono::steady_clock::now() < end) {
            p.tick(0.5);
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(p.current()) << p.status().error.value_or(sys::Bilingual{});
        const auto st = p.status();
        EXPECT_TRUE(st.active);
        EXPECT_EQ(st.mode, c.mode);
        EXPECT_FALSE(st.error);
        // At 25 pictures a second they lie 0.04 s apart, so the tolerance allows for the
        // neighbouring one.
        EXPECT_NEAR(p.current()->time_s, 0.5, 0.05);
        ASSERT_EQ(p.current()->frames.size(), 1u);
        EXPECT_EQ(p.current()->frames[0].width, c.width);
        EXPECT_EQ(p.current()->frames[0].height, c.height);
        // One and a half bytes per pixel: full brightness and two quarter-size colour planes. At
        // 150 × 114 that is 25650 bytes, which also shows that the rows have no padding.
        EXPECT_EQ(p.current()->frames[0].data.size(), std::size_t(c.width) * c.height * 3 / 2);
        std::ifstream f(dir.path / "acceleration.txt");
        std::string line, all;
        int lines = 0;
        while (std::getline(f, line)) ++lines, all = line;
        // One line in all: the hardware modes that were tried and failed leave none, and the mode
        // that works is written once.
        EXPECT_EQ(lines, 1);
        EXPECT_EQ(all, c.line);
    }
}

TEST(VideoOpeningThread, DroppingAPendingOpenEarlyLeavesNoChildBehind) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const fs::path clip = videofx::h264_clip();
    // Without a path, the table has no file of its own.
    video::player::RememberedModeTable table(std::nullopt);
    video::player::OpenHooks hooks;
    hooks.ffmpeg = [] { return std::optional<fs::path>(videofx::ffmpeg_program()); };
    hooks.decode.remembered = &table;
    hooks.decode.accel = video::player::AccelFfmpeg::Processeur;
    // The opening thread's last act is the repaint: it tells the name that thread runs under.
    auto name = std::make_shared<std::string>();
    // Held by shared pointers and copied into the callback, since the opening thread can still
    // call it after the pending opening is gone.
    auto called = std::make_shared<std::atomic<bool>>(false);
    video::player::Repaint repaint = [name, called] {
        // The first call alone records the name. The flag goes up before the name is written, so
        // the name is read further down, after the wait for the thread to be gone.
        if (called->exchange(true)) return;
        auto comm = sys::platform::read_file("/proc/thread-self/comm", 64);
        if (comm) *name = comm->substr(0, comm->find('\n'));
    };
    {
        // The pending opening is destroyed at the end of this block, while its thread is probably
        // still at work.
        auto pending = video::player::spawn_open_thread(clip, 4096, repaint, 0, 0.0, hooks);
        ASSERT_TRUE(pending);
    }
    // Until the opening thread's last act, then until its threads and children are gone.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while ((!called->load() || tasks_named("velkor-vid-open") || tasks_named("velkor-video") ||
            tasks_named("velkor-gpmf") || ffmpeg_children()) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(called->load());
    // The name is exactly 15 bytes long, the most Linux allows; with a longer one the thread would
    // not be found under it.
    EXPECT_EQ(*name, "velkor-vid-open") << "the thread name fits 15 bytes";
    // Checked again because the loop above may also have ended at its deadline.
    EXPECT_EQ(tasks_named("velkor-vid-open"), 0u);
    EXPECT_EQ(tasks_named("velkor-video"), 0u);
    EXPECT_EQ(ffmpeg_children(), 0u);
}

namespace {

// `bytes` with `box` put at the end of the box reached by `path` from the top level, every box on
// the way grown by its size (32-bit sizes; the movie box after the media data, as ffmpeg writes
// it, so no chunk moves).
std::string with_box_inside(std::string bytes, std::vector<std::string> path, const std::string& box) {
    // Each byte goes through unsigned char: where char is signed, a byte of 0x80 or more would
    // otherwise fill the upper bits with ones.
    const auto be32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
    };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(v >> (24 - 8 * k));
    };
    // The range searched at each level: at first the whole file, then the inside of the box just
    // found.
    std::size_t from = 0, to = bytes.size();
    std::vector<std::size_t> opened;
    for (std::size_t level = 0; level < path.size(); ++level) {
        std::size_t at = from;
        while (at + 8 <= to && bytes.compare(at + 4, 4, path[level]) != 0) at += be32(at);
        // A missing box gives an empty string, which the caller checks for.
        if (at + 8 > to) return {};
        opened.push_back(at);
        // Children start after the header; the sample description's after its count, a picture
        // entry's after its 78 bytes of description.
        from = at + 8 + (path[level] == "stsd" ? 8 : path[level] == "avc1" ? 78 : 0);
        // The end is taken from the box's start, and becomes both the limit for its children and,
        // at the last level, the place of insertion.
        to = at + be32(at);
    }
    bytes.insert(to, box);
    // The insertion comes after the start of each opened box, so the recorded positions still
    // hold. All of them have to grow, or a reader would take the new bytes for something after the
    // box.
    for (const std::size_t at : opened) put32(at, be32(at) + static_cast<std::uint32_t>(box.size()));
    return bytes;
}

std::string mp4_box(const std::string& type, const std::string& payload) {
    std::string b(4, '\0');
    // The size counts its own 4 bytes and the 4 of the type: a payload of 5 bytes makes a box of
    // 13.
    const std::uint32_t size = static_cast<std::uint32_t>(8 + payload.size());
    for (int k = 0; k < 4; ++k) b[k] = static_cast<char>(size >> (24 - 8 * k));
    return b + type + payload;
}

}  // namespace

// A 360° clip in the equirectangular projection (its spherical box says so) cannot be turned in
// the views: it is shown flat, and the pane says so; the same picture without the box says nothing.
TEST(VideoOpeningThread, AnEquirectangularClipShownFlatSaysSo) {
    if (!videofx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    const fs::path plain = videofx::clip("sphere-plain.mp4", "640x320", 1);
    std::ifstream in(plain, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string full_box_zero(4, '\0');
    // Built from the inside out, as each size needs its finished payload: svhd is 13 bytes, prhd
    // 24 and equi 28, which makes proj 60 and sv3d 81. Each box on the way then grows by 81.
    const std::string sv3d =
        mp4_box("sv3d", mp4_box("svhd", full_box_zero + std::string(1, '\0')) +
                            mp4_box("proj", mp4_box("prhd", full_box_zero + std::string(12, '\0')) +
                                                mp4_box("equi", full_box_zero + std::string(16, '\0'))));
    const std::string sphere =
        with_box_inside(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stsd", "avc1"}, sv3d);
    ASSERT_FALSE(sphere.empty());
    const fs::path sphere_path = videofx::clip_dir() / "sphere.mp4";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // ffprobe reads it.
    std::ofstream(sphere_path, std::ios::binary) << sphere;
    // ffprobe reads the projection from the box.
    auto probe = sys::platform::run_program(
        {"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
         "stream_side_data=projection", "-of", "csv=p=0", "file:" + sphere_path.string()},
        {.timeout = 60s});
    ASSERT_TRUE(probe && probe->exit_code == 0);
    // A second reader confirms that the box was built and placed properly, so a failure further
    // down points to the opening itself.
    EXPECT_NE(probe->out.find("equirectangular"), std::string::npos) << probe->out;
    // The plain clip is the control: same picture, no box, so the note must come from the box and
    // not from the 2:1 shape.
    for (const auto& [path, flat] : {std::pair{sphere_path, true}, std::pair{plain, false}}) {
        SCOPED_TRACE(path.filename().string());
        video::player::OpenHooks hooks;
        hooks.ffmpeg = [] { return std::optional<fs::path>(videofx::ffmpeg_program()); };
        auto pending = video::player::spawn_open_thread(path, 4096, {}, 0, 0.0, hooks);
        ASSERT_TRUE(pending);
        auto r = wait_result(*pending);
        ASSERT_TRUE(r && *r);
        EXPECT_EQ((**r)->equirectangular_flat, flat);
        // Neither is taken for a light preview, although 640 × 320 is exactly 2:1: the extension
        // is not .lrv.
        EXPECT_FALSE((**r)->lrv_360);
    }
    {
        sys::ScopedLanguage fr(sys::Lang::Fr);
        EXPECT_EQ(video::window::flat_equirectangular_note(),
                  "Vidéo 360° équirectangulaire : montrée à plat, sans vue orientable.");
    }
    sys::ScopedLanguage en(sys::Lang::En);
    EXPECT_EQ(video::window::flat_equirectangular_note(),
              "Equirectangular 360° video: shown flat, without a turnable view.");
}
