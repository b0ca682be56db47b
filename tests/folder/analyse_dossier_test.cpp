// Folder analysis on a track day's folder: dating, pairing, the link file read back, renaming by
// the result, and the hostile entries a card may hold.
#include "folder/analyse_dossier.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "camera_fixtures.hpp"
#include "folder/folder_fixture.hpp"
#include "format_builders.hpp"
#include "recording/qrn.hpp"
#include "system/lang.hpp"

namespace ad = folder::analyse_dossier;
namespace fs = std::filesystem;
using sys::Lang;
using sys::ScopedLanguage;

namespace {

ad::Correspondances scan(const fs::path& dir, std::vector<ad::Progress>* progress = nullptr) {
    auto [tx, rx] = sys::jobs::channel<ad::AnalyseMsg>();
    ad::Correspondances c = ad::analyse_folder(dir, tx);
    for (;;) {
        auto m = rx.try_recv();
        auto* msg = std::get_if<ad::AnalyseMsg>(&m);
        if (!msg) break;
        if (progress)
            if (auto* p = std::get_if<ad::Progress>(msg)) progress->push_back(*p);
    }
    return c;
}

std::vector<std::string> names(const std::vector<ad::Element>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.fichier);
    return out;
}

const ad::Element& named(const std::vector<ad::Element>& list, const std::string& name) {
    for (const auto& e : list)
        if (e.fichier == name) return e;
    throw std::runtime_error("no element " + name);
}

ad::Element dated(std::string name, double start, double end,
                  std::optional<ad::HeureSource> h = std::nullopt) {
    return ad::Element{std::move(name), start, end, std::nullopt, h};
}

void set_mtime(const fs::path& p, double unix_seconds) {
    const auto sys =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(unix_seconds)));
    fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

std::string read_text(const fs::path& p) {
    return sys::platform::read_file(p).value_or("<unreadable>");
}

}  // namespace

// ---- The track day's folder, end to end ----------------------------------------------------------

TEST(FolderAnalysis, TrackDayFolderIsDatedPairedSavedAndRenamed) {
    if (!folderfx::have_ffmpeg()) GTEST_SKIP() << "no ffmpeg";
    fmtb::TempDir dir;
    const folderfx::Folder f = folderfx::build_track_day(dir.path);
    const double t0 = folderfx::kDay3;

    std::vector<ad::Progress> progress;
    ad::Correspondances c = scan(dir.path, &progress);
    // The logs are not save files: only run1.qrn and the videos, in byte order of their names.
    EXPECT_EQ(names(c.qrn), f.recordings);
    EXPECT_EQ(names(c.videos), f.videos);
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress.back().done, 5u);
    EXPECT_EQ(progress.front().total, 5u);

    const ad::Element& run = c.qrn[0];
    EXPECT_FALSE(run.note) << *run.note;
    EXPECT_EQ(run.debut_utc, t0);
    EXPECT_EQ(run.fin_utc, t0 + 300);
    EXPECT_FALSE(run.heure);

    const ad::Element& gx = named(c.videos, "GX010123.MP4");
    EXPECT_EQ(gx.heure, ad::HeureSource::Gps);
    ASSERT_TRUE(gx.debut_utc);
    EXPECT_NEAR(*gx.debut_utc, t0 + 120, 1e-3);
    EXPECT_NEAR(*gx.fin_utc - *gx.debut_utc, 4.0, 1e-9);

    struct Clip {
        const char* name;
        double start;
    } clips[] = {{"clip_a.mp4", t0 + 60},
                 {"clip_b.mp4", t0 + 300},
                 {"clip_c.mov", folderfx::unix_of(2024, 5, 1, 9, 0, 30)}};
    for (const Clip& k : clips) {
        const ad::Element& e = named(c.videos, k.name);
        EXPECT_EQ(e.heure, ad::HeureSource::Camera) << k.name;
        EXPECT_EQ(e.debut_utc, k.start) << k.name;
        ASSERT_TRUE(e.fin_utc) << k.name;
        EXPECT_NEAR(*e.fin_utc - *e.debut_utc, 3.0, 0.15) << k.name;
    }
    // clip_b starts the very second the log ends: touching spans do not pair.
    const std::vector<ad::Lien> want{{"run1.qrn", "GX010123.MP4"}, {"run1.qrn", "clip_a.mp4"}};
    EXPECT_EQ(c.liens, want);

    // The link file is written and reads back equal (no element has a note).
    ScopedLanguage en(Lang::En);
    const ad::Message m = ad::finish_scan(dir.path, c);
    EXPECT_FALSE(m.error);
    EXPECT_EQ(m.text.now(),
              "2 link(s) saved in correspondances.velkor.json: opening one of these QRN files will offer "
              "its videos.");
    auto back = ad::read_link_file(dir.path);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->record, c);
    EXPECT_TRUE(back->notes.empty());

    // Opening the save (its name in another case) offers its videos, earliest first.
    auto offered = ad::linked_videos_for(dir.path / "RUN1.QRN");
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].element.fichier, "clip_a.mp4");
    EXPECT_EQ(offered[0].path, (dir.path / "clip_a.mp4").string());
    EXPECT_EQ(offered[1].element.fichier, "GX010123.MP4");

    // Renaming every row by date: each recording and video, with the camera's companions.
    const std::vector<ad::Ligne> rows = ad::build_table_rows(c);
    // clip_c (two days earlier), the two pairs (clip_a starts before the camera), clip_b.
    const std::vector<ad::Ligne> want_rows{{std::nullopt, 3}, {0, 1}, {0, 0}, {std::nullopt, 2}};
    EXPECT_EQ(rows, want_rows);
    std::vector<std::string> statuses;
    for (const ad::Ligne& row : ad::build_table_rows(c)) {
        auto done = ad::carry_out(dir.path, c, {row, ad::Mode::NomDate});
        ASSERT_TRUE(done);
        EXPECT_FALSE(done->message.error) << done->message.text.now();
        statuses.push_back(done->message.text.now());
    }
    const std::vector<std::string> want_statuses{
        "clip_c.mov \u2192 2024-05-01_09h00m30.mov",
        "run1.qrn \u2192 2024-05-03_10h00m00.qrn \u00b7 clip_a.mp4 \u2192 2024-05-03_10h00m00.mp4",
        "GX010123.MP4 \u2192 2024-05-03_10h00m00.MP4", "clip_b.mp4 \u2192 2024-05-03_10h05m00.mp4"};
    EXPECT_EQ(statuses, want_statuses);
    for (const char* gone : {"run1.qrn", "clip_a.mp4", "clip_b.mp4", "clip_c.mov", "GX010123.MP4",
                             "GL010123.LRV", "GX010123.THM", "GX010123.MP4.velkor.json"})
        EXPECT_FALSE(present(dir.path / gone)) << gone;
    for (const char* now :
         {"2024-05-03_10h00m00.qrn", "2024-05-03_10h00m00.mp4", "2024-05-03_10h00m00.MP4",
          "2024-05-03_10h00m00.LRV", "2024-05-03_10h00m00.THM", "2024-05-03_10h00m00.MP4.velkor.json",
          "2024-05-03_10h05m00.mp4", "2024-05-01_09h00m30.mov", "day3.csv"})
        EXPECT_TRUE(present(dir.path / now)) << now;
    EXPECT_EQ(read_text(dir.path / "2024-05-03_10h00m00.LRV"), "proxy");

    // The link file followed: the renamed save still finds its renamed videos.
    back = ad::read_link_file(dir.path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->record, c);
    offered = ad::linked_videos_for(dir.path / "2024-05-03_10h00m00.qrn");
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].element.fichier, "2024-05-03_10h00m00.mp4");
    EXPECT_EQ(offered[1].element.fichier, "2024-05-03_10h00m00.MP4");
}

