// Headless frames of an X/Y window on 3.6 M pairs (an hour at 1 kHz) with the pointer over the
// plot, in graph and density mode (and a pan, whose points are painted on a worker), beside the
// time graph of the same two channels, the 16 ms frame budget and the frame's geometry written
// straight into a window, with each frame's vertices and draw commands; the quadratic fit of
// 40 000 pairs beside its 50 ms budget and the plain normal equations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "draw/owned_texture.hpp"
#include "headless_frame.hpp"
#include "imgui.h"
#include "plot_window/mod.hpp"
#include "plot_window/scheduling.hpp"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "plot_window/xy/best_fit.hpp"
#include "plot_window/xy/paint_slot.hpp"
#include "plot_window/xy/xy.hpp"
#include "plot_window/xy/xy_window.hpp"
#include "ratio.hpp"

namespace {

constexpr std::size_t pairs_n = 3'600'000;

// Stands for the renderer: the upload's copy of the pixels.
class CopyTextures final : public draw::TextureRegistry {
  public:
    std::vector<std::uint8_t> last;
    std::size_t created = 0;
    std::uintptr_t create(int, int, std::span<const std::uint8_t> rgba) override {
        last.assign(rgba.begin(), rgba.end());
        ++created;
        return 1;
    }
    void destroy(std::uintptr_t) override {}
};
CopyTextures g_xy_textures;

struct XyScene {
    bench::HeadlessContext gui{{1600, 1000}};
    Recording rec;
    plot_window::PlotWindow xy{1, "xy", {}, YLayout{YLayout::Kind::Overlay}};
    std::vector<plot_window::PlotWindow> tg;
    double cursor = 1800.0;
    int tick = 0;

    XyScene() {
        draw::set_texture_registry(&g_xy_textures);
        Channel speed, ax;
        speed.name = "speed";
        ax.name = "ax";
        rec.time.reserve(pairs_n);
        speed.values.reserve(pairs_n);
        ax.values.reserve(pairs_n);
        for (std::size_t i = 0; i < pairs_n; ++i) {
            const double t = static_cast<double>(i) * 0.001;
            rec.time.push_back(t);
            const double v = 120.0 + 80.0 * std::sin(t * 0.07) + 3.0 * std::sin(t * 13.0);
            speed.values.push_back(v);
            ax.values.push_back(0.9 * std::cos(t * 0.07) - 1e-5 * v * v + 0.05 * std::sin(t * 31.0));
        }
        rec.channels = {speed, ax};
        xy.kind = WindowKind::Xy;
        xy.xy_x_curves.push_back(plot_window::Curve::make(0, {200, 80, 40, 255}));
        xy.curves.push_back(plot_window::Curve::make(1, {40, 80, 200, 255}));
        xy.xy_x_curves[0].refresh(rec);
        xy.curves[0].refresh(rec);
        std::vector<plot_window::Curve> curves{plot_window::Curve::make(0, {200, 80, 40, 255}),
                                               plot_window::Curve::make(1, {40, 80, 200, 255})};
        for (auto& c : curves) c.refresh(rec);
        plot_window::PlotWindow w(2, "t", std::move(curves), YLayout{YLayout::Kind::Overlay});
        w.x_range = {0.0, 3600.0};
        w.pending_x_range = w.x_range;
        tg.push_back(std::move(w));
        xy_frame();
        xy_frame();
        tg_frame();
        tg_frame();
    }

    // The pointer moves a little inside the plot every frame: the hover pick runs each time.
    void hover() { ImGui::GetIO().MousePos = {700.0f + static_cast<float>(tick++ % 40), 500.0f}; }
    void xy_frame() {
        hover();
        gui.begin_frame();
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1600, 1000});
        ImGui::Begin("##xy", nullptr, ImGuiWindowFlags_NoDecoration);
        plot_window::xy::xy_ui(xy, rec, cursor);
        ImGui::End();
        ImGui::Render();
    }
    void tg_frame() {
        hover();
        gui.begin_frame();
        plot_window::display_decimation_step(tg, nullptr, &rec, false);
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({1600, 1000});
        ImGui::Begin("##tg", nullptr, ImGuiWindowFlags_NoDecoration);
        plot_window::time_graph_ui(tg[0], rec, cursor);
        ImGui::End();
        ImGui::Render();
    }
};

