// Reading the one-hour, 100 Hz, 40-channel logger CSV (bench/make_big_csv.py).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "big_csv.hpp"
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
    for (auto _ : state) {
        auto rec = data::read_logger_csv(path);
        if (!rec || rec->time.size() != 360000 || rec->channels.size() != 40) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(rec);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ReadLoggerCsv)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
