// Compare mode at scale: frames of two time graphs × 2 curves over two compared one-hour 100 Hz
// files, the alignment of 20 channel pairs of that length, and adding a 40-channel file of that
// length (calibrations and filters applied, its distance computed), each beside its budget (16 ms,
// 100 ms, 1 s); the frames also on a distance axis.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/align.hpp"
#include "app/compare/comparaison.hpp"
#include "app/regles.hpp"
#include "imgui.h"
#include "plot_window/mod.hpp"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "headless_frame.hpp"
#include "ratio.hpp"
#include "sample_copy.hpp"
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
                curves.push_back(plot_window::Curve::make(2 * w + c + (distance ? 1 : 0), {80, 120, 200, 255}));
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

void BM_CompareFrame2Files2x2(benchmark::State& state) {
    static CompareScene s;
    for (auto _ : state) {
        s.cursor = 1800.0 + 0.01 * static_cast<double>(state.iterations() % 100);
        s.frame();
    }
}
BENCHMARK(BM_CompareFrame2Files2x2)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_CompareFrame2Files2x2, BM_FrameBudget16ms);

// The same on a distance axis: each source decimated over the times of the view's metres.
void BM_CompareFrame2Files2x2Distance(benchmark::State& state) {
    static CompareScene s(true);
    for (auto _ : state) {
        s.cursor = 1800.0 + 0.01 * static_cast<double>(state.iterations() % 100);
        s.frame();
    }
}
BENCHMARK(BM_CompareFrame2Files2x2Distance)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_CompareFrame2Files2x2Distance, BM_FrameBudget16ms);

void BM_Align20PairsHour(benchmark::State& state) {
    static const Recording a = hour_file(20, 0.0), b = hour_file(20, 2.0);
    std::vector<align::SeriesPair> pairs;
    for (std::size_t c = 0; c < 20; ++c)
        pairs.push_back({a.time, a.channels[c].values, b.time, b.channels[c].values});
    for (auto _ : state) {
        auto x = align::best_time_offset(pairs, 0.0, 3599.99, 0.0, 1800.0);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_Align20PairsHour)->Unit(benchmark::kMillisecond);

void BM_Budget100ms(benchmark::State& state) {
    for (auto _ : state) busy(std::chrono::milliseconds(100));
}
BENCHMARK(BM_Budget100ms)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_Align20PairsHour, BM_Budget100ms);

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
            data::upsert_channel(added, "distance", std::move(d->second), std::move(d->first), "m");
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

}  // namespace
