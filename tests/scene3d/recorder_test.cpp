// The recorder of the 3D Render view: colour conversion, Annex B splitting, samples, and whole
// recordings checked with the MP4 reader and ffprobe.
#include "scene3d/recorder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "brimo-mp4/movie.hpp"
#include "format_builders.hpp"
#include "support/file_text.hpp"
#include "support/helper_process.hpp"
#include "support/small_mount.hpp"
#include "support/temp_home.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "system/platform_files.hpp"

namespace {

using namespace scene3d::recorder;
using Bytes = std::vector<std::uint8_t>;

struct English {
    English() { sys::set_language(sys::Lang::En); }
    ~English() { sys::set_language(sys::Lang::Fr); }
};

// A text as the window shows it now, in the language in force.
template <class T>
std::string shown(const T& text) {
    std::ostringstream o;
    o << text;
    return o.str();
}

// A moving gradient, so that every frame encodes to something.
RecordedFrame frame(std::uint32_t w, std::uint32_t h, int k, Clock::time_point at) {
    RecordedFrame f;
    f.width = w, f.height = h, f.captured_at = at;
    f.pixels.resize(static_cast<std::size_t>(w) * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &f.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(x + 3 * k);
            p[1] = static_cast<std::uint8_t>(y * 2);
            p[2] = static_cast<std::uint8_t>((x + y + k) / 2);
        }
    return f;
}

// Frames captured 1/30 s apart from the moment the handle started; returns how many the recorder
// took. A recorder that refused its output ends early, and the frames after that are not taken.
int feed(RecorderHandle& h, std::uint32_t w, std::uint32_t hgt, int count, int first = 0) {
    int taken = 0;
    for (int k = first; k < first + count; ++k) {
        RecordedFrame f = frame(w, hgt, k, h.started_at + std::chrono::microseconds(33333 * k));
        // The queue is bounded: a test waits for room instead of dropping.
        while (true) {
            const auto before = h.frames_dropped;
            if (!send_frame(h, f)) return taken;
            if (h.frames_dropped == before) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ++taken;
    }
    return taken;
}

std::string probe(const std::filesystem::path& file, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("file:" + std::filesystem::absolute(file).string());
    auto r = sys::platform::run_program(argv);
    return r && r->exit_code == 0 ? r->out : std::string("failed: ") + (r ? r->err : r.error());
}

TEST(SplatRecorder, ColourConversionOnTwoByTwoBlocks) {
    // Block 1: white, black, red, blue; block 2: all grey 128. BT.601 limited range by hand:
    // Y = 16 + 219 (0.299 R + 0.587 G + 0.114 B) / 255, Cb = 128 + 112 (B' − Y') / 0.886,
    // Cr = 128 + 112 (R' − Y') / 0.701, rounded to nearest.
    const Bytes rgb = {255, 255, 255, 0, 0, 0,   128, 128, 128, 128, 128, 128,
                       255, 0,   0,   0, 0, 255, 128, 128, 128, 128, 128, 128};
    const I420 p = rgb_to_i420(rgb, 4, 2);
    // Grey 128: 125.93; red 81.48; blue 40.97.
    EXPECT_EQ(Bytes(p.y().begin(), p.y().end()), (Bytes{235, 16, 126, 126, 81, 41, 126, 126}));
    ASSERT_EQ(p.u().size(), 2u);
    // Mean (127.5, 63.75, 127.5): Y' = 0.4167, Cb = 128 + 112 × 0.0833 / 0.886 = 146.55, Cr = 151.45.
    EXPECT_EQ(p.u()[0], 147);
    EXPECT_EQ(p.v()[0], 151);
    EXPECT_EQ(p.u()[1], 128);
    EXPECT_EQ(p.v()[1], 128);
    // Saturated colours clamp instead of wrapping: blue's Cb at the top of the range, Cr 109.79.
    const I420 blue = rgb_to_i420(Bytes{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255}, 2, 2);
    EXPECT_EQ(blue.u()[0], 240);
    EXPECT_EQ(blue.v()[0], 110);
}

TEST(SplatRecorder, AnnexBSplitAndSamples) {
    // Four-byte code + SPS, three-byte code + PPS, four-byte code + IDR.
    const Bytes au = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 9, 8, 7};
    const auto nals = split_annexb(au);
    ASSERT_EQ(nals.size(), 3u);
    EXPECT_EQ(nal_type(nals[0]), 7);
    EXPECT_EQ(nals[0].size(), 3u);
    EXPECT_EQ(nal_type(nals[1]), 8);
    EXPECT_EQ(nals[1].size(), 2u);
    EXPECT_EQ(nal_type(nals[2]), 5);
    const Sample s = access_unit_sample(nals);
    EXPECT_TRUE(s.sync);
    EXPECT_EQ(s.bytes, (Bytes{0, 0, 0, 4, 0x65, 9, 8, 7}));
    // Bytes before the first code are ignored; a code in the last three bytes ends the unit.
    const Bytes tail = {9, 9, 0, 0, 1, 0x41, 5, 0, 0, 1};
    const auto t = split_annexb(tail);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].size(), 2u);
    EXPECT_TRUE(t[1].empty());
    EXPECT_FALSE(access_unit_sample(t).sync);
    EXPECT_TRUE(split_annexb(Bytes{1, 2, 3}).empty());
    EXPECT_TRUE(split_annexb(Bytes{}).empty());
    // The bit rate follows the picture.
    EXPECT_EQ(bit_rate_for(1280, 720, 30), 2764800);
    EXPECT_EQ(bit_rate_for(16, 16, 30), 300000);
}

