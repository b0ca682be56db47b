// The F1 download window in the real window, against the fake OpenF1 server: the cars of the
// fixture's race listed and ticked, then the two cars downloaded.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/compare/comparaison.hpp"
#include "app/files/f1_dialogue.hpp"
#include "app/mod.hpp"
#include "f1/openf1_fixture.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "tarsk.hpp"
#include "waits.hpp"

namespace fs = std::filesystem;

namespace {

// Adds nothing of its own: the suite takes its name from it, and client() comes from the fixture.
class F1Window : public f1_test::OpenF1Fixture {};

TEST_F(F1Window, ScreenshotsOfThePickedCarsAndTheFinishedDownload) {
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = app::version_text();
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    // Declared outside the creator, which fills it, so that the app outlives the window loop and
    // the checks at the end can still read it.
    std::unique_ptr<app::App> a;
    ImGuiContext* context = nullptr;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        context = ctx;
        a = std::make_unique<app::App>();
        a->about.open = false;
        // Client and year are in place before the meetings load starts below.
        a->f1_dialog->client = client();
        a->f1_dialog->picks.year = 2023;
        a->f1_dialog_open = true;
        a->start_meetings_load();
        return [&](ImGuiContext* c) { a->update(c); };
    };
    // Counts the stages passed: 0 picks the meeting, 1 the session, 2 the cars, 3 shoots and
    // starts the download, 4 waits for its end, 5 shoots again, 6 stops the loop.
    int step = 0;
    std::vector<std::string> written;
    auto shot = [&](const char* name) {
        tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        // Rows are width * 4 bytes, four channels of one byte each; a failed write returns 0 and
        // leaves its name out of the count.
        if (stbi_write_png((out / name).c_str(), img.width, img.height, 4, img.pixels.data(), img.width * 4))
            written.push_back(name);
    };
    tarsk::RunControl control;
    control.max_seconds = gui_test::kHangSeconds;
    control.stop = [&] { return step == 6; };
    control.after_render = [&](int) {
        app::f1_dialogue::F1DialogState& s = *a->f1_dialog;
        const bool idle = !s.meetings_job && !s.sessions_job && !s.drivers_job && !s.download_job;
        // Asked for before the idle check, so that frames keep coming while a job runs.
        tarsk::request_repaint(context, 20);
        if (!idle) return;
        app::f1_dialogue::BodyValues next = s.picks;
        if (step == 0 && !s.meetings.empty()) {
            next.meeting = 0;
            app::f1_dialogue::after_body(*a, s.picks, next);
            ++step;
        } else if (step == 1 && !s.sessions.empty()) {
            next.session = 1;
            app::f1_dialogue::after_body(*a, s.picks, next);
            ++step;
        } else if (step == 2 && !s.drivers.empty()) {
            // Ticked after this frame was drawn, so the picture waits for the next step, whose
            // frame shows both ticks.
            s.picks.selected = {1, 55};
            ++step;
        } else if (step == 3) {
            shot("f1-download-window.png");
            next.download = true;
            app::f1_dialogue::after_body(*a, s.picks, next);
            ++step;
        } else if (step == 4 && s.status.now().starts_with("Terminé")) {
            ++step;  // one more frame to draw the finished state
        } else if (step == 5) {
            shot("f1-download-done.png");
            ++step;
        }
    };
    auto result = tarsk::run_native(options, creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(step, 6);
    EXPECT_EQ(written.size(), 2u);
    // Two cars were picked: one is the open session, the other the single comparison file.
    ASSERT_TRUE(a && a->session);
    EXPECT_EQ(a->session->source, "OpenF1:9161:1");
    EXPECT_EQ(a->compare_files.size(), 1u);
}

}  // namespace
