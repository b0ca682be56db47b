// Time graphs of the sample run under the virtual X server: three curves in two areas, against
// time and against distance.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <vector>

#include "analysis/channel_samples.hpp"
#include "app_shots.hpp"
#include "imgui.h"
#include "plot_window/mod.hpp"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "recording/data.hpp"
#include "recording/logger_csv.hpp"
#include "source_paths.hpp"
#include "stb/stb_image_write.h"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

using namespace tarsk;

namespace {

Recording sample_run() {
    const auto root = std::filesystem::path(VELKOR_SOURCE_DIR);
    auto rec = recording::data::read_logger_csv((root / "samples" / "sample_run.csv").string());
    EXPECT_TRUE(rec.has_value()) << rec.error();
    return rec ? std::move(*rec) : Recording{};
}

// Speed, and the two horizontal accelerations below it, over two laps.
plot_window::PlotWindow three_curves(const Recording& rec) {
    const auto speed = recording::data::channel_index(rec, "gps_speed_kmh");
    const auto ax = recording::data::channel_index(rec, "bno_ax");
    const auto ay = recording::data::channel_index(rec, "bno_ay");
    EXPECT_TRUE(speed && ax && ay);
    const Palette& pal = PALETTES[0];
    auto colour = [&](Slot s) {
        const tarsk::Rgba c = pal[s];
        return plot_window::Rgba8{c.r, c.g, c.b, c.a};
    };
    std::vector<plot_window::Curve> curves{
        plot_window::Curve::make(speed.value_or(0), colour(Slot::series_0)),
        plot_window::Curve::make(ax.value_or(0), colour(Slot::series_1)),
        plot_window::Curve::make(ay.value_or(0), colour(Slot::series_2))};
    curves[1].area = curves[2].area = 1;
    for (auto& c : curves) c.refresh(rec);
    plot_window::PlotWindow w(4, "Graphe temporel \u2014 #4", std::move(curves),
                              YLayout{YLayout::Kind::Overlay});
    w.area_heights = {1.0f, 1.0f};
    const double mid = 0.5 * (rec.time.front() + rec.time.back());
    w.laps = {{1, rec.time.front(), mid, false}, {2, mid, rec.time.back(), false}};
    w.lap_count = 2;
    return w;
}

// Draws the window full-screen for six frames and writes the last one to `name`; returns the
// number of distinct colours seen.
std::size_t screenshot(plot_window::PlotWindow& w, const Recording& rec, double& cursor, const char* name) {
    const std::filesystem::path out = VELKOR_GUI_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    std::size_t colours = 0;
    const auto result = gui_test::run_body(
        1200, 700, 6, [&] { plot_window::time_graph_ui(w, rec, cursor); },
        [&](int frame) {
            if (frame != 5) return;
            colours = gui_test::framebuffer_colours();
            const images::RgbaImage img = read_framebuffer();
            ASSERT_GT(img.width, 0);
            EXPECT_NE(stbi_write_png((out / name).c_str(), img.width, img.height, 4, img.pixels.data(),
                                     img.width * 4),
                      0);
        });
    EXPECT_TRUE(result.has_value()) << result.error();
    return colours;
}

}  // namespace

TEST(TimeGraphWindow, SampleRunScreenshot) {
    const Recording rec = sample_run();
    ASSERT_FALSE(rec.time.empty());
    plot_window::PlotWindow w = three_curves(rec);
    double cursor = 0.5 * (rec.time.front() + rec.time.back()) * 0.8;
    EXPECT_GT(screenshot(w, rec, cursor, "time-graph.png"), 30u);
    // A new graph shows the whole run.
    EXPECT_NEAR(w.x_range.first, rec.time.front(), 1e-9);
    EXPECT_NEAR(w.x_range.second, rec.time.back(), 1e-9);
    for (const auto& c : w.curves) ASSERT_TRUE(c.decimated);
    // The speed, logged only at each 10 Hz fix, draws as one unbroken line.
    for (const auto& [x, v] : w.curves[0].decimated->points) EXPECT_FALSE(std::isnan(v)) << x;
}

