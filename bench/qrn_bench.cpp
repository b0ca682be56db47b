// Saving and loading a 40-channel, 360 000-sample recording as a compact save file, against
// reading the same data as logger CSV.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "recording/data.hpp"
#include "recording/logger_csv.hpp"
#include "recording/qrn.hpp"
#include "system/base.hpp"

namespace {

namespace fs = std::filesystem;

struct BenchFiles {
    fs::path csv, qrn;
    Recording rec;
    double csv_seconds = 0.0;  // best of two reads of the CSV
    double csv_bytes = 0.0, qrn_bytes = 0.0;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The logger's channels at 100 Hz for an hour: IMU values in their sensor steps (1/16 °, 1/16 °/s,
// 1/16384, 0.01 m/s²), status integers, GPS position to 7 decimals and the car's analogue inputs.
double logger_value(int c, int i) {
    const double t = i * 0.01;
    const double w = std::sin(t * (0.05 + 0.013 * c)) + 0.3 * std::sin(t * (0.7 + 0.11 * c));
    auto q = [](double v, double step) { return std::round(v / step) * step; };
    if (c < 3) return q(w * 90.0, 1.0 / 16);           // Euler angles
    if (c < 6) return q(w * 200.0, 1.0 / 16);          // gyro
    if (c < 10) return q(w * 0.7, 1.0 / 16384);        // quaternion
    if (c < 13) return q(w * 40.0, 1.0 / 16);          // magnetometer
    if (c < 22) return q(w * 12.0, 0.01);              // accelerations, gravity
    if (c == 22) return 31.0 + std::floor(t / 600.0);  // temperature
    if (c < 27) return i < 3000 ? (i / 1000) : 3.0;    // calibration states
    if (c == 27) return q(45.5 + 0.004 * w, 1e-7);     // latitude
    if (c == 28) return q(4.25 + 0.006 * w, 1e-7);     // longitude
    if (c == 29) return q(310.0 + 5.0 * w, 0.1);       // altitude
    if (c < 32) return q(std::abs(w) * 120.0, 0.01);   // speed, heading
    if (c == 32) return 9.0 + (i / 60000) % 4;         // satellites
    if (c == 33) return q(0.9 + 0.1 * std::abs(w), 0.01);
    if (c == 34) return i > 500 ? 1.0 : 0.0;              // GPS valid
    if (c == 35) return i > 500 ? 3.0 : 0.0;              // fix
    if (c == 36) return std::round(4000.0 + 3000.0 * w);  // rpm
    return q(50.0 + 45.0 * w, c == 38 ? 0.01 : 0.1);      // throttle, brake, steering
}

void write_logger_csv(const fs::path& path) {
    std::string out = "time";
    for (int c = 0; c < 40; ++c) out += fmt::format(",ch{:02}", c);
    out += '\n';
    const double t0 = 1714557600.0;
    for (int i = 0; i < 360000; ++i) {
        out += base::format_utc(t0 + i * 0.01, 0);
        out += fmt::format(".{:03}", (i % 100) * 10);
        for (int c = 0; c < 40; ++c) {
            out += ',';
            out += base::plain_number(logger_value(c, i));
        }
        out += '\n';
    }
    const fs::path tmp = path.string() + ".tmp";
    std::FILE* fp = std::fopen(tmp.c_str(), "wb");
    std::fwrite(out.data(), 1, out.size(), fp);
    std::fclose(fp);
    fs::rename(tmp, path);
}

const BenchFiles& files() {
    static BenchFiles f = [] {
        BenchFiles b;
        b.csv = fs::temp_directory_path() / "velkor_qrn_bench_logger_40ch.csv";
        b.qrn = fs::temp_directory_path() / "velkor_qrn_bench_logger_40ch.qrn";
        if (!fs::exists(b.csv)) write_logger_csv(b.csv);
        b.csv_seconds = 1e300;
        for (int k = 0; k < 2; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            auto rec = data::read_logger_csv(b.csv.string());
            b.csv_seconds = std::min(b.csv_seconds, seconds_since(t0));
            if (rec) b.rec = std::move(*rec);
        }
        (void)qrn::save(b.qrn.string(), b.rec, LapConfig{}, {}, std::nullopt);
        b.csv_bytes = static_cast<double>(fs::file_size(b.csv));
        b.qrn_bytes = static_cast<double>(fs::exists(b.qrn) ? fs::file_size(b.qrn) : 0);
        return b;
    }();
    return f;
}

// Arg: thread count (0 = every processor).
void BM_QrnSave(benchmark::State& state) {
    const BenchFiles& f = files();
    const fs::path out = fs::temp_directory_path() / "velkor_qrn_bench_save.qrn";
    for (auto _ : state) {
        auto r = qrn::save(out.string(), f.rec, LapConfig{}, {}, std::nullopt,
                           static_cast<unsigned>(state.range(0)));
        if (!r) state.SkipWithError(r.error().c_str());
    }
    state.counters["threads"] = static_cast<double>(
        state.range(0) ? state.range(0) : std::max(1u, std::thread::hardware_concurrency()));
}
BENCHMARK(BM_QrnSave)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_QrnLoad(benchmark::State& state) {
    const BenchFiles& f = files();
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = qrn::load_file(f.qrn.string());
        total += seconds_since(t0);
        if (!r || r->recording.channels.size() != 40) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(r);
    }
    const double per_load =
        total / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    // How many times faster than reading the CSV (target ≥ 10), and the size ratio (target ≤ 1/3).
    state.counters["csv_time_ratio"] = f.csv_seconds / per_load;
    state.counters["size_ratio"] = f.qrn_bytes / f.csv_bytes;
}
BENCHMARK(BM_QrnLoad)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

void BM_LoggerCsvReference(benchmark::State& state) {
    const BenchFiles& f = files();
    for (auto _ : state) {
        auto r = data::read_logger_csv(f.csv.string());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_LoggerCsvReference)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
