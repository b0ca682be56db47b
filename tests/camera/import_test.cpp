// Camera and GPS-box import: GoPro telemetry (GPS9, GPS5, other streams) and VBOX logs as
// recordings on their own times, cross-checked against exiftool, and the clock correction.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "app/ouverture.hpp"
#include "brimo-vbo/vbo.hpp"
#include "camera_fixtures.hpp"
#include "format_builders.hpp"
#include "formats/dispatch.hpp"
#include "formats/gopro_vbo_import.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

using namespace camfx;
namespace gi = formats::gopro_vbo_import;

namespace {

// Gives a reference into the recording, which must outlive it. An unknown name records a failure
// without stopping the test, so a static empty channel is returned to keep the reference valid.
const Channel& channel(const Recording& r, std::string_view name) {
    for (const Channel& c : r.channels)
        if (c.name == name) return c;
    static Channel none;
    ADD_FAILURE() << "no channel " << name;
    return none;
}

// Keeps the recording's order, so comparing with a list checks the order of the channels as well
// as their presence.
std::vector<std::string> names(const Recording& r) {
    std::vector<std::string> out;
    for (const Channel& c : r.channels) out.push_back(c.name);
    return out;
}

// A channel without calibration has no unit and gives an empty string, the same as one whose unit
// is empty.
std::string unit(const Channel& c) {
    return c.cal ? c.cal->unit : std::string();
}

// exiftool's values of `tag` over every embedded document, in order.
std::vector<std::string> exiftool_values(const std::string& path, const std::string& tag) {
    // The options keep every embedded sample and every repeated tag instead of a single one, and
    // print plain numbers that std::stod can read.
    auto r = sys::platform::run_program({"exiftool", "-ee", "-n", "-a", "-G3", "-s", "-" + tag, path});
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value; the code below therefore copes with a failed run.
    EXPECT_TRUE(r && r->exit_code == 0);
    std::vector<std::string> out;
    std::istringstream in(r ? r->out : std::string());
    for (std::string line; std::getline(in, line);) {
        // The separator searched for is a colon followed by a space: a date such as 2024:06:01
        // contains bare colons but is kept whole behind it.
        const auto colon = line.find(": ");
        if (colon != std::string::npos && line.find(tag) != std::string::npos)
            out.push_back(line.substr(colon + 2));
    }
    return out;
}

}  // namespace

TEST(GoproImport, Gps9FileLockedLaterGivesChannelsOnTheirOwnTimes) {
    fmtb::TempDir dir;
    // Five seconds of recording with the lock arriving after two, so at ten fixes a second index
    // 19 is the last invalid fix and index 20 the first valid one.
    const std::string path = dir.write("GX010001.MP4", gps9_camera_mp4(5, 2));
    auto imp = gi::import_telemetry_file(path);
    ASSERT_TRUE(imp) << imp.error();
    const Recording& r = imp->recording;
    // The comparison is exact, order included: the derived date channels appear, and the raw day
    // and second columns of the GPS stream do not.
    EXPECT_EQ(names(r), (std::vector<std::string>{"gps_lat", "gps_lng", "gps_alt", "gps_speed_kmh",
                                                  "gps_valid", "gps_dop", "gps_utc", "gps_unix", "accl_x",
                                                  "accl_y", "accl_z", "gyro_x", "gyro_y", "gyro_z"}));
    const Channel& valid = channel(r, "gps_valid");
    ASSERT_EQ(valid.values.size(), 50u);
    EXPECT_EQ(valid.values[19], 0.0);
    EXPECT_EQ(valid.values[20], 1.0);
    // The anchor comes from the first locked fix: its UTC minus its camera time.
    const double fix20_utc = 9131.0 * 86400 + 946684800 + 43200 + 2.0;
    const double fix20_t = channel(r, "gps_lat").times->at(20);
    ASSERT_TRUE(r.epoch_utc);
    EXPECT_NEAR(*r.epoch_utc, fix20_utc - fix20_t, 1e-6);
    EXPECT_NEAR(channel(r, "gps_unix").values[20], fix20_utc, 1e-6);
    // This channel holds seconds of the day, 43200 + 2, while gps_unix holds the full date.
    EXPECT_NEAR(channel(r, "gps_utc").values[20], 43202.0, 1e-6);
    // The stream carries metres per second: 20 × 3.6 = 72.
    EXPECT_NEAR(channel(r, "gps_speed_kmh").values[0], 72.0, 1e-9);
    EXPECT_EQ(unit(channel(r, "gps_lat")), "\u00B0");
    EXPECT_EQ(unit(channel(r, "accl_y")), "m/s\u00B2");
    // Channels keep their own times: 10 GPS fixes and 200 accelerometer samples a second.
    const Channel& acc = channel(r, "accl_x");
    ASSERT_EQ(acc.times->size(), 1000u);
    // Sample 200 is the first of the second payload, which starts one payload of 1.001 s after the
    // first.
    EXPECT_NEAR(acc.times->at(200), 1.001, 1e-9);
    // The sample was stored as an integer with a scale of 418: 9.81 × 418 = 4100.58 is rounded to
    // 4101, so the value read back is 4101 / 418 and not exactly 9.81.
    EXPECT_NEAR(acc.values[0], std::lround(9.81 * 418) / 418.0, 1e-12);
    // Since the channels carry their own times, the recording's own time axis has only its two
    // ends. The last is the final accelerometer sample, 4.004 + 0.995995 s, because that stream is
    // the densest.
    ASSERT_EQ(r.time.size(), 2u);
    EXPECT_EQ(r.time[0], 0.0);
    EXPECT_NEAR(r.time[1], 4 * 1.001 + 199 * 1.001 / 200, 1e-9);
    EXPECT_EQ(r.source, path);
    ASSERT_TRUE(imp->video);
    EXPECT_EQ(imp->video->path, path);
    // The video link and the recording must share one origin, otherwise picture and data would
    // drift apart when either is moved.
    EXPECT_EQ(imp->video->epoch_utc, r.epoch_utc);
    EXPECT_FALSE(imp->video->spherical);
}

