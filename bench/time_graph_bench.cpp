// Headless frames of 12 time windows × 5 curves on a one-hour 1 kHz recording, after the first
// decimation, beside a 16 ms frame budget (a ratio under 1 is within budget) and beside the same
// frame's geometry written straight into a window.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "headless_frame.hpp"
#include "imgui.h"
#include "plot_window/mod.hpp"
#include "plot_window/scheduling.hpp"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "ratio.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace {

// One static scene serves both the frame benchmark and the geometry reference, so the recording,
// the windows and their curves are built once. The constructor draws two frames before any timing;
// each later frame runs the decimation step on the windows and then draws them one under the other
// in a headless ImGui context. The frame benchmark times that whole call, while the reference
// draws one frame, captures its geometry and times only the replay. A third benchmark spins for
// the frame budget, so that it can stand in a ratio like any other.
struct Scene {
    Recording rec;
    std::vector<plot_window::PlotWindow> windows;
    double cursor = 1800.0;
    // Tall enough for the stack that frame() lays out: 12 windows × 300 = 3600, the last one
    // covering 3300 to 3600.
    bench::HeadlessContext gui{ImVec2{1600, 3600}};

    Scene() {
        const std::size_t n = 3'600'000;
        rec.time.resize(n);
        // Steps of 1 ms: the last sample, i = 3 599 999, lies at 3599.999 s, just inside the 0 to
        // 3600 range the windows show.
        for (std::size_t i = 0; i < n; ++i) rec.time[i] = static_cast<double>(i) * 1e-3;
        for (int c = 0; c < 5; ++c) {
            Channel ch;
            ch.name = "ch" + std::to_string(c);
            ch.values.resize(n);
            for (std::size_t i = 0; i < n; ++i)
                ch.values[i] =
                    std::sin(static_cast<double>(i) * 1e-4 * (c + 1)) * 100.0 + static_cast<double>(i % 89);
            rec.channels.push_back(std::move(ch));
        }
        for (std::uint64_t w = 0; w < 12; ++w) {
            std::vector<plot_window::Curve> curves;
            for (std::size_t c = 0; c < 5; ++c) {
                curves.push_back(
                    plot_window::Curve::make(c, {static_cast<std::uint8_t>(40 * c), 80, 200, 255}));
                curves.back().refresh(rec);
                // Curves 0, 2 and 4 go to area 0, curves 1 and 3 to area 1; area_heights below
                // holds one entry for each of the two.
                curves.back().area = c % 2;
            }
            plot_window::PlotWindow win(w, "w", std::move(curves), YLayout{YLayout::Kind::Overlay});
            win.area_heights = {1.0f, 1.0f};
            win.x_range = {0.0, 3600.0};
            win.pending_x_range = win.x_range;
            windows.push_back(std::move(win));
        }
        frame();  // first decimation
        frame();
    }

    void frame() {
        gui.begin_frame();
        plot_window::display_decimation_step(windows, nullptr, &rec, false);
        for (std::size_t i = 0; i < windows.size(); ++i) {
            ImGui::SetNextWindowPos({0, 300.0f * static_cast<float>(i)});
            ImGui::SetNextWindowSize({1600, 300});
            // ImGui tells windows apart by name, so a repeated id would append every graph to a
            // single window.
            const std::string id = "##w" + std::to_string(i);
            ImGui::Begin(id.c_str(), nullptr, ImGuiWindowFlags_NoDecoration);
            plot_window::time_graph_ui(windows[i], rec, cursor);
            ImGui::End();
        }
        ImGui::Render();
    }
};

// Built on the first call and not at program start, so a run filtered to other benchmarks does not
// pay for filling five channels of 3.6 million samples.
Scene& scene() {
    static Scene s;
    return s;
}

void BM_TimeGraphFrame12x5(benchmark::State& state) {
    Scene& s = scene();
    bench::DrawCounts counts;
    for (auto _ : state) {
        s.cursor = 1800.0 + 0.001 * static_cast<double>(state.iterations() % 100);
        s.frame();
        counts.add();
    }
    counts.report(state);
    // Every vertex of the frame (axes and texts too) shared among the curves' pixel columns.
    double columns = 0;
    for (const auto& w : s.windows) columns += 5.0 * static_cast<double>(w.plot_width);
    // Reads the "vertices" counter, so it has to stay after counts.report(): operator[] on a
    // missing counter would add it as zero.
    if (columns > 0) state.counters["vertices_per_curve_column"] = state.counters["vertices"] / columns;
}
BENCHMARK(BM_TimeGraphFrame12x5)->Unit(benchmark::kMillisecond);

// The plain reference: the geometry of one of those frames written straight into a window.
void BM_TimeGraphGeometryOnly12x5(benchmark::State& state) {
    Scene& s = scene();
    // The frame to capture is drawn here, so the reference does not depend on which benchmark ran
    // before it.
    s.frame();
    const auto g = bench::FrameGeometry::of_last_frame();
    bench::geometry_frames(state, g, [&](auto body) { s.gui.window_frame("##plain", {1600, 3600}, body); });
}
BENCHMARK(BM_TimeGraphGeometryOnly12x5)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_TimeGraphFrame12x5, BM_TimeGraphGeometryOnly12x5);

// A frame of 4 ms against this one gives a ratio of 0.25.
void BM_FrameBudget16ms(benchmark::State& state) {
    for (auto _ : state) bench::spin_for(std::chrono::milliseconds(16));
}
BENCHMARK(BM_FrameBudget16ms)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_TimeGraphFrame12x5, BM_FrameBudget16ms);

}  // namespace