TEST(FolderAnalysis, RenamingRefusesWholeRequestWhenOneDestinationExists) {
    ScopedLanguage en(Lang::En);
    fmtb::TempDir dir;
    folderfx::build_track_day(dir.path, false);
    ad::Correspondances c = scan(dir.path);
    ASSERT_EQ(c.liens.size(), 1u);
    ASSERT_TRUE(ad::save_correspondances(c, dir.path));
    const std::string before = read_text(dir.path / ad::kLinkFileName);
    // The thumbnail's new name is taken by another file: nothing of the request moves.
    camfx::write((dir.path / "2024-05-03_10h00m00.THM").string(), "someone else's");
    const ad::Ligne row{0, 0};
    auto done = ad::carry_out(dir.path, c, {row, ad::Mode::NomDate});
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->message.error);
    EXPECT_EQ(done->message.text.now(),
              "\u201cGX010123.MP4\u201d not renamed (file in use?): \u201c2024-05-03_10h00m00.THM\u201d "
              "already exists");
    EXPECT_TRUE(done->renamed.empty());
    for (const char* kept :
         {"run1.qrn", "GX010123.MP4", "GL010123.LRV", "GX010123.THM", "GX010123.MP4.velkor.json"})
        EXPECT_TRUE(present(dir.path / kept)) << kept;
    EXPECT_FALSE(present(dir.path / "2024-05-03_10h00m00.qrn"));
    EXPECT_EQ(read_text(dir.path / "2024-05-03_10h00m00.THM"), "someone else's");
    EXPECT_EQ(read_text(dir.path / ad::kLinkFileName), before);
    EXPECT_EQ(c.qrn[0].fichier, "run1.qrn");
}

TEST(FolderAnalysis, MovesThatMeetAnExistingNameAreUndone) {
    ScopedLanguage en(Lang::En);
    fmtb::TempDir dir;
    for (const char* n : {"a.mp4", "a.lrv", "taken.lrv"}) camfx::write((dir.path / n).string(), n);
    // Planned while free, taken before the second move (another program was quicker).
    const std::vector<ad::Move> moves{{"a.mp4", "b.mp4", "a.mp4"}, {"a.lrv", "taken.lrv", "a.mp4"}};
    auto r = ad::apply_moves(dir.path, moves);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              (sys::Bilingual{
                  "« a.mp4 » non renommé (fichier ouvert ?) : « taken.lrv » existe déjà",
                  "\u201ca.mp4\u201d not renamed (file in use?): \u201ctaken.lrv\u201d already exists"}));
    EXPECT_EQ(read_text(dir.path / "a.mp4"), "a.mp4");
    EXPECT_EQ(read_text(dir.path / "a.lrv"), "a.lrv");
    EXPECT_EQ(read_text(dir.path / "taken.lrv"), "taken.lrv");
    EXPECT_FALSE(present(dir.path / "b.mp4"));
}

// ---- Listing and dating ------------------------------------------------------------------------------

TEST(FolderAnalysis, ListingKeepsRegularFilesWithTheirExtensionsAnyCase) {
    fmtb::TempDir dir;
    for (const char* n :
         {"RUN1.QRN", "CLIP.MP4", "a.mp4", "b.360", "c.mov", "d.lrv", "e.thm", "notes.txt", "qrn", ".qrn"})
        camfx::write((dir.path / n).string(), "x");
    // What a card may also hold under such names: a folder, a FIFO, a link to nowhere.
    fs::create_directories(dir.path / "sub.qrn");
    camfx::write((dir.path / "sub.qrn" / "inner.qrn").string(), "x");
    fs::create_directories(dir.path / "dir.mp4");
    ASSERT_EQ(::mkfifo((dir.path / "pipe.qrn").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir.path / "pipe.mp4").c_str(), 0600), 0);
    fs::create_symlink(dir.path / "missing.qrn", dir.path / "dangling.qrn");
    const ad::Correspondances c = scan(dir.path);
    EXPECT_EQ(names(c.qrn), (std::vector<std::string>{"RUN1.QRN"}));
    EXPECT_EQ(names(c.videos), (std::vector<std::string>{"CLIP.MP4", "a.mp4", "b.360", "c.mov"}));
    // None is a real save or movie: listed, undated, with the reader's reason.
    for (const auto* list : {&c.qrn, &c.videos})
        for (const ad::Element& e : *list) {
            EXPECT_TRUE(e.note) << e.fichier;
            EXPECT_FALSE(e.debut_utc || e.fin_utc || e.heure) << e.fichier;
        }
    EXPECT_TRUE(c.liens.empty());
}

TEST(FolderAnalysis, ExtensionsAreComparedIgnoringAsciiCaseOnly) {
    struct Case {
        const char* path;
        bool video;
    } cases[] = {{"x.MP4", true},      {"x.Mov", true},  {"x.360", true}, {"x.mp4.txt", false},
                 {"mp4", false},       {".mp4", false},  {"x.", false},   {"x.mp\xC3\xA9", false},
                 {"x.\xFFmp4", false}, {"x.MP4 ", false}};
    for (const Case& k : cases)
        EXPECT_EQ(ad::has_extension(k.path, {"mp4", "360", "mov"}), k.video) << k.path;
}

