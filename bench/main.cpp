// Runs every benchmark, then prints the ratio of each measured pair to its reference (stderr).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "blob_inflate.hpp"
#include "first_open.hpp"
#include "formats/dispatch.hpp"
#include "peak_decode.hpp"
#include "ratio.hpp"
#include "sample_copy.hpp"
#include "scene3d/splat.hpp"

namespace {

// Forwards to the reporter the command line asks for and keeps the real time of every run, so
// that pairs can be compared within one run.
class RatioReporter : public benchmark::BenchmarkReporter {
  public:
    explicit RatioReporter(std::unique_ptr<benchmark::BenchmarkReporter> inner) : inner_(std::move(inner)) {}
    bool ReportContext(const Context& c) override {
        inner_->SetOutputStream(&GetOutputStream());
        inner_->SetErrorStream(&GetErrorStream());
        return inner_->ReportContext(c);
    }
    // With repetitions, the median of them (also when only aggregates are reported).
    // Kept by function name, then by arguments ("" without any).
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            const std::string& name = r.run_name.function_name;
            const std::string& args = r.run_name.args;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                set(times[name], args, r.GetAdjustedRealTime());
                medians.insert(name + "/" + args);
            } else if (r.run_type == Run::RT_Iteration && !medians.count(name + "/" + args)) {
                set(times[name], args, r.GetAdjustedRealTime());
            }
        }
        inner_->ReportRuns(runs);
    }
    void Finalize() override { inner_->Finalize(); }
    // The arguments in the order they ran.
    using Runs = std::vector<std::pair<std::string, double>>;
    std::map<std::string, Runs> times;

  private:
    static void set(Runs& runs, const std::string& args, double time) {
        auto at = std::find_if(runs.begin(), runs.end(), [&](const auto& r) { return r.first == args; });
        if (at == runs.end())
            runs.emplace_back(args, time);
        else
            at->second = time;
    }
    std::set<std::string> medians;
    std::unique_ptr<benchmark::BenchmarkReporter> inner_;
};

// The console's table is coloured as --benchmark_color says ("auto", the default: when the
// output is a terminal), so that a run written to a file holds no escape codes.
std::unique_ptr<benchmark::BenchmarkReporter> reporter_for(int argc, char** argv) {
    bool colour = isatty(STDOUT_FILENO) != 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--benchmark_format=json") == 0)
            return std::make_unique<benchmark::JSONReporter>();
        if (std::strncmp(argv[i], "--benchmark_color=", 18) == 0) {
            const std::string v = argv[i] + 18;
            if (v == "true" || v == "yes" || v == "1")
                colour = true;
            else if (v == "false" || v == "no" || v == "0")
                colour = false;
        }
    }
    using R = benchmark::ConsoleReporter;
    return std::make_unique<R>(colour ? R::OO_ColorTabular : R::OO_Tabular);
}

// Peak resident size so far, in MiB: the process's VmHWM. (getrusage's ru_maxrss cannot be used
// here: it keeps the peak of the process image an exec replaced, such as the Python script that
// starts this one.)
double max_rss_mb() {
    double kb = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
        std::fclose(f);
    }
    if (kb == 0) {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        kb = static_cast<double>(u.ru_maxrss);
    }
    return kb / 1024.0;
}

// What a loaded recording holds: its sample buffers, channels and names.
double recording_mb(const Recording& rec) {
    double bytes = static_cast<double>(rec.time.capacity() * sizeof(double));
    for (const Channel& c : rec.channels) {
        bytes += static_cast<double>(sizeof c + c.name.capacity() + c.values.capacity() * sizeof(double));
        if (c.times) bytes += static_cast<double>(c.times->capacity() * sizeof(double));
    }
    return bytes / (1024.0 * 1024.0);
}

// A splat scene's load: the growth of the peak against the scene's lists plus the file.
int peak_scene_load(const std::string& path) {
    const double before = max_rss_mb();
    auto scene = scene3d::splat::load_splat_file(path, scene3d::splat::kLoaderBudget);
    const double peak = max_rss_mb() - before;
    if (!scene) {
        fmt::print(stderr, "{}: {}\n", path, scene.error());
        return 1;
    }
    std::error_code ec;
    const double file = static_cast<double>(std::filesystem::file_size(path, ec)) / (1024.0 * 1024.0);
    const double held = static_cast<double>(scene->size() * (12 + 24 + 4)) / (1024.0 * 1024.0);
    fmt::print(
        "peak memory of load {}: {:.1f} MiB; scene {:.1f} MiB + file {:.1f} MiB = {:.1f} MiB; ratio {:.2f}\n",
        std::filesystem::path(path).filename().string(), peak, held, file, held + file, peak / (held + file));
    return 0;
}

