// Folder analysis of a card holding 1 000 small save files and 100 camera files (GPS9 telemetry),
// against reading every one of those files whole.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "folder/analyse_dossier.hpp"
#include "folder/folder_fixture.hpp"
#include "ratio.hpp"
#include "system/platform.hpp"

namespace {

namespace fs = std::filesystem;
namespace ad = folder::analyse_dossier;

constexpr int kSaves = 1000;
constexpr int kCameras = 100;

// The benchmarks share the file list: it gives the reference its reading list and the analysis its
// divisor for the time per file.
struct Card {
    fs::path dir;
    std::vector<fs::path> files;
    bool ok = false;
};

const Card& card() {
    // Built on the first call and kept for the process, so both benchmarks see the same files and
    // neither times their writing.
    static Card c = [] {
        Card k;
        k.dir = fs::temp_directory_path() / "velkor_bench_folder";
        std::error_code ec;
        // A folder left by an earlier run goes first; with ec, a missing one raises nothing.
        fs::remove_all(k.dir, ec);
        fs::create_directories(k.dir);
        try {
            for (int i = 0; i < kSaves; ++i) {
                const fs::path p = k.dir / fmt::format("run{:04}.qrn", i);
                folderfx::write_save(p, folderfx::logger_csv(folderfx::kDay3 + 400.0 * i, 60));
                k.files.push_back(p);
            }
            for (int i = 0; i < kCameras; ++i) {
                const fs::path p = k.dir / fmt::format("GX01{:04}.MP4", i);
                // Clip i gets the time of save 10 * i plus 30: for clip 3 that is 12030, beside
                // 12000 for save 30.
                camfx::write(p.string(), folderfx::gps_camera_mp4(folderfx::kDay3 + 4000.0 * i + 30, 4));
                k.files.push_back(p);
            }
            // Reached only after the last file: an exception in either loop leaves it false, and
            // both benchmarks then skip.
            k.ok = true;
        } catch (const std::exception&) {
        }
        return k;
    }();
    return c;
}

void BM_FolderAnalysis(benchmark::State& state) {
    const Card& c = card();
    if (!c.ok) {
        state.SkipWithError("cannot build the folder");
        return;
    }
    std::size_t links = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // rx is not read, but it lives until the iteration ends, so the receiving end exists
        // throughout the analysis.
        auto [tx, rx] = sys::jobs::channel<ad::AnalyseMsg>();
        const ad::Correspondances r = ad::analyse_folder(c.dir, tx);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        links = r.liens.size();
        benchmark::DoNotOptimize(r.qrn.data());
    }
    state.counters["links"] = static_cast<double>(links);
    // Summed time over passes times files: 1100 files in one pass of 110 ms make 100 us each.
    state.counters["us_per_file"] =
        seconds * 1e6 / (static_cast<double>(state.iterations()) * static_cast<double>(c.files.size()));
}
BENCHMARK(BM_FolderAnalysis)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Reference: every file of the analysis read whole, nothing decoded.
void BM_FolderReadAll(benchmark::State& state) {
    const Card& c = card();
    if (!c.ok) {
        state.SkipWithError("cannot build the folder");
        return;
    }
    for (auto _ : state) {
        std::size_t bytes = 0;
        // A file that cannot be read counts as 0 bytes.
        for (const fs::path& p : c.files) bytes += sys::platform::read_file(p).value_or(std::string()).size();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_FolderReadAll)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
VELKOR_RATIO(BM_FolderAnalysis, BM_FolderReadAll);

}  // namespace
