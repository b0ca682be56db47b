// Opening a save file whose folder was analysed: its paired videos wait for a choice, and a
// folder analysed without pairing it offers nothing.
#include <gtest/gtest.h>

#include "analysis/laps.hpp"
#include "app/compare/comparaison.hpp"
#include "app/files/fusion_fichiers.hpp"
#include "app/home_fixture.hpp"
#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "camera_fixtures.hpp"
#include "folder/analyse_dossier.hpp"
#include "folder/folder_fixture.hpp"
#include "recording/qrn.hpp"
#include "support/open_now.hpp"
#include "support/speed_ramp.hpp"
#include "tarsk/harness.hpp"

namespace fs = std::filesystem;
namespace ad = folder::analyse_dossier;

namespace {

using LinkedVideoOpen = app_test::HomeFixture;

// run1.qrn (recording its own video own.mp4) and two clips; the link file pairs run1 with both.
fs::path analysed_folder(const fs::path& home, bool pair_run1) {
    const fs::path dir = home / "card";
    fs::create_directories(dir);
    auto rec = recording::data::parse_logger_csv(folderfx::logger_csv(folderfx::kDay3, 60), "run1.csv");
    EXPECT_TRUE(rec);
    const auto own = recording::qrn::video_link_for_save((dir / "own.mp4").string(), 0.0, std::nullopt, false,
                                                         rec->epoch_utc);
    EXPECT_TRUE(recording::qrn::save((dir / "run1.qrn").string(), *rec, {}, {}, own, 1));
    for (const char* n : {"own.mp4", "late.mp4", "early.mp4"})
        camfx::write((dir / n).string(),
                     camfx::movie({camfx::TrackSamples{camfx::TrackSpec{}, {"abcd"}, 1000}}));
    ad::Correspondances c;
    c.qrn = {{"run1.qrn", folderfx::kDay3, folderfx::kDay3 + 60, {}, {}}};
    c.videos = {{"late.mp4", folderfx::kDay3 + 30, folderfx::kDay3 + 40, {}, ad::HeureSource::Camera},
                {"own.mp4", folderfx::kDay3 + 20, folderfx::kDay3 + 25, {}, ad::HeureSource::Camera},
                {"early.mp4", folderfx::kDay3 + 10, folderfx::kDay3 + 20, {}, ad::HeureSource::Camera}};
    if (pair_run1) c.liens = {{"run1.qrn", "late.mp4"}, {"run1.qrn", "own.mp4"}, {"run1.qrn", "early.mp4"}};
    EXPECT_TRUE(ad::save_correspondances(c, dir));
    return dir;
}

}  // namespace

TEST_F(LinkedVideoOpen, PairedVideosWaitForAChoiceWithTheSavesOwnPreselected) {
    const fs::path dir = analysed_folder(home_, true);
    app::App a;
    app_test::open_now(a, dir / "run1.qrn");
    ASSERT_TRUE(a.session);
    ASSERT_TRUE(a.pending_video_choice);
    const ad::VideoChoice& choice = *a.pending_video_choice;
    EXPECT_EQ(choice.name, "run1.qrn");
    ASSERT_EQ(choice.candidates.size(), 3u);
    EXPECT_EQ(choice.candidates[0].element.fichier, "early.mp4");
    EXPECT_EQ(choice.candidates[1].element.fichier, "own.mp4");
    EXPECT_EQ(choice.candidates[2].element.fichier, "late.mp4");
    EXPECT_EQ(choice.selection, 1u);
    // Confirming the save's own video keeps its link as the save recorded it.
    auto link = ad::chosen_link(choice);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->path, (dir / "own.mp4").string());
    EXPECT_EQ(link, choice.previous);
}

