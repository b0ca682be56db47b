// Reading a logger CSV: the one-hour, 100 Hz, 40-channel file of bench/make_big_csv.py, or any
// file VELKOR_BENCH_CSV names; the first read in a fresh process printed beside the loop's, and
// pandas reading the same file in the same run (ratio printed).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "big_csv.hpp"
#include "fresh.hpp"
#include "python_timed.hpp"
#include "ratio.hpp"
#include "recording/data.hpp"
#include "recording/logger_csv.hpp"
#include "system/platform.hpp"

namespace {

void BM_ReadLoggerCsv(benchmark::State& state) {
    const std::string path = bench::big_csv_path();
    if (!std::filesystem::exists(path)) {
        state.SkipWithError(bench::kBigCsvMissing);
        return;
    }
    const auto bytes = std::filesystem::file_size(path);
    const double fresh = bench::fresh_read_ms(path);
    std::size_t rows = 0, channels = 0;
    for (auto _ : state) {
        auto rec = recording::data::read_logger_csv(path);
        if (!rec || rec->time.empty() || rec->channels.empty()) {
            const std::string why = rec ? std::string("no rows") : rec.error();
            state.SkipWithError(("read failed: " + why).c_str());
            break;
        }
        rows = rec->time.size();
        channels = rec->channels.size();
        benchmark::DoNotOptimize(rec);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["channels"] = static_cast<double>(channels);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["fresh_ms"] = fresh;
}
BENCHMARK(BM_ReadLoggerCsv)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// pandas.read_csv of the same file, the time column kept as text, timed inside Python (best of 3
// per iteration).
void BM_ReadCsvPandas(benchmark::State& state) {
    const std::string path = bench::big_csv_path();
    if (!std::filesystem::exists(path)) {
        state.SkipWithError(bench::kBigCsvMissing);
        return;
    }
    const std::string code =
        "import sys,time,pandas as pd\nbest=1e9\nfor _ in range(3):\n t=time.perf_counter();"
        "pd.read_csv(sys.argv[1],dtype={'time':str});best=min(best,time.perf_counter()-t)\nprint(best)";
    bench::python_timed(state, code, {path}, "pandas is not available");
}
BENCHMARK(BM_ReadCsvPandas)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
VELKOR_RATIO(BM_ReadLoggerCsv, BM_ReadCsvPandas);

}  // namespace
