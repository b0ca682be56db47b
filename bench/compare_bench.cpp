// Compare mode at scale: frames of two time graphs × 2 curves over two compared one-hour 100 Hz
// files, the alignment of 20 channel pairs of that length, and adding a 40-channel file of that
// length (calibrations and filters applied, its distance computed), each beside its budget (16 ms,
// 100 ms, 1 s) and its plain reference (the frame's geometry written straight into a window, the
// alignment's cost terms in a plain loop, the added file's samples copied and its steps in plain
// loops); the frames also on a distance axis.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "analysis/align.hpp"
#include "app/compare/comparaison.hpp"
#include "app/regles.hpp"
#include "headless_frame.hpp"
#include "imgui.h"
#include "plot_window/mod.hpp"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "ratio.hpp"
#include "sample_copy.hpp"
#include "system/pool.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace {

constexpr std::size_t hour_100hz = 360'000;

Recording hour_file(std::size_t channels, double delay, bool with_distance = false) {
    Recording rec;
    rec.time.resize(hour_100hz);
    for (std::size_t i = 0; i < hour_100hz; ++i) rec.time[i] = static_cast<double>(i) * 0.01;
    if (with_distance) {
        // About 40 m/s, never standing still.
        Channel d;
        d.name = "distance";
        d.is_virtual = true;
        d.values.resize(hour_100hz);
        double x = 0.0;
        for (std::size_t i = 0; i < hour_100hz; ++i) {
            d.values[i] = x;
            x += 0.01 * (40.0 + 10.0 * std::sin((rec.time[i] - delay) * 0.1));
        }
        rec.channels.push_back(std::move(d));
    }
    for (std::size_t c = 0; c < channels; ++c) {
        Channel ch;
        ch.name = "ch" + std::to_string(c);
        ch.values.resize(hour_100hz);
        for (std::size_t i = 0; i < hour_100hz; ++i) {
            const double t = rec.time[i] - delay;
            ch.values[i] = std::sin(t * 0.05 * static_cast<double>(c + 1)) * 50.0 + std::sin(t * 1.3) * 5.0;
        }
        rec.channels.push_back(std::move(ch));
    }
    return rec;
}

void busy(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
    }
}

struct CompareScene {
    bool distance;
    Recording current = hour_file(4, 0.0, distance);
    Recording other = hour_file(4, 2.0, distance);
    std::vector<plot_window::PlotWindow> windows;
    double cursor = 1800.0;
    bench::HeadlessContext gui{ImVec2{1600, 800}};

    explicit CompareScene(bool on_distance = false) : distance(on_distance) {
        std::vector<plot_window::CompareOverlay> overlays(2);
        overlays[0].recording = &current;
        overlays[1].recording = &other;
        for (auto& o : overlays) o.start = 0.0, o.end = 3599.99;
        overlays[1].offset = -2.0;
        for (std::uint64_t w = 0; w < 2; ++w) {
            std::vector<plot_window::Curve> curves;
            for (std::size_t c = 0; c < 2; ++c) {
                curves.push_back(
                    plot_window::Curve::make(2 * w + c + (distance ? 1 : 0), {80, 120, 200, 255}));
                curves.back().refresh(current);
                curves.back().area = c;
            }
            plot_window::PlotWindow win(w, "w", std::move(curves), YLayout{YLayout::Kind::Overlay});
            win.area_heights = {1.0f, 1.0f};
            win.overlays = overlays;
            if (distance) win.x_axis = XAxis::Distance;
            windows.push_back(std::move(win));
        }
        frame();
        frame();
    }
    void frame() {
        gui.begin_frame();
        for (std::size_t i = 0; i < windows.size(); ++i) {
            ImGui::SetNextWindowPos({0, 400.0f * static_cast<float>(i)});
            ImGui::SetNextWindowSize({1600, 400});
            const std::string id = "##c" + std::to_string(i);
            ImGui::Begin(id.c_str(), nullptr, ImGuiWindowFlags_NoDecoration);
            plot_window::time_graph_ui(windows[i], current, cursor);
            ImGui::End();
        }
        ImGui::Render();
    }
};