TEST_F(LinkedVideoOpen, FolderAnalysedWithoutThisFileOffersNothing) {
    const fs::path dir = analysed_folder(home_, false);
    app::App a;
    a.about.open = false;
    app_test::open_now(a, dir / "run1.qrn");
    ASSERT_TRUE(a.session);
    EXPECT_FALSE(a.pending_video_choice);
    EXPECT_FALSE(a.status && a.status->find("own.mp4") != std::string::npos) << *a.status;
    // Without the link file the save's own video is found as before.
    fs::remove(dir / ad::kLinkFileName);
    a.status.reset();
    app_test::open_now(a, dir / "run1.qrn");
    EXPECT_FALSE(a.pending_video_choice);
    ASSERT_TRUE(a.status);
    EXPECT_NE(a.status->find("own.mp4"), std::string::npos) << *a.status;
}

// A link file entry that names more than a bare file is left out, and the user is told so when
// the save is opened, beside the videos that remain.
TEST_F(LinkedVideoOpen, LinkEntriesLeftOutAreToldOnOpening) {
    const fs::path dir = analysed_folder(home_, true);
    auto c = ad::read_link_file(dir);
    ASSERT_TRUE(c);
    c->record.liens.push_back({"run1.qrn", "../elsewhere.mp4"});
    ASSERT_TRUE(ad::save_correspondances(c->record, dir));
    app::App a;
    a.about.open = false;
    app_test::open_now(a, dir / "run1.qrn");
    ASSERT_TRUE(a.session);
    ASSERT_TRUE(a.pending_video_choice);
    EXPECT_EQ(a.pending_video_choice->candidates.size(), 3u);
    ASSERT_TRUE(a.status);
    EXPECT_NE(a.status->find("« ../elsewhere.mp4 » ignoré : pas un simple nom de fichier"), std::string::npos)
        << *a.status;
    EXPECT_TRUE(a.status_warning);
}

// A save's video link and offset outlive a re-save, whether its video is in the folder or not.
TEST_F(LinkedVideoOpen, ReSavingKeepsTheVideoLinkAndOffset) {
    for (const bool video_present : {true, false}) {
        SCOPED_TRACE(video_present ? "video in the folder" : "video missing");
        const fs::path dir = home_ / (video_present ? "with" : "without");
        fs::create_directories(dir);
        auto rec = recording::data::parse_logger_csv(folderfx::logger_csv(folderfx::kDay3, 60), "run1.csv");
        ASSERT_TRUE(rec);
        // The video starts 12.5 s into the data.
        const auto own = recording::qrn::video_link_for_save((dir / "own.mp4").string(), -12.5, std::nullopt,
                                                             true, rec->epoch_utc);
        ASSERT_TRUE(recording::qrn::save((dir / "run1.qrn").string(), *rec, {}, {}, own, 1));
        if (video_present)
            camfx::write((dir / "own.mp4").string(),
                         camfx::movie({camfx::TrackSamples{camfx::TrackSpec{}, {"abcd"}, 1000}}));
        app::App a;
        a.about.open = false;
        app_test::open_now(a, dir / "run1.qrn");
        ASSERT_TRUE(a.session);
        a.save_qrn_to(dir / "again.qrn");
        ASSERT_FALSE(a.error_text) << *a.error_text;
        auto again = recording::qrn::load_file((dir / "again.qrn").string());
        ASSERT_TRUE(again) << again.error();
        ASSERT_TRUE(again->video);
        EXPECT_EQ(again->video->file, "own.mp4");
        EXPECT_EQ(again->video->rec_time_s, std::optional<double>(12.5));
        EXPECT_EQ(again->video->spherical, std::optional<bool>(true));
        if (video_present) {
            auto found = recording::qrn::find_linked_video(*again, (dir / "again.qrn").string());
            const auto* link = std::get_if<recording::qrn::LinkedVideoFound>(&found);
            ASSERT_TRUE(link);
            EXPECT_EQ(link->link.offset_s, -12.5);
        }
    }
}

