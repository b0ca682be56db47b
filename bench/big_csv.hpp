#pragma once
// The 1 h × 100 Hz × 40-channel logger CSV the loading benchmarks read, written by
// bench/make_big_csv.py (VELKOR_BENCH_CSV names another copy).
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

inline std::string big_csv_path() {
    if (const char* p = std::getenv("VELKOR_BENCH_CSV")) return p;
    return (std::filesystem::temp_directory_path() / "velkor_bench_1h_100hz_40ch.csv").string();
}

inline constexpr const char* kBigCsvMissing = "no CSV: run /usr/bin/python3 bench/make_big_csv.py first";

}  // namespace bench
