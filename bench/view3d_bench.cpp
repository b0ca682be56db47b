// The 3D view's frame headless: the ground patch's 784 textured quads, the grid, a track, 500
// buildings within reach and the car, built and painted into the toolkit's draw lists, against
// the 16 ms frame budget, against a plain run that only projects the same vertices and against
// the frame's geometry written straight into the window.
#include <benchmark/benchmark.h>

#include <cmath>

#include "headless_frame.hpp"
#include "imgui.h"
#include "ratio.hpp"
#include "scene3d/ui/view3d_window.hpp"
#include "scene3d/view3d_state.hpp"

namespace {

constexpr double M_PER_DEG = 6378137.0 * 0.017453292519943295;
const scene3d::LatLon CAR{47.1833566, 0.875119};
const scene3d::Rect VIEW{0, 40, 1280, 760};

struct View3dScene {
    scene3d::Scene3dWindow s;
    scene3d::Pose pose;

    View3dScene() {
        s.workers = {};
        s.cam_height = 80;  // from high up the whole patch and grid are in view
        s.ground_texture = 1;
        s.ground_origin = CAR;
        s.ground_pixel = {384, 384};
        s.ground_mpp = 0.3;
        geodata::terrain::ReliefGrid grid;
        grid.centre_latitude = CAR[0], grid.centre_longitude = CAR[1], grid.half_size = 220, grid.n = 17;
        for (unsigned i = 0; i < 289; ++i) grid.heights.push_back(100 + 0.5 * (i % 17) + 0.3 * (i / 17));
        s.heightmap = geodata::terrain::Heightmap{grid};
        // 500 blocks of 4 corners on rings within 110 m.
        scene3d::BuildingSet set;
        set.centre = CAR;
        for (int k = 0; k < 500; ++k) {
            const double r = 12 + 98.0 * (k % 25) / 24.0, a = k * 2.399963;
            const double e = r * std::cos(a), n = r * std::sin(a);
            scene3d::Building b;
            b.footprint = {{e - 3, n - 2}, {e + 3, n - 2}, {e + 3, n + 2}, {e - 3, n + 2}};
            b.height = 6 + k % 20;
            set.buildings.push_back(b);
        }
        s.buildings = set;
        // A 100 Hz track passing through, 2000 samples.
        for (int i = 0; i < 2000; ++i) {
            s.track_time.push_back(0.01 * i);
            s.track_lat.push_back(CAR[0] + (i - 1000) * 0.2 / M_PER_DEG);
            s.track_lon.push_back(CAR[1]);
        }
        pose.position = CAR;
        pose.attitude.yaw_deg = 30;
        pose.attitude.yaw = 30 * 0.017453292519943295;
    }
};

View3dScene& scene() {
    static View3dScene v;
    return v;
}

void counters(benchmark::State& state, const scene3d::SceneDraw& d) {
    state.counters["quads"] = static_cast<double>(d.ground.size());
    state.counters["grid"] = static_cast<double>(d.grid.size());
    state.counters["track"] = static_cast<double>(d.track.size());
    state.counters["faces"] = static_cast<double>(d.faces.size());
}

// The whole frame: the scene built and painted in a window of the headless toolkit, then rendered.
void BM_View3dFrame500Buildings(benchmark::State& state) {
    View3dScene& v = scene();
    bench::HeadlessContext h({1280, 800});
    scene3d::SceneDraw last;
    for (auto _ : state) {
        h.window_frame("scene3d_bench", {1280, 800}, [&] {
            last = scene3d::build_scene(v.s, v.pose, VIEW);
            scene3d::paint_scene(ImGui::GetWindowDrawList(), last, VIEW);
        });
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    counters(state, last);
    bench::budget(state, 0.016);
}
BENCHMARK(BM_View3dFrame500Buildings)->Unit(benchmark::kMillisecond);

// The plain reference of the frame: its geometry written straight into the window at every frame.
void BM_View3dGeometryOnly500Buildings(benchmark::State& state) {
    View3dScene& v = scene();
    bench::HeadlessContext h({1280, 800});
    h.window_frame("scene3d_bench", {1280, 800}, [&] {
        scene3d::paint_scene(ImGui::GetWindowDrawList(), scene3d::build_scene(v.s, v.pose, VIEW), VIEW);
    });
    const auto g = bench::FrameGeometry::of_last_frame();
    bench::geometry_frames(state, g, [&](auto body) { h.window_frame("scene3d_bench", {1280, 800}, body); });
}
BENCHMARK(BM_View3dGeometryOnly500Buildings)->Unit(benchmark::kMillisecond);

// The window-free half alone: camera, relief lookups, faces shaded and sorted.
void BM_View3dSceneBuild500Buildings(benchmark::State& state) {
    View3dScene& v = scene();
    scene3d::SceneDraw last;
    for (auto _ : state) {
        last = scene3d::build_scene(v.s, v.pose, VIEW);
        benchmark::DoNotOptimize(last.faces.data());
    }
    counters(state, last);
}
BENCHMARK(BM_View3dSceneBuild500Buildings)->Unit(benchmark::kMillisecond);

// The tightest plain reference: the same number of vertices projected once each, no relief,
// shading, sorting or painting.
void BM_View3dProjectOnly(benchmark::State& state) {
    View3dScene& v = scene();
    // The lattice (29 × 29), the grid lines (30 × 29), the track samples near the car, every
    // building corner of every wall and roof, and the car's vertices.
    const scene3d::SceneDraw d = scene3d::build_scene(v.s, v.pose, VIEW);
    std::size_t vertices = 29 * 29 + 30 * 29 + d.track.size() + 1 + 500 * 20;
    for (const auto& f : scene3d::build_car_mesh(scene3d::attitude_axes(v.pose.attitude)))
        vertices += f.points.size();
    const brimo_proj::pinhole::Camera cam = scene3d::chase_camera(v.s, v.pose.attitude, VIEW);
    std::vector<std::array<float, 2>> out(vertices);
    for (auto _ : state) {
        for (std::size_t i = 0; i < vertices; ++i) {
            const double e = static_cast<double>(i % 281) - 140.0, n = static_cast<double>(i % 263) - 131.0;
            if (const auto p = brimo_proj::pinhole::project_point(cam, {e, n, 0.5})) out[i] = {p->x, p->y};
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_View3dProjectOnly)->Unit(benchmark::kMillisecond);

}  // namespace

VELKOR_RATIO(BM_View3dFrame500Buildings, BM_FrameBudget16ms);
VELKOR_RATIO(BM_View3dFrame500Buildings, BM_View3dProjectOnly);
VELKOR_RATIO(BM_View3dFrame500Buildings, BM_View3dGeometryOnly500Buildings);
VELKOR_RATIO(BM_View3dSceneBuild500Buildings, BM_View3dProjectOnly);
