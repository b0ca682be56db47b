// A large logger CSV added to the merge in the running program: the window goes on drawing while
// the worker reads it, the status bar shows the share read and the cancel, and the cancel leaves
// the sample as it was with nothing listed for the merge.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/files/fusion_fichiers.hpp"
#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "support/generated_csv.hpp"
#include "system/jobs.hpp"
#include "system/platform.hpp"

namespace fs = std::filesystem;

TEST(MergeRead, ALargeFileAddedToTheMergeShowsItsShareAndItsCancelKeepsTheSample) {
    gui_test::ShotHome home("merge-read");
    const fs::path big = home.dir / "big.csv";
    test_support::write_generated_csv(big, 700000, 16);  // about 95 MB
    sys::platform::set_dialog_backend(
        [big](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
            return std::optional<fs::path>{big};
        });
    std::shared_ptr<sys::jobs::Progress> progress;
    std::optional<double> shown_share;
    std::optional<std::string> status;
    std::size_t rows = 0, channels = 0;
    int frames_while_reading = 0, cancelled_at = -1;
    bool shot = false, cancel_shot = false;
    const bool ran = gui_test::run_app(
        gui_test::kUntilStopped, gui_test::sample_app,
        [&](int frame, app::App& a) {
            if (frame == 2) {
                rows = a.session ? a.session->time.size() : 0;
                channels = a.session ? a.session->channels.size() : 0;
                a.merge_dialog_open = true;
            }
            if (frame == 4) {
                app::fusion_fichiers::apply_merge_requests(a, {.add = true});  // "Ajouter un fichier…"
                if (a.pending_open) progress = a.pending_open->progress;
            }
            if (frame <= 4 || !progress) return;
            if (cancelled_at < 0) {
                if (!a.pending_open) {
                    cancelled_at = frame;  // read to its end before the shot: nothing more to see
                    return;
                }
                ++frames_while_reading;
                // A frame drawn with part of the file read: shot, then the cancel at once (the
                // read could end while the shot is written).
                const double share = progress->share();
                if (frames_while_reading >= 2 && share > 0.05 && share < 0.9) {
                    shot = gui_test::shoot("merge-read-progress.png");
                    shown_share = share;
                    a.cancel_pending_open();  // what "Annuler" and Esc do
                    cancelled_at = frame;
                }
                return;
            }
            if (frame == cancelled_at + 6) {
                status = a.status;
                cancel_shot = gui_test::shoot("merge-read-cancelled.png");
                EXPECT_TRUE(a.session && a.session->time.size() == rows &&
                            a.session->channels.size() == channels);
                EXPECT_TRUE(a.merge_list.empty());
                EXPECT_FALSE(a.disjoint_import);
            }
        },
        [&] { return cancel_shot; });
    sys::platform::set_dialog_backend({});
    ASSERT_TRUE(ran);
    ASSERT_TRUE(progress) << "the file was not read on the worker";
    EXPECT_GE(frames_while_reading, 2);
    ASSERT_TRUE(shot) << "no frame drawn with part of the file read";
    EXPECT_TRUE(cancel_shot);
    EXPECT_TRUE(progress->cancelled);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Ouverture de « big.csv » annulée."), std::string::npos) << *status;
    std::printf("frames drawn while reading: %d; shot at %.0f %% read\n", frames_while_reading,
                *shown_share * 100);
}
