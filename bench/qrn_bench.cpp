// Saving and loading the 1 h × 100 Hz × 40-channel recording of bench/make_big_csv.py (or the
// CSV VELKOR_BENCH_CSV names, such as bench/make_mixed_csv.py's) as a compact save file, against
// reading the same recording from its CSV and against a multi-threaded copy of its samples into
// fresh and into pre-faulted memory, the save against writing its bytes alone; each load's first
// open in a fresh process beside.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "big_csv.hpp"
#include "fresh.hpp"
#include "gnss/series.hpp"
#include "ratio.hpp"
#include "recording/data.hpp"
#include "recording/logger_csv.hpp"
#include "recording/qrn.hpp"
#include "recording/sparse_text.hpp"
#include "sample_copy.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/platform.hpp"

namespace {

namespace fs = std::filesystem;

struct BenchFiles {
    fs::path csv, qrn;
    Recording rec;
    double csv_seconds = 0.0;  // best of three reads of the CSV
    double csv_bytes = 0.0, qrn_bytes = 0.0;
    bool ok = false;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const BenchFiles& files() {
    static BenchFiles f = [] {
        BenchFiles b;
        b.csv = bench::big_csv_path();
        b.qrn = fs::temp_directory_path() / (fs::path(b.csv).stem().string() + ".qrn");
        if (!fs::exists(b.csv)) return b;
        b.csv_seconds = 1e300;
        for (int k = 0; k < 3; ++k) {
            const auto t0 = std::chrono::steady_clock::now();
            auto rec = recording::data::read_logger_csv(b.csv.string());
            b.csv_seconds = std::min(b.csv_seconds, seconds_since(t0));
            if (!rec) return b;
            b.rec = std::move(*rec);
        }
        b.ok = recording::qrn::save(b.qrn.string(), b.rec, LapConfig{}, {}, std::nullopt).has_value();
        b.csv_bytes = static_cast<double>(fs::file_size(b.csv));
        b.qrn_bytes = static_cast<double>(b.ok ? fs::file_size(b.qrn) : 0);
        return b;
    }();
    return f;
}

// Arg: thread count (0 = every processor).
void BM_QrnSave(benchmark::State& state) {
    const BenchFiles& f = files();
    if (!f.ok) {
        state.SkipWithError(bench::kBigCsvMissing);
        return;
    }
    const fs::path out = fs::temp_directory_path() / "velkor_bench_save.qrn";
    for (auto _ : state) {
        auto r = recording::qrn::save(out.string(), f.rec, LapConfig{}, {}, std::nullopt,
                                      static_cast<unsigned>(state.range(0)));
        if (!r) state.SkipWithError(r.error().now().c_str());
    }
    state.counters["threads"] = static_cast<double>(
        state.range(0) ? state.range(0) : std::max(1u, std::thread::hardware_concurrency()));
    state.counters["qrn_MB"] = f.qrn_bytes / 1e6;
    state.counters["csv_MB"] = f.csv_bytes / 1e6;
    // Target: at most 1/3.
    state.counters["size_ratio"] = f.qrn_bytes / f.csv_bytes;
}
BENCHMARK(BM_QrnSave)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// The plain reference: the save file's bytes, read once, written again through the writing road,
// the floor of any save of them.
void BM_QrnBytesWriteOnly(benchmark::State& state) {
    const BenchFiles& f = files();
    if (!f.ok) {
        state.SkipWithError(bench::kBigCsvMissing);
        return;
    }
    const auto bytes = sys::binio::read_file(f.qrn);
    if (!bytes) return state.SkipWithError("the save file cannot be read");
    const fs::path out = fs::temp_directory_path() / "velkor_bench_save_bytes.qrn";
    for (auto _ : state)
        if (!sys::platform::write_file_atomic(out, *bytes)) state.SkipWithError("write failed");
}
BENCHMARK(BM_QrnBytesWriteOnly)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
VELKOR_RATIO(BM_QrnSave, BM_QrnBytesWriteOnly);

void BM_QrnLoad(benchmark::State& state) {
    const BenchFiles& f = files();
    if (!f.ok) {
        state.SkipWithError(bench::kBigCsvMissing);
        return;
    }
    double total = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto r = recording::qrn::load_file(f.qrn.string());
        total += seconds_since(t0);
        // Integer codes keep values as printed, not bit for bit: the shape is what is checked here.
        if (!r || r->recording.channels.size() != f.rec.channels.size() ||
            r->recording.time.size() != f.rec.time.size() ||
            r->recording.channels.back().values.size() != f.rec.channels.back().values.size())
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(r);
    }
    const double per_load =
        total / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    // How many times faster than the best CSV read of this process (target ≥ 3).
    state.counters["csv_time_ratio"] = f.csv_seconds / per_load;
    // Each file's first open in a fresh process, with the references: the tight copy of the same
    // samples (target: the load within 1.5×) and the inflate of the file's blobs alone, the least
    // a reader of this format does. What a fresh process finds drifts (memory the host took back,
    // busy neighbours), so they are taken in turn over five rounds: each figure is the median of
    // its rounds, and each ratio the median of its rounds' ratios.
    std::vector<double> qrn, csv, copy, inflate, csv_ratio, copy_ratio, inflate_ratio;
    for (int round = 0; round < 5; ++round) {
        qrn.push_back(bench::fresh_read_ms(f.qrn.string()));
        csv.push_back(bench::fresh_read_ms(f.csv.string()));
        copy.push_back(bench::fresh_copy_ms(f.qrn.string()));
        inflate.push_back(bench::fresh_inflate_ms(f.qrn.string()));
        const bool ok = qrn.back() > 0 && copy.back() > 0 && inflate.back() > 0;
        csv_ratio.push_back(ok ? csv.back() / qrn.back() : 0.0);
        copy_ratio.push_back(ok ? qrn.back() / copy.back() : 0.0);
        inflate_ratio.push_back(ok ? qrn.back() / inflate.back() : 0.0);
    }
    state.counters["fresh_ms"] = gnss::rtk::median(qrn);
    state.counters["fresh_csv_ms"] = gnss::rtk::median(csv);
    state.counters["fresh_csv_ratio"] = gnss::rtk::median(csv_ratio);
    state.counters["fresh_copy_ms"] = gnss::rtk::median(copy);
    state.counters["fresh_copy_ratio"] = gnss::rtk::median(copy_ratio);
    state.counters["fresh_inflate_ms"] = gnss::rtk::median(inflate);
    state.counters["fresh_inflate_ratio"] = gnss::rtk::median(inflate_ratio);
}
BENCHMARK(BM_QrnLoad)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
VELKOR_RATIO(BM_QrnLoad, BM_ReadLoggerCsv);

// The least any load of this recording costs: its decoded samples copied into fresh buffers, or
// into buffers faulted once and reused (the copy alone, without the kernel's zeroing of fresh
// pages).
void copy_recording(benchmark::State& state, bool fresh) {
    const BenchFiles& f = files();
    if (!f.ok) {
        state.SkipWithError(bench::kBigCsvMissing);
        return;
    }
    const auto from = bench::sample_buffers(f.rec);
    std::vector<std::vector<double>> to;
    if (!fresh)
        for (const auto* v : from) to.push_back(*v);
    for (auto _ : state) {
        bench::copy_samples(from, to, fresh);
        benchmark::DoNotOptimize(to.back().data());
    }
}
void BM_RecordingCopy(benchmark::State& state) {
    copy_recording(state, true);
}
BENCHMARK(BM_RecordingCopy)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
VELKOR_RATIO(BM_QrnLoad, BM_RecordingCopy);
void BM_RecordingCopyPrefaulted(benchmark::State& state) {
    copy_recording(state, false);
}
BENCHMARK(BM_RecordingCopyPrefaulted)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
VELKOR_RATIO(BM_QrnLoad, BM_RecordingCopyPrefaulted);
VELKOR_RATIO(BM_RecordingCopy, BM_RecordingCopyPrefaulted);

}  // namespace

