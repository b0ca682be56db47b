/*
 * Checks how a saved recording is matched to a video file in the folder beside it, and how the
 * movie header that dates such a video is read. Each lookup test fills a scratch folder, builds a
 * save whose link gives a file name or a start time, and inspects which result comes back: found,
 * missing with a description, or none. The movies are synthesised in memory, so their creation
 * time and duration are exact, and the last test feeds the same bytes straight to the header
 * reader.
 */
#include "recording/qrn_video.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "brimo-mp4/movie.hpp"

namespace fs = std::filesystem;

namespace {

// A file of two boxes: ftyp, then moov holding a version-0 mvhd.
std::string mp4_bytes(double creation_utc, double duration_s) {
    // Box sizes and header fields are big-endian: 1000 becomes the bytes 00 00 03 E8.
    auto be32 = [](std::uint32_t v) {
        std::string s(4, '\0');
        for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
        return s;
    };
    // MP4 counts seconds from 1904, so Unix time is shifted; 1714557600 becomes 3797402400, which
    // still fits 32 bits. Zero stays zero, which the reader reports as no creation time.
    const std::uint32_t created =
        creation_utc == 0 ? 0 : static_cast<std::uint32_t>(creation_utc + 2082844800.0);
    // With a timescale of 1000 the duration is stored in milliseconds, so 12.5 s is written as
    // 12500. The body is 100 bytes, and the tests below rely on this fixed layout when they patch
    // or cut it.
    std::string mvhd_body = std::string(4, '\0') + be32(created) + be32(created) + be32(1000) +
                            be32(static_cast<std::uint32_t>(duration_s * 1000)) + std::string(80, '\0');
    std::string mvhd = be32(static_cast<std::uint32_t>(8 + mvhd_body.size())) + "mvhd" + mvhd_body;
    std::string moov = be32(static_cast<std::uint32_t>(8 + mvhd.size())) + "moov" + mvhd;
    std::string ftyp = be32(16) + "ftypisom" + be32(0);
    return ftyp + moov;
}

// Gives each test its own folder, named by process id and test name so that parallel runs don't
// collide. Leftovers are removed first, since a stray video would change what the lookup finds.
class LinkedVideoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("velkor-linked-" + std::to_string(::getpid()) + "-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void put(const std::string& name, const std::string& bytes = "x") {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // any lookup.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    // The save itself is never written; only its folder matters to these tests.
    std::string save_path() const { return (dir_ / "a.qrn").string(); }
    fs::path dir_;
};

recording::qrn::LoadedSave with_lien(std::string file, std::optional<double> rec_time,
                                     std::optional<bool> spherical,
                                     std::optional<double> start_utc = std::nullopt) {
    recording::qrn::LoadedSave s;
    s.recording.epoch_utc = 1000.0;
    recording::qrn::VideoLien l;
    l.file = std::move(file);
    l.rec_time_s = rec_time;
    l.spherical = spherical;
    l.start_utc = start_utc;
    s.video = l;
    return s;
}

}  // namespace

TEST_F(LinkedVideoTest, ByNameFromTheLinkOrTheCameraSource) {
    put("gx010123.mp4");
    put("x.360");
    put("clip.LRV");
    // The link's Windows folder is dropped and the name matches despite its different case. The
    // files hold a single byte, so the match can't depend on movie data.
    auto r = recording::qrn::find_linked_video(with_lien("D:\\cam\\GX010123.MP4", 12.5, std::nullopt),
                                               save_path());
    auto* f = std::get_if<recording::qrn::LinkedVideoFound>(&r);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->link.path, (dir_ / "gx010123.mp4").string());
    EXPECT_EQ(f->link.offset_s, -12.5);
    EXPECT_EQ(f->link.epoch_utc, 1000.0);
    EXPECT_FALSE(f->link.spherical);

    // Without a flag in the link, a .360 file counts as spherical; an explicit false overrides
    // that.
    r = recording::qrn::find_linked_video(with_lien("x.360", std::nullopt, std::nullopt), save_path());
    EXPECT_TRUE(std::get<recording::qrn::LinkedVideoFound>(r).link.spherical);
    r = recording::qrn::find_linked_video(with_lien("x.360", std::nullopt, false), save_path());
    EXPECT_FALSE(std::get<recording::qrn::LinkedVideoFound>(r).link.spherical);

    r = recording::qrn::find_linked_video(with_lien("/cam/GX999.MP4", 1.0, std::nullopt), save_path());
    EXPECT_EQ(std::get<recording::qrn::LinkedVideoMissing>(r).description, "GX999.MP4");

    // With no link at all, the recording's own source serves as the name if it is a video, at
    // offset zero; a CSV source gives none.
    recording::qrn::LoadedSave cam;
    cam.source = "C:\\cams\\clip.LRV";
    r = recording::qrn::find_linked_video(cam, save_path());
    EXPECT_EQ(std::get<recording::qrn::LinkedVideoFound>(r).link.offset_s, 0.0);
    cam.source = "run.csv";
    EXPECT_TRUE(std::holds_alternative<recording::qrn::LinkedVideoNone>(
        recording::qrn::find_linked_video(cam, save_path())));
}