TEST(GoproImport, Gps5FileTakesFixAndDateFromEachChunk) {
    fmtb::TempDir dir;
    const std::string path = dir.write("GOPR0001.MP4", gps5_camera_mp4(3));
    auto imp = gi::import_telemetry_file(path);
    ASSERT_TRUE(imp) << imp.error();
    const Recording& r = imp->recording;
    const Channel& lat = channel(r, "gps_lat");
    // Three payloads of 18 fixes.
    ASSERT_EQ(lat.values.size(), 54u);
    EXPECT_EQ(channel(r, "gps_valid").values[0], 1.0);
    // GPSU of the first chunk, 2024-06-01 10:00:00 UTC, at camera time 0.
    ASSERT_TRUE(r.epoch_utc);
    EXPECT_NEAR(*r.epoch_utc, 1717236000.0, 1e-6);

    // The same fixes and sample count as an independent reader.
    if (!sys::platform::program_on_path("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    const auto ex_lat = exiftool_values(path, "GPSLatitude");
    const auto ex_lon = exiftool_values(path, "GPSLongitude");
    const auto ex_alt = exiftool_values(path, "GPSAltitude");
    // The sizes are asserted before the loop because it indexes both lists with one counter.
    ASSERT_EQ(ex_lat.size(), lat.values.size());
    ASSERT_EQ(ex_lon.size(), lat.values.size());
    for (std::size_t i = 0; i < ex_lat.size(); ++i) {
        EXPECT_NEAR(std::stod(ex_lat[i]), lat.values[i], 1e-9) << i;
        EXPECT_NEAR(std::stod(ex_lon[i]), channel(r, "gps_lng").values[i], 1e-9) << i;
        EXPECT_NEAR(std::stod(ex_alt[i]), channel(r, "gps_alt").values[i], 1e-9) << i;
    }
    const auto ex_dates = exiftool_values(path, "GPSDateTime");
    // There is one date per payload, unlike the positions, which come once per fix; the third
    // payload therefore starts at fix 2 × 18 = 36.
    ASSERT_EQ(ex_dates.size(), 3u);
    EXPECT_EQ(ex_dates[2], "2024:06:01 10:00:02.000");
    // The camera's clock runs on the sample times: within a few milliseconds of each chunk's GPSU.
    EXPECT_NEAR(channel(r, "gps_unix").values[36], 1717236002.0, 0.01);
}

// exiftool reads no GPS9 stream, but it reads the accelerometer: the same samples, in order.
TEST(GoproImport, Gps9FileAccelerometerMatchesExiftool) {
    fmtb::TempDir dir;
    const std::string path = dir.write("GX010003.MP4", gps9_camera_mp4(3));
    auto imp = gi::import_telemetry_file(path);
    ASSERT_TRUE(imp) << imp.error();
    const Recording& r = imp->recording;
    // The skip comes after the import was asserted, so a machine without the tool still checks
    // that the file can be read.
    if (!sys::platform::program_on_path("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    // In the JSON output a payload's numbers form one quoted string, which the loop below cuts out
    // by searching, without a JSON parser.
    auto run =
        sys::platform::run_program({"exiftool", "-ee", "-a", "-G3", "-j", "-b", "-Accelerometer", path});
    ASSERT_TRUE(run && run->exit_code == 0);
    // "DocN:Accelerometer": "x y z x y z …", one per payload.
    std::vector<double> ex;
    std::size_t docs = 0;
    for (std::size_t at = run->out.find(":Accelerometer\": \""); at != std::string::npos;
         at = run->out.find(":Accelerometer\": \"", at + 1)) {
        ++docs;
        // The marker searched for is 18 characters long, so this is the first character of the
        // numbers; the closing quote ends them.
        const std::size_t from = at + 18, to = run->out.find('"', from);
        std::istringstream in(run->out.substr(from, to - from));
        for (double v; in >> v;) ex.push_back(v);
    }
    EXPECT_EQ(docs, 3u);
    const Channel& x = channel(r, "accl_x");
    // The tool lists x, y and z in turn, hence three numbers for each sample of one axis, and axis
    // a of sample i lies at 3 * i + a.
    ASSERT_EQ(ex.size(), 3 * x.values.size());
    for (std::size_t i = 0; i < x.values.size(); ++i) {
        EXPECT_NEAR(ex[3 * i], x.values[i], 1e-9) << i;
        EXPECT_NEAR(ex[3 * i + 1], channel(r, "accl_y").values[i], 1e-9) << i;
        EXPECT_NEAR(ex[3 * i + 2], channel(r, "accl_z").values[i], 1e-9) << i;
    }
}

TEST(GoproImport, StreamNamesUnitsAndDuplicates) {
    fmtb::TempDir dir;
    // Four bytes per sample of two-byte values make two elements, so this one stream gives two
    // channels that would otherwise share a name.
    const std::string two = klv("QR01", 's', 4, 2, u16(1) + u16(2) + u16(3) + u16(4));
    const std::string streams =
        nest("STRM", text("STNM", "  speed  ") + klv("UNIT", 'c', 4, 1, "km/h") + two) +
        nest("STRM",
             klv("SIUN", 'c', 1, 2, "ab") + klv("CORI", 's', 8, 1, u16(1) + u16(2) + u16(3) + u16(4))) +
        nest("STRM", klv("SIUN", 'c', 1, 2, "ab") + klv("WXYZ", 'B', 3, 1, "\x01\x02\x03"));
    TrackSamples t{TrackSpec{}, {devc("Cam", streams)}, 1001};
    auto imp = gi::import_telemetry_file(dir.write("own.mp4", movie({t})));
    ASSERT_TRUE(imp) << imp.error();
    const Recording& r = imp->recording;
    // A stream's own title is trimmed and joined to its key, whose digits become N, and the
    // repeated name gets the suffix _2. Four elements are named w, x, y, z and three are named x,
    // y, z.
    EXPECT_EQ(names(r), (std::vector<std::string>{"QRN_speed", "QRN_speed_2", "cori_w", "cori_x", "cori_y",
                                                  "cori_z", "wxyz_x", "wxyz_y", "wxyz_z"}));
    // A single unit serves both elements of the first stream.
    EXPECT_EQ(unit(r.channels[1]), "km/h");
    // The units "a" and "b" go to the elements by position: the second element gets "b", and the
    // third, checked next, has none left and stays without a unit.
    EXPECT_EQ(unit(r.channels[3]), "b");
    EXPECT_EQ(unit(r.channels[4]), "");
    EXPECT_FALSE(imp->recording.epoch_utc);  // no GPS: no UTC origin
}

// Opened from the File menu in French: the reader's error is French too and names the path once.
TEST(GoproImport, TheOpenFailureReadsInOneLanguageAndNamesThePathOnce) {
    fmtb::TempDir dir;
    TrackSpec video;
    // A well-formed movie with a picture track and nothing else, so the failure is about missing
    // telemetry and not about a broken file.
    video.handler = "vide", video.codec = "avc1", video.width = 64, video.height = 48;
    const std::string plain = dir.write("plain.mp4", movie({TrackSamples{video, {"abcd"}, 512}}));
    // The first four bytes of a box are its big-endian size and the next four its type. Four times
    // 'x' reads as 0x78787878 = 2021161080, far more than the 64 bytes present, hence the number
    // in the message below.
    const std::string junk = dir.write("junk.mp4", std::string(64, 'x'));
    struct Case {
        sys::Lang lang;
        std::string path, text;
    } cases[] = {
        {sys::Lang::Fr, plain,
         "Télémétrie GoPro illisible dans « " + plain +
             " » : aucune piste de télémétrie GPMF (« gpmd ») dans ce fichier"},
        {sys::Lang::En, plain,
         "Unreadable GoPro telemetry in \u201c" + plain +
             "\u201d: no GPMF telemetry track ('gpmd') in this file"},
        {sys::Lang::Fr, junk,
         "Télémétrie GoPro illisible dans « " + junk +
             " » : la boîte « xxxx » à la position 0 déclare une taille invalide 2021161080"},
    };
    for (const Case& c : cases) {
        // One scope covers both the load and the failure text, so the reader's part and the
        // application's part are made in the same language.
        sys::ScopedLanguage lang(c.lang);
        auto r = formats::load_session_file(c.path);
        ASSERT_FALSE(r) << c.path;
        // The reader's message already names the file, so the path must not be put in front a
        // second time.
        EXPECT_EQ(app::open_failure_text(c.path, r.error()), c.text);
    }
    // A reader's text without the path still gets it in front.
    sys::ScopedLanguage fr(sys::Lang::Fr);
    EXPECT_EQ(app::open_failure_text(plain, "fichier vide"), "« " + plain + " » : fichier vide");
}

TEST(GoproImport, FailuresAndTruncatedFile) {
    sys::ScopedLanguage en(sys::Lang::En);
    fmtb::TempDir dir;
    TrackSpec video;
    video.handler = "vide", video.codec = "avc1", video.width = 64, video.height = 48;
    const std::string plain = dir.write("plain.mp4", movie({TrackSamples{video, {"abcd"}, 512}}));
    auto none = gi::import_telemetry_file(plain);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "Unreadable GoPro telemetry in \u201c" + plain +
                                "\u201d: no GPMF telemetry track ('gpmd') in this file");
    // A telemetry track can be present and still yield nothing usable. That is an error with its
    // own message, not a success with an empty recording.
    TrackSamples nolock{TrackSpec{}, {gps5_second(0, 0)}, 1001};
    auto empty = gi::import_telemetry_file(dir.write("nolock.mp4", movie({nolock})));
    ASSERT_FALSE(empty);
    // Finding the phrase at position 0 checks how the message begins and leaves out the temporary
    // path that follows.
    EXPECT_EQ(empty.error().find("No usable telemetry in"), 0u);

    // Cut inside the media of a file whose index comes first: the last samples are gone.
    TrackSamples four{TrackSpec{}, {}, 1001};
    for (int i = 0; i < 4; ++i) four.samples.push_back(gps9_second(i));
    // With the index in front, cutting the tail costs media only; with the index at the end the
    // same cut would remove the table needed to find any sample.
    const std::string moved = movie({four}, std::nullopt, 3786912000u, true);
    auto full = gi::import_telemetry_file(dir.write("moov_first.mp4", moved));
    ASSERT_TRUE(full) << full.error();
    // The uncut file must give no note, otherwise the note expected from the cut one would prove
    // nothing.
    EXPECT_TRUE(full->recording.notes.empty());
    auto cut = gi::import_telemetry_file(dir.write("cut.mp4", moved.substr(0, moved.size() - 3000)));
    ASSERT_TRUE(cut) << cut.error();
    ASSERT_EQ(cut->recording.notes.size(), 1u);
    EXPECT_NE(cut->recording.notes[0].now().find("Truncated file"), std::string::npos);
    // Fewer fixes than the full file, but more than zero as checked next: the samples before the
    // cut survive and the torn one is not filled in.
    EXPECT_LT(channel(cut->recording, "gps_lat").values.size(),
              channel(full->recording, "gps_lat").values.size());
    EXPECT_GT(channel(cut->recording, "gps_lat").values.size(), 0u);
}

// A camera writes its index first and its samples interleaved, a video picture then a second of
// telemetry; a copy cut at 95 % keeps the telemetry samples wholly inside it.
TEST(GoproImport, CopyCutShortWithItsIndexFirstKeepsTheTelemetryItHolds) {
    sys::ScopedLanguage en(sys::Lang::En);
    fmtb::TempDir dir;
    TrackSpec video;
    video.handler = "vide", video.codec = "avc1", video.width = 64, video.height = 48;
    // A second of pictures, 30 of 2 000 bytes, then the second's telemetry.
    TrackSamples pictures{video, {}, 33, 30};
    TrackSamples telemetry{TrackSpec{}, {}, 1001};
    for (int s = 0; s < 11; ++s) {
        // The letters run from 'a' to 'a' + 29, code 126, so the bytes stay printable and the
        // pictures of one second differ from each other.
        for (int f = 0; f < 30; ++f)
            pictures.samples.push_back(std::string(2000, static_cast<char>('a' + f)));
        telemetry.samples.push_back(gps9_second(s));
    }
    // The last flag, absent from the other calls, interleaves the two tracks; the one before it
    // puts the index first.
    const std::string whole = movie({pictures, telemetry}, std::nullopt, 3786912000u, true, true);
    // The eleven seconds of pictures alone take 660,000 bytes, so at least 33,000 are removed.
    // This reaches past the last second's telemetry at the end of the file, but not past the
    // 60,000 bytes of pictures before it.
    const std::string cut = whole.substr(0, whole.size() * 95 / 100);
    // Which telemetry samples the cut copy holds whole, found by their bytes.
    std::size_t held = 0;
    for (const std::string& sample : telemetry.samples) {
        // The search gives the first place where the bytes occur, which is the right one only
        // while the seconds differ from each other in content.
        const std::size_t at = whole.find(sample);
        ASSERT_NE(at, std::string::npos);
        if (at + sample.size() <= cut.size()) ++held;
    }
    // Confirms that the cut falls where the test needs it: the last of the eleven seconds is lost
    // and the ten others are whole. A change in the size of the fixtures would be noticed here.
    ASSERT_EQ(held, 10u);
    auto imp = gi::import_telemetry_file(dir.write("GX010009.MP4", cut));
    ASSERT_TRUE(imp) << imp.error();
    const Channel& lat = channel(imp->recording, "gps_lat");
    ASSERT_EQ(lat.values.size(), 10 * held);
    // Fix i of second s as the writer put it: 45 + 0.002 sin(2π t / 60), t = s + i/10, in 1e-7 degrees.
    for (std::size_t k = 0; k < lat.values.size(); ++k) {
        // With ten fixes a second, k = 57 is fix 7 of second 5, so t = 5.7.
        const double t = static_cast<double>(k / 10) + static_cast<double>(k % 10) / 10.0;
        // The expected value goes through the same rounding to whole 1e-7 degrees as the stored
        // integer; without it the tolerance of 1e-9 would fail.
        const double want =
            std::llround((45.0 + 0.002 * std::sin(t / 60.0 * 2 * 3.141592653589793)) * 1e7) / 1e7;
        EXPECT_NEAR(lat.values[k], want, 1e-9) << k;
    }
    EXPECT_EQ(channel(imp->recording, "accl_x").values.size(), 200 * held);
    ASSERT_EQ(imp->recording.notes.size(), 1u);
    EXPECT_NE(imp->recording.notes[0].now().find("Truncated file"), std::string::npos);
}

// One GPS5 chunk in eleven whose GPS time is 1.48 s early does not move the camera's UTC origin:
// it comes from the first chunk that agrees with the median of them all.
TEST(GoproImport, UtcOriginPassesOverAChunkThatDisagreesWithTheOthers) {
    fmtb::TempDir dir;
    TrackSamples t{TrackSpec{}, {}, 1001};
    const double base = 1717236000.0;  // 2024-06-01 10:00:00 UTC
    std::vector<double> origins;
    for (int s = 0; s < 11; ++s) {
        // The position plays no part in this test, so the 18 points of a chunk are equal and only
        // the GPS time varies.
        std::vector<GpsPoint> pts(18, GpsPoint{46.0, 6.5, 400.0, 15.0, 15.0});
        char gpsu[32];
        // The three digits fill the last minute digit and the seconds, so s = 4 gives
        // 240601100004.000, which reads 10:00:04. The pattern holds for s below 60.
        std::snprintf(gpsu, sizeof gpsu, "240601100%03d.000", s);
        // The first chunk's GPS time: 09:59:58.520, 1.48 s before the second it covers.
        t.samples.push_back(
            devc("Camera", gps5_strm(pts, 3, s == 0 ? std::string("240601095958.520") : std::string(gpsu))));
        // A chunk's origin is its GPS time minus its camera time, s × 1.001. The good ones drift
        // by a millisecond each, from base - 0.001 to base - 0.010, while the first lies at base -
        // 1.48.
        origins.push_back((s == 0 ? base - 1.48 : base + s) - s * 1.001);
    }
    const std::string path = dir.write("GS010011.360", movie({t}));
    // The first chunk whose origin lies within 0.2 s of their median: the second.
    std::vector<double> sorted = origins;
    std::sort(sorted.begin(), sorted.end());
    // The middle of eleven sorted values. The outlier sorts first, then seconds 10 down to 1, so
    // index 5 belongs to second 6: base - 0.006.
    const double median = sorted[5];
    double first_agreeing = median;
    for (double o : origins)
        if (std::abs(o - median) <= 0.2) {
            first_agreeing = o;
            break;
        }
    // An exact comparison is right here, as the value is a copy from the same list. It shows that
    // the loop passed over the first chunk and did not fall back on the median.
    ASSERT_EQ(first_agreeing, origins[1]);
    auto imp = gi::import_telemetry_file(path);
    ASSERT_TRUE(imp) << imp.error();
    ASSERT_TRUE(imp->recording.epoch_utc);
    EXPECT_NEAR(*imp->recording.epoch_utc, first_agreeing, 1e-6);
    // The origin used is a chunk's own value near the median, not the median itself.
    EXPECT_LT(std::abs(*imp->recording.epoch_utc - median), 0.2);
    ASSERT_TRUE(imp->video && imp->video->epoch_utc);
    EXPECT_NEAR(*imp->video->epoch_utc, first_agreeing, 1e-6);
    // Each chunk's own fixes keep their own GPS time.
    EXPECT_NEAR(channel(imp->recording, "gps_unix").values[18 * 4], base + 4, 0.01);
}

TEST(GoproImport, ChannelsMovedOntoASessionAndMergedByName) {
    fmtb::TempDir dir;
    const std::string path = dir.write("clip.mp4", gps9_camera_mp4(2));
    auto imp = gi::import_gopro_telemetry(path);
    ASSERT_TRUE(imp);
    // The third value is the offset of the video against its data, in seconds.
    VideoLink link{*imp->recording.epoch_utc, path, 2.0, false};
    // The session begins 1000 s before the recording's origin, so the channels move later by 1000
    // s less the link's 2 s: the 998 expected below.
    auto moved = gi::add_gopro_channels(link, *imp->recording.epoch_utc - 1000);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->front().name, "GoPro:gps_lat");
    EXPECT_NEAR(moved->front().times->at(3), channel(imp->recording, "gps_lat").times->at(3) + 998, 1e-9);

    Recording rec;
    // Two channels bear the same name on purpose, to show which of them the merge replaces.
    rec.channels = {Channel{.name = "GoPro:gps_lat"}, Channel{.name = "GoPro:gps_lat"},
                    Channel{.name = "rpm"}};
    // All 14 channels are counted as merged: one fills the first channel of that name and 13 are
    // appended. The second namesake stays empty and "rpm" keeps its place.
    EXPECT_EQ(gi::merge_channels_by_name(rec, std::move(*moved)), 14u);
    EXPECT_FALSE(rec.channels[0].values.empty());
    EXPECT_TRUE(rec.channels[1].values.empty());
    EXPECT_EQ(rec.channels.size(), 3u + 13u);
}

TEST(GoproImport, OpenedAsADataFile) {
    fmtb::TempDir dir;
    auto r = formats::load_session_file(dir.write("GX010002.mp4", gps9_camera_mp4(2)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->channels.size(), 14u);
    // The extension is in capitals, so choosing the reader must not depend on letter case.
    auto v = formats::load_session_file(dir.write("run.VBO", vbox_log(10)));
    ASSERT_TRUE(v) << v.error();
}

TEST(VboxReader, SectionsTimesUnitsAndLapLines) {
    // The section names vary in case and one has a space inside its brackets: [HEADER] and [Column
    // Names] are understood, while the row under [ data] is not taken as data. The three rows are
    // in turn complete, too short with an unreadable value, and too long.
    auto log = brimo_vbo::parse(
        "File created 01/02/2020\n[HEADER]\nsats\ntime\nlat\nlong\nvelocity\n[Column Names]\nsats time lat "
        "long velocity\n"
        "[channel units]\nA\nB\nC\n[laptiming]\nStart +100 +3000 +200 +3010 \u00AC Finish\nStart +100 +3000 "
        "+200\n"
        "Other +100 +3000 +200 +3010\n[ data]\nignored\n[data]\n3 235959.90 3000 60 36\n4 000000.10 x\n"
        "5 000000.20 3000 60 36 99 99\n",
        "/tmp/x.vbo");
    ASSERT_TRUE(log);
    EXPECT_EQ(log->first_line, "File created 01/02/2020");
    ASSERT_EQ(log->time_of_day.size(), 3u);
    // A clock reading is digits of hours, minutes and seconds: 235959.90 is 86399.9 s. The next
    // row, 0.1 s after midnight, gets a day added and becomes 86400.1, so time keeps rising and
    // the relative time is 0.2 s.
    EXPECT_NEAR(log->time_of_day[0], 86399.9, 1e-9);
    EXPECT_NEAR(log->time_of_day[1], 86400.1, 1e-9);
    EXPECT_NEAR(log->rel_time[1], 0.2, 1e-9);
    // A value that cannot be read and a value missing from the end of a row both become NaN, so
    // the row still counts and the columns stay the same length.
    EXPECT_TRUE(std::isnan(log->channels[2].values[1]));
    EXPECT_TRUE(std::isnan(log->channels[4].values[1]));
    EXPECT_EQ(log->channels[0].unit, "");   // guessed: sats has none
    EXPECT_EQ(log->channels[1].unit, "s");  // guessed
    EXPECT_EQ(log->channels[2].unit, "A");  // the last three columns take the unit lines
    EXPECT_EQ(log->channels[2].long_name, "lat");
    ASSERT_EQ(log->fixes.size(), 3u);
    // Positions are in minutes: 3000 / 60 = 50 degrees. Longitude counts west as positive in the
    // log, so 60 becomes -1.
    EXPECT_DOUBLE_EQ(log->fixes[0].lat, 50.0);
    EXPECT_DOUBLE_EQ(log->fixes[0].lon, -1.0);
    // 36 km/h / 3.6 = 10 m/s.
    EXPECT_DOUBLE_EQ(log->fixes[0].speed_2d, 10.0);
    // Without a fix column the satellite count decides: three satellites count as no fix, four as
    // a 3D fix.
    EXPECT_EQ(log->fixes[0].fix, 0);
    EXPECT_EQ(log->fixes[1].fix, 3);
    EXPECT_TRUE(std::isnan(log->fixes[0].alt));
    // The second of the three lines lacks its fourth number and is dropped.
    ASSERT_EQ(log->lap_lines.size(), 2u);
    // The name comes from the text after the separator; a line without one keeps its leading word,
    // as "Other" does.
    EXPECT_EQ(log->lap_lines[0].name, "Finish");
    // Longitude comes first in a pair and its sign is turned: 100 / 60 = 1.6667 becomes negative.
    // The end latitude is 3010 / 60 = 50.1667.
    EXPECT_NEAR(log->lap_lines[0].lon1, -1.6667, 1e-4);
    EXPECT_NEAR(log->lap_lines[0].lat2, 50.1667, 1e-4);
    EXPECT_EQ(log->lap_lines[1].name, "Other");

    struct Case {
        std::string text;
        const char* error;
    } errors[] = {{"[header]\ntime\n", "no [data] section: this is not a VBO log"},
                  {"[data]\n1 2\n", "no [column names] or [header] section to name the columns"},
                  {"[column names]\ntime\n[data]\n  \n", "the [data] section holds no usable rows"}};
    for (const auto& c : errors) {
        auto e = brimo_vbo::parse(c.text, "x.vbo");
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error().text(), c.error);
    }
    // A table claiming far more cells than its bytes can explain is refused, not allocated.
    std::string rows = "[column names]\n";
    // 20,000 names over 100,000 rows would make a table of 2,000,000,000 cells, although each row
    // holds a single value.
    for (int i = 0; i < 20000; ++i) rows += "c" + std::to_string(i) + " ";
    rows += "\n[data]\n";
    for (int i = 0; i < 100000; ++i) rows += "1\n";
    auto big = brimo_vbo::parse(rows, "x.vbo");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().text(), "the [data] rows hold far fewer values than the columns named");
    // Columns named beyond what a log may hold: refused once counted, by the line of names or by
    // the header's lines; as many as it may hold are read.
    std::string names = "[column names]\n", header = "[header]\n";
    // The loop includes its bound, so one name more than the limit is written, and the message
    // must report that exact count.
    for (std::size_t i = 0; i <= brimo_vbo::kMaxColumns; ++i) names += "a ", header += "a\n";
    for (const std::string& many : {names, header}) {
        auto wide = brimo_vbo::parse(many + "\n[data]\n1 2\n", "x.vbo");
        ASSERT_FALSE(wide);
        EXPECT_EQ(wide.error().text(), fmt::format("the log names {} columns, more than the {} read",
                                                   brimo_vbo::kMaxColumns + 1, brimo_vbo::kMaxColumns));
    }
    // Cutting the last two characters removes one name and its space, which leaves exactly the
    // limit: the bound is inclusive.
    auto full = brimo_vbo::parse(names.substr(0, names.size() - 2) + "\n[data]\n1 2\n", "x.vbo");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->channels.size(), brimo_vbo::kMaxColumns);
}

