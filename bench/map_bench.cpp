// Headless frames of the GPS map on a one-hour 100 Hz track (360 000 fixes, forty laps over one
// another) in a 1200 × 800 view without tiles: plain, coloured in 32 levels, and panned at every
// frame (the kept geometry moved) and zoomed at every frame (made again from the kept Mercator
// units and colour runs), beside the same zoom with every fix projected again and the drawing
// made from nothing, the time graph of the same speed channel, an 8 ms frame budget and the
// frame's geometry written straight into a window.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "headless_frame.hpp"
#include "imgui.h"
#include "map/map_window.hpp"
#include "map/slippy.hpp"
#include "map/ui/map_view.hpp"
#include "plot_window/mod.hpp"
#include "plot_window/scheduling.hpp"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "ratio.hpp"

namespace {

constexpr std::size_t fixes = 360'000;

struct MapScene {
    bench::HeadlessContext gui{{1200, 860}};
    Recording rec;
    map::window::MapWindow map;
    std::vector<plot_window::PlotWindow> tg;
    double cursor = 1800.0;
    int tick = 0;

    MapScene() {
        rec.time.resize(fixes);
        Channel lat, lng, speed;
        lat.name = "gps_lat", lng.name = "gps_lng", speed.name = "speed";
        for (std::size_t i = 0; i < fixes; ++i) {
            const double t = static_cast<double>(i) * 0.01;
            rec.time[i] = t;
            // A 90 s lap round an oval with a wobble, a little off the previous lap each time.
            const double a = t / 90.0 * 2 * M_PI;
            const double r = 1.0 + 0.15 * std::sin(3 * a) + 2e-4 * std::sin(t * 0.013);
            lat.values.push_back(47.186 + 0.004 * r * std::sin(a));
            lng.values.push_back(0.869 + 0.007 * r * std::cos(a));
            speed.values.push_back(120.0 + 70.0 * std::cos(3 * a) + 2.0 * std::sin(t * 7.0));
        }
        rec.channels = {lat, lng, speed};
        map = map::window::track_with_slip(rec, 1, "gps_lat", "gps_lng");
        map.background = MapBackground::Aucun;
        std::vector<plot_window::Curve> curves{plot_window::Curve::make(2, {200, 80, 40, 255})};
        curves[0].refresh(rec);
        plot_window::PlotWindow w(2, "t", std::move(curves), YLayout{YLayout::Kind::Overlay});
        w.x_range = {0.0, 3600.0};
        w.pending_x_range = w.x_range;
        tg.push_back(std::move(w));
        map_frame();
        map_frame();
        tg_frame();
        tg_frame();
    }
    void colour(bool on) {
        map.color_channel = on ? std::optional<std::string>("speed") : std::nullopt;
        const bool keep = map.fitted;
        map.rebuild_track(rec);
        map.fitted = keep;
    }
    // The cursor moves on every frame, so the car does.
    void step() { cursor = 1800.0 + 0.37 * static_cast<double>(tick++ % 500); }
    void map_frame() {
        step();
        gui.window_frame("##map", {1200, 860}, [&] { map::window::map_ui(map, rec, cursor); });
    }
    void tg_frame() {
        step();
        gui.window_frame("##tg", {1200, 860}, [&] {
            plot_window::display_decimation_step(tg, nullptr, &rec, false);
            plot_window::time_graph_ui(tg[0], rec, cursor);
        });
    }
};

MapScene& scene() {
    static MapScene s;
    return s;
}

void BM_MapFramePlain360k(benchmark::State& state) {
    MapScene& s = scene();
    s.colour(false);
    bench::DrawCounts counts;
    for (auto _ : state) {
        s.map_frame();
        counts.add();
    }
    counts.report(state);
}
BENCHMARK(BM_MapFramePlain360k)->Unit(benchmark::kMillisecond);

void BM_MapFrameColoured360k(benchmark::State& state) {
    MapScene& s = scene();
    s.colour(true);
    bench::DrawCounts counts;
    for (auto _ : state) {
        s.map_frame();
        counts.add();
    }
    counts.report(state);
    s.colour(false);
}
BENCHMARK(BM_MapFrameColoured360k)->Unit(benchmark::kMillisecond);

// The plain reference: the geometry of one map frame, plain or coloured, written straight into a
// window at every frame.
void geometry_only(benchmark::State& state, bool coloured) {
    MapScene& s = scene();
    s.colour(coloured);
    s.map_frame();
    const auto g = bench::FrameGeometry::of_last_frame();
    bench::geometry_frames(state, g, [&](auto body) { s.gui.window_frame("##plain", {1200, 860}, body); });
    s.colour(false);
}
void BM_MapGeometryOnlyPlain360k(benchmark::State& state) {
    geometry_only(state, false);
}
BENCHMARK(BM_MapGeometryOnlyPlain360k)->Unit(benchmark::kMillisecond);
void BM_MapGeometryOnlyColoured360k(benchmark::State& state) {
    geometry_only(state, true);
}
BENCHMARK(BM_MapGeometryOnlyColoured360k)->Unit(benchmark::kMillisecond);

// Coloured frames, the view changed by `move` before each one.
template <class Move>
void coloured_moving(benchmark::State& state, Move move) {
    MapScene& s = scene();
    s.colour(true);
    bench::DrawCounts counts;
    for (auto _ : state) {
        move(s);
        s.map_frame();
        counts.add();
    }
    counts.report(state);
    s.colour(false);
}

// Every frame pans by a pixel: the kept geometry is moved.
void BM_MapFrameColouredPanning360k(benchmark::State& state) {
    coloured_moving(state,
                    [](MapScene& s) { map::slippy::pan(s.map.view, (s.tick % 2) ? 1.0f : -1.0f, 0.0f); });
}
BENCHMARK(BM_MapFrameColouredPanning360k)->Unit(benchmark::kMillisecond);

// Every frame zooms by a wheel notch and back: the track's geometry is made again each time.
void BM_MapFrameColouredZooming360k(benchmark::State& state) {
    coloured_moving(state, [](MapScene& s) { s.map.view.zoom += (s.tick % 2) ? 0.5 : -0.5; });
}
BENCHMARK(BM_MapFrameColouredZooming360k)->Unit(benchmark::kMillisecond);

// The same zoom steps with nothing kept from the frame before: every fix projected from its
// latitude and longitude, the colour runs and the drawing made from nothing.
void BM_MapFrameColouredZoomingReprojected360k(benchmark::State& state) {
    coloured_moving(state, [](MapScene& s) {
        s.map.view.zoom += (s.tick % 2) ? 0.5 : -0.5;
        s.map.projected = {};
        s.map.geometry = {};
    });
}
BENCHMARK(BM_MapFrameColouredZoomingReprojected360k)->Unit(benchmark::kMillisecond);

void BM_MapTimeGraph360k(benchmark::State& state) {
    MapScene& s = scene();
    bench::DrawCounts counts;
    for (auto _ : state) {
        s.tg_frame();
        counts.add();
    }
    counts.report(state);
}
BENCHMARK(BM_MapTimeGraph360k)->Unit(benchmark::kMillisecond);

void BM_FrameBudget8ms(benchmark::State& state) {
    for (auto _ : state) bench::spin_for(std::chrono::milliseconds(8));
}
BENCHMARK(BM_FrameBudget8ms)->Unit(benchmark::kMillisecond);

VELKOR_RATIO(BM_MapFramePlain360k, BM_MapGeometryOnlyPlain360k);
VELKOR_RATIO(BM_MapFrameColoured360k, BM_MapGeometryOnlyColoured360k);
VELKOR_RATIO(BM_MapFrameColouredPanning360k, BM_MapGeometryOnlyColoured360k);
VELKOR_RATIO(BM_MapFrameColouredZooming360k, BM_MapGeometryOnlyColoured360k);
VELKOR_RATIO(BM_MapFramePlain360k, BM_FrameBudget8ms);
VELKOR_RATIO(BM_MapFrameColoured360k, BM_FrameBudget8ms);
VELKOR_RATIO(BM_MapFrameColouredPanning360k, BM_FrameBudget8ms);
VELKOR_RATIO(BM_MapFrameColouredZooming360k, BM_FrameBudget8ms);
VELKOR_RATIO(BM_MapFrameColouredZooming360k, BM_MapFrameColouredZoomingReprojected360k);
VELKOR_RATIO(BM_MapFrameColouredZooming360k, BM_MapFrameColoured360k);
VELKOR_RATIO(BM_MapFramePlain360k, BM_MapTimeGraph360k);
VELKOR_RATIO(BM_MapFrameColoured360k, BM_MapTimeGraph360k);

}  // namespace