CompareScene& on_time() {
    static CompareScene s;
    return s;
}
CompareScene& on_distance() {
    static CompareScene s(true);
    return s;
}

void compare_frames(benchmark::State& state, CompareScene& s) {
    bench::DrawCounts counts;
    for (auto _ : state) {
        s.cursor = 1800.0 + 0.01 * static_cast<double>(state.iterations() % 100);
        s.frame();
        counts.add();
    }
    counts.report(state);
}

// The plain reference: the geometry of one of those frames written straight into a window.
void geometry_only(benchmark::State& state, CompareScene& s) {
    s.frame();
    const auto g = bench::FrameGeometry::of_last_frame();
    bench::geometry_frames(state, g, [&](auto body) { s.gui.window_frame("##plain", {1600, 800}, body); });
}

void BM_CompareFrame2Files2x2(benchmark::State& state) {
    compare_frames(state, on_time());
}
BENCHMARK(BM_CompareFrame2Files2x2)->Unit(benchmark::kMillisecond);
void BM_CompareGeometryOnly2Files2x2(benchmark::State& state) {
    geometry_only(state, on_time());
}
BENCHMARK(BM_CompareGeometryOnly2Files2x2)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_CompareFrame2Files2x2, BM_FrameBudget16ms);
VELKOR_RATIO(BM_CompareFrame2Files2x2, BM_CompareGeometryOnly2Files2x2);

// The same on a distance axis: each source decimated over the times of the view's metres.
void BM_CompareFrame2Files2x2Distance(benchmark::State& state) {
    compare_frames(state, on_distance());
}
BENCHMARK(BM_CompareFrame2Files2x2Distance)->Unit(benchmark::kMillisecond);
void BM_CompareGeometryOnly2Files2x2Distance(benchmark::State& state) {
    geometry_only(state, on_distance());
}
BENCHMARK(BM_CompareGeometryOnly2Files2x2Distance)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_CompareFrame2Files2x2Distance, BM_FrameBudget16ms);
VELKOR_RATIO(BM_CompareFrame2Files2x2Distance, BM_CompareGeometryOnly2Files2x2Distance);

void BM_Align20PairsHour(benchmark::State& state) {
    static const Recording a = hour_file(20, 0.0), b = hour_file(20, 2.0);
    std::vector<analysis::align::SeriesPair> pairs;
    for (std::size_t c = 0; c < 20; ++c)
        pairs.push_back({a.time, a.channels[c].values, b.time, b.channels[c].values});
    for (auto _ : state) {
        auto x = analysis::align::best_time_offset(pairs, 0.0, 3599.99, 0.0, 1800.0);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_Align20PairsHour)->Unit(benchmark::kMillisecond);

void BM_Budget100ms(benchmark::State& state) {
    for (auto _ : state) busy(std::chrono::milliseconds(100));
}
BENCHMARK(BM_Budget100ms)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_Align20PairsHour, BM_Budget100ms);

// The plain reference: as many cost terms (the 401 + 41 offsets × 20 pairs × the grid's points),
// each the squared difference of a reference sample and the other series interpolated at an
// index its even rate gives, the offsets shared among the processors.
void BM_AlignPlainTerms20PairsHour(benchmark::State& state) {
    static const Recording a = hour_file(20, 0.0), b = hour_file(20, 2.0);
    constexpr std::size_t offsets = 401 + 41, points = analysis::align::grid_points;
    const double span = 3599.99, rate = 100.0;
    std::vector<double> costs(offsets);
    for (auto _ : state) {
        sys::base::run_pooled_tasks(
            offsets, std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t o) {
                const double x = static_cast<double>(o) * 3600.0 / offsets - 1800.0;
                double total = 0.0;
                for (std::size_t c = 0; c < 20; ++c) {
                    const auto& f = a.channels[c].values;
                    const auto& g = b.channels[c].values;
                    for (std::size_t k = 0; k < points; ++k) {
                        const double t = span * static_cast<double>(k) / (points - 1);
                        const double at = std::clamp((t - x) * rate, 0.0, static_cast<double>(g.size() - 2));
                        const auto i = static_cast<std::size_t>(at);
                        const double d =
                            f[static_cast<std::size_t>(t * rate)] - (g[i] + (g[i + 1] - g[i]) * (at - i));
                        total += d * d;
                    }
                }
                costs[o] = total;
            });
        benchmark::DoNotOptimize(costs.data());
    }
}
BENCHMARK(BM_AlignPlainTerms20PairsHour)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_Align20PairsHour, BM_AlignPlainTerms20PairsHour);

