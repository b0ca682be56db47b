// The lap split window with its lap table, the split confirmation, the circuit library and the
// vehicle profile on the sample, kept as screenshots of the real window.
#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/laps.hpp"
#include "app/mod.hpp"
#include "app_shots.hpp"

TEST(LapWindows, SplitTableCircuitsAndVehicleScreenshots) {
    gui_test::ShotHome home("lap-windows");
    int written = 0;
    std::size_t laps = 0;
    const bool ran = gui_test::run_app(26, gui_test::sample_app, [&](int frame, app::App& a) {
        if (frame == 3 && a.session) {
            const double t0 = a.session->time.front();
            // Cuts by hand only: the gate of the recognised circuit is taken off.
            a.lap_config.gate.reset();
            a.lap_config.manual = {t0 + 95, t0 + 176, t0 + 256, t0 + 336};
            a.compute_laps();
            laps = a.laps.size();
            a.laps_panel_open = true;
        }
        if (frame == 8) {
            written += gui_test::shoot("lap-split-window.png");
            a.laps_panel_open = false;
            a.cut_mode = true;
            a.pending_cuts = {120.5, 210.25};
            a.cut_confirm = true;
        }
        if (frame == 13) {
            written += gui_test::shoot("lap-split-confirm.png");
            a.cut_confirm = false;
            a.cut_mode = false;
            a.pending_cuts.clear();
            a.open_circuits_window();
        }
        if (frame == 18) {
            written += gui_test::shoot("circuit-library.png");
            a.circuits_open = false;
            a.vehicle_profile_open = true;
        }
        if (frame == 23) written += gui_test::shoot("vehicle-profile.png");
    });
    ASSERT_TRUE(ran);
    EXPECT_EQ(laps, 5u);
    EXPECT_EQ(written, 4);
}
