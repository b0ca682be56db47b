// The per-frame layout snapshot and its compact text (5 panels × 10 windows × 5 curves) against
// a one-millisecond budget ("of_1ms" is the fraction used), opening the sample (reading alone
// against reading plus installing), the frames while a big file is opened, and a 2 GB CSV opened
// from the menu (its peak memory against the file's size, its cancel) beside `wc -l` on it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "app/panel.hpp"
#include "big_csv.hpp"
#include "first_open.hpp"
#include "fonts.hpp"
#include "formats/dispatch.hpp"
#include "fresh.hpp"
#include "headless_frame.hpp"
#include "plot_window/mod.hpp"
#include "ratio.hpp"
#include "records/prefs.hpp"
#include "source_paths.hpp"
#include "support/generated_csv.hpp"
#include "support/resident.hpp"
#include "system/jobs.hpp"
#include "system/platform.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path SAMPLE = fs::path(VELKOR_SOURCE_DIR) / "samples" / "sample_run.csv";

// The benchmarks never touch the user's own preference and layout files.
const fs::path& private_home() {
    static const fs::path home = [] {
        fs::path h = fs::temp_directory_path() / "velkor-bench-home";
        fs::create_directories(h);
        sys::platform::set_env("HOME", h.string());
        sys::platform::unset_env("USERPROFILE");
        return h;
    }();
    return home;
}

app::App& workspace() {
    static app::App a = [] {
        private_home();
        app::App x;
        Recording r;
        r.source = "bench.csv";
        r.time = {0.0, 1.0};
        for (int i = 0; i < 60; ++i) {
            Channel c;
            c.name = "channel_" + std::to_string(i);
            c.values = {0.0, 1.0};
            if (i % 3 == 0) c.cal = ChannelCal{1.5, 0.0, "bar"};
            r.channels.push_back(std::move(c));
        }
        x.install_session(std::move(r));
        x.panels.clear();
        for (int p = 0; p < 5; ++p) {
            app::Panel panel;
            panel.name = "Panel " + std::to_string(p + 1);
            for (int w = 0; w < 10; ++w) {
                std::vector<plot_window::Curve> curves;
                for (int c = 0; c < 5; ++c)
                    curves.push_back(
                        plot_window::Curve::make(static_cast<std::size_t>(w * 5 + c),
                                                 {static_cast<std::uint8_t>(40 * c), 120, 200, 255}));
                plot_window::PlotWindow win(x.next_window_id++, "Window " + std::to_string(w),
                                            std::move(curves), YLayout{});
                win.rect = std::array<float, 4>{0.1f * w, 0.05f * p, 0.3f, 0.25f};
                panel.windows.push_back(std::move(win));
            }
            x.panels.push_back(std::move(panel));
        }
        x.activate_panel(0);
        return x;
    }();
    return a;
}

