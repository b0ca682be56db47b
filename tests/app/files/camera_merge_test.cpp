// Camera videos and GPS-box logs imported while a recording is open: they join the merge window,
// or wait in the prompt when their clocks share no instant with it; and a save file opened with
// its camera video beside it gets the camera's channels.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/alloc_fault.hpp"
#include "app/file_chooser.hpp"
#include "app/files/fusion_fichiers.hpp"
#include "app/laps/barre_tours.hpp"
#include "app/start_up.hpp"
#include "camera_fixtures.hpp"
#include "formats/dispatch.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "plot_window/mod.hpp"
#include "recording/qrn.hpp"
#include "source_paths.hpp"
#include "support/open_now.hpp"
#include "support/sample_paths.hpp"
#include "video/window.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLE;

// The sample's first row is 2024-06-15 13:05:42 UTC: day 8932 after 2000-01-01, at 47142 s.
constexpr double kSampleDay = 8932, kSampleSecond = 47142;

// A GPS9 camera of `seconds` seconds whose first fix is `start_s` after the sample's first row.
std::string camera_at(double start_s, int seconds = 20) {
    camfx::TrackSamples t{camfx::TrackSpec{}, {}, 1001};
    for (int s = 0; s < seconds; ++s)
        t.samples.push_back(camfx::gps9_second(s, 0, kSampleDay, kSampleSecond + start_s));
    return camfx::movie({t});
}

const Channel* find(const Recording& r, std::string_view name) {
    auto i = recording::data::channel_index_exact(r, name);
    return i ? &r.channels[*i] : nullptr;
}

class CameraMergeTest : public app_test::AppWindowFixture {
  protected:
    fs::path put(const std::string& name, std::string_view bytes) {
        const fs::path p = home_ / name;
        camfx::write(p.string(), bytes);
        return p;
    }
    void pick(const fs::path& p) {
        sys::platform::set_dialog_backend(
            [p](const sys::platform::DialogRequest&) -> sys::platform::DialogResult { return p; });
    }
    std::unique_ptr<app::App> with_sample() {
        auto a = make_app();
        app_test::open_now(a, SAMPLE);
        EXPECT_TRUE(a->session && a->session->epoch_utc);
        return a;
    }
};

TEST_F(CameraMergeTest, ACameraImportedWhileARecordingIsOpenJoinsTheMergeWindow) {
    auto a = with_sample();
    ASSERT_TRUE(a->session);
    const std::string source = a->session->source;
    const std::size_t channels = a->session->channels.size();
    ASSERT_TRUE(find(*a->session, "gps_speed_kmh"));
    const double first_fix = a->session->times_of(*find(*a->session, "gps_speed_kmh")).front();
    pick(put("GX010001.MP4", camera_at(10.0)));
    a->import_video_dialog();
    ASSERT_TRUE(app_test::finish_open(*a));
    // The open recording is untouched; the camera waits as a source of the merge.
    EXPECT_EQ(a->session->source, source);
    EXPECT_EQ(a->session->channels.size(), channels);
    EXPECT_FALSE(a->disjoint_import);
    ASSERT_EQ(a->merge_list.size(), 1u) << a->error_text.value_or("");
    EXPECT_TRUE(a->merge_dialog_open);
    EXPECT_EQ(a->merge_list[0].prefix, "GX010001");
    EXPECT_EQ(a->merge_list[0].file_name, "GX010001.MP4");
    EXPECT_EQ(
        a->status,
        "« GX010001.MP4 » : 14 canaux importés — alignement automatique sur l'heure GPS · vidéo détectée.");
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown("GX010001.MP4"));
    EXPECT_TRUE(shown("UTC auto (+10,00 s)"));
    EXPECT_TRUE(shown("Après fusion : Fichier → Sauver fichier QRN pour conserver le tout."));

    ASSERT_TRUE(click(*a, "Fusionner"));
    ASSERT_TRUE(a->session);
    EXPECT_TRUE(a->merge_list.empty());
    const Recording& m = *a->session;
    // The logger keeps its names and times, the camera's channels come 10 s in, on their own times.
    ASSERT_TRUE(find(m, "gps_speed_kmh"));
    EXPECT_EQ(find(m, "gps_speed_kmh")->times->front(), first_fix);
    const Channel* lat = find(m, "GX010001:gps_lat");
    ASSERT_TRUE(lat);
    ASSERT_EQ(lat->times->size(), 200u);
    EXPECT_NEAR(lat->times->front(), 10.0, 1e-6);
    EXPECT_NEAR(lat->times->at(1), 10.1001, 1e-6);  // a second of the camera lasts 1001 ms
    const Channel* acc = find(m, "GX010001:accl_x");
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->times->size(), 4000u);
    EXPECT_NEAR(acc->times->front(), 10.0, 1e-6);

    // The camera's video is shown beside the recording, its start on the camera's first fix, and
    // a save names it.
    ASSERT_TRUE(a->video);
    EXPECT_EQ(a->video->link.path, (home_ / "GX010001.MP4").string());
    EXPECT_NEAR(a->video->video_time(10.0, m.epoch_utc), 0.0, 1e-6);
    frame(*a);
    frame(*a);
    ASSERT_FALSE(a->video->views.empty());
    ImGui::SetCurrentContext(h.ctx());
    const ImGuiWindow* window =
        ImGui::FindWindowByName(("###video_view_" + std::to_string(a->video->views.front().view_id)).c_str());
    ASSERT_TRUE(window) << "the video's window";
    EXPECT_TRUE(window->Active);
    EXPECT_EQ(std::string(window->Name),
              "Vidéo · Avant###video_view_" + std::to_string(a->video->views.front().view_id));
    ASSERT_TRUE(a->video_link);
    EXPECT_EQ(a->video_link->file, "GX010001.MP4");
}