TEST(VboxImport, LogWithEverySectionAndItsVideo) {
    fmtb::TempDir dir;
    // The clip's content is not a real movie, so the link has to be made without decoding it.
    dir.write("clip0001.mp4", "video");
    const std::string path = dir.write("session.vbo", vbox_log(40));
    auto imp = gi::import_telemetry_file(path);
    ASSERT_TRUE(imp) << imp.error();
    const Recording& r = imp->recording;
    EXPECT_EQ(names(r),
              (std::vector<std::string>{"gps_lat", "gps_lng", "gps_alt", "gps_speed_kmh", "gps_valid",
                                        "gps_utc", "heading", "vert-vel", "rpm", "gps_unix"}));
    // 31/07/2019 at the first row's 10:23:45.
    ASSERT_TRUE(r.epoch_utc);
    // 10:23:45 is 36000 + 1380 + 45 = 37425 s after midnight.
    EXPECT_DOUBLE_EQ(*r.epoch_utc, 1564531200.0 + 37425.0);
    EXPECT_EQ(channel(r, "gps_valid").values[4], 0.0);
    EXPECT_EQ(channel(r, "gps_valid").values[5], 1.0);
    EXPECT_NEAR(channel(r, "gps_lat").values[0], 45.0, 1e-12);
    EXPECT_NEAR(channel(r, "gps_lng").values[0], -1.0, 1e-12);
    EXPECT_EQ(unit(channel(r, "rpm")), "rpm");
    // Row 39 lies at 39 × 0.05 = 1.95 s, which makes 20 rows a second.
    EXPECT_NEAR(r.times_of(channel(r, "gps_unix")).at(39), 39 * 0.05, 1e-9);
    ASSERT_TRUE(imp->video);
    EXPECT_EQ(imp->video->path, (dir.path / "clip0001.mp4").string());
    EXPECT_NEAR(imp->video->offset_s, 1.0, 1e-12);
    EXPECT_EQ(imp->video->epoch_utc, r.epoch_utc);

    // Applied once: the origin, the video epoch and gps_unix move; gps_utc and times do not.
    auto shifted = *imp;
    gi::shift_clock_hours(shifted, -2);
    EXPECT_DOUBLE_EQ(*shifted.recording.epoch_utc, *r.epoch_utc - 7200);
    EXPECT_DOUBLE_EQ(*shifted.video->epoch_utc, *r.epoch_utc - 7200);
    EXPECT_DOUBLE_EQ(channel(shifted.recording, "gps_unix").values[0],
                     channel(r, "gps_unix").values[0] - 7200);
    // The time of day stays as the log wrote it; only values on the absolute clock move, by -2 ×
    // 3600 s.
    EXPECT_EQ(channel(shifted.recording, "gps_utc").values, channel(r, "gps_utc").values);
    auto same = *imp;
    // A shift that is not finite must change nothing, since it would otherwise turn every date
    // into infinity.
    gi::shift_clock_hours(same, INFINITY);
    EXPECT_EQ(same.recording, imp->recording);
}

