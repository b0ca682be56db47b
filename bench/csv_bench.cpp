// Reading a logger CSV: the one-hour, 100 Hz, 40-channel file of bench/make_big_csv.py, or any
// file VELKOR_BENCH_CSV names; the first read in a fresh process printed beside the loop's.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "big_csv.hpp"
#include "fresh.hpp"
#include "recording/data.hpp"
#include "recording/logger_csv.hpp"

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
        auto rec = data::read_logger_csv(path);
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

}  // namespace