namespace {

using test_support::sparse_text;

// A save of under 2 MB whose metadata declares 342 MB (a source text of 326 MiB), written once.
const std::string& inflated_metadata_path() {
    static const std::string path = [] {
        const std::string meta = R"({"format":1,"app_version":"0299","source":")" +
                                 sparse_text(std::size_t{326} << 20) + R"(","time":"Shared","channels":[]})";
        uLongf n = compressBound(static_cast<uLong>(meta.size()));
        std::string z(n, '\0');
        compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(meta.data()),
                  static_cast<uLong>(meta.size()), 6);
        z.resize(n);
        auto u32 = [](std::string& out, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
        };
        std::string file = "QRN1";
        u32(file, 1);
        u32(file, static_cast<std::uint32_t>(z.size()));
        u32(file, static_cast<std::uint32_t>(meta.size()));
        file += z;
        u32(file, 0);
        const std::string p = (fs::temp_directory_path() / "velkor_bench_inflated_meta.qrn").string();
        (void)sys::platform::write_file_atomic(p, file);
        return p;
    }();
    return path;
}

// Refused from its header: the time and, in a fresh process, the peak of one open.
void BM_QrnInflatedMetadataRefused(benchmark::State& state) {
    const std::string& path = inflated_metadata_path();
    for (auto _ : state) {
        auto r = recording::qrn::load_file(path);
        if (r) return state.SkipWithError("the save was not refused");
    }
    static bool printed = false;
    if (!printed) {
        printed = true;
        auto r = sys::platform::run_program({"/proc/self/exe", "--peak-load=" + path});
        if (r) std::fprintf(stderr, "inflated metadata: %s%s", r->out.c_str(), r->err.c_str());
    }
}
BENCHMARK(BM_QrnInflatedMetadataRefused)->Unit(benchmark::kMillisecond)->Iterations(5);

// What refusing it after the inflate costs: the metadata inflated alone.
void BM_QrnInflatedMetadataInflateOnly(benchmark::State& state) {
    auto bytes = sys::binio::read_file(inflated_metadata_path());
    if (!bytes) return state.SkipWithError("no file");
    const std::uint32_t raw = sys::binio::le32(*bytes, 12), packed = sys::binio::le32(*bytes, 8);
    for (auto _ : state) {
        std::string out(raw, '\0');
        uLongf n = raw;
        uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                   reinterpret_cast<const Bytef*>(bytes->data() + 16), packed);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_QrnInflatedMetadataInflateOnly)->Unit(benchmark::kMillisecond)->Iterations(2);
VELKOR_RATIO(BM_QrnInflatedMetadataRefused, BM_QrnInflatedMetadataInflateOnly);

}  // namespace