TEST_F(CameraMergeTest, WithoutARecordingTheImportBecomesTheSession) {
    auto a = make_app();
    ASSERT_FALSE(a->session);
    sys::set_language(sys::Lang::En);
    a->import_video_file(put("GX010002.MP4", camera_at(0.0, 5)));
    ASSERT_TRUE(app_test::finish_open(*a));
    ASSERT_TRUE(a->session) << a->error_text.value_or("");
    EXPECT_TRUE(a->merge_list.empty());
    EXPECT_FALSE(a->merge_dialog_open);
    EXPECT_EQ(a->status,
              "\u201cGX010002.MP4\u201d: 14 channels imported \u2014 automatic alignment on GPS time \u00b7 "
              "video detected.");
    EXPECT_TRUE(find(*a->session, "gps_lat"));

    // An unreadable file leaves the session and the status as they were.
    const auto status = a->status;
    a->import_video_file(put("broken.MP4", "not a movie"));
    ASSERT_TRUE(app_test::finish_open(*a));
    EXPECT_TRUE(a->error_text);
    EXPECT_EQ(a->status, status);
    EXPECT_TRUE(find(*a->session, "gps_lat"));
}

// A save of an imported camera names the camera's video, which starts with its data.
TEST_F(CameraMergeTest, ASaveOfAnImportedCameraNamesItsVideo) {
    auto a = make_app();
    a->import_video_file(put("GX010004.MP4", camera_at(0.0, 5)));
    ASSERT_TRUE(app_test::finish_open(*a));
    ASSERT_TRUE(a->session) << a->error_text.value_or("");
    const fs::path saved = home_ / "camera.qrn";
    a->save_qrn_to(saved);
    ASSERT_FALSE(a->error_text) << *a->error_text;
    auto loaded = recording::qrn::load_file(saved.string());
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(loaded->video);
    EXPECT_EQ(loaded->video->file, "GX010004.MP4");
    EXPECT_EQ(loaded->video->rec_time_s, std::optional<double>(0.0));
}

