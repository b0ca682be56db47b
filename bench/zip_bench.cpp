// Opening zip archives of 2 and 4 GiB (zip64 past 4 GiB) written by python3's zipfile: stored
// members of video-sized data, then a Pi Toolbox MAT export as the last member. The reader reads
// the directory and that member only; the reference is python3's zipfile reading the same member
// from the same archive. The time and the peak resident size of one open in a fresh process
// (bench/main.cpp, --peak-load) are printed beside it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "formats/dispatch.hpp"
#include "fresh.hpp"
#include "python_timed.hpp"
#include "ratio.hpp"
#include "source_paths.hpp"
#include "system/platform.hpp"

namespace {

const char* const kWrite = R"PY(
import sys, zipfile
out, gib, mat = sys.argv[1], int(sys.argv[2]), sys.argv[3]
chunk = bytes(range(256)) * 4096
with zipfile.ZipFile(out, "w") as z:
    for k in range(gib * 2):
        with z.open(zipfile.ZipInfo("video_%02d.mp4" % k), "w", force_zip64=True) as m:
            for _ in range(512):
                m.write(chunk)
    z.write(mat, "Export.mat", zipfile.ZIP_DEFLATED)
)PY";

const char* const kRead = R"PY(
import sys, time, zipfile
best = 1e9
for _ in range(3):
    t0 = time.perf_counter()
    with zipfile.ZipFile(sys.argv[1]) as z:
        data = z.read("Export.mat")
    best = min(best, time.perf_counter() - t0)
print(best)
)PY";

std::string mat_fixture() {
    return std::string(VELKOR_SOURCE_DIR) + "/tests/fixtures/mat/export_v5.mat";
}

// The archive of `gib` GiB, written once per run and removed when the program ends.
std::string archive(int gib) {
    static std::string paths[5];
    std::string& p = paths[gib];
    if (!p.empty()) return p;
    p = (std::filesystem::temp_directory_path() / fmt::format("velkor_bench_{}gib.zip", gib)).string();
    auto r =
        sys::platform::run_program({"/usr/bin/python3", "-c", kWrite, p, std::to_string(gib), mat_fixture()},
                                   {.timeout = std::chrono::minutes(10)});
    if (!r || r->exit_code != 0) {
        p.clear();
        return p;
    }
    static struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            for (const std::string& q : paths)
                if (!q.empty()) std::filesystem::remove(q, ec);
        }
    } cleanup;
    return p;
}

void BM_OpenBigZip(benchmark::State& state) {
    const std::string path = archive(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("python3 could not write the archive");
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto rec = formats::load_session_file(path);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!rec || rec->channels.size() != 5)
            return state.SkipWithError(rec ? "wrong channels" : rec.error().c_str());
    }
    state.counters["fresh_ms"] = bench::fresh_read_ms(path);
    // The peak of one open in a fresh process.
    static bool printed[5] = {};
    if (!printed[state.range(0)]) {
        printed[state.range(0)] = true;
        std::fflush(stdout);
        auto r = sys::platform::run_program({"/proc/self/exe", "--peak-load=" + path});
        if (r) std::fprintf(stderr, "%s: %s", std::filesystem::path(path).filename().c_str(), r->out.c_str());
    }
}
BENCHMARK(BM_OpenBigZip)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_OpenBigZipPython(benchmark::State& state) {
    const std::string path = archive(static_cast<int>(state.range(0)));
    if (path.empty()) return state.SkipWithError("python3 could not write the archive");
    bench::python_timed(state, kRead, {path}, "python3 could not read the archive");
}
BENCHMARK(BM_OpenBigZipPython)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
VELKOR_RATIO(BM_OpenBigZip, BM_OpenBigZipPython);

}  // namespace