TEST(FolderAnalysis, VideosAreDatedByGpsThenCameraThenFileDate) {
    fmtb::TempDir dir;
    const double t = 1714730400.0;
    // GPS9 whose first second has no lock: the first locked fix less its stream time.
    dir.write("gps.mp4", folderfx::gps_camera_mp4(t, 3, 1));
    // GPS5 only: each locked chunk's UTC time (2024-06-01 10:00:0s at camera time s × 1.001)
    // dates it before the camera clock (2024-01-01); chunks without a lock leave that clock.
    dir.write("gps5.mp4", camfx::gps5_camera_mp4(2));
    camfx::TrackSamples unlocked{
        camfx::TrackSpec{}, {camfx::gps5_second(0, 0), camfx::gps5_second(1, 0)}, 1001};
    dir.write("gps5_nolock.mp4", camfx::movie({unlocked}));
    // No clock at all: the file's date is its end.
    camfx::TrackSamples none{camfx::TrackSpec{}, {"abcd", "efgh"}, 1500};
    dir.write("noclock.mp4", camfx::movie({none}, std::nullopt, 0));
    set_mtime(dir.path / "noclock.mp4", t + 100.25);
    // A clock before 2001 is not a clock.
    dir.write("old.mov", camfx::movie({none}, std::nullopt, 2082844800u + 999'999'999u));
    set_mtime(dir.path / "old.mov", t);
    // A text file renamed: the movie reader's reason, and no file date.
    dir.write("text.mp4", "just some notes\n");

    const ad::Element gps = ad::date_video(dir.path / "gps.mp4");
    EXPECT_EQ(gps.heure, ad::HeureSource::Gps);
    ASSERT_TRUE(gps.debut_utc);
    EXPECT_NEAR(*gps.debut_utc, t, 1e-3);
    EXPECT_DOUBLE_EQ(*gps.fin_utc - *gps.debut_utc, 3.0);

    const ad::Element gps5 = ad::date_video(dir.path / "gps5.mp4");
    EXPECT_EQ(gps5.heure, ad::HeureSource::Gps);
    ASSERT_TRUE(gps5.debut_utc);
    // The first chunk's origin, 10:00:00 at camera time 0 (the second's, 10:00:01 at 1.001 s,
    // agrees with it).
    EXPECT_NEAR(*gps5.debut_utc, 1717236000.0, 1e-6);
    const ad::Element gps5_nolock = ad::date_video(dir.path / "gps5_nolock.mp4");
    EXPECT_EQ(gps5_nolock.heure, ad::HeureSource::Camera);
    EXPECT_EQ(gps5_nolock.debut_utc, 1704067200.0);

    const ad::Element noclock = ad::date_video(dir.path / "noclock.mp4");
    EXPECT_EQ(noclock.heure, ad::HeureSource::Fichier);
    ASSERT_TRUE(noclock.fin_utc);
    EXPECT_NEAR(*noclock.fin_utc, t + 100.25, 1e-6);
    EXPECT_NEAR(*noclock.debut_utc, t + 100.25 - 3.0, 1e-6);

    EXPECT_EQ(ad::date_video(dir.path / "old.mov").heure, ad::HeureSource::Fichier);

    const ad::Element text = ad::date_video(dir.path / "text.mp4");
    ASSERT_TRUE(text.note);
    EXPECT_TRUE(text.note->now().starts_with("box '")) << *text.note;
    EXPECT_FALSE(text.debut_utc || text.heure);
}

// A camera whose clock runs on local time, 8 h ahead of UTC, with GPS5 telemetry: its GPS time
// dates it, as its import does, and it pairs with the log it was filmed beside.
TEST(FolderAnalysis, CameraOnLocalTimeIsDatedByItsGps) {
    fmtb::TempDir dir;
    const double gps = folderfx::unix_of(2024, 6, 1, 10, 0, 0);
    folderfx::write_save(dir.path / "run.qrn", folderfx::logger_csv(gps - 60, 300));
    camfx::TrackSamples t{camfx::TrackSpec{}, {}, 1001};
    for (int s = 0; s < 5; ++s) t.samples.push_back(camfx::gps5_second(s));
    const auto local_mac = static_cast<std::uint32_t>(gps + 8 * 3600 + 2082844800.0);
    dir.write("GOPR0042.MP4", camfx::movie({t}, std::nullopt, local_mac));
    const ad::Correspondances c = scan(dir.path);
    ASSERT_EQ(c.videos.size(), 1u);
    EXPECT_EQ(c.videos[0].heure, ad::HeureSource::Gps);
    ASSERT_TRUE(c.videos[0].debut_utc);
    // Chunk 0 says 10:00:00 at camera time 0, as the other chunks do within a few milliseconds.
    EXPECT_NEAR(*c.videos[0].debut_utc, gps, 1e-6);
    const std::vector<ad::Lien> want{{"run.qrn", "GOPR0042.MP4"}};
    EXPECT_EQ(c.liens, want);
}

TEST(FolderAnalysis, BrokenSaveIsListedWithItsReasonAndPairsWithNothing) {
    fmtb::TempDir dir;
    dir.write("bad.qrn", "QRN1 cut short");
    // A log without a UTC clock: a readable save with no date, and no note.
    folderfx::write_save(dir.path / "noclock.qrn", "time,speed\n0.0,1\n0.1,2\n");
    dir.write("clip.mp4", camfx::movie({camfx::TrackSamples{camfx::TrackSpec{}, {"abcd"}, 1000}}));
    const ad::Correspondances c = scan(dir.path);
    ASSERT_EQ(c.qrn.size(), 2u);
    EXPECT_TRUE(c.qrn[0].note);
    EXPECT_FALSE(c.qrn[0].debut_utc);
    EXPECT_FALSE(c.qrn[1].note) << *c.qrn[1].note;
    EXPECT_FALSE(c.qrn[1].debut_utc || c.qrn[1].fin_utc);
    EXPECT_EQ(c.videos[0].heure, ad::HeureSource::Camera);
    EXPECT_TRUE(c.liens.empty());
    // The reason, found in the scan's language, reads as the reader says it in the language in
    // force when the table is drawn.
    for (const Lang lang : {Lang::Fr, Lang::En}) {
        ScopedLanguage l(lang);
        std::ostringstream shown;
        shown << *c.qrn[0].note;
        const auto reader = recording::qrn::read_stream((dir.path / "bad.qrn").string());
        ASSERT_FALSE(reader);
        EXPECT_EQ(shown.str(), reader.error());
    }
}