XyScene& scene() {
    static XyScene s;
    return s;
}

void BM_XyGraphHover3600k(benchmark::State& state) {
    XyScene& s = scene();
    s.xy.xy_mode = XyMode::Graph;
    bench::DrawCounts counts;
    for (auto _ : state) {
        s.xy_frame();
        counts.add();
    }
    counts.report(state);
}
BENCHMARK(BM_XyGraphHover3600k)->Unit(benchmark::kMillisecond);

// The view moves every frame (a pan): the frame shows the last painted image moved while the
// points of the latest view are painted on a worker. "pictures" counts the images that landed
// per second of frames; "paint_ms" is one paint of the 3.6 M pairs on that worker, timed after
// the frames.
void BM_XyGraphPan3600k(benchmark::State& state) {
    XyScene& s = scene();
    s.xy.xy_mode = XyMode::Graph;
    double shift = 0.0;
    bench::DrawCounts counts;
    const std::size_t created = g_xy_textures.created;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        shift = shift > 10.0 ? 0.0 : shift + 0.5;
        s.xy.pending_bounds = plot_window::xy::Rect{40.0 + shift, 200.0 + shift, -0.02, 1.02};
        s.xy_frame();
        counts.add();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["pictures"] = static_cast<double>(g_xy_textures.created - created) / seconds;
    counts.report(state);
    // The paint still running ends before the next benchmark; then one paint from request to
    // landing.
    auto drain = [&] {
        while (s.xy.xy_paint.slot.busy()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            s.xy_frame();
        }
    };
    drain();
    const auto t0 = std::chrono::steady_clock::now();
    s.xy.pending_bounds = plot_window::xy::Rect{45.0, 205.0, -0.02, 1.02};
    s.xy_frame();
    drain();
    state.counters["paint_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
// Long enough for a few paints of about a second to land.
BENCHMARK(BM_XyGraphPan3600k)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_XyDensityHover3600k(benchmark::State& state) {
    XyScene& s = scene();
    s.xy.xy_mode = XyMode::Smooth;
    // Untimed: the first frame of the mode makes its density picture (about 50 ms), once.
    s.xy_frame();
    s.xy_frame();
    bench::DrawCounts counts;
    for (auto _ : state) {
        s.xy_frame();
        counts.add();
    }
    counts.report(state);
    s.xy.xy_mode = XyMode::Graph;
}
BENCHMARK(BM_XyDensityHover3600k)->Unit(benchmark::kMillisecond);

void BM_XyTimeGraphHover3600k(benchmark::State& state) {
    XyScene& s = scene();
    bench::DrawCounts counts;
    for (auto _ : state) {
        s.tg_frame();
        counts.add();
    }
    counts.report(state);
}
BENCHMARK(BM_XyTimeGraphHover3600k)->Unit(benchmark::kMillisecond);

// The plain reference: the geometry of one frame of the mode, after `move`, written straight into
// a window at every frame.
template <class Move>
void geometry_only(benchmark::State& state, XyMode mode, Move move) {
    XyScene& s = scene();
    s.xy.xy_mode = mode;
    move(s);
    s.xy_frame();
    const auto g = bench::FrameGeometry::of_last_frame();
    // A paint the move started ends before anything is timed.
    while (s.xy.xy_paint.slot.busy()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.xy_frame();
    }
    bench::geometry_frames(state, g, [&](auto body) { s.gui.window_frame("##plain", {1600, 1000}, body); });
    s.xy.xy_mode = XyMode::Graph;
}
void BM_XyGraphGeometryOnly3600k(benchmark::State& state) {
    geometry_only(state, XyMode::Graph, [](XyScene&) {});
}
BENCHMARK(BM_XyGraphGeometryOnly3600k)->Unit(benchmark::kMillisecond);
void BM_XyPanGeometryOnly3600k(benchmark::State& state) {
    geometry_only(state, XyMode::Graph, [](XyScene& s) {
        s.xy.pending_bounds = plot_window::xy::Rect{40.5, 200.5, -0.02, 1.02};
        s.xy_frame();
    });
}
BENCHMARK(BM_XyPanGeometryOnly3600k)->Unit(benchmark::kMillisecond);
void BM_XyDensityGeometryOnly3600k(benchmark::State& state) {
    geometry_only(state, XyMode::Smooth, [](XyScene&) {});
}
BENCHMARK(BM_XyDensityGeometryOnly3600k)->Unit(benchmark::kMillisecond);

VELKOR_RATIO(BM_XyGraphHover3600k, BM_XyGraphGeometryOnly3600k);
VELKOR_RATIO(BM_XyGraphPan3600k, BM_XyPanGeometryOnly3600k);
VELKOR_RATIO(BM_XyDensityHover3600k, BM_XyDensityGeometryOnly3600k);
VELKOR_RATIO(BM_XyGraphHover3600k, BM_FrameBudget16ms);
VELKOR_RATIO(BM_XyGraphPan3600k, BM_FrameBudget16ms);
VELKOR_RATIO(BM_XyDensityHover3600k, BM_FrameBudget16ms);
VELKOR_RATIO(BM_XyGraphHover3600k, BM_XyTimeGraphHover3600k);
VELKOR_RATIO(BM_XyDensityHover3600k, BM_XyTimeGraphHover3600k);

void BM_BestFitQuadratic40k(benchmark::State& state) {
    std::vector<double> xs, ys;
    for (std::size_t i = 0; i < 40'000; ++i) {
        const double x = 1.7e9 + static_cast<double>(i) * 0.1;  // a Unix-time X
        xs.push_back(x);
        ys.push_back(3.0 + 0.5 * std::sin(static_cast<double>(i) * 0.01));
    }
    for (auto _ : state) benchmark::DoNotOptimize(plot_window::xy::fit_polynomial(xs, ys, 2));
}
BENCHMARK(BM_BestFitQuadratic40k)->Unit(benchmark::kMillisecond);

void BM_FitBudget50ms(benchmark::State& state) {
    for (auto _ : state) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        while (std::chrono::steady_clock::now() < end) {
        }
    }
}
BENCHMARK(BM_FitBudget50ms)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_BestFitQuadratic40k, BM_FitBudget50ms);