TEST(SplatRecorder, NinetyFramesMakeThreeSecondsOfH264) {
    if (!sys::platform::program_on_path("ffprobe")) GTEST_SKIP() << "no ffprobe";
    fmtb::TempDir dir;
    const auto out = dir.path / "lap.mp4";
    RecorderHandle h = start_recording_thread(out, 30);
    ASSERT_EQ(feed(h, 320, 240, 90), 90);
    const Result r = stop_recording_thread(h);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->written, 90u);
    EXPECT_EQ(r->skipped + r->refused, 0u);
    EXPECT_EQ(outcome_text(*r, 0), "90 images enregistrées");
    EXPECT_EQ(outcome_text(*r, 3), "90 images enregistrées (3 perdues)");
    EXPECT_EQ(probe(out, {"-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height", "-of",
                          "csv=p=0"}),
              "h264,320,240\n");
    EXPECT_NEAR(std::stod(probe(out, {"-show_entries", "format=duration", "-of", "csv=p=0"})), 3.0, 1e-3);
    EXPECT_EQ(probe(out, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
                          "-of", "csv=p=0"}),
              "90\n");
    // Parameter sets only in avcC; the first sample is a sync sample.
    auto movie = brimo_mp4::open(out);
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->tracks.size(), 1u);
    const auto& track = movie->tracks[0];
    EXPECT_EQ(track.width, 320u);
    ASSERT_TRUE(track.codec_config);
    ASSERT_EQ(track.samples.size(), 90u);
    EXPECT_TRUE(track.samples[0].sync);
    for (const auto& smp : track.samples) {
        auto bytes = movie->reader->read_exact(smp.offset, smp.size);
        ASSERT_TRUE(bytes);
        std::size_t at = 0;
        while (at + 4 <= bytes->size()) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(bytes->data() + at);
            const std::size_t len = (std::size_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
            ASSERT_GT(len, 0u);
            ASSERT_LE(at + 4 + len, bytes->size());
            const int type = b[4] & 0x1F;
            EXPECT_NE(type, 7);
            EXPECT_NE(type, 8);
            at += 4 + len;
        }
        EXPECT_EQ(at, bytes->size());
    }
    // No temporary file is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++files;
    EXPECT_EQ(files, 1u);
}

