// Headless frames of an XYZ window on a 150 000-sample cloud with Z colours and the connecting
// line, the view turning every frame, beside the 16 ms frame budget (a ratio under 1 is within it)
// and beside the same frame's geometry written straight into a window.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "headless_frame.hpp"
#include "imgui.h"
#include "plot_window/mod.hpp"
#include "plot_window/reports/rapports_body.hpp"
#include "ratio.hpp"

namespace {

struct XyzScene {
    Recording rec;
    plot_window::PlotWindow w{1, "xyz", {}, YLayout{YLayout::Kind::Overlay}};
    double cursor = 700.0;
    bench::HeadlessContext gui{{1600, 1000}};

    XyzScene() {
        const std::size_t n = 150'000;
        Channel x, y, z;
        x.name = "ay";
        y.name = "ax";
        z.name = "speed";
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) * 0.01;
            rec.time.push_back(t);
            x.values.push_back(std::sin(t * 0.7) * 1.5);
            y.values.push_back(std::cos(t * 0.3) * 1.2);
            z.values.push_back(100.0 + 80.0 * std::sin(t * 0.05));
        }
        rec.channels = {x, y, z};
        w.kind = WindowKind::Xyz;
        w.xy_x_curves.push_back(plot_window::Curve::make(0, {200, 80, 40, 255}));
        w.curves.push_back(plot_window::Curve::make(1, {40, 80, 200, 255}));
        w.curves.push_back(plot_window::Curve::make(2, {40, 200, 80, 255}));
        for (auto& c : w.xy_x_curves) c.refresh(rec);
        for (auto& c : w.curves) c.refresh(rec);
        w.xyz_connect = true;
        frame();
        frame();
    }

    void frame() {
        gui.window_frame("##xyz", {1600, 1000}, [&] { plot_window::vues3d::xyz_ui(w, rec, cursor); });
    }
};

XyzScene& scene() {
    static XyzScene s;
    return s;
}

void BM_XyzCloudFrame150k(benchmark::State& state) {
    XyzScene& s = scene();
    bench::DrawCounts counts;
    for (auto _ : state) {
        s.w.xyz_yaw += 0.01f;  // the view turns: every point is projected again
        s.frame();
        counts.add();
    }
    counts.report(state);
}
BENCHMARK(BM_XyzCloudFrame150k)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_XyzCloudFrame150k, BM_FrameBudget16ms);

// The plain reference: the geometry of one of those frames written straight into a window.
void BM_XyzCloudGeometryOnly150k(benchmark::State& state) {
    XyzScene& s = scene();
    s.frame();
    const auto g = bench::FrameGeometry::of_last_frame();
    bench::geometry_frames(state, g, [&](auto body) { s.gui.window_frame("##plain", {1600, 1000}, body); });
}
BENCHMARK(BM_XyzCloudGeometryOnly150k)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_XyzCloudFrame150k, BM_XyzCloudGeometryOnly150k);

}  // namespace
