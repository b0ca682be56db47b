// Reading a long OpenF1 car-data reply (about 40 MB, 250 000 rows) in one pass without a tree,
// against a plain scan of the same bytes; prints the rows' own memory and the read's peak growth.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ratio.hpp"
#include "records/openf1.hpp"
#include "support/resident.hpp"

namespace {

const std::string& body() {
    static const std::string b = [] {
        std::string out = "[";
        char row[320];
        for (int i = 0; i < 250000; ++i) {
            const int ms = i * 270;
            const int n = std::snprintf(
                row, sizeof row,
                R"(%s{"date":"2023-09-17T%02d:%02d:%02d.%03d000+00:00","session_key":9161,"meeting_key":1219,)"
                R"("driver_number":1,"speed":%d,"throttle":%d,"brake":%d,"n_gear":%d,"rpm":%d,"drs":%s})",
                i ? ",\n" : "", 12 + ms / 3600000 % 12, ms / 60000 % 60, ms / 1000 % 60, ms % 1000,
                80 + i % 240, i % 101, i % 7 == 0 ? 100 : 0, 1 + i % 8, 9000 + i % 3000,
                i % 50 == 0 ? "null" : "12");
            out.append(row, static_cast<std::size_t>(n));
        }
        return out + "]";
    }();
    return b;
}

records::f1::Bytes bytes() {
    return {reinterpret_cast<const std::uint8_t*>(body().data()), body().size()};
}

void BM_OpenF1CarDataRead(benchmark::State& state) {
    (void)body();
    // A first read, before the heap holds freed memory, measured for memory: the rows' own bytes
    // against the peak growth of resident memory.
    const double base = bench::reset_peak();
    auto rows = records::f1::openf1_car_data_from_json(bytes());
    const double peak = bench::peak_growth_mib(base) * 1024.0;
    if (!rows) {
        state.SkipWithError("the reply did not read");
        return;
    }
    double own = static_cast<double>(rows->capacity() * sizeof(records::f1::CarData));
    for (const records::f1::CarData& r : *rows)
        if (r.date && r.date->capacity() > 15) own += static_cast<double>(r.date->capacity() + 1 + 16);
    state.counters["rows_MiB"] = own / 1048576.0;
    state.counters["peak_growth_MiB"] = peak / 1024.0;
    state.counters["reply_MiB"] = static_cast<double>(body().size()) / 1048576.0;
    std::fprintf(stderr, "openf1 car data: %zu rows, rows alone %.1f MiB, peak growth of the read %.1f MiB\n",
                 rows->size(), own / 1048576.0, peak / 1024.0);
    rows->clear();
    rows->shrink_to_fit();
    for (auto _ : state) {
        auto rows = records::f1::openf1_car_data_from_json(bytes());
        if (!rows || rows->size() != 250000) {
            state.SkipWithError("the reply did not read");
            return;
        }
        benchmark::DoNotOptimize(rows->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_OpenF1CarDataRead)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: one scan of the bytes counting the rows' braces.
void BM_OpenF1CarDataScan(benchmark::State& state) {
    (void)body();
    for (auto _ : state) {
        const std::size_t n = static_cast<std::size_t>(std::count(body().begin(), body().end(), '{'));
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_OpenF1CarDataScan)->Unit(benchmark::kMillisecond)->Iterations(3);
VELKOR_RATIO(BM_OpenF1CarDataRead, BM_OpenF1CarDataScan);

}  // namespace