TEST(SplatRecorder, CaptureTimesSetTheDurationsAndTheFirstSizeHolds) {
    if (!sys::platform::program_on_path("ffprobe")) GTEST_SKIP() << "no ffprobe";
    fmtb::TempDir dir;
    const auto out = dir.path / "slow.mp4";
    RecorderHandle h = start_recording_thread(out, 30);
    // Ten frames captured 0.1 s apart (a slow view): one second, not a third of one.
    for (int k = 0; k < 10; ++k) {
        ASSERT_TRUE(send_frame(h, frame(64, 48, k, h.started_at + std::chrono::milliseconds(100 * k))));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Another size and a malformed frame are left out.
    ASSERT_TRUE(send_frame(h, frame(80, 60, 11, h.started_at + std::chrono::seconds(2))));
    RecordedFrame odd = frame(64, 48, 12, h.started_at + std::chrono::seconds(2));
    odd.pixels.pop_back();
    ASSERT_TRUE(send_frame(h, std::move(odd)));
    const Result r = stop_recording_thread(h);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->written, 10u);
    EXPECT_EQ(r->refused, 2u);
    EXPECT_NEAR(std::stod(probe(out, {"-show_entries", "format=duration", "-of", "csv=p=0"})),
                1.0 - 0.1 + 1.0 / 30, 1e-3);
    EXPECT_EQ(probe(out, {"-show_entries", "stream=width,height", "-of", "csv=p=0"}), "64,48\n");
}