// Without a system dialog the program's own chooser takes the import and the merge window's
// "Add a file…": their files go their own roads (the merge source, the overlap prompt with the
// VBOX clock correction), never the open road that would replace the session.
TEST_F(CameraMergeTest, TheProgramsOwnChooserImportsAndAddsToTheMerge) {
    if (sys::platform::program_on_path("zenity") || sys::platform::program_on_path("kdialog"))
        GTEST_SKIP() << "a system dialog exists here";
    sys::platform::set_dialog_backend([](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
        return std::unexpected(sys::either("no dialog"));
    });
    auto a = with_sample();
    const std::string source = a->session->source;
    const std::size_t channels = a->session->channels.size();
    const fs::path camera = put("GX010001.MP4", camera_at(10.0));
    const auto choose = [&](const fs::path& file, std::string_view title) {
        if (!a->chooser) return ::testing::AssertionFailure() << "no chooser";
        if (a->chooser->request.title != title)
            return ::testing::AssertionFailure() << a->chooser->request.title;
        a->chooser->folder = file.parent_path().string();
        a->chooser->name = file.filename().string();
        frame(*a);
        frame(*a);
        if (!click(*a, "Ouvrir")) return ::testing::AssertionFailure() << "no button";
        if (a->chooser) return ::testing::AssertionFailure() << "still open";
        if (!app_test::finish_open(*a)) return ::testing::AssertionFailure() << "the read never ended";
        return ::testing::AssertionSuccess();
    };
    a->import_video_dialog();
    EXPECT_FALSE(a->error_text);
    ASSERT_TRUE(choose(camera, "Importer vidéo (GoPro / VBOX)"));
    EXPECT_EQ(a->session->source, source) << "the session stays";
    EXPECT_EQ(a->session->channels.size(), channels);
    ASSERT_EQ(a->merge_list.size(), 1u) << a->error_text.value_or("");
    EXPECT_EQ(a->merge_list[0].file_name, "GX010001.MP4");
    EXPECT_TRUE(a->merge_dialog_open);

    // A VBOX log two hours off: the remembered correction is applied, then the overlap prompt.
    a->vbo_utc_offset_h = 0.5;
    const fs::path log = put("run.vbo", camfx::vbox_log(200));
    auto plain = formats::gopro_vbo_import::import_telemetry_file(log.string());
    ASSERT_TRUE(plain);
    a->import_video_dialog();
    ASSERT_TRUE(choose(log, "Importer vidéo (GoPro / VBOX)"));
    EXPECT_EQ(a->session->source, source);
    if (a->disjoint_import) {
        EXPECT_TRUE(a->disjoint_import->is_vbox);
        ASSERT_TRUE(a->disjoint_import->import.recording.epoch_utc && plain->recording.epoch_utc);
        EXPECT_DOUBLE_EQ(*a->disjoint_import->import.recording.epoch_utc,
                         *plain->recording.epoch_utc + 1800.0);
        a->disjoint_import.reset();
    } else {
        ASSERT_EQ(a->merge_list.size(), 2u) << a->error_text.value_or("");
    }

    // "Add a file…" of the merge window.
    app::fusion_fichiers::apply_merge_requests(*a, {.add = true});
    ASSERT_TRUE(choose(put("GX010002.MP4", camera_at(20.0)), "Ajouter un fichier à la fusion"));
    EXPECT_EQ(a->session->source, source);
    EXPECT_EQ(a->merge_list.back().file_name, "GX010002.MP4") << a->error_text.value_or("");
}

// An allocation refused anywhere in a camera or VBOX import is told, and the open recording and
// the merge list stay as they were.
TEST_F(CameraMergeTest, ARefusedAllocationInAnImportIsToldAndChangesNothing) {
    auto a = with_sample();
    const std::string source = a->session->source;
    const std::size_t channels = a->session->channels.size();
    for (const fs::path& file :
         {put("GX010003.MP4", camera_at(2.0, 5)), put("run.vbo", camfx::vbox_log(200))}) {
        std::size_t refused = 0;
        for (std::size_t n = 0; n < 4000; n = n < 64 ? n + 1 : n + n / 4) {
            a->error_text.reset();
            // The worker's read and the offer after it, on this thread, where refusals are armed.
            alloc_fault::fail_after(n);
            app::OpenOutcome read = app::read_path(file, app::choix_fichier::OpenRoad::ImportVideo);
            a->finish_video_import(file, std::move(read));
            alloc_fault::disarm();
            if (!alloc_fault::fired()) break;
            // A refusal a reader absorbed: imported all the same.
            if (!a->error_text && (!a->merge_list.empty() || a->disjoint_import)) break;
            ++refused;
            ASSERT_TRUE(a->error_text) << file << " at allocation " << n;
            EXPECT_NE(a->error_text->find("moire insuffisante"), std::string::npos) << *a->error_text;
            ASSERT_TRUE(a->session);
            EXPECT_EQ(a->session->source, source);
            EXPECT_EQ(a->session->channels.size(), channels);
            EXPECT_TRUE(a->merge_list.empty()) << n;
            EXPECT_FALSE(a->disjoint_import) << n;
        }
        EXPECT_GT(refused, 20u) << file;
        a->merge_list.clear();
        a->disjoint_import.reset();
    }
}

