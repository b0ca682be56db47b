// A camera video imported through the program's own file chooser (no system dialog) while the
// sample is open: the X server's pointer clicks "Ouvrir", and the video joins the merge window
// instead of replacing the session; screenshots of the chooser and of the merge window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/file_chooser.hpp"
#include "app/files/fusion_fichiers.hpp"
#include "app/mod.hpp"
#include "app_run.hpp"
#include "app_shots.hpp"
#include "camera_fixtures.hpp"
#include "imgui.h"
#include "paint.hpp"
#include "support/sample_paths.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::SAMPLE;

}  // namespace

// Drives the application with a small step machine that runs after each rendered frame: find the X
// window, ask for the import, click the chooser's button, wait for the merge. A generated clip
// lies in a temporary home folder, and the dialog backend is made to fail so that the chooser
// inside the program has to serve. The callbacks share `step`, `wait_until` and `texts`, the drawn
// texts that give the click position. What the steps record is compared once the run has ended.
TEST(ImportChooser, ACameraImportedThroughTheProgramsOwnChooserJoinsTheMerge) {
    if (sys::platform::program_on_path("zenity") || sys::platform::program_on_path("kdialog"))
        GTEST_SKIP() << "a system dialog exists here";
    gui_test::TempHome temp_home("import-chooser");
    const fs::path& home = temp_home.dir;
    // The camera's first fix 15 s after the sample's first row (2024-06-15 13:05:42 UTC).
    camfx::TrackSamples track{camfx::TrackSpec{}, {}, 1001};
    // Thirty seconds of fixes, one call per second. 47142 is 13:05:42 as seconds of the day (13 *
    // 3600 + 5 * 60 + 42), so with 15 added the camera starts at 13:05:57, inside the sample's
    // time.
    for (int s = 0; s < 30; ++s) track.samples.push_back(camfx::gps9_second(s, 0, 8932, 47142 + 15));
    const fs::path clip = home / "GX010001.MP4";
    camfx::write(clip.string(), camfx::movie({track}));
    // Every request fails, which leads the import to `a->chooser`; the steps below need that
    // object. The backend outlives this test unless it is reset.
    sys::platform::set_dialog_backend([](const sys::platform::DialogRequest&) -> sys::platform::DialogResult {
        return std::unexpected(sys::either("no dialog"));
    });

    tarsk::NativeOptions options = gui_test::app_window_options(1200, 800);
    options.title = "Velkor import chooser";
    std::unique_ptr<app::App> a;
    std::vector<tarsk::paint::DrawnText> texts;
    auto creator = gui_test::capturing_app_creator(a, texts, SAMPLE);
    auto shot = [](const char* name) { return gui_test::shoot(name); };
    enum class Step { Find, Ask, Shoot, Wait, Done } step = Step::Find;
    std::string window, title, session_before, session_after;
    int wait_until = 0, clicks = 0;
    bool chooser_shot = false, merge_shot = false;
    std::vector<std::string> sources;
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    // Reaching Done is the normal end; `max_seconds` bounds a run whose steps get stuck.
    control.stop = [&] { return step == Step::Done; };
    control.after_render = [&](int frame) {
        if (frame < wait_until || !a->session) return;
        switch (step) {
            case Step::Find: {
                const auto found = gui_test::focus_window("Velkor import chooser");
                if (!found) return;
                window = *found;
                step = Step::Ask;
                wait_until = frame + 3;
                break;
            }
            case Step::Ask:
                // What the File menu's "Importer vidéo (GoPro / VBOX)…" does.
                session_before = a->session->source;
                a->import_video_dialog();
                if (!a->chooser) return;
                title = a->chooser->request.title;
                // Folder and name are set directly, so the pointer only has to press the button.
                a->chooser->folder = home.string();
                a->chooser->name = clip.filename().string();
                step = Step::Shoot;
                wait_until = frame + 6;
                break;
            case Step::Shoot: {
                if (!chooser_shot) chooser_shot = shot("import-own-chooser.png");
                const tarsk::paint::DrawnText* open = nullptr;
                // There is no break, so of several texts with this label the last one drawn is
                // taken.
                for (const auto& t : texts)
                    if (t.text == "Ouvrir") open = &t;
                // After five clicks the step stays here, and the time limit ends the run.
                if (!open || clicks >= 5) return;
                ++clicks;
                gui_test::click_in(window, open->x + 4, open->y + 4);
                step = Step::Wait;
                wait_until = frame + 4;
                break;
            }
            case Step::Wait:
                if (a->chooser) {
                    step = Step::Shoot;  // the click missed: again
                    return;
                }
                // The chooser is closed; eight more frames let the merge window appear. A click at
                // frame 20 is looked at from frame 24, and the picture comes at frame 32 at the
                // earliest.
                if (frame < wait_until + 8) return;
                merge_shot = shot("import-own-chooser-merge.png");
                session_after = a->session->source;
                for (const auto& m : a->merge_list) sources.push_back(m.file_name);
                step = Step::Done;
                break;
            case Step::Done:
                break;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    // Reset before the first ASSERT, which would leave the function early and keep the failing
    // backend for later tests in this process.
    sys::platform::set_dialog_backend({});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(title, "Importer vidéo (GoPro / VBOX)");
    EXPECT_TRUE(chooser_shot);
    EXPECT_TRUE(merge_shot);
    EXPECT_EQ(session_after, session_before) << "the import replaced the session";
    EXPECT_EQ(sources, (std::vector<std::string>{"GX010001.MP4"}));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->merge_dialog_open);
}
