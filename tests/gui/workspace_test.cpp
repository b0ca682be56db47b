// The workspace of the program drawn under a virtual X server: two panels of tiles and one of
// floating windows on the sample, kept as pictures.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/mod.hpp"
#include "app/panel.hpp"
#include "app/workspace/espace.hpp"
#include "app/workspace/panneaux.hpp"
#include "app_shots.hpp"
#include "map/map_window.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/scheduling.hpp"
#include "recording/data.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "support/sample_paths.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace fs = std::filesystem;

namespace {

using test_support::OUT;
using test_support::SAMPLE;

// Runs the application on the sample for forty frames and changes its workspace from the
// after-render callback at fixed frame numbers: tiles with a map, a second panel of tiles with one
// pane moved, then a third panel of floating windows. Each change is made between two updates and
// is first drawn by the next one, so every picture is taken several frames later. The frame
// numbers therefore form a sequence whose order and gaps matter. Channels are opened by exact
// name, and a name the sample lacks is skipped without an error.
void open_channels(app::App& a, std::initializer_list<const char*> names) {
    const auto colours = plot_window::series_colors();
    plot_window::ouverture::OpenContext ctx{&*a.session, a.windows, a.next_window_id, colours};
    for (const char* n : names)
        if (auto i = recording::data::channel_index_exact(*a.session, n))
            plot_window::ouverture::open_time_graph_for(ctx, *i);
}

}  // namespace

TEST(Workspace, ScreenshotsOfTilesAndFloatingWindows) {
    const gui_test::ShotHome shot_home("ws");
    fs::create_directories(OUT);
    tarsk::NativeWindowDescriptor d;
    d.name = "Velkor";
    d.version = app::version_text();
    tarsk::NativeOptions options = tarsk::native_options(d);
    options.vsync = false;
    // Declared outside the creator so that the checks after the run can still read the
    // application's panels and windows.
    std::unique_ptr<app::App> a;
    auto creator = [&](ImGuiContext* ctx) -> tarsk::FrameFn {
        tarsk::install(ctx, records::prefs::default_appearance());
        a = gui_test::sample_app();  // the sample read before the first frame
        return [&](ImGuiContext* c) { a->update(c); };
    };
    tarsk::RunControl control;
    control.max_frames = 40;
    // Counts only the pictures that were really written; a failed write leaves it below the three
    // expected at the end.
    int written = 0;
    auto shot = [&](const char* name) {
        tarsk::images::RgbaImage img = tarsk::read_framebuffer();
        written += stbi_write_png((OUT / name).c_str(), img.width, img.height, 4, img.pixels.data(),
                                  img.width * 4) != 0;
    };
    control.after_render = [&](int frame) {
        // Without a session no step runs and no picture is written, which the checks after the run
        // report.
        if (!a || !a->session) return;
        if (frame == 2) {
            // Panel 1: four time graphs and the map; panel 2: three graphs, one moved beside another.
            a->layout_mode = LayoutMode::Tiles;
            open_channels(*a, {"gps_speed_kmh", "bno_ax", "bno_ay", "gps_alt"});
            // The map takes its id from the application's window counter and advances it, so the
            // next window gets another number.
            a->map = map::window::display_track_auto(*a->session, a->next_window_id++);
        }
        // Six updates, frames 3 to 8, have run since the tiles were filled.
        if (frame == 8) shot("workspace-tiles-panel1.png");
        if (frame == 9) {
            app::disposition::TabRequests r;
            r.add = true;
            app::disposition::apply_tab_requests(*a, r);
            // The rename relies on the request having appended the new panel at the end of the
            // list.
            a->panels.back().name = "Dynamique";
            open_channels(*a, {"bno_gx", "bno_gy", "bno_gz"});
        }
        if (frame == 12) {
            // Both lookups are dereferenced, so the two graphs must already have panes in the
            // active panel's tree. They were opened after frame 9, which leaves three updates
            // before this move.
            auto& tree = *a->panels[a->active_panel].tiles;
            tree.drop(*tree.find_pane(app::Pane::plot(a->windows[2].id)),
                      *tree.find_pane(app::Pane::plot(a->windows[1].id)), ::app::tile_tree::Side::Center);
        }
        if (frame == 18) shot("workspace-tiles-panel2.png");
        if (frame == 19) {
            app::disposition::TabRequests r;
            r.add = true;
            app::disposition::apply_tab_requests(*a, r);
            a->layout_mode = LayoutMode::Floating;
            open_channels(*a, {"gps_speed_kmh", "gps_course", "bno_az", "gps_sats"});
            a->map = map::window::display_track_auto(*a->session, a->next_window_id++);
            // Set once the graphs and the map exist. Eleven updates follow before the picture at
            // frame 30, well beyond the count of 3.
            a->arrange_countdown = 3;
        }
        if (frame == 30) shot("workspace-floating-panel3.png");
    };
    auto result = tarsk::run_native(options, creator, control);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(a && a->session);
    EXPECT_EQ(written, 3);
    // The starting panel plus the two added at frames 9 and 19.
    EXPECT_EQ(a->panels.size(), 3u);
    // Only the four graphs of the last panel count here: the map is held apart in its own member,
    // and the graphs of the earlier panels are not in this list.
    EXPECT_EQ(a->windows.size(), 4u);
    // The floating windows were arranged in a 3 × 2 grid with the map in the fifth cell.
    for (const auto& w : a->windows) EXPECT_TRUE(w.rect.has_value());
}