// The plain reference: the same points' normal equations for a quadratic, X taken from its first
// value, solved by Cramer's rule.
void BM_QuadraticNormalEquations40k(benchmark::State& state) {
    std::vector<double> xs, ys;
    for (std::size_t i = 0; i < 40'000; ++i) {
        xs.push_back(1.7e9 + static_cast<double>(i) * 0.1);
        ys.push_back(3.0 + 0.5 * std::sin(static_cast<double>(i) * 0.01));
    }
    for (auto _ : state) {
        double s[5] = {}, r[3] = {};
        for (std::size_t i = 0; i < xs.size(); ++i) {
            const double x = xs[i] - xs[0];
            double p = 1.0;
            for (int k = 0; k < 5; ++k) {
                if (k < 3) r[k] += p * ys[i];
                s[k] += p;
                p *= x;
            }
        }
        const auto det = [](double a, double b, double c, double d, double e, double f, double g, double h,
                            double i) {
            return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
        };
        const double d = det(s[0], s[1], s[2], s[1], s[2], s[3], s[2], s[3], s[4]);
        const double c0 = det(r[0], s[1], s[2], r[1], s[2], s[3], r[2], s[3], s[4]) / d;
        const double c1 = det(s[0], r[0], s[2], s[1], r[1], s[3], s[2], r[2], s[4]) / d;
        const double c2 = det(s[0], s[1], r[0], s[1], s[2], r[1], s[2], s[3], r[2]) / d;
        benchmark::DoNotOptimize(c0 + c1 + c2);
    }
}
BENCHMARK(BM_QuadraticNormalEquations40k)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_BestFitQuadratic40k, BM_QuadraticNormalEquations40k);

}  // namespace