// --peak-load=PATH: loads one file (by its extension, as the application does) in this fresh
// process and prints the growth of its peak resident size against the recording plus the file.
int peak_load(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (ext == ".ply" || ext == ".splat") return peak_scene_load(path);
    const double before = max_rss_mb();
    auto rec = formats::load_session_file(path);
    const double peak = max_rss_mb() - before;
    fmt::print("peak resident size before the load {:.1f} MiB, after {:.1f} MiB\n", before, before + peak);
    if (!rec) {
        fmt::print(stderr, "{}: {}\n", path, rec.error());
        return 1;
    }
    std::error_code ec;
    const double file = static_cast<double>(std::filesystem::file_size(path, ec)) / (1024.0 * 1024.0);
    const double held = recording_mb(*rec);
    fmt::print(
        "peak memory of load {}: {:.1f} MiB; recording {:.1f} MiB + file {:.1f} MiB = {:.1f} MiB; "
        "ratio {:.2f}\n",
        std::filesystem::path(path).filename().string(), peak, held, file, held + file, peak / (held + file));
    return 0;
}

// --first-read=PATH: one open of the file (by its extension) in this fresh process, timed.
int first_read(const std::string& path) {
    const auto t0 = std::chrono::steady_clock::now();
    auto rec = formats::load_session_file(path);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!rec) {
        fmt::print(stderr, "{}: {}\n", path, rec.error());
        return 1;
    }
    fmt::print("first read {:.2f} ms\n", ms);
    return 0;
}

// --first-copy=PATH: the file loaded, then its samples copied as tightly as can be into fresh
// memory of this fresh process, the copy timed.
int first_copy(const std::string& path) {
    auto rec = formats::load_session_file(path);
    if (!rec) {
        fmt::print(stderr, "{}: {}\n", path, rec.error());
        return 1;
    }
    const auto from = bench::sample_buffers(*rec);
    std::vector<std::vector<double>> to;
    const auto t0 = std::chrono::steady_clock::now();
    bench::copy_samples(from, to, true);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    fmt::print("first copy {:.2f} ms\n", ms);
    return 0;
}

// --first-inflate=PATH: the save file's bytes read, then every blob inflated in this fresh
// process, the inflate timed.
int first_inflate(const std::string& path) {
    auto file = sys::platform::FileBytes::open(path);
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = file && bench::inflate_blobs(file->bytes());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!ok) {
        fmt::print(stderr, "{}: inflate failed\n", path);
        return 1;
    }
    fmt::print("first inflate {:.2f} ms\n", ms);
    return 0;
}

// The system's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string load_average() {
    char text[128] = {};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = '\0';
    }
    std::string s(text);
    std::size_t cut = 0;
    for (int fields = 0; cut < s.size() && fields < 3; ++cut)
        if (s[cut] == ' ' && ++fields == 3) break;
    return s.substr(0, cut);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--peak-load=", 12) == 0) return peak_load(argv[i] + 12);
        if (std::strncmp(argv[i], "--first-read=", 13) == 0) return first_read(argv[i] + 13);
        if (std::strncmp(argv[i], "--first-copy=", 13) == 0) return first_copy(argv[i] + 13);
        if (std::strncmp(argv[i], "--first-inflate=", 16) == 0) return first_inflate(argv[i] + 16);
        if (std::strncmp(argv[i], "--first-open=", 13) == 0) return bench::first_open(argv[i] + 13);
        if (std::strncmp(argv[i], "--peak-decode=", 14) == 0) return bench::peak_decode(argv[i] + 14);
    }
    auto inner = reporter_for(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(inner));
    const std::string load_before = load_average();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Ratios within one run hold under load better than times do; the load says how busy it was.
    fmt::print(stderr, "load average before the run {}, after {}\n", load_before, load_average());
    // A run with arguments is compared with the reference's run of the same arguments, else with
    // the reference's only run.
    const auto named = [](const std::string& name, const std::string& args) {
        return args.empty() ? name : name + "/" + args;
    };
    for (const auto& [measured, reference] : bench::ratio_pairs()) {
        auto m = reporter.times.find(measured);
        auto r = reporter.times.find(reference);
        if (m == reporter.times.end() || r == reporter.times.end()) continue;
        for (const auto& [args, time] : m->second) {
            auto ref = std::find_if(r->second.begin(), r->second.end(),
                                    [&](const auto& x) { return x.first == args; });
            if (ref == r->second.end() && r->second.size() == 1) ref = r->second.begin();
            if (ref == r->second.end() || ref->second <= 0) continue;
            fmt::print(stderr, "ratio {} / {} = {:.2f}\n", named(measured, args),
                       named(reference, ref->first), time / ref->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