// A camera file whose movie header has a zero timescale is still dated by its creation time.
TEST_F(LinkedVideoTest, ZeroTimescaleIsDatedByItsCreation) {
    const double j = 1714557600.0;
    std::string bytes = mp4_bytes(j + 2, 60);
    // Offset 44 is 16 bytes of ftyp, two 8-byte box headers, then 12 bytes of version and dates.
    bytes.replace(44, 4, std::string(4, '\0'));  // mvhd timescale
    put("zero.mp4", bytes);
    auto r = recording::qrn::find_linked_video(with_lien("", 2.0, std::nullopt, j), save_path());
    ASSERT_TRUE(std::holds_alternative<recording::qrn::LinkedVideoFound>(r));
    EXPECT_EQ(std::get<recording::qrn::LinkedVideoFound>(r).link.path, (dir_ / "zero.mp4").string());
}

TEST_F(LinkedVideoTest, ByRecordingTime) {
    const double j = 1714557600.0;
    put("near.mp4", mp4_bytes(j + 3, 60));
    put("later.mp4", mp4_bytes(j + 4, 60));
    put("notes.txt", "not a video");
    auto r = recording::qrn::find_linked_video(with_lien("", 2.0, std::nullopt, j), save_path());
    EXPECT_EQ(std::get<recording::qrn::LinkedVideoFound>(r).link.path, (dir_ / "near.mp4").string());

    // Both matches must go first, or they would still be found instead of the miss tested here.
    fs::remove(dir_ / "near.mp4");
    fs::remove(dir_ / "later.mp4");
    put("old.mp4", mp4_bytes(j + 60, 60));
    r = recording::qrn::find_linked_video(with_lien("", 2.0, std::nullopt, j), save_path());
    EXPECT_EQ(std::get<recording::qrn::LinkedVideoMissing>(r).description,
              "tourn\u00e9e le 2024-05-01 10:00:00 UTC");

    // No creation time: the modification time less the duration.
    put("undated.mov", mp4_bytes(0, 125));
    const auto sys =
        std::chrono::system_clock::time_point(std::chrono::seconds(static_cast<long long>(j) + 130));
    // Set after the file is written, because writing updates this time. It gives a start of j +
    // 130 - 125 = j + 5, close enough to match.
    fs::last_write_time(dir_ / "undated.mov", std::chrono::file_clock::from_sys(sys));
    r = recording::qrn::find_linked_video(with_lien("", std::nullopt, std::nullopt, j), save_path());
    EXPECT_EQ(std::get<recording::qrn::LinkedVideoFound>(r).link.path, (dir_ / "undated.mov").string());

    EXPECT_TRUE(std::holds_alternative<recording::qrn::LinkedVideoNone>(
        recording::qrn::find_linked_video(with_lien("", std::nullopt, std::nullopt, 1.4e9), save_path())));
}

// The linked video is dated by the one movie reader: the bytes it writes here read back, and a
// damaged movie box gives no date.
TEST(Mp4Header, MovieHeaderTimesAndDamagedBoxes) {
    auto times = [](std::string bytes) {
        return brimo_mp4::movie_times(*brimo_mp4::memory_source(std::move(bytes)));
    };
    auto t = times(mp4_bytes(1714557600.0, 12.5));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->creation_unix, 1714557600);
    EXPECT_DOUBLE_EQ(t->duration_s, 12.5);
    EXPECT_FALSE(times(mp4_bytes(0, 1)).value().creation_unix);
    std::string cut = mp4_bytes(1714557600.0, 1);
    // Leaves 42 of 132 bytes, ending inside the second date and before the timescale.
    EXPECT_FALSE(times(cut.substr(0, cut.size() - 90)));
    std::string huge = cut;
    huge[16] = '\x7f';  // moov claims more bytes than the file holds
    EXPECT_FALSE(times(huge));
}