TEST(VboxImport, VideoNamesStayInTheLogsFolder) {
    fmtb::TempDir dir;
    std::filesystem::create_directories(dir.path / "sub");
    dir.write("sub/x0001.mp4", "video");
    // This is the file "../x" would reach from the log's folder. It exists, so the missing link
    // shows that the name was refused, not that the clip was absent.
    dir.write("x0001.mp4", "video");
    for (const char* prefix : {"sub/x", "../x", "/tmp/x"}) {
        auto imp = gi::import_telemetry_file(dir.write("sub/log.vbo", vbox_log(4, prefix)));
        ASSERT_TRUE(imp) << imp.error();
        EXPECT_FALSE(imp->video) << prefix;
    }
    // The counterpart: the same log with a bare prefix finds the clip lying beside it.
    auto ok = gi::import_telemetry_file(dir.write("sub/log.vbo", vbox_log(4, "x")));
    ASSERT_TRUE(ok && ok->video);
}

TEST(VboxImport, DatesClocksAndCaseOnlyDuplicates) {
    // Day before month is tried first, so 05/06/2019 is 5 June; 12/25/2019 only makes sense as
    // month first. Two-digit years fall in this century, and an impossible day gives no date.
    struct Case {
        const char* line;
        double tod;
        std::optional<double> anchor;
    } cases[] = {
        {"Logged 31/07/2019 at 10:23:45", 37400, 1564531200.0 + 37400},
        {"12/25/2019", 0, 1577232000.0},
        {"05/06/2019", 0, 1559692800.0},
        {"07/31/19", 0, 1564531200.0},
        {"30/02/2020", 0, std::nullopt},
        {"31/07/2019 23:59:50", 5, 1564531200.0 + 5 + 86400},
        {"31/07/2019 00:00:10", 86395, 1564531200.0 + 86395 - 86400},
        {"no date here", 0, std::nullopt},
    };
    // The date line may be written on the other side of midnight from the first row. Written at
    // 23:59:50 with a row at 5 s, the row belongs to the next day; written at 00:00:10 with a row
    // at 86395 s, to the day before.
    for (const auto& c : cases) EXPECT_EQ(gi::vbox_anchor(c.line, c.tod), c.anchor) << c.line;

    fmtb::TempDir dir;
    // The three spellings of the satellite count collapse into one channel, while Temp and TEMP
    // hold different values and both survive, the second with a suffix. No date is given, so there
    // is no gps_unix.
    auto imp = gi::import_telemetry_file(dir.write(
        "case.vbo",
        "[column names]\ntime Sats SATS satellites Temp TEMP\n[data]\n100000 5 5 5 1 2\n100001 5 5 5 1 2\n"));
    ASSERT_TRUE(imp) << imp.error();
    EXPECT_EQ(names(imp->recording), (std::vector<std::string>{"gps_utc", "satellites", "temp", "temp_2"}));
    sys::ScopedLanguage en(sys::Lang::En);
    // A single time value parses as a log but leaves nothing to import, and is reported as empty.
    auto one = gi::import_telemetry_file(dir.write("one.vbo", "[column names]\ntime\n[data]\n100000\n"));
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error(), "Empty VBOX log \u201c" + (dir.path / "one.vbo").string() + "\u201d.");
    // A folder path with a trailing slash has no file name to choose a reader by; it must come
    // back as an error.
    auto dir_as_log = gi::import_telemetry_file((dir.path).string() + "/");
    EXPECT_FALSE(dir_as_log);
}

