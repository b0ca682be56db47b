// The folder-analysis window in the real window, on a track day's folder (logs of three days, a
// save file, clips with a camera clock, a GPS camera file and an unreadable movie), once its scan
// is over, then the linked-video choice of its save file and the folder browser on it, each kept
// as a picture.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/files/parcourir.hpp"
#include "app/mod.hpp"
#include "app_shots.hpp"
#include "camera_fixtures.hpp"
#include "folder/analyse_dossier.hpp"
#include "folder/folder_fixture.hpp"
#include "support/open_now.hpp"

namespace fs = std::filesystem;

TEST(FolderWindow, AnalysisTableOfADayFolder) {
    gui_test::ShotHome home("folder-window");
    const fs::path dir = home.dir / "track-day";
    const folderfx::Folder folder = folderfx::build_track_day(dir, folderfx::have_ffmpeg());
    camfx::write((dir / "broken.mp4").string(), "not a movie");

    int written = 0;
    std::size_t rows = 0, candidates = 0, listed = 0;
    gui_test::ScriptFrames script;
    const bool ran = gui_test::run_app(
        gui_test::kUntilStopped,
        [] {
            auto a = std::make_unique<app::App>();
            a->about.open = false;
            return a;
        },
        [&](int, app::App& a) {
            const int frame = script.take(script.next() > 2 && a.analyse->running());
            if (frame == 2) {
                // Column widths a user stored that fit this screen, the rename buttons in view.
                a.analyse_colonnes = {150, 240, 340, 170};
                a.folder_analysis_open = true;
                a.analyse->start(dir);
            }
            if (frame == 34) {
                rows =
                    a.analyse->result ? a.analyse->result->qrn.size() + a.analyse->result->videos.size() : 0;
                written += gui_test::shoot("folder-analysis.png");
                // The save opened from the analysed folder offers its videos.
                a.folder_analysis_open = false;
                app_test::open_now(a, dir / "run1.qrn");
                candidates = a.pending_video_choice ? a.pending_video_choice->candidates.size() : 0;
            }
            if (frame == 44) {
                written += gui_test::shoot("linked-video.png");
                a.pending_video_choice.reset();
                a.list_browse_folder(dir);
                a.folder_browser_open = true;
            }
            if (frame == 54) {
                listed = a.browse_rows.size();
                written += gui_test::shoot("folder-browser.png");
            }
        },
        [&] { return script.next() > 54; });
    ASSERT_TRUE(ran);
    EXPECT_EQ(rows, folder.recordings.size() + folder.videos.size() + 1);
    EXPECT_GE(candidates, 2u);
    EXPECT_EQ(listed, 4u) << "three logs and the save";
    EXPECT_EQ(written, 3);
}