TEST(SplatRecorder, NothingRecordedAndStoppedTwice) {
    fmtb::TempDir dir;
    const auto out = dir.path / "none.mp4";
    RecorderHandle h;
    {
        English en;
        h = start_recording_thread(out, 30);
        ASSERT_TRUE(send_frame(h, frame(15, 64, 0, h.started_at)));
        ASSERT_TRUE(send_frame(h, frame(64, 14, 1, h.started_at)));
    }
    // The worker's texts in both languages, whatever the language is meanwhile.
    const Result r = stop_recording_thread(h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (sys::Bilingual{"Aucune frame enregistrée.", "No frame recorded."}));
    EXPECT_EQ(stop_recording_thread(h).error(), (sys::Bilingual{"déjà arrêté", "already stopped"}));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    EXPECT_FALSE(send_frame(h, frame(64, 64, 0, h.started_at)));  // stopped: nothing more is taken
    // French texts; an existing file is kept when nothing was recorded.
    dir.write("keep.mp4", "old");
    RecorderHandle k = start_recording_thread(dir.path / "keep.mp4", 30);
    EXPECT_EQ(stop_recording_thread(k).error().now(), "Aucune frame enregistrée.");
    EXPECT_EQ(std::filesystem::file_size(dir.path / "keep.mp4"), 3u);
    // A folder in the way: the creation failure is reported, the asynchronous stop delivers it.
    std::filesystem::create_directories(dir.path / "dir.mp4");
    RecorderHandle f = start_recording_thread(dir.path / "dir.mp4", 30);
    send_frame(f, frame(32, 32, 0, f.started_at));
    auto rx = stop_recording_async(std::move(f));
    std::optional<Result> got;
    for (int i = 0; i < 1000 && !got; ++i) {
        auto polled = rx.try_recv();
        if (auto* v = std::get_if<Result>(&polled))
            got = std::move(*v);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_EQ(got->error().fr.rfind("Création du fichier : ", 0), 0u) << got->error().fr;
    EXPECT_EQ(got->error().en.rfind("Creating the file: ", 0), 0u) << got->error().en;
}

// The file goes the writing road: a link planted at the name the recorder once used for its
// temporary is never followed, a link as the target records into the file it names, and a FIFO
// or a device node is refused with the file named, left as it was.
TEST(SplatRecorder, RecordingsLandOnlyWhereTheUserMeant) {
    fmtb::TempDir dir;
    const auto record = [](const std::filesystem::path& out) {
        RecorderHandle h = start_recording_thread(out, 30);
        feed(h, 64, 48, 10);
        return stop_recording_thread(h);
    };
    dir.write("victim.txt", "victim");
    const auto out = dir.path / "out.mp4";
    std::filesystem::create_symlink(dir.path / "victim.txt",
                                    dir.path / ("out.mp4." + std::to_string(::getpid()) + ".part"));
    ASSERT_TRUE(record(out));
    EXPECT_EQ(sys::platform::read_file(dir.path / "victim.txt").value_or(""), "victim");
    EXPECT_FALSE(std::filesystem::is_symlink(out));
    EXPECT_EQ(probe(out, {"-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"}),
              "10\n");

    dir.write("named.mp4", "old");
    std::filesystem::create_symlink("named.mp4", dir.path / "link.mp4");
    ASSERT_TRUE(record(dir.path / "link.mp4"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "link.mp4"));
    EXPECT_EQ(probe(dir.path / "named.mp4", {"-show_entries", "stream=width,height", "-of", "csv=p=0"}),
              "64,48\n");

    ASSERT_EQ(::mkfifo((dir.path / "pipe.mp4").c_str(), 0600), 0);
    std::vector<std::string> refused = {"pipe.mp4"};
    if (::geteuid() == 0) {
        ASSERT_EQ(::mknod((dir.path / "device.mp4").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        refused.push_back("device.mp4");
    }
    for (const std::string& name : refused) {
        const Result r = record(dir.path / name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().fr, "Création du fichier : « " + (dir.path / name).string() +
                                    " » n'est pas un fichier ordinaire : rien n'a été écrit.");
        struct stat st {};
        ASSERT_EQ(::lstat((dir.path / name).c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode)) << name;
    }
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        EXPECT_NE(e.path().filename().string()[0], '.') << "temporary left: " << e.path();
}

TEST(SplatRecorder, AFullQueueDropsAndCounts) {
    fmtb::TempDir dir;
    RecorderHandle h = start_recording_thread(dir.path / "q.mp4", 30);
    // Far more large frames than the queue holds, sent at once: some are dropped, none waits.
    const RecordedFrame one = frame(640, 480, 0, h.started_at);
    const auto t0 = Clock::now();
    for (int k = 0; k < 200; ++k) {
        RecordedFrame f = one;
        f.captured_at = h.started_at + std::chrono::milliseconds(33 * k);
        ASSERT_TRUE(send_frame(h, std::move(f)));
    }
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
    EXPECT_GT(h.frames_dropped, 0u);
    EXPECT_EQ(h.frames_sent + h.frames_dropped, 200u);
    const Result r = stop_recording_thread(h);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->written, h.frames_sent);
}

TEST(SplatRecorder, AFilmOfTenSecondsHoldsThreeHundredFramesAThirtiethApart) {
    if (!sys::platform::program_on_path("ffprobe")) GTEST_SKIP() << "no ffprobe";
    fmtb::TempDir dir;
    const auto out = dir.path / "film.mp4";
    RecorderHandle h = start_recording_thread(out, 30);
    // Frame k is due once k / 30 s have passed, never before.
    EXPECT_TRUE(film_frame_due(h, h.started_at));
    h.film_frames = 1;
    EXPECT_FALSE(film_frame_due(h, h.started_at + std::chrono::milliseconds(33)));
    EXPECT_TRUE(film_frame_due(h, h.started_at + std::chrono::microseconds(33334)));
    h.film_frames = 0;
    // A renderer of any speed: here faster than the encoder, the clock ignored; a frame the full
    // queue refuses waits for room, none is lost.
    const auto later = h.started_at + std::chrono::hours(1);
    for (int k = 0; k < 300; ++k) {
        while (!film_frame_due(h, later)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(send_film_frame(h, frame(160, 96, k, film_stamp(h, h.film_frames))));
    }
    while (h.film_pending) {
        film_frame_due(h, later);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(h.frames_dropped, 0u);
    EXPECT_EQ(h.frames_sent, 300u);
    EXPECT_DOUBLE_EQ(film_seconds(h), 10.0);
    const Result r = stop_recording_thread(h);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->written, 300u);
    EXPECT_EQ(probe(out, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames",
                          "-of", "csv=p=0"}),
              "300\n");
    const std::string times =
        probe(out, {"-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of", "csv=p=0"});
    std::vector<double> pts;
    std::size_t at = 0;
    while (at < times.size()) {
        const std::size_t nl = times.find('\n', at);
        const std::string line = times.substr(at, nl - at);
        if (!line.empty()) pts.push_back(std::stod(line));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    ASSERT_EQ(pts.size(), 300u) << times.substr(0, 200);
    for (std::size_t k = 0; k < pts.size(); ++k) EXPECT_NEAR(pts[k] - pts[0], k / 30.0, 1e-4) << k;
    EXPECT_NEAR(std::stod(probe(out, {"-show_entries", "format=duration", "-of", "csv=p=0"})), 10.0, 1e-3);
}

}  // namespace

// A file system with less room than ten seconds ahead refuses the recording at its first frame,
// naming the free space and the need: 64 × 48 at 30 frames a second takes the 300 kb/s floor,
// 300,000 / 8 × 10 × 1.2 = 450,000 bytes (439.5 KiB) against 256 KiB; a 1 MiB one takes it.
TEST(SplatRecorder, TooLittleFreeSpaceIsRefusedAtTheFirstFrame) {
    const test_support::SmallMount small("size=256k"), roomy("size=1m");
    SKIP_WITHOUT_MOUNT(small);
    SKIP_WITHOUT_MOUNT(roomy);
    const auto record = [](const std::filesystem::path& out) {
        RecorderHandle h = start_recording_thread(out, 30);
        feed(h, 64, 48, 10);
        return stop_recording_thread(h);
    };
    const auto out = small.path() / "out.mp4";
    const Result refused = record(out);
    ASSERT_FALSE(refused);
    const std::string& french = refused.error().fr;
    EXPECT_TRUE(french.starts_with("Espace libre insuffisant pour « " + out.string() + " » : ")) << french;
    EXPECT_TRUE(french.ends_with(" Kio libres, 439,5 Kio nécessaires.")) << french;
    EXPECT_TRUE(std::filesystem::is_empty(small.path())) << "nothing left on the small file system";
    const Result fits = record(roomy.path() / "out.mp4");
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(probe(roomy.path() / "out.mp4",
                    {"-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"}),
              "10\n");
}

// A disk that fills during a recording keeps what was recorded: the file is finished over the
// frames already written, plays, and the refusal names it and says how many frames it holds. Once
// with a little room left (the check ahead refuses), once full to the last byte (the writes fail
// and the last frames give the movie box its room).
TEST(SplatRecorder, ADiskFillingMidWayKeepsWhatWasRecorded) {
    if (!sys::platform::program_on_path("ffprobe")) GTEST_SKIP() << "no ffprobe";
    struct Case {
        const char* name;
        std::uint64_t leave;  // bytes left free once the recording has begun; 0: none
        const char* starts;   // the refusal's first words
        const char* en;       // the same in English, after a switch
    };
    const Case cases[] = {
        {"room for less than ten seconds", 200 * 1024, "Espace libre insuffisant pour « ",
         "Not enough free space for \u201c"},
        {"full to the last byte", 0, "MP4 échantillon : « ", "MP4 sample: \u201c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test_support::SmallMount disk("size=20m");
        SKIP_WITHOUT_MOUNT(disk);
        const auto out = disk.path() / "rec.mp4";
        RecorderHandle h = start_recording_thread(out, 30);
        ASSERT_EQ(feed(h, 320, 240, 45), 45);
        // The frames sent are in the file before the disk fills: its size settles (bounded by a
        // generous clock).
        const auto until = Clock::now() + std::chrono::seconds(60);
        std::uint64_t last = 0;
        int steady = 0;
        while (Clock::now() < until && steady < 3) {
            std::uint64_t bytes = 0;
            for (const auto& e : std::filesystem::directory_iterator(disk.path())) bytes += e.file_size();
            steady = bytes > 0 && bytes == last ? steady + 1 : 0;
            last = bytes;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        disk.fill(c.leave);
        const int more = feed(h, 320, 240, 120, 45);
        const Result r = stop_recording_thread(h);
        ASSERT_FALSE(r) << "a full disk ends the recording with a refusal; " << more << " more frames taken";
        const std::string& french = r.error().fr;
        EXPECT_TRUE(french.starts_with(std::string(c.starts) + out.string() + " »")) << french;
        // "… {} images ({} s) gardées dans « … »."
        const std::string tail = " gardées dans « " + out.string() + " ».";
        ASSERT_TRUE(french.ends_with(tail)) << french;
        const std::size_t count_end = french.rfind(" images (");
        ASSERT_NE(count_end, std::string::npos) << french;
        const std::size_t count_start = french.rfind(' ', count_end - 1) + 1;
        const int kept = std::stoi(french.substr(count_start, count_end - count_start));
        // The refusal is a sentence of its own before what was kept.
        EXPECT_TRUE(french.substr(0, count_start).ends_with(". ")) << french;
        EXPECT_EQ(probe(out, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=nb_read_frames", "-of", "csv=p=0"}),
                  std::to_string(kept) + "\n");
        // At least four fifths of the frames sent before the disk filled.
        EXPECT_GE(kept, 36) << r.error();
        {
            // Read in English after a switch: the refusal and what was kept.
            sys::ScopedLanguage en(sys::Lang::En);
            const std::string english = shown(r.error());
            EXPECT_TRUE(english.starts_with(std::string(c.en) + out.string() + "\u201d")) << english;
            EXPECT_TRUE(english.ends_with(fmt::format(" {} frames ({:.1f} s) kept in \u201c{}\u201d.", kept,
                                                      kept / 30.0, out.string())))
                << english;
        }
        // Nothing but the film and the filler is left.
        int entries = 0;
        for (const auto& e : std::filesystem::directory_iterator(disk.path())) {
            ++entries;
            EXPECT_TRUE(e.path() == out || e.path().filename() == "filler") << e.path();
        }
        EXPECT_EQ(entries, 2);
    }
}

// A read-only file system: the recording's first frame is refused with the file named.
TEST(SplatRecorder, AReadOnlyFolderIsRefusedNamingTheFile) {
    const test_support::SmallMount disk("size=1m");
    SKIP_WITHOUT_MOUNT(disk);
    ASSERT_TRUE(disk.make_read_only());
    const auto out = disk.path() / "rec.mp4";
    RecorderHandle h = start_recording_thread(out, 30);
    feed(h, 64, 48, 5);
    const Result r = stop_recording_thread(h);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fr,
              "Création du fichier : « " + out.string() + " » : Système de fichiers en lecture seule");
}

// A recording's failure made in French reads in English once the interface is switched, and in
// French again after: each of its words and the system's reason.
TEST(SplatRecorder, FailuresFollowTheLanguageSwitch) {
    const test_support::SmallMount disk("size=1m");
    SKIP_WITHOUT_MOUNT(disk);
    ASSERT_TRUE(disk.make_read_only());
    const auto out = disk.path() / "rec.mp4";
    fmtb::TempDir dir;
    const auto folder = dir.path / "dir.mp4";
    std::filesystem::create_directories(folder);
    struct Case {
        const char* what;
        std::function<Result()> run;
        std::string fr, en;
    };
    RecorderHandle twice;
    const std::vector<Case> cases = {
        {"read-only file system",
         [&] {
             RecorderHandle h = start_recording_thread(out, 30);
             feed(h, 64, 48, 5);
             return stop_recording_thread(h);
         },
         "Création du fichier : « " + out.string() + " » : Système de fichiers en lecture seule",
         "Creating the file: \u201c" + out.string() + "\u201d: Read-only file system"},
        {"a folder in the way",
         [&] {
             RecorderHandle h = start_recording_thread(folder, 30);
             feed(h, 64, 48, 5);
             return stop_recording_thread(h);
         },
         "Création du fichier : « " + folder.string() +
             " » n'est pas un fichier ordinaire : rien n'a été écrit.",
         "Creating the file: \u201c" + folder.string() +
             "\u201d is not a regular file: nothing was written."},
        {"nothing recorded",
         [&] {
             twice = start_recording_thread(dir.path / "none.mp4", 30);
             return stop_recording_thread(twice);
         },
         "Aucune frame enregistrée.", "No frame recorded."},
        {"stopped twice", [&] { return stop_recording_thread(twice); }, "déjà arrêté", "already stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sys::ScopedLanguage fr(sys::Lang::Fr);
        const Result r = c.run();
        ASSERT_FALSE(r);
        EXPECT_EQ(shown(r.error()), c.fr);
        sys::set_language(sys::Lang::En);
        EXPECT_EQ(shown(r.error()), c.en);
        sys::set_language(sys::Lang::Fr);
        EXPECT_EQ(shown(r.error()), c.fr);
    }
}

namespace {

int frames_in(const std::filesystem::path& film) {
    const std::string n = probe(film, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                       "stream=nb_read_frames", "-of", "csv=p=0"});
    return n.starts_with("failed") ? -1 : std::atoi(n.c_str());
}

}  // namespace

// Stands for the program recording the 3D view at 30 frames a second until it is killed; says
// how many frames the recorder took.
TEST(SplatRecorder, DISABLED_RecordingHelper) {
    const char* film = std::getenv("VELKOR_FILM");
    if (!film) std::_Exit(3);
    RecorderHandle h = start_recording_thread(film, 30);
    for (int k = 0; k < 100000; ++k) {
        if (feed(h, 320, 240, 1, k) != 1) std::_Exit(4);
        test_support::say("sent " + std::to_string(k + 1) + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}

// A recording killed mid-way (SIGKILL: a crash, the memory killer) keeps what was recorded: the
// film left behind plays, with at least four fifths of the frames sent, and the next start puts
// it in place, at the chosen name when that is free, else beside the user's old file, which
// stays as it was.
TEST(SplatRecorder, AKilledRecordingStaysPlayable) {
    if (!sys::platform::program_on_path("ffprobe")) GTEST_SKIP() << "no ffprobe";
    for (const bool old_file : {false, true}) {
        SCOPED_TRACE(old_file ? "over an old file" : "a new file");
        test_support::TempHome home("film-kill");
        fmtb::TempDir dir;
        const auto film = dir.path / "tour.mp4";
        if (old_file) std::ofstream(film, std::ios::binary) << "the user's old film";
        auto child =
            test_support::start_helper("SplatRecorder.DISABLED_RecordingHelper",
                                       {"HOME=" + home.dir.string(), "VELKOR_FILM=" + film.string()});
        ASSERT_TRUE(child);
        std::string seen;
        ASSERT_TRUE(test_support::read_until(*child, "sent 90\n", seen)) << seen;
        ::kill(child->pid(), SIGKILL);
        ASSERT_EQ(child->wait().signal, SIGKILL);
        // The frames the recorder took before the kill.
        const std::size_t last = seen.rfind("sent ");
        const int sent = std::atoi(seen.c_str() + last + 5);
        ASSERT_GE(sent, 90);

        std::vector<std::filesystem::path> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            if (e.path().filename().string().starts_with(".tour.mp4.~")) left.push_back(e.path());
        ASSERT_EQ(left.size(), 1u) << "the film being written";
        const int kept = frames_in(left[0]);
        EXPECT_GE(kept * 5, sent * 4) << kept << " frames of " << sent << " play";

        const auto recovered = sys::platform::clean_stale_temporaries();
        const auto placed = old_file ? dir.path / "tour-1.mp4" : film;
        ASSERT_EQ(recovered, std::vector<std::filesystem::path>{placed});
        EXPECT_EQ(frames_in(placed), kept);
        EXPECT_EQ(probe(placed, {"-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height",
                                 "-of", "csv=p=0"}),
                  "h264,320,240\n");
        if (old_file) {
            EXPECT_EQ(test_support::file_text(film), "the user's old film");
        }
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path)) ++files;
        EXPECT_EQ(files, old_file ? 2u : 1u) << "no temporary left";
    }
}