TEST_F(CameraMergeTest, ACameraSharingNoInstantWaitsInThePrompt) {
    auto a = with_sample();
    ASSERT_TRUE(a->session);
    // The camera's clock two hours ahead: it starts long after the logger's last row.
    a->import_video_file(put("GX020001.MP4", camera_at(7200.0 + 30.0)));
    ASSERT_TRUE(app_test::finish_open(*a));
    ASSERT_TRUE(a->disjoint_import) << a->error_text.value_or("");
    EXPECT_TRUE(a->merge_list.empty());
    EXPECT_EQ(a->disjoint_import->video_name, "GX020001.MP4");
    EXPECT_EQ(a->disjoint_import->suggested_hours, -2.0);
    EXPECT_FALSE(a->disjoint_import->is_vbox);
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown("Fichier ouvert"));
    EXPECT_TRUE(shown("GX020001.MP4   " + app::utc_clock_text(a->disjoint_import->video_span)));
    EXPECT_FALSE(shown("Retenir ce décalage pour les prochains journaux VBOX"));
    ASSERT_TRUE(click(*a, "Corriger et fusionner"));
    EXPECT_FALSE(a->disjoint_import);
    ASSERT_EQ(a->merge_list.size(), 1u);
    EXPECT_TRUE(a->merge_dialog_open);
    ASSERT_TRUE(a->status);
    EXPECT_TRUE(a->status->starts_with("« GX020001.MP4 » : 14 canaux importés")) << *a->status;
    EXPECT_TRUE(a->status->ends_with(" Horloge décalée de -2 h.")) << *a->status;
    // The camera's clock, its gps_unix with it, now lands 30 s into the logger's run.
    const Recording& cam = a->merge_list[0].recording;
    ASSERT_TRUE(cam.epoch_utc);
    EXPECT_NEAR(*cam.epoch_utc - *a->session->epoch_utc, 30.0, 1e-6);
    EXPECT_NEAR(find(cam, "gps_unix")->values.front(), *a->session->epoch_utc + 30.0, 1e-6);
    frame(*a);
    EXPECT_TRUE(shown("UTC auto (+30,00 s)"));
    EXPECT_EQ(a->vbo_utc_offset_h, 0.0) << "a camera never moves the VBOX offset";
}

TEST_F(CameraMergeTest, LoadingTheVideoInsteadKeepsTheWindows) {
    auto a = with_sample();
    ASSERT_TRUE(a->session);
    a->import_video_file(put("GX030001.MP4", camera_at(86400.0 * 2)));  // two days later
    ASSERT_TRUE(app_test::finish_open(*a));
    ASSERT_TRUE(a->disjoint_import);
    const std::size_t windows = a->windows.size();
    frame(*a);
    frame(*a);
    ASSERT_TRUE(click(*a, "Charger la vidéo et ses données"));
    EXPECT_FALSE(a->disjoint_import);
    ASSERT_TRUE(a->session);
    EXPECT_TRUE(a->session->source.ends_with("GX030001.MP4")) << a->session->source;
    EXPECT_TRUE(a->merge_list.empty());
    EXPECT_EQ(a->windows.size(), windows);

    // "Keep the open data" drops the next one.
    a->import_video_file(put("GX030002.MP4", camera_at(86400.0 * 5)));
    ASSERT_TRUE(app_test::finish_open(*a));
    ASSERT_TRUE(a->disjoint_import);
    frame(*a);
    frame(*a);
    ASSERT_TRUE(click(*a, "Garder les données ouvertes"));
    EXPECT_FALSE(a->disjoint_import);
    EXPECT_TRUE(a->session->source.ends_with("GX030001.MP4"));
}