TEST(FolderAnalysis, PairingNeedsAStrictOverlap) {
    const std::vector<ad::Element> qrn{
        dated("a.qrn", 100, 400), {"undated.qrn", {}, {}, {}, {}}, dated("b.qrn", 1000, 1100)};
    const std::vector<ad::Element> videos{dated("v1.mp4", 400, 600),
                                          dated("v2.mp4", 390, 450),
                                          dated("v3.mp4", 0, 150),
                                          {"undated.mp4", {}, {}, {}, {}},
                                          dated("v4.mp4", 1050, 1060)};
    const std::vector<ad::Lien> want{{"a.qrn", "v2.mp4"}, {"a.qrn", "v3.mp4"}, {"b.qrn", "v4.mp4"}};
    EXPECT_EQ(ad::pair_elements(qrn, videos), want);
}

// ---- The scan's worker and state -------------------------------------------------------------

TEST(FolderAnalysis, AbandonedScanStopsAndOnlyTheNewestOneIsSaved) {
    fmtb::TempDir first, second;
    for (int i = 0; i < 200; ++i) first.write(fmt::format("r{:03}.qrn", i), "QRN1 broken");
    folderfx::build_track_day(second.path, false);

    // A cancelled scan dates nothing more and sends nothing.
    std::atomic<bool> stop{true};
    auto [tx, rx] = sys::jobs::channel<ad::AnalyseMsg>();
    const ad::Correspondances none = ad::analyse_folder(first.path, tx, &stop);
    EXPECT_TRUE(none.qrn.empty());
    EXPECT_TRUE(std::holds_alternative<sys::jobs::Empty>(rx.try_recv()));

    ScopedLanguage en(Lang::En);
    ad::FolderAnalysisState state;
    state.start(first.path);
    EXPECT_TRUE(state.running());
    state.start(second.path);
    for (int i = 0; i < 2000 && state.poll(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(state.running());
    ASSERT_TRUE(state.result);
    EXPECT_EQ(state.folder, second.path);
    EXPECT_EQ(names(state.result->qrn), (std::vector<std::string>{"run1.qrn"}));
    EXPECT_EQ(state.done, 2u);
    EXPECT_EQ(state.total, 2u);
    ASSERT_TRUE(state.message);
    EXPECT_FALSE(state.message->error);
    EXPECT_TRUE(present(second.path / ad::kLinkFileName));
    EXPECT_FALSE(present(first.path / ad::kLinkFileName));
    EXPECT_EQ(ad::progress_text(3, 1000), "Analysing: 3 / 1000 files");
}

TEST(FolderAnalysis, EmptyOrUnreadableFolderWritesNothing) {
    ScopedLanguage en(Lang::En);
    fmtb::TempDir dir;
    dir.write(std::string(ad::kLinkFileName), "kept");
    dir.write("day1.csv", folderfx::logger_csv(folderfx::kDay3, 5));
    for (const fs::path& p : {dir.path, dir.path / "missing"}) {
        ad::FolderAnalysisState state;
        state.start(p);
        for (int i = 0; i < 2000 && state.poll(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(state.message);
        EXPECT_EQ(*state.message, (ad::Message{{"Aucun fichier QRN ni vidéo dans ce dossier.",
                                                "No QRN file or video in this folder."},
                                               false}));
        ASSERT_TRUE(state.result);
        EXPECT_TRUE(state.result->qrn.empty() && state.result->videos.empty());
    }
    EXPECT_EQ(read_text(dir.path / ad::kLinkFileName), "kept");
}

// ---- The link file ---------------------------------------------------------------------------------

TEST(LinkFile, IsWrittenInItsExactForm) {
    ad::Correspondances c;
    c.qrn = {dated("run1.qrn", 1700000000.5, 1700000300)};
    c.videos = {dated("GX01.MP4", 1700000010, 1700000020, ad::HeureSource::Gps),
                {"x.mp4", {}, {}, sys::either("broken"), {}}};
    c.liens = {{"run1.qrn", "GX01.MP4"}};
    EXPECT_EQ(ad::to_link_json(c), R"({
  "format": 1,
  "qrn": [
    {
      "fichier": "run1.qrn",
      "debut_utc": 1700000000.5,
      "fin_utc": 1700000300.0
    }
  ],
  "videos": [
    {
      "fichier": "GX01.MP4",
      "debut_utc": 1700000010.0,
      "fin_utc": 1700000020.0,
      "heure": "gps"
    },
    {
      "fichier": "x.mp4",
      "debut_utc": null,
      "fin_utc": null
    }
  ],
  "liens": [
    {
      "qrn": "run1.qrn",
      "video": "GX01.MP4"
    }
  ]
})");
}

TEST(LinkFile, ReaderAcceptsAndRefusesAsTheRecordSays) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"format":1,"qrn":[],"videos":[],"liens":[]})", true},
        {R"({"format":1,"qrn":[],"liens":[]})", false},
        {R"({"format":2,"qrn":[{"fichier":"a.qrn"}],"videos":[{"fichier":"v.mp4","debut_utc":null,"heure":null}],"liens":[]})",
         true},
        {R"({"format":1,"qrn":[],"videos":[{"fichier":"v","debut_utc":1,"fin_utc":2,"heure":"GPS"}],"liens":[]})",
         false},
        {R"({"format":1,"qrn":[],"videos":[{"fichier":"v","debut_utc":1,"fin_utc":2,"heure":{"camera":null}}],"liens":[]})",
         true},
        {R"({"format":-1,"qrn":[],"videos":[],"liens":[]})", false},
        {R"({"format":1.5,"qrn":[],"videos":[],"liens":[]})", false},
        {R"({"format":4294967296,"qrn":[],"videos":[],"liens":[]})", false},
        {R"({"format":1,"qrn":[],"videos":[],"liens":[],"extra":{"x":[1]}})", true},
        {R"({"format":1,"format":1,"qrn":[],"videos":[],"liens":[]})", false},
        {R"([1,[["a.qrn",null,null]],[["v.mp4",1,2,"camera"]],[["a.qrn","v.mp4"]]])", true},
        {R"([1,[["a.qrn",null]],[],[]])", false},
        {R"([1,[],[],[["a.qrn"]]])", false},
        {R"([1,[],[]])", false},
        {R"({"format":1,"qrn":[],"videos":[],"liens":[]} x)", false},
        {R"({"format":1,"qrn":[],"videos":[],"liens":[{"qrn":"a"}]})", false},
    };
    for (const Case& k : cases) EXPECT_EQ(ad::correspondances_from_json(k.text).has_value(), k.ok) << k.text;
    auto read = ad::correspondances_from_json(
        R"({"format":2,"qrn":[],"videos":[{"fichier":"v.mp4","debut_utc":1,"fin_utc":2,"heure":{"camera":null}}],"liens":[]})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->videos[0].heure, ad::HeureSource::Camera);
    EXPECT_EQ(read->format, 2u);
    // Deep nesting hits the engine's limit instead of the stack.
    std::string deep = R"({"format":1,"qrn":[],"videos":[],"liens":[],"x":)" + std::string(100000, '[');
    EXPECT_FALSE(ad::correspondances_from_json(deep));
}