// A save of kept laps: one span moves the video's start with it; a cut timeline names no video.
TEST_F(LinkedVideoOpen, ASaveOfKeptLapsMovesTheLinkWithOneSpanAndDropsItForACutTimeline) {
    auto rec = recording::data::parse_logger_csv(folderfx::logger_csv(folderfx::kDay3, 60), "run1.csv");
    ASSERT_TRUE(rec);
    // The video starts 12.5 s into the data.
    const auto own = recording::qrn::video_link_for_save((home_ / "own.mp4").string(), -12.5, std::nullopt,
                                                         false, rec->epoch_utc);
    ASSERT_TRUE(recording::qrn::save((home_ / "run1.qrn").string(), *rec, {}, {}, own, 1));
    struct Case {
        std::vector<Lap> kept;
        std::optional<double> rec_time_s;  // the saved link's start, none for no link
    };
    for (const Case& k : {Case{{Lap{1, 20.0, 40.0, false}}, -7.5}, Case{{Lap{1, 5.0, 15.0, false}}, 7.5},
                          Case{{Lap{1, 10.0, 20.0, false}, Lap{2, 30.0, 40.0, false}}, std::nullopt}}) {
        SCOPED_TRACE(k.kept.size());
        app::App a;
        a.about.open = false;
        app_test::open_now(a, home_ / "run1.qrn");
        ASSERT_TRUE(a.session);
        a.laps = k.kept;
        a.laps_edited = true;
        a.save_qrn_to(home_ / "kept.qrn");
        ASSERT_FALSE(a.error_text) << *a.error_text;
        auto kept = recording::qrn::load_file((home_ / "kept.qrn").string());
        ASSERT_TRUE(kept) << kept.error();
        if (!k.rec_time_s) {
            EXPECT_FALSE(kept->video);
            continue;
        }
        ASSERT_TRUE(kept->video);
        EXPECT_EQ(kept->video->file, "own.mp4");
        ASSERT_TRUE(kept->video->rec_time_s);
        EXPECT_DOUBLE_EQ(*kept->video->rec_time_s, *k.rec_time_s);
        // The session keeps its own link untouched for the next save.
        ASSERT_TRUE(a.video_link);
        EXPECT_EQ(a.video_link->rec_time_s, std::optional<double>(12.5));
    }
}

// A merge keeps the base's video, its start moved onto the common origin of the merged files.
TEST_F(LinkedVideoOpen, AMergeKeepsTheBasesVideoOnTheCommonOrigin) {
    auto rec = recording::data::parse_logger_csv(folderfx::logger_csv(folderfx::kDay3, 60), "run1.csv");
    ASSERT_TRUE(rec);
    ASSERT_TRUE(rec->epoch_utc);
    const auto own = recording::qrn::video_link_for_save((home_ / "own.mp4").string(), -12.5, std::nullopt,
                                                         false, rec->epoch_utc);
    ASSERT_TRUE(recording::qrn::save((home_ / "run1.qrn").string(), *rec, {}, {}, own, 1));
    app::App a;
    a.about.open = false;
    app_test::open_now(a, home_ / "run1.qrn");
    ASSERT_TRUE(a.session);
    // A GPS box that started 30 s before the logger: the merged file starts with the box.
    Recording box;
    box.source = "box.csv";
    box.epoch_utc = *rec->epoch_utc - 30.0;
    box.time = {0.0, 1.0, 2.0};
    Channel v;
    v.name = "speed";
    v.values = {1, 2, 3};
    box.channels.push_back(v);
    a.merge_list.push_back(app::fusion_fichiers::source_of_file(std::move(box), "/d/box.csv"));
    app::fusion_fichiers::run_merge(a);
    ASSERT_TRUE(a.merge_list.empty()) << a.error_text.value_or("");
    EXPECT_EQ(a.session->epoch_utc, std::optional<double>(*rec->epoch_utc - 30.0));
    a.save_qrn_to(home_ / "merged.qrn");
    ASSERT_FALSE(a.error_text) << *a.error_text;
    auto merged = recording::qrn::load_file((home_ / "merged.qrn").string());
    ASSERT_TRUE(merged) << merged.error();
    ASSERT_TRUE(merged->video);
    EXPECT_EQ(merged->video->file, "own.mp4");
    ASSERT_TRUE(merged->video->rec_time_s);
    EXPECT_DOUBLE_EQ(*merged->video->rec_time_s, 42.5);
}