void BM_LayoutSnapshotCompact(benchmark::State& state) {
    const app::App& a = workspace();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text;
        text.reserve(128);
        a.layout_config().serialize_compact(text);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["of_1ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LayoutSnapshotCompact)->Unit(benchmark::kMicrosecond);

// The plain reference: the same text, made once, copied into a fresh string each time.
void BM_LayoutTextCopyOnly(benchmark::State& state) {
    std::string made;
    workspace().layout_config().serialize_compact(made);
    for (auto _ : state) {
        std::string text;
        text.reserve(128);
        text.assign(made);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(made.size());
}
BENCHMARK(BM_LayoutTextCopyOnly)->Unit(benchmark::kMicrosecond);
VELKOR_RATIO(BM_LayoutSnapshotCompact, BM_LayoutTextCopyOnly);

void BM_ReadSample(benchmark::State& state) {
    for (auto _ : state) {
        ImportResult r = formats::load_session_file(SAMPLE.string());
        if (!r) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ReadSample)->Unit(benchmark::kMillisecond);

void BM_OpenSample(benchmark::State& state) {
    private_home();
    app::App a;
    for (auto _ : state) {
        ImportResult r = formats::load_session_file(SAMPLE.string());
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
        a.install_session(std::move(*r));
        benchmark::DoNotOptimize(a.session);
    }
    state.counters["channels"] = a.session ? static_cast<double>(a.session->channels.size()) : 0.0;
}
BENCHMARK(BM_OpenSample)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_OpenSample, BM_ReadSample);

// The frames of one open of a big file as the user does it: read on a worker while frames go on,
// then installed over the previous one, and the three frames after.
struct OpenFrames {
    double longest = 0, install = 0, next = 0;
};

double timed_frame(bench::HeadlessContext& ui, app::App& a) {
    const auto t0 = std::chrono::steady_clock::now();
    ui.begin_frame();
    a.update(ui.ctx);
    ImGui::Render();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A headless application whose font atlas is built (before any file is opened), its bakes on a
// worker as in the real window's loop.
void start_ui(bench::HeadlessContext& ui, app::App& a) {
    timed_frame(ui, a);
    tarsk::fonts::set_background_bakes(ui.ctx, true);
}

OpenFrames open_with_frames(bench::HeadlessContext& ui, app::App& a, const std::string& path) {
    OpenFrames f;
    a.start_background_open(path);
    double most = 0;
    while (a.pending_open) {
        f.install = timed_frame(ui, a);
        most = std::max(most, f.install);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 3; ++i) f.next = std::max(f.next, timed_frame(ui, a));
    f.longest = std::max(most, f.next);
    return f;
}

}  // namespace

int bench::first_open(const std::string& path) {
    private_home();
    bench::HeadlessContext ui({1600, 1000});
    app::App a;
    start_ui(ui, a);
    const OpenFrames f = open_with_frames(ui, a, path);
    records::prefs::wait_for_prefs_writes();
    if (!a.session) return 1;
    fmt::print("first open longest {:.2f} ms install {:.2f} ms\n", f.longest, f.install);
    return 0;
}

// A big file opened as the user does: read on a worker while frames go on, then installed over
// the previous one. The figure is the longest frame of the open ("longest_ms", goal 100 ms);
// "install_frame_ms" is the frame that takes the recording. "fresh_longest_ms" and
// "fresh_install_ms" are the same of the first open in a fresh process (no memory faulted yet, no
// thread started, no previous recording). The reference is the read alone.
void BM_OpenBigFileFrames(benchmark::State& state) {
    private_home();
    const std::string path = bench::big_csv_path();
    if (!std::filesystem::exists(path)) {
        state.SkipWithError(bench::kBigCsvMissing);
        return;
    }
    const std::string fresh = bench::fresh_output("--first-open=", path);
    bench::HeadlessContext ui({1600, 1000});
    app::App a;
    start_ui(ui, a);
    double longest = 0, install = 0, after = 0;
    for (auto _ : state) {
        const OpenFrames f = open_with_frames(ui, a, path);
        longest = std::max(longest, f.longest);
        install += f.install;
        after += f.next;
        if (!a.session) state.SkipWithError("the file was not installed");
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["install_frame_ms"] = install / n;
    state.counters["next_frames_ms"] = after / n;
    state.counters["longest_ms"] = longest;
    state.counters["fresh_longest_ms"] = bench::figure_after(fresh, "first open longest ");
    state.counters["fresh_install_ms"] = bench::figure_after(fresh, " install ");
}
BENCHMARK(BM_OpenBigFileFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadBigFile(benchmark::State& state) {
    const std::string path = bench::big_csv_path();
    for (auto _ : state) {
        ImportResult r = formats::load_session_file(path);
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(r->channels.data());
    }
}
BENCHMARK(BM_ReadBigFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
VELKOR_RATIO(BM_OpenBigFileFrames, BM_ReadBigFile);

namespace {

// The 2 GB logger CSV of the large-open benchmarks: 15 million rows of 16 channels, written once
// into the temporary folder (VELKOR_BENCH_LARGE_CSV names another file).
std::string large_csv_path() {
    if (const char* p = std::getenv("VELKOR_BENCH_LARGE_CSV")) return p;
    const fs::path path = fs::temp_directory_path() / "velkor_bench_large_15m_16ch.csv";
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        const fs::path part = fs::path(path).concat(".part");
        test_support::write_generated_csv(part, 15'000'000, 16);
        fs::rename(part, path, ec);
    }
    return path.string();
}

// File → Open file… on the large CSV, frames drawn while it is read: "peak_x_file" is the growth
// of the peak resident size over the file's size (goal at most 1.5), "frames" those drawn while
// it was read and "longest_ms" the longest of them; "cancel_ms" is the time from a cancel at a
// quarter read to the worker's end (goal 500 ms).
void BM_OpenLargeCsvFromMenu(benchmark::State& state) {
    private_home();
    const std::string path = large_csv_path();
    const double file_mib = static_cast<double>(fs::file_size(path)) / (1024.0 * 1024.0);
    bench::HeadlessContext ui({1600, 1000});
    double peak = 0, longest = 0, cancel_ms = 0, frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // The cancel first, on an application of its own.
            app::App c;
            start_ui(ui, c);
            c.open_path(path);
            const std::shared_ptr<sys::jobs::Progress> progress = c.pending_open->progress;
            while (progress->share() < 0.25 && c.pending_open) timed_frame(ui, c);
            const auto t0 = std::chrono::steady_clock::now();
            c.cancel_pending_open();
            while (!progress->ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancel_ms = std::max(
                cancel_ms,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        app::App a;
        start_ui(ui, a);
        const double base = bench::reset_peak();
        state.ResumeTiming();
        a.open_path(path);
        int n = 0;
        while (a.pending_open) {
            longest = std::max(longest, timed_frame(ui, a));
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        state.PauseTiming();
        peak = std::max(peak, bench::peak_growth_mib(base));
        frames += n;
        if (!a.session) state.SkipWithError("the file was not installed");
        state.ResumeTiming();
    }
    state.counters["file_MiB"] = file_mib;
    state.counters["peak_x_file"] = peak / file_mib;
    state.counters["frames"] = frames / static_cast<double>(state.iterations());
    state.counters["longest_ms"] = longest;
    state.counters["cancel_ms"] = cancel_ms;
}
BENCHMARK(BM_OpenLargeCsvFromMenu)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// `wc -l` on the same file: the reference of reading it once through.
void BM_WcLinesLargeCsv(benchmark::State& state) {
    const std::string path = large_csv_path();
    for (auto _ : state) {
        auto r = sys::platform::run_program({"/usr/bin/wc", "-l", path});
        if (!r || r->exit_code != 0) state.SkipWithError("wc -l failed");
    }
}
BENCHMARK(BM_WcLinesLargeCsv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
VELKOR_RATIO(BM_OpenLargeCsvFromMenu, BM_WcLinesLargeCsv);

}  // namespace