TEST(LinkFile, WriteFailureNamesTheFile) {
    ScopedLanguage en(Lang::En);
    fmtb::TempDir dir;
    auto r = ad::save_correspondances({}, dir.path / "missing");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().now(), "Cannot write correspondances.velkor.json: No such file or directory");
    // A folder in the file's place is not replaced.
    fs::create_directories(dir.path / "ro" / ad::kLinkFileName);
    EXPECT_FALSE(ad::save_correspondances({}, dir.path / "ro"));
    EXPECT_TRUE(fs::is_directory(dir.path / "ro" / ad::kLinkFileName));
}

// A scan run in French whose link file cannot be written: the failure, and a finished scan's
// outcome, read in English once the interface is switched.
TEST(FolderAnalysis, OutcomeFollowsTheLanguage) {
    const auto now_text = [](const sys::Bilingual& t) { return t.now(); };
    fmtb::TempDir dir;
    folderfx::build_track_day(dir.path, false);
    fs::create_directories(dir.path / ad::kLinkFileName);  // a folder where the link file goes
    ScopedLanguage fr(Lang::Fr);
    ad::FolderAnalysisState state;
    state.start(dir.path);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (state.poll() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(state.running());
    ASSERT_TRUE(state.message);
    EXPECT_TRUE(state.message->error);
    const std::string where = (dir.path / ad::kLinkFileName).string();
    EXPECT_EQ(now_text(state.message->text), "Écriture de correspondances.velkor.json impossible : « " +
                                                 where +
                                                 " » n'est pas un fichier ordinaire : rien n'a été écrit.");
    sys::set_language(Lang::En);
    EXPECT_EQ(now_text(state.message->text), "Cannot write correspondances.velkor.json: \u201c" + where +
                                                 "\u201d is not a regular file: nothing was written.");

    fs::remove(dir.path / ad::kLinkFileName);
    sys::set_language(Lang::Fr);
    state.start(dir.path);
    const auto again = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (state.poll() && std::chrono::steady_clock::now() < again)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(state.message);
    ASSERT_FALSE(state.message->error) << now_text(state.message->text);
    ASSERT_TRUE(state.result);
    const std::size_t links = state.result->liens.size();
    EXPECT_EQ(
        now_text(state.message->text),
        fmt::format(
            "{} lien(s) enregistré(s) dans correspondances.velkor.json : à l'ouverture d'un de ces QRN, "
            "ses vidéos seront proposées.",
            links));
    sys::set_language(Lang::En);
    EXPECT_EQ(
        now_text(state.message->text),
        fmt::format(
            "{} link(s) saved in correspondances.velkor.json: opening one of these QRN files will offer "
            "its videos.",
            links));
}

TEST(LinkFile, OnlyBareNamesInsideTheFolderAreOffered) {
    fmtb::TempDir dir;
    fs::create_directories(dir.path / "card");
    for (const char* n : {"ok.mp4", "late.mp4", "undated.mp4", "Case.mp4"})
        dir.write(std::string("card/") + n, "v");
    dir.write("outside.mp4", "v");
    dir.write("card/x", "v");
    ad::Correspondances c;
    c.qrn = {dated("RUN1.qrn", 100, 200)};
    c.videos = {{"undated.mp4", {}, {}, {}, {}}, dated("late.mp4", 150, 160),
                dated("ok.mp4", 110, 120),       dated("../outside.mp4", 100, 200),
                dated("/etc/passwd", 100, 200),  dated("a/../x", 100, 200),
                dated("..", 100, 200),           dated("case.mp4", 100, 200),
                dated("deleted.mp4", 100, 200)};
    for (const char* v : {"undated.mp4", "late.mp4", "ok.mp4", "../outside.mp4", "/etc/passwd", "a/../x",
                          "..", "case.mp4", "deleted.mp4", "unlisted.mp4"})
        c.liens.push_back({"RUN1.qrn", v});
    c.liens.push_back({"RUN1.qrn", "OK.mp4"});  // the video's name differs in case: not listed
    c.liens.push_back({"../RUN1.qrn", "ok.mp4"});
    c.liens.push_back({"other.qrn", "ok.mp4"});
    ASSERT_TRUE(ad::save_correspondances(c, dir.path / "card"));

    auto file = ad::read_link_file(dir.path / "card");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->notes.size(), 9u);  // four elements and five links
    const auto offered = ad::linked_videos_for(dir.path / "card" / "run1.QRN");
    std::vector<std::string> got;
    for (const auto& v : offered) got.push_back(v.path);
    const fs::path card = dir.path / "card";
    EXPECT_EQ(got, (std::vector<std::string>{(card / "ok.mp4").string(), (card / "late.mp4").string(),
                                             (card / "undated.mp4").string()}));
    EXPECT_TRUE(ad::linked_videos_for("/").empty());
    EXPECT_TRUE(ad::linked_videos_for(dir.path / "no-link-file-here" / "run1.qrn").empty());
}

