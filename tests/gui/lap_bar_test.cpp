// The main window with laps under the virtual X server: the lap bar's cards above the status bar
// and the channel panel at the left, kept as a screenshot.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/mod.hpp"
#include "app/widgets/petits_outils.hpp"
#include "app/widgets/petits_outils_ui.hpp"
#include "app_shots.hpp"
#include "imgui.h"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "support/open_now.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

// Each test here opens the sample, arranges the application before its first frame, runs a few
// frames and saves one late frame as a PNG. The first replaces the laps with made-up ones to fill
// the cards; the second keeps the laps found on opening and puts two lap windows beside the bar.
// The application is built inside the creator, once the ImGui context exists, and destroyed before
// the assertions, so whatever they check has to be copied out during the run.
TEST(LapBarWindow, CardsAndChannelPanelScreenshot) {
    const fs::path root = fs::path(VELKOR_SOURCE_DIR);
    const gui_test::ShotHome shot_home("lapbar");

    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = "0";
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, tarsk::Settings{});
        a = std::make_unique<app::App>();
        a->about.open = false;
        // The session has to be there on return, as the next line reads its first time.
        app_test::open_now(a, root / "samples" / "sample_run.csv");
        const double t0 = a->session->time.front();
        // Opening the sample may already have found laps; they would mix with the ones below.
        a->laps.clear();
        // Three durations lie close together: 80, 79.996 and 80.0000005 s. The last exceeds the
        // first by half a microsecond, less than three decimals can show.
        const double durations[] = {95, 81, 80, 79.996, 80.0000005, 70};
        double t = t0;
        std::uint64_t n = 1;
        for (double dur : durations) {
            // Each lap starts where the one before ends: lap 1 covers 0 to 95 s after `t0`, lap 2
            // covers 95 to 176 s.
            a->laps.push_back(Lap{n++, t, t + dur, false});
            t += dur;
        }
        // One entry per lap, in the order of `laps`; the first and the last lap have no split
        // times. The top speeds below line up in the same way.
        a->lap_split_times = {
            {}, {27.2, 27.1, 27.3}, {26.7, 27.0, 26.3}, {26.1, 26.9, 26.95}, {26.6, 26.8, 26.4}, {}};
        a->lap_top_speeds = {150, 181, 187.6, 186, 190.4, 120};
        a->reference_lap = 2;
        a->lap_bar_selection = 3;
        // The first three laps last 256 s together, so the cursor stands 10 s into the fourth.
        a->cursor = t0 + 95 + 81 + 80 + 10;
        a->pins = {"gps_speed_kmh"};
        return [&](ImGuiContext* c) { a->update(c); };
    };
    tarsk::RunControl control;
    control.max_frames = 8;
    bool written = false;
    control.after_render = [&](int frame) {
        // The earlier frames only let the layout settle.
        if (frame != 7) return;
        tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        // An ASSERT in this lambda leaves the lambda alone, not the test; `written` then stays
        // false and is reported at the end.
        ASSERT_GT(img.width, 0);
        written = stbi_write_png((out / "lap-bar.png").c_str(), img.width, img.height, 4, img.pixels.data(),
                                 img.width * 4) != 0;
    };
    auto result = tarsk::run_native(options, creator, control);
    // Nothing below may read `a` any more.
    a.reset();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(written);
}

// The sample cut by its circuit, a lap report and the session summary beside the lap bar: the
// same lap numbers (OUT, 1, 2, 3, IN) and one language in all three.
TEST(LapBarWindow, LapReportBesideTheLapBarScreenshot) {
    const fs::path root = fs::path(VELKOR_SOURCE_DIR);
    const gui_test::ShotHome shot_home("lapreport");
    const fs::path out = VELKOR_GUI_OUTPUT_DIR;
    fs::create_directories(out);
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = "0";
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, tarsk::Settings{});
        a = std::make_unique<app::App>();
        a->about.open = false;
        app_test::open_now(a, root / "samples" / "sample_run.csv");
        app::OpenTarget target;
        app::ouverture::open_window_of_kind(target.context(*a), WindowKind::LapReport, "Rapport de laps");
        app::ouverture::open_window_of_kind(target.context(*a), WindowKind::SessionStats, "Bilan de session");
        // Index 2 is the lap labelled 2, since index 0 is OUT. The laps come from the circuit
        // found in the file, so their number is tested before indexing.
        if (a->laps.size() > 2) a->cursor = a->laps[2].start + 10.0;
        return [&](ImGuiContext* c) { a->update(c); };
    };
    tarsk::RunControl control;
    control.max_frames = 10;
    bool written = false;
    std::size_t laps = 0;
    control.after_render = [&](int frame) {
        if (frame != 9) return;
        // Copied here because the application is gone when the count is checked.
        laps = a->laps.size();
        tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        ASSERT_GT(img.width, 0);
        written = stbi_write_png((out / "lap-report-and-lap-bar.png").c_str(), img.width, img.height, 4,
                                 img.pixels.data(), img.width * 4) != 0;
    };
    auto result = tarsk::run_native(options, creator, control);
    a.reset();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(written);
    // OUT, 1, 2, 3 and IN. The count stays 0 if frame 9 is never reached.
    EXPECT_EQ(laps, 5u);
}