// A FIFO or a folder given as a camera file or a VBOX log: the refusal names it, its reason in
// the interface's language (never the C library's English inside French).
TEST(CameraImport, AFifoOrAFolderIsRefusedInTheInterfacesLanguage) {
    fmtb::TempDir dir;
    const std::string fifo_mp4 = (dir.path / "pipe.mp4").string(),
                      fifo_vbo = (dir.path / "pipe.vbo").string();
    // A FIFO opened plainly for reading waits until something writes to it, and nothing does here.
    // The importers must refuse it beforehand or this test would hang.
    ASSERT_EQ(::mkfifo(fifo_mp4.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(fifo_vbo.c_str(), 0600), 0);
    const std::string folder_mp4 = (dir.path / "folder.mp4").string();
    // The folder has a camera file's extension, so it reaches the telemetry reader and is refused
    // there, not by its name.
    std::filesystem::create_directory(folder_mp4);
    struct Case {
        std::string path;
        bool vbo;
        sys::Lang lang;
        std::string said;
    };
    const Case cases[] = {
        {fifo_mp4, false, sys::Lang::Fr,
         "Télémétrie GoPro illisible dans « " + fifo_mp4 +
             " » : erreur de lecture : pas un fichier ordinaire"},
        {folder_mp4, false, sys::Lang::Fr,
         "Télémétrie GoPro illisible dans « " + folder_mp4 + " » : erreur de lecture : C'est un dossier"},
        {fifo_vbo, true, sys::Lang::Fr,
         "Journal VBOX illisible « " + fifo_vbo + " » : pas un fichier ordinaire"},
        {fifo_vbo, true, sys::Lang::En,
         "Unreadable VBOX log \u201c" + fifo_vbo + "\u201d: not a regular file"},
    };
    for (const Case& c : cases) {
        sys::set_language(c.lang);
        const auto r = c.vbo ? gi::import_vbox_log(c.path) : gi::import_gopro_telemetry(c.path);
        // French is restored before the assertion, because a failed ASSERT leaves the test at once
        // and would pass the case's language on to later tests.
        sys::set_language(sys::Lang::Fr);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.said);
    }
}