TEST_F(CameraMergeTest, AVboxLogIsShiftedOnceAndRememberingAddsTheCorrection) {
    auto a = with_sample();
    ASSERT_TRUE(a->session);
    const fs::path log = put("run.vbo", camfx::vbox_log(200));
    auto plain = formats::gopro_vbo_import::import_telemetry_file(log.string());
    ASSERT_TRUE(plain && plain->recording.epoch_utc) << (plain ? "" : plain.error());

    // The stored correction moves the log before the test for a common instant.
    a->vbo_utc_offset_h = 1.5;
    a->import_video_file(log);
    ASSERT_TRUE(app_test::finish_open(*a));
    ASSERT_TRUE(a->disjoint_import);  // a log of 2019 against a run of 2024
    EXPECT_TRUE(a->disjoint_import->is_vbox);
    EXPECT_TRUE(a->disjoint_import->remember_offset);
    EXPECT_NEAR(*a->disjoint_import->import.recording.epoch_utc, *plain->recording.epoch_utc + 5400.0, 1e-6);
    const Channel* unix_shifted = find(a->disjoint_import->import.recording, "gps_unix");
    ASSERT_TRUE(unix_shifted);
    EXPECT_NEAR(unix_shifted->values.front(), find(plain->recording, "gps_unix")->values.front() + 5400.0,
                1e-6);
    frame(*a);
    frame(*a);
    EXPECT_TRUE(shown("Retenir ce décalage pour les prochains journaux VBOX"));

    // Correcting by -0.5 h with "remember" ticked: the stored offset becomes 1.5 - 0.5.
    a->disjoint_import->suggested_hours = -0.5;
    app::fusion_fichiers::apply_disjoint_choice(*a, app::fusion_fichiers::DisjointChoice::CorrectAndMerge);
    EXPECT_EQ(a->vbo_utc_offset_h, 1.0);
    ASSERT_EQ(a->merge_list.size(), 1u);
    EXPECT_EQ(a->merge_list[0].file_name, "run.vbo");
    EXPECT_NEAR(*a->merge_list[0].recording.epoch_utc, *plain->recording.epoch_utc + 3600.0, 1e-6);
    // Saved at once: a new start reads it back.
    EXPECT_EQ(make_app()->vbo_utc_offset_h, 1.0);

    // Unticked, the stored offset stays.
    a->import_video_file(log);
    ASSERT_TRUE(app_test::finish_open(*a));
    ASSERT_TRUE(a->disjoint_import);
    EXPECT_NEAR(*a->disjoint_import->import.recording.epoch_utc, *plain->recording.epoch_utc + 3600.0, 1e-6);
    a->disjoint_import->suggested_hours = 2.0;
    a->disjoint_import->remember_offset = false;
    app::fusion_fichiers::apply_disjoint_choice(*a, app::fusion_fichiers::DisjointChoice::CorrectAndMerge);
    EXPECT_EQ(a->vbo_utc_offset_h, 1.0);
    EXPECT_EQ(a->merge_list.size(), 2u);
}

TEST_F(CameraMergeTest, ASaveOpenedWithItsCameraBesideItGetsTheCameraChannels) {
    auto rec = formats::load_session_file(SAMPLE.string());
    ASSERT_TRUE(rec);
    recording::qrn::VideoLien lien;
    lien.file = "GX040001.MP4";
    lien.rec_time_s = 12.0;  // the video starts 12 s into the recording
    const fs::path save = home_ / "run.qrn";
    ASSERT_TRUE(recording::qrn::save(save.string(), *rec, LapConfig{}, {}, lien));
    put("GX040001.MP4", camera_at(500.0, 5));

    auto a = make_app();
    app_test::open_now(a, save);
    ASSERT_TRUE(a->session) << a->error_text.value_or("");
    const Channel* lat = find(*a->session, "GoPro:gps_lat");
    ASSERT_TRUE(lat);
    // Placed by the save's link, camera time 0 at 12 s.
    EXPECT_NEAR(lat->times->front(), 12.0, 1e-6);
    ASSERT_TRUE(lat->cal);
    EXPECT_EQ(lat->cal->unit, "\u00B0");
    EXPECT_TRUE(find(*a->session, "GoPro:accl_z"));
    EXPECT_TRUE(find(*a->session, "gps_lat")) << "the logger's own channels stay";
    ASSERT_TRUE(a->status);
    EXPECT_NE(a->status->find("14 canaux de la GoPro (GoPro:…)"), std::string::npos) << *a->status;

    // A video that is not a camera's leaves the recording as saved, without a word about it.
    put("GX040001.MP4", "not a movie");
    auto b = make_app();
    app_test::open_now(b, save);
    ASSERT_TRUE(b->session);
    EXPECT_FALSE(find(*b->session, "GoPro:gps_lat"));
    for (const Channel& c : b->session->channels) EXPECT_FALSE(c.name.starts_with("GoPro:")) << c.name;
    EXPECT_TRUE(!b->status || b->status->find("GoPro") == std::string::npos);
}

}  // namespace