TEST(LinkFile, HostileLinkFilesGiveNoVideos) {
    fmtb::TempDir dir;
    dir.write("v.mp4", "v");
    const std::string good =
        R"({"format":1,"qrn":[],"videos":[{"fichier":"v.mp4","debut_utc":1,"fin_utc":2}],"liens":[{"qrn":"r.qrn","video":"v.mp4"}]})";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"17 MiB of white space after a valid record", good + std::string(17u << 20, ' ')},
        {"nesting past the limit", std::string(5000, '[') + std::string(5000, ']')},
        {"bad UTF-8 in a name", R"({"format":1,"qrn":[],"videos":[{"fichier":"v.mp4)"
                                "\xFF"
                                R"(","debut_utc":1,"fin_utc":2}],"liens":[]})"},
        {"numbers past f64",
         R"({"format":1,"qrn":[],"videos":[{"fichier":"v.mp4","debut_utc":1e400,"fin_utc":2}],"liens":[]})"},
    };
    dir.write(std::string(ad::kLinkFileName), good);
    ASSERT_EQ(ad::linked_videos_for(dir.path / "r.qrn").size(), 1u);
    for (const Case& k : cases) {
        dir.write(std::string(ad::kLinkFileName), k.text);
        EXPECT_FALSE(ad::read_link_file(dir.path)) << k.what;
        EXPECT_TRUE(ad::linked_videos_for(dir.path / "r.qrn").empty()) << k.what;
    }
    // A FIFO in the link file's place is refused at once instead of waiting for a writer.
    fs::remove(dir.path / ad::kLinkFileName);
    ASSERT_EQ(::mkfifo((dir.path / ad::kLinkFileName).c_str(), 0600), 0);
    EXPECT_TRUE(ad::linked_videos_for(dir.path / "r.qrn").empty());
    EXPECT_TRUE(ad::link_file_exists(dir.path));
}

// ---- The result table ------------------------------------------------------------------------------

TEST(FolderTable, RowsPairsFirstByStartsUndatedLast) {
    ad::Correspondances c;
    c.qrn = {{"undated.qrn", {}, {}, sys::either("bad"), {}},
             dated("r.qrn", 1000, 2000),
             dated("lone.qrn", 500, 600)};
    c.videos = {dated("v2.mp4", 1500, 1600),
                dated("v1.mp4", 1100, 1200),
                dated("alone.mp4", 1300, 1400),
                {"x.mp4", {}, {}, sys::either("broken"), {}}};
    c.liens = {{"r.qrn", "v2.mp4"}, {"r.qrn", "v1.mp4"}, {"r.qrn", "missing.mp4"}};
    const std::vector<ad::Ligne> want{{2, std::nullopt}, {1, 1},           {1, 0}, {std::nullopt, 2},
                                      {0, std::nullopt}, {std::nullopt, 3}};
    EXPECT_EQ(ad::build_table_rows(c), want);
}

TEST(FolderTable, CellTextsAndButtons) {
    ScopedLanguage en(Lang::En);
    ad::Correspondances c;
    c.qrn = {dated("run1.qrn", 1717171717.5, 1717172000), {"bad.qrn", {}, {}, sys::either("broken"), {}}};
    c.videos = {dated("run1.mp4", 1717171700, 1717172000, ad::HeureSource::Camera),
                dated("GX01.MP4", 36123.0, 36873.0, ad::HeureSource::Gps)};
    const ad::Ligne same{0, 0}, other{0, 1}, undated{1, std::nullopt}, video_only{std::nullopt, 1};
    EXPECT_EQ(ad::start_cell(c, same), "2024-05-31 16:08:37");
    EXPECT_EQ(ad::start_cell(c, undated), "\u2014");
    EXPECT_EQ(ad::start_cell(c, video_only), "1970-01-01 10:02:03");
    EXPECT_EQ(ad::time_source_label(c.videos[1]), "10:02:03 \u2192 10:14:33 \u00b7 13 min \u00b7 video GPS");
    EXPECT_EQ(ad::time_source_label(c.qrn[1]), "no time");
    EXPECT_EQ(ad::time_source_label({"v", {}, {}, {}, ad::HeureSource::Fichier}), "no time \u00b7 file date");
    EXPECT_FALSE(ad::same_name_tooltip(c, same));  // run1 and run1
    EXPECT_EQ(ad::same_name_tooltip(c, other), "The video takes the recording's name: \u201crun1\u201d");
    EXPECT_FALSE(ad::same_name_tooltip(c, video_only));
    EXPECT_EQ(ad::dated_name_tooltip(c, same),
              "Renames to \u201c2024-05-31_16h08m37\u201d (UTC start date and time), extension kept");
    EXPECT_FALSE(ad::dated_name_tooltip(c, undated));
    ScopedLanguage fr(Lang::Fr);
    EXPECT_EQ(ad::time_source_label(c.videos[0]),
              "16:08:20 \u2192 16:13:20 \u00b7 5 min \u00b7 horloge de la caméra");
}

TEST(FolderTable, TimesRoundToTheMillisecondAndStayOnTheCalendar) {
    EXPECT_EQ(ad::format_hms(1717171717.9996), "16:08:38");
    EXPECT_EQ(ad::format_hms(-0.5), "23:59:59");
    EXPECT_EQ(ad::format_hms(1e300), "");
    EXPECT_EQ(ad::format_hms(NAN), "");
    EXPECT_EQ(ad::dated_name(1700000000.9), "2023-11-14_22h13m20");
    EXPECT_EQ(ad::dated_name(951782400.0), "2000-02-29_00h00m00");
    EXPECT_EQ(ad::dated_name(-1.0), "1969-12-31_23h59m59");
    EXPECT_FALSE(ad::dated_name(INFINITY));
    EXPECT_FALSE(ad::dated_name(1e200));
}

TEST(FolderTable, ColumnWidthsAreStoredOnceADragEnds) {
    const std::array<float, 4> stored{300, 300, 300, 300};
    const std::array<float, 4> dragged{300, 412.4f, 300, 300};
    EXPECT_FALSE(ad::widths_to_store(dragged, stored, true));
    EXPECT_EQ(ad::widths_to_store(dragged, stored, false), (std::array<float, 4>{300, 412, 300, 300}));
    const std::array<float, 4> nudged{300.5f, 299.6f, 300, 300};
    EXPECT_FALSE(ad::widths_to_store(nudged, stored, false));
    const std::array<float, 3> three{1, 2, 3};
    EXPECT_FALSE(ad::widths_to_store(three, stored, false));
    const std::array<float, 4> nan{NAN, 500, 300, 300};
    EXPECT_FALSE(ad::widths_to_store(nan, stored, false));
}

TEST(FolderTable, MeasuredTableKeepsRoomForItsColumns) {
    EXPECT_EQ(ad::table_reservation({300, 300, 300, 300}, 8.0f), (std::array<float, 2>{1224, 200}));
    EXPECT_EQ(ad::table_reservation({60, 412, 300, 75}, 4.5f), (std::array<float, 2>{860.5f, 200}));
}