void BM_AddCompareFile40Channels(benchmark::State& state) {
    // Its first channel is a speed, so the file gets its distance as an added file does.
    static const Recording read = [] {
        Recording r = hour_file(40, 0.0);
        r.channels[0].name = "speed";
        for (double& v : r.channels[0].values) v = 100.0 + v;
        return r;
    }();
    Recording current = hour_file(40, 0.0);
    for (std::size_t c = 0; c < current.channels.size(); ++c) {
        current.channels[c].cal = ChannelCal{1.5, -2.0, "u"};
        current.channels[c].values.clear();
        if (c % 4 == 0) current.channels[c].filter = dsp::Filter::low_pass(5.0);
    }
    for (auto _ : state) {
        state.PauseTiming();
        Recording added = read;
        state.ResumeTiming();
        app::comparaison::prepare_compared_recording(added, current);
        if (auto d = app::canaux_calcules::compute_distance(added))
            recording::data::upsert_channel(added, "distance", std::move(d->second), std::move(d->first),
                                            "m");
        benchmark::DoNotOptimize(added.channels.data());
    }
}
BENCHMARK(BM_AddCompareFile40Channels)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Budget1s(benchmark::State& state) {
    for (auto _ : state) busy(std::chrono::milliseconds(1000));
}
BENCHMARK(BM_Budget1s)->Unit(benchmark::kMillisecond)->Iterations(1);
VELKOR_RATIO(BM_AddCompareFile40Channels, BM_Budget1s);

// The plain reference: the added file's samples copied into fresh buffers, the least a step that
// writes its channels anew does.
void BM_PlainCopyCompareFile40Channels(benchmark::State& state) {
    const Recording read = hour_file(40, 0.0);
    const auto from = bench::sample_buffers(read);
    for (auto _ : state) {
        std::vector<std::vector<double>> to;
        bench::copy_samples(from, to, true);
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_PlainCopyCompareFile40Channels)->Unit(benchmark::kMillisecond)->Iterations(3);
VELKOR_RATIO(BM_AddCompareFile40Channels, BM_PlainCopyCompareFile40Channels);

// The tightest plain reference: what the step computes, each in one plain loop on the same
// copy of the file: the 39 calibrated channels scaled in place, the 9 filtered ones through a
// first-order low-pass into fresh buffers, the distance summed from the speed into a fresh one.
void BM_PlainStepsCompareFile40Channels(benchmark::State& state) {
    static const Recording read = hour_file(40, 0.0);
    const double alpha = 0.01 / (0.01 + 1.0 / (2.0 * M_PI * 5.0));
    for (auto _ : state) {
        state.PauseTiming();
        Recording added = read;
        state.ResumeTiming();
        for (std::size_t c = 1; c < added.channels.size(); ++c) {
            for (double& v : added.channels[c].values) v = 1.5 * v - 2.0;
            if (c % 4 != 0) continue;
            const auto& x = added.channels[c].values;
            std::vector<double> y(x.size());
            double s = x[0];
            for (std::size_t i = 0; i < x.size(); ++i) y[i] = s += alpha * (x[i] - s);
            added.channels[c].values = std::move(y);
        }
        const auto& speed = added.channels[0].values;
        std::vector<double> distance(speed.size());
        double d = 0.0;
        for (std::size_t i = 1; i < speed.size(); ++i)
            distance[i] = d += 0.5 * (speed[i] + speed[i - 1]) / 3.6 * (added.time[i] - added.time[i - 1]);
        benchmark::DoNotOptimize(distance.data());
        benchmark::DoNotOptimize(added.channels.data());
    }
}
BENCHMARK(BM_PlainStepsCompareFile40Channels)->Unit(benchmark::kMillisecond)->Iterations(3);
VELKOR_RATIO(BM_AddCompareFile40Channels, BM_PlainStepsCompareFile40Channels);

}  // namespace
