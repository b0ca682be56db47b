// Reading a one-hour, 100 Hz, 40-channel logger CSV.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "recording/data.hpp"
#include "recording/logger_csv.hpp"
#include "system/base.hpp"

namespace {

// Same layout as bench/csv_vs_pandas.py writes: "time" then ch00 … ch39, 360 000 rows.
std::string bench_csv_path() {
    if (const char* p = std::getenv("VELKOR_BENCH_CSV")) return p;
    auto path = std::filesystem::temp_directory_path() / "velkor_bench_1h_100hz_40ch.csv";
    if (!std::filesystem::exists(path)) {
        std::string out = "time";
        for (int c = 0; c < 40; ++c) out += fmt::format(",ch{:02}", c);
        out += '\n';
        const double t0 = 1714557600.0;
        for (int i = 0; i < 360000; ++i) {
            const long long us = 1714557600LL * 1000000 + i * 10000LL;
            out += base::format_utc(t0 + i * 0.01, 0);
            out += fmt::format(".{:03}", (us / 1000) % 1000);
            for (int c = 0; c < 40; ++c)
                out += fmt::format(",{:.4f}", std::sin(i * 0.001 * (c + 1)) * (c + 1) * 10.0);
            out += '\n';
        }
        auto tmp = path;
        tmp += ".tmp";
        std::FILE* f = std::fopen(tmp.c_str(), "wb");
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
        std::filesystem::rename(tmp, path);
    }
    return path.string();
}

void BM_ReadLoggerCsv(benchmark::State& state) {
    const std::string path = bench_csv_path();
    std::size_t bytes = std::filesystem::file_size(path);
    for (auto _ : state) {
        auto rec = data::read_logger_csv(path);
        if (!rec || rec->time.size() != 360000) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(rec);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_ReadLoggerCsv)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