TEST(FolderTable, WindowFirstOpensInsideItsArea) {
    struct Case {
        const char* what;
        std::array<float, 2> area_pos, area_size;
        ad::FirstPlacement expected;
    } cases[] = {
        {"room to spare", {0, 20}, {1600, 1000}, {{60, 80}, {1260, 480}}},
        {"narrower than the window", {0, 20}, {1200, 780}, {{0, 80}, {1200, 480}}},
        {"a little room beside it", {10, 20}, {1290, 500}, {{40, 40}, {1260, 480}}},
        {"smaller both ways", {0, 20}, {800, 300}, {{0, 20}, {800, 300}}},
        {"no room at all", {0, 20}, {-5, 0}, {{0, 20}, {0, 0}}},
    };
    for (const Case& k : cases) {
        const ad::FirstPlacement p = ad::first_placement({1260, 480}, k.area_pos, k.area_size, 60);
        EXPECT_EQ(p.pos, k.expected.pos) << k.what;
        EXPECT_EQ(p.size, k.expected.size) << k.what;
    }
}

// ---- Renaming --------------------------------------------------------------------------------------

TEST(FolderRename, CameraFileTakesTheRecordingsNameWithItsCompanions) {
    struct Case {
        const char* what;
        std::vector<std::string> present;
        std::vector<std::string> expected;
        std::string result;
    } cases[] = {
        {"free names", {}, {"run1.MP4", "run1.LRV", "run1.THM", "run1.MP4.velkor.json"}, "run1.MP4"},
        {"run1.MP4 taken",
         {"run1.MP4"},
         {"run1_2.MP4", "run1_2.LRV", "run1_2.THM", "run1_2.MP4.velkor.json"},
         "run1_2.MP4"},
        {"run1.MP4 a folder, run1_2.MP4 a dangling link",
         {"run1.MP4/", "run1_2.MP4@"},
         {"run1_3.MP4", "run1_3.LRV"},
         "run1_3.MP4"},
    };
    for (const Case& k : cases) {
        fmtb::TempDir dir;
        for (const char* n : {"GX010123.MP4", "GL010123.LRV", "GX010123.THM", "GX010123.MP4.velkor.json",
                              "GX010124.THM", "other.lrv"})
            dir.write(n, n);
        for (const std::string& p : k.present) {
            if (p.back() == '/')
                fs::create_directories(dir.path / p.substr(0, p.size() - 1));
            else if (p.back() == '@')
                fs::create_symlink(dir.path / "nowhere", dir.path / p.substr(0, p.size() - 1));
            else
                dir.write(p, "taken");
        }
        auto r = ad::rename_file(dir.path, "GX010123.MP4", "run1", true);
        ASSERT_TRUE(r) << k.what << ": " << r.error();
        EXPECT_EQ(*r, k.result) << k.what;
        for (const std::string& e : k.expected) EXPECT_TRUE(present(dir.path / e)) << k.what << ": " << e;
        for (const char* n : {"GX010123.MP4", "GL010123.LRV", "GX010123.THM", "GX010123.MP4.velkor.json"})
            EXPECT_FALSE(present(dir.path / n)) << k.what << ": " << n;
        EXPECT_EQ(read_text(dir.path / k.result), "GX010123.MP4");
        EXPECT_TRUE(present(dir.path / "GX010124.THM") && present(dir.path / "other.lrv")) << k.what;
    }
}

TEST(FolderRename, SuffixSkipsTakenNamesAndSameStemTouchesNothing) {
    fmtb::TempDir dir;
    for (const char* n : {"run1_2.mp4", "run1.mp4", "run1_2.lrv"}) dir.write(n, n);
    auto r = ad::rename_file(dir.path, "run1_2.mp4", "run1", true);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "run1_3.mp4");
    EXPECT_EQ(read_text(dir.path / "run1_3.lrv"), "run1_2.lrv");
    // The stem already there: nothing moves, not even a companion with another stem's case.
    dir.write("clip.mp4", "c");
    dir.write("CLIP.lrv", "l");
    EXPECT_EQ(ad::rename_file(dir.path, "clip.mp4", "clip", true), "clip.mp4");
    EXPECT_TRUE(present(dir.path / "CLIP.lrv"));
    // A stem that is no bare name is refused.
    EXPECT_FALSE(ad::rename_file(dir.path, "clip.mp4", "../clip2", false));
    EXPECT_FALSE(ad::rename_file(dir.path, "clip.mp4", "a/b", false));
    EXPECT_TRUE(present(dir.path / "clip.mp4"));
}

TEST(FolderRename, RequestsByRowAndTheirStatus) {
    ScopedLanguage en(Lang::En);
    fmtb::TempDir dir;
    for (const char* n : {"run1.qrn", "GX010123.MP4", "GL010123.LRV", "lone.mov"}) dir.write(n, n);
    ad::Correspondances c;
    c.qrn = {dated("run1.qrn", 1700000000.9, 1700000100)};
    c.videos = {dated("GX010123.MP4", 1700000005, 1700000050, ad::HeureSource::Gps),
                dated("lone.mov", 1700001000, 1700001010, ad::HeureSource::Camera)};
    c.liens = {{"run1.qrn", "GX010123.MP4"}};
    const ad::Ligne pair{0, 0}, lone{std::nullopt, 1};

    EXPECT_FALSE(ad::carry_out(dir.path, c, {lone, ad::Mode::MemeNom}));  // no recording
    EXPECT_FALSE(ad::carry_out(dir.path, c, {{std::nullopt, 7}, ad::Mode::NomDate}));

    auto same = ad::carry_out(dir.path, c, {pair, ad::Mode::MemeNom});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->message, (ad::Message{sys::either("GX010123.MP4 \u2192 run1.MP4"), false}));
    EXPECT_EQ(c.videos[0].fichier, "run1.MP4");
    EXPECT_EQ(c.liens[0], (ad::Lien{"run1.qrn", "run1.MP4"}));
    EXPECT_TRUE(present(dir.path / "run1.LRV"));
    EXPECT_TRUE(present(dir.path / "run1.qrn"));

    auto again = ad::carry_out(dir.path, c, {pair, ad::Mode::MemeNom});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->message, (ad::Message{{"Déjà à ce nom.", "Already named so."}, false}));
    EXPECT_TRUE(again->renamed.empty());

    auto lone_dated = ad::carry_out(dir.path, c, {lone, ad::Mode::NomDate});
    ASSERT_TRUE(lone_dated);
    EXPECT_EQ(lone_dated->message.text.now(), "lone.mov \u2192 2023-11-14_22h30m00.mov");

    auto dated_pair = ad::carry_out(dir.path, c, {pair, ad::Mode::NomDate});
    ASSERT_TRUE(dated_pair);
    const std::vector<std::pair<std::string, std::string>> want{{"run1.qrn", "2023-11-14_22h13m20.qrn"},
                                                                {"run1.MP4", "2023-11-14_22h13m20.MP4"}};
    EXPECT_EQ(dated_pair->renamed, want);
    EXPECT_TRUE(present(dir.path / "2023-11-14_22h13m20.LRV"));
    auto file = ad::read_link_file(dir.path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->record, c);

    // A file gone from under the table: its name and the system's reason; nothing else moved.
    c.videos[0].fichier = "vanished.MP4";
    dir.write("vanished.LRV", "proxy");
    auto gone = ad::carry_out(dir.path, c, {pair, ad::Mode::MemeNom});
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->message.error);
    EXPECT_EQ(gone->message.text.now(),
              "\u201cvanished.MP4\u201d not renamed (file in use?): No such file or directory");
    EXPECT_TRUE(present(dir.path / "vanished.LRV"));
}