TEST(TimeGraphWindow, SampleRunAgainstDistanceScreenshot) {
    Recording rec = sample_run();
    ASSERT_FALSE(rec.time.empty());
    // A distance channel integrated from the speed fixes.
    const auto speed = recording::data::channel_index(rec, "gps_speed_kmh");
    ASSERT_TRUE(speed);
    Channel dist;
    dist.name = "distance";
    const std::vector<double> held =
        analysis::data::values_on_times(rec, rec.channels[*speed], rec.time, true);
    double d = 0.0, v = 0.0;
    for (std::size_t i = 0; i < rec.time.size(); ++i) {
        if (std::isfinite(held[i])) v = held[i] / 3.6;
        if (i > 0) d += v * (rec.time[i] - rec.time[i - 1]);
        dist.values.push_back(d);
    }
    rec.channels.push_back(dist);
    plot_window::PlotWindow w = three_curves(rec);
    w.x_dist = true;
    w.datum = rec.time.front() + 100.0;
    double cursor = rec.time.front() + 130.0;
    EXPECT_GT(screenshot(w, rec, cursor, "time-graph-distance.png"), 30u);
    EXPECT_NEAR(w.x_range.first, 0.0, 1e-9);
    EXPECT_NEAR(w.x_range.second, d, 1e-6);
}

TEST(TimeGraphWindow, ZoomedBesideALoggingPauseScreenshot) {
    // A channel on its own times: one sample, a pause of 1000 s, 100 s at 100 Hz (a fast sine
    // under a slow one), a pause of 3900 s and one last sample.
    Recording rec;
    rec.time = {0.0, 5000.0};
    Channel c;
    c.name = "oil_p";
    std::vector<double> t{0.0};
    c.values = {3.0};
    for (int i = 0; i < 10'000; ++i) {
        const double at = 1000.0 + i * 0.01;
        t.push_back(at);
        c.values.push_back(2.0 * std::sin(at * 0.2) + 0.5 * std::sin(at * 9.0));
    }
    t.push_back(5000.0);
    c.values.push_back(-3.0);
    c.times = t;
    rec.channels.push_back(c);
    plot_window::Curve curve = plot_window::Curve::make(0, {220, 90, 40, 255});
    curve.refresh(rec);
    plot_window::PlotWindow w(7, "Graphe temporel \u2014 #7", {curve}, YLayout{});
    w.pending_x_range = std::pair{1000.0, 1100.0};
    double cursor = 1050.0;
    EXPECT_GT(screenshot(w, rec, cursor, "time-graph-pause.png"), 10u);
    EXPECT_EQ(w.x_range, (std::pair{1000.0, 1100.0}));
    ASSERT_TRUE(w.curves[0].decimated);
    const auto& points = w.curves[0].decimated->points;
    // Two to four points in every pixel column, and the far samples at the two ends only.
    EXPECT_GT(points.size(), 2 * w.plot_width);
    EXPECT_LE(points.size(), 4 * w.plot_width + 2);
    EXPECT_EQ(points.front().first, 0.0);
    EXPECT_EQ(points.back().first, 5000.0);
}

// The context menu opened by the X server's pointer (a right click in the plot), then its curve
// submenu, its cursor submenu and its zoom submenu (undo and redo greyed) opened by hovering their
// rows; a screenshot of each.
TEST(TimeGraphWindow, ContextMenuAndSubmenusOpenedByThePointer) {
    const Recording rec = sample_run();
    ASSERT_FALSE(rec.time.empty());
    plot_window::PlotWindow w = three_curves(rec);
    w.curves[0].ref_lines = {RefLine{RefLine::Kind::Max}};
    double cursor = 0.5 * (rec.time.front() + rec.time.back());
    std::vector<gui_test::MenuShot> shots{{"###tg_curve0", "time-graph-curve-menu.png"},
                                          {"Curseur", "time-graph-cursor-menu.png"},
                                          {"Zoom", "time-graph-zoom-menu.png"}};
    const auto result = gui_test::menu_shots(
        1200, 700, {700, 250}, [&] { plot_window::time_graph_ui(w, rec, cursor); }, shots);
    ASSERT_TRUE(result.has_value()) << result.error();
    for (const auto& s : shots) EXPECT_TRUE(s.taken) << s.label;
}