// The video confirmed in the "Vidéo liée" window is the one the next save names.
TEST_F(LinkedVideoOpen, ReSavingNamesTheVideoChosenInTheLinkedVideoWindow) {
    struct Case {
        std::size_t pick;
        const char* file;
        double rec_time_s;  // where the clip starts in the run, from the link file's times
    };
    for (const Case& k : {Case{2, "late.mp4", 30.0}, Case{0, "early.mp4", 10.0}, Case{1, "own.mp4", 0.0}}) {
        SCOPED_TRACE(k.file);
        const fs::path dir = analysed_folder(home_, true);
        app::App a;
        a.about.open = false;
        app_test::open_now(a, dir / "run1.qrn");
        ASSERT_TRUE(a.session);
        ASSERT_EQ(a.session->epoch_utc, std::optional<double>(folderfx::kDay3));
        ASSERT_EQ(a.session->time.front(), 0.0);
        ASSERT_TRUE(a.pending_video_choice);
        ad::VideoChoice choice = std::move(*a.pending_video_choice);
        a.pending_video_choice.reset();
        choice.selection = k.pick;
        ASSERT_EQ(choice.candidates[k.pick].element.fichier, k.file);
        auto link = ad::chosen_link(choice);
        ASSERT_TRUE(link);
        a.open_video_with_telemetry(*link);
        a.save_qrn_to(dir / "again.qrn");
        ASSERT_FALSE(a.error_text) << *a.error_text;
        auto again = recording::qrn::load_file((dir / "again.qrn").string());
        ASSERT_TRUE(again) << again.error();
        ASSERT_TRUE(again->video);
        EXPECT_EQ(again->video->file, k.file);
        EXPECT_EQ(again->video->rec_time_s, std::optional<double>(k.rec_time_s));
        fs::remove_all(dir);
    }
}

// A compared file paired with several videos: none is played until the user says which.
TEST_F(LinkedVideoOpen, AComparedFileWithSeveralVideosAsksWhich) {
    const fs::path dir = analysed_folder(home_, true);
    app::App a;
    a.about.open = false;
    a.install_session(test_support::speed_ramp((home_ / "run.csv").string(), 60));
    a.finish_compare_add(dir / "run1.qrn", app::read_compared(dir / "run1.qrn"));
    ASSERT_EQ(a.compare_files.size(), 1u) << a.error_text.value_or("");
    EXPECT_FALSE(a.compare_files[0].video) << "nothing played before the choice";
    ASSERT_TRUE(a.pending_compare_video_choice);
    EXPECT_EQ(a.pending_compare_video_choice->first, 0u);
    const ad::VideoChoice& c = a.pending_compare_video_choice->second;
    ASSERT_EQ(c.candidates.size(), 3u);
    EXPECT_EQ(c.selection, 1u) << "the save's own video preselected";
    tarsk_test::Harness h({}, {1200, 800});
    auto body = [&] { a.update(h.ctx()); };
    h.frames(2, body);
    auto starting = [&](std::string_view t) -> const tarsk::paint::DrawnText* {
        for (const auto& d : h.texts())
            if (d.text.starts_with(t)) return &d;
        return nullptr;
    };
    const auto* late = starting("late.mp4");
    ASSERT_TRUE(late) << "the question is asked";
    h.click(late->x + 3, late->y + 3, body);
    h.frame(body);
    const auto* ok = starting("Valider");
    ASSERT_TRUE(ok);
    h.click(ok->x + 3, ok->y + 3, body);
    h.frame(body);
    EXPECT_FALSE(a.pending_compare_video_choice);
    ASSERT_TRUE(a.compare_files[0].video);
    EXPECT_EQ(fs::path(a.compare_files[0].video->path).filename(), "late.mp4");
}