// A refused renaming made in French reads in English once the interface is switched, and in
// French again after: the program's words, the names and the system's reason.
TEST(FolderRename, RefusalsFollowTheLanguageSwitch) {
    struct Case {
        const char* what;
        std::function<void(fmtb::TempDir&, ad::Correspondances&)> arrange;
        std::string fr, en;
    };
    const std::vector<Case> cases = {
        {"a companion's name taken",
         [](fmtb::TempDir& dir, ad::Correspondances&) { dir.write("run1.LRV", "someone else's"); },
         "« GX010123.MP4 » non renommé (fichier ouvert ?) : « run1.LRV » existe déjà",
         "\u201cGX010123.MP4\u201d not renamed (file in use?): \u201crun1.LRV\u201d already exists"},
        {"the file gone from under the table",
         [](fmtb::TempDir&, ad::Correspondances& c) { c.videos[0].fichier = "vanished.MP4"; },
         "« vanished.MP4 » non renommé (fichier ouvert ?) : Aucun fichier ou dossier de ce nom",
         "\u201cvanished.MP4\u201d not renamed (file in use?): No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fmtb::TempDir dir;
        for (const char* n : {"run1.qrn", "GX010123.MP4", "GL010123.LRV", "vanished.LRV"}) dir.write(n, n);
        ad::Correspondances rec;
        rec.qrn = {dated("run1.qrn", 1700000000.9, 1700000100)};
        rec.videos = {dated("GX010123.MP4", 1700000005, 1700000050, ad::HeureSource::Gps)};
        rec.liens = {{"run1.qrn", "GX010123.MP4"}};
        c.arrange(dir, rec);
        ScopedLanguage fr(Lang::Fr);
        auto done = ad::carry_out(dir.path, rec, {{0, 0}, ad::Mode::MemeNom});
        ASSERT_TRUE(done);
        EXPECT_TRUE(done->message.error);
        EXPECT_EQ(done->message.text.now(), c.fr);
        sys::set_language(Lang::En);
        EXPECT_EQ(done->message.text.now(), c.en);
        sys::set_language(Lang::Fr);
        EXPECT_EQ(done->message.text.now(), c.fr);
        EXPECT_TRUE(present(dir.path / "GL010123.LRV"));
    }
}

TEST(FolderRename, ProxyStemsOfCameraNames) {
    struct Case {
        const char* stem;
        std::optional<std::string> proxy;
    } cases[] = {{"GX010123", "GL010123"},
                 {"GH012345", "GL012345"},
                 {"G\xC3\xA9"
                  "12345",
                  std::nullopt},
                 {"GX01012", std::nullopt},
                 {"GX0101234", std::nullopt},
                 {"gX010123", std::nullopt},
                 {"GX01012a", std::nullopt},
                 {"G-010123", "GL010123"}};
    for (const Case& k : cases) EXPECT_EQ(ad::proxy_stem(k.stem), k.proxy) << k.stem;
    EXPECT_EQ(ad::stem_of("GX010123.MP4.velkor.json"), "GX010123.MP4.velkor");
    EXPECT_EQ(ad::extension_of("run1.QRN"), "QRN");
    EXPECT_EQ(ad::extension_of("noext"), "");
}

// ---- The linked-video choice ---------------------------------------------------------------------

TEST(LinkedVideoChoice, PreselectsTheSavesVideoAndKeepsItsOffset) {
    ScopedLanguage en(Lang::En);
    const std::vector<ad::VideoLiee> cands{{"/card/a.mp4", dated("a.mp4", 100, 110, ad::HeureSource::Camera)},
                                           {"/card/B.360", dated("B.360", 120, 130, ad::HeureSource::Gps)}};
    VideoLink own{50.0, "/card/b.360", 1.25, true};
    ad::VideoChoice choice = ad::make_video_choice("run1.qrn", cands, own);
    EXPECT_EQ(choice.selection, 1u);  // the save's own video, its path in another case
    EXPECT_EQ(ad::chosen_link(choice), own);
    choice.selection = 0;
    EXPECT_EQ(ad::chosen_link(choice), (VideoLink{100.0, "/card/a.mp4", 0.0, false}));
    choice.selection.reset();
    EXPECT_FALSE(ad::chosen_link(choice));
    choice.selection = 5;
    EXPECT_FALSE(ad::chosen_link(choice));

    const ad::VideoChoice fresh = ad::make_video_choice("run1.qrn", cands, std::nullopt);
    EXPECT_EQ(fresh.selection, 0u);
    ad::VideoChoice spherical = fresh;
    spherical.selection = 1;
    EXPECT_EQ(ad::chosen_link(spherical), (VideoLink{120.0, "/card/B.360", 0.0, true}));
    EXPECT_EQ(ad::choice_heading(fresh), "\u201crun1.qrn\u201d: video(s) linked by the folder analysis.");
    EXPECT_EQ(ad::candidate_label(cands[0]),
              "a.mp4   00:01:40 \u2192 00:01:50 \u00b7 10 s \u00b7 camera clock");
}
