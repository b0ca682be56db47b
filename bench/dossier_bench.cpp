// A frame of the application with the folder-analysis window open while a scan of 1 000 save
// files and 100 camera files runs, against the same frame once the scan is over (the ratio says
// what the running scan costs the frame) and against that frame's geometry written straight into
// a window. "max_ms" and "p99_ms" are the slowest frames seen and "result_frame_ms" the frame that
// takes the result; the target is 16 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/mod.hpp"
#include "camera_fixtures.hpp"
#include "folder/analyse_dossier.hpp"
#include "headless_frame.hpp"
#include "ratio.hpp"
#include "recording/qrn.hpp"
#include "system/platform.hpp"

namespace {

namespace fs = std::filesystem;

// The folder, written once per run: saves an hour apart, camera clips paired with some of them.
const fs::path& scan_folder() {
    static const fs::path dir = [] {
        const fs::path home = fs::temp_directory_path() / "velkor-bench-dossier-home";
        fs::create_directories(home);
        sys::platform::set_env("HOME", home.string());
        sys::platform::unset_env("USERPROFILE");
        const fs::path d = fs::temp_directory_path() / "velkor-bench-dossier";
        fs::remove_all(d);
        fs::create_directories(d);
        Recording r;
        r.time = {0.0, 1.0, 2.0, 3.0};
        Channel c;
        c.name = "speed";
        c.values = {1, 2, 3, 4};
        r.channels = {c};
        for (int i = 0; i < 1000; ++i) {
            r.epoch_utc = 1.7e9 + 3600.0 * i;
            char name[32];
            std::snprintf(name, sizeof name, "run%04d.qrn", i);
            r.source = (d / name).string();
            (void)recording::qrn::save(r.source, r, LapConfig{}, {}, std::nullopt);
        }
        const std::string clip = camfx::gps9_camera_mp4(5);
        for (int i = 0; i < 100; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "GX01%04d.MP4", i);
            camfx::write((d / name).string(), clip);
        }
        return d;
    }();
    return dir;
}

struct Frames {
    bench::HeadlessContext hc{ImVec2(1600, 1000)};
    std::unique_ptr<app::App> app;
    Frames() {
        scan_folder();
        app = std::make_unique<app::App>();
        app->about.open = false;
        app->folder_analysis_open = true;
    }
    void frame() {
        hc.begin_frame();
        app->update(hc.ctx);
        ImGui::Render();
    }
};

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Frame times in ms, sorted: the worst and the 99th percentile.
void frame_counters(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    state.counters["max_ms"] = ms.back();
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

void BM_FolderAnalysisFrameWhileScanning(benchmark::State& state) {
    Frames f;
    // One whole scan first, so that the fonts of the table are baked before anything is timed.
    f.app->analyse->start(scan_folder());
    while (f.app->analyse->running()) f.frame();
    f.frame();
    f.app->analyse->start(scan_folder());
    std::vector<double> ms;
    double result_frame = 0.0;  // the frame that takes the result
    for (auto _ : state) {
        if (!f.app->analyse->running()) {
            state.PauseTiming();
            f.app->analyse->start(scan_folder());
            state.ResumeTiming();
        }
        const auto t0 = std::chrono::steady_clock::now();
        f.frame();
        ms.push_back(ms_since(t0));
        if (!f.app->analyse->running()) result_frame = std::max(result_frame, ms.back());
    }
    state.counters["result_frame_ms"] = result_frame;
    frame_counters(state, std::move(ms));
}
BENCHMARK(BM_FolderAnalysisFrameWhileScanning)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FolderAnalysisFrameAfterScan(benchmark::State& state) {
    Frames f;
    f.app->analyse->start(scan_folder());
    while (f.app->analyse->running()) f.frame();
    f.frame();
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        f.frame();
        ms.push_back(ms_since(t0));
    }
    frame_counters(state, std::move(ms));
    state.counters["rows"] = static_cast<double>(
        f.app->analyse->result ? f.app->analyse->result->qrn.size() + f.app->analyse->result->videos.size()
                               : 0);
}
BENCHMARK(BM_FolderAnalysisFrameAfterScan)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The plain reference of those frames: the geometry of one frame after the scan written straight
// into a window at every frame.
void BM_FolderAnalysisGeometryOnly(benchmark::State& state) {
    Frames f;
    f.app->analyse->start(scan_folder());
    while (f.app->analyse->running()) f.frame();
    f.frame();
    f.frame();
    const auto g = bench::FrameGeometry::of_last_frame();
    bench::geometry_frames(state, g, [&](auto body) { f.hc.window_frame("##plain", {1600, 1000}, body); });
}
BENCHMARK(BM_FolderAnalysisGeometryOnly)->Unit(benchmark::kMillisecond);

// What the worker does once the scan is over: the link file of 1 100 entries written.
void BM_FolderAnalysisLinkFileWrite(benchmark::State& state) {
    Frames f;
    f.app->analyse->start(scan_folder());
    while (f.app->analyse->running()) f.frame();
    const ::folder::analyse_dossier::Correspondances result = *f.app->analyse->result;
    for (auto _ : state)
        benchmark::DoNotOptimize(::folder::analyse_dossier::finish_scan(scan_folder(), result));
}
BENCHMARK(BM_FolderAnalysisLinkFileWrite)->Unit(benchmark::kMillisecond)->Iterations(20);

// The plain reference: the same link file's text, made once, written through the writing road.
void BM_LinkFileBytesWriteOnly(benchmark::State& state) {
    Frames f;
    f.app->analyse->start(scan_folder());
    while (f.app->analyse->running()) f.frame();
    const std::string text = ::folder::analyse_dossier::to_link_json(*f.app->analyse->result);
    const auto target = scan_folder() / ::folder::analyse_dossier::kLinkFileName;
    for (auto _ : state)
        if (!sys::platform::write_file_atomic(target, text)) state.SkipWithError("write failed");
}
BENCHMARK(BM_LinkFileBytesWriteOnly)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

VELKOR_RATIO(BM_FolderAnalysisFrameWhileScanning, BM_FolderAnalysisFrameAfterScan);
VELKOR_RATIO(BM_FolderAnalysisFrameWhileScanning, BM_FolderAnalysisGeometryOnly);
VELKOR_RATIO(BM_FolderAnalysisFrameAfterScan, BM_FolderAnalysisGeometryOnly);
VELKOR_RATIO(BM_FolderAnalysisLinkFileWrite, BM_LinkFileBytesWriteOnly);
