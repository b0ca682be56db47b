// Peak memory of the base-station readers: 20 MB of line feeds given to each reader, a gzip
// that inflates to 1 GiB, a zero bomb whose trailer announces 2 GiB, and the real station files.
// Each case runs in a forked child whose peak resident size is reset, its free heap pages given
// back, once its input is built; the counters give the input, the growth of the peak during the
// call, the ratio of input plus growth to the input, the same ratio for a plain copy of the
// input (the reference), and the load average.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "format_builders.hpp"
#include "gnss/compact_writer.hpp"
#include "gnss/gnss_fixture.hpp"
#include "gnss/rinex.hpp"
#include "support/resident.hpp"

namespace {

// The growth of the peak resident size (MiB) while `run` works on what `make` built, in a child.
double peak_growth_mib(const std::function<std::string()>& make,
                       const std::function<void(const std::string&)>& run, double& input_mib) {
    int fd[2];
    if (pipe(fd) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        const std::string input = make();
        // Free pages the child took over from this process go back first, or the call would
        // reuse them without any growth.
        const double before = bench::reset_peak();
        run(input);
        const double figures[2] = {bench::peak_growth_mib(before),
                                   static_cast<double>(input.size()) / 1048576.0};
        (void)!write(fd[1], figures, sizeof figures);
        _exit(0);
    }
    close(fd[1]);
    double figures[2] = {-1, 0};
    (void)!read(fd[0], figures, sizeof figures);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    input_mib = figures[1];
    return figures[0];
}

void report(benchmark::State& state, const std::function<std::string()>& make,
            const std::function<void(const std::string&)>& run, double decoded_mib = 0) {
    double input = 0, reference_input = 0, growth = 0, reference = 0;
    for (auto _ : state) {
        growth = peak_growth_mib(make, run, input);
        reference = peak_growth_mib(
            make, [](const std::string& s) { benchmark::DoNotOptimize(std::string(s).data()); },
            reference_input);
    }
    // A decoder's output is part of what it must hold: the ratio is to the larger of the two.
    const double base = std::max(input, decoded_mib);
    state.counters["input_MiB"] = input;
    state.counters["peak_growth_MiB"] = growth;
    state.counters["ratio_to_input"] = (input + growth) / std::max(base, 1e-9);
    state.counters["copy_ratio"] = (reference_input + reference) / std::max(reference_input, 1e-9);
    double load[1] = {0};
    getloadavg(load, 1);
    state.counters["load1"] = load[0];
}

std::string line_feeds() {
    return std::string(20 << 20, '\n');
}
std::string compact_line_feeds(const char* version) {
    return fmt::format("{:<60}{}\n", std::string(version) + "                 COMPACT RINEX FORMAT",
                       "CRINEX VERS   / TYPE") +
           std::string(20 << 20, '\n');
}

void BM_GnssMemoryObsLineFeeds(benchmark::State& state) {
    report(state, line_feeds, [](const std::string& s) {
        benchmark::DoNotOptimize(gnss::rinex::read_observations(s, -1e300, 1e300));
    });
}
void BM_GnssMemoryNavLineFeeds(benchmark::State& state) {
    report(state, line_feeds,
           [](const std::string& s) { benchmark::DoNotOptimize(gnss::rinex::read_navigation(s)); });
}
// The restored text copies each header line: 20 MiB out for 20 MiB in.
void BM_GnssMemoryCrx1LineFeeds(benchmark::State& state) {
    report(
        state, [] { return compact_line_feeds("1.0"); },
        [](const std::string& s) { benchmark::DoNotOptimize(gnss::rinex::crx1_to_rinex2(s)); }, 20.0);
}
void BM_GnssMemoryCrx3LineFeeds(benchmark::State& state) {
    report(
        state, [] { return compact_line_feeds("3.0"); },
        [](const std::string& s) { benchmark::DoNotOptimize(gnss::rinex::crx3_to_rinex3(s)); }, 20.0);
}
// 1 GiB of line feeds in about 1 MiB of gzip, inflated and read as observations, as the job does.
void BM_GnssMemoryGunzipGiB(benchmark::State& state) {
    static const std::string gz = [] {
        const std::string big(std::size_t{1} << 30, '\n');
        return fmtb::gzip(big);
    }();
    report(
        state, [] { return gz; },
        [](const std::string& s) {
            auto text =
                gnss::rinex::gunzip(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
            if (text) benchmark::DoNotOptimize(gnss::rinex::read_observations(*text, -1e300, 1e300));
        },
        1024.0);
}
// Zeros whose trailer says 2 GiB: refused before anything is inflated.
void BM_GnssMemoryGunzipBomb(benchmark::State& state) {
    report(
        state,
        [] {
            std::string gz = fmtb::gzip(std::string(2 << 20, '\0'));
            const std::uint32_t two_gib = 0x80000000u;
            for (int k = 0; k < 4; ++k)
                gz[gz.size() - 4 + k] = static_cast<char>((two_gib >> (8 * k)) & 0xFF);
            return gz;
        },
        [](const std::string& s) {
            benchmark::DoNotOptimize(
                gnss::rinex::gunzip(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())));
        });
}
void BM_GnssMemoryRealObs(benchmark::State& state) {
    report(
        state, [] { return gnss_test::real_file(gnss_test::kRealObs); },
        [](const std::string& s) {
            benchmark::DoNotOptimize(gnss::rinex::read_observations(s, -1e300, 1e300));
        });
}
void BM_GnssMemoryRealNav(benchmark::State& state) {
    report(
        state, [] { return gnss_test::real_file(gnss_test::kRealNav3); },
        [](const std::string& s) { benchmark::DoNotOptimize(gnss::rinex::read_navigation(s)); });
}
void BM_GnssMemoryRealCompact(benchmark::State& state) {
    const double restored = static_cast<double>(gnss_test::real_file(gnss_test::kRealObs).size()) / 1048576.0;
    report(
        state, [] { return gnss_test::compact_rinex1(gnss_test::real_file(gnss_test::kRealObs)); },
        [](const std::string& s) {
            auto text = gnss::rinex::crx1_to_rinex2(s);
            if (text) benchmark::DoNotOptimize(gnss::rinex::read_observations(*text, -1e300, 1e300));
        },
        restored);
}

}  // namespace

BENCHMARK(BM_GnssMemoryObsLineFeeds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnssMemoryNavLineFeeds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnssMemoryCrx1LineFeeds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnssMemoryCrx3LineFeeds)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnssMemoryGunzipGiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnssMemoryGunzipBomb)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnssMemoryRealObs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnssMemoryRealNav)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnssMemoryRealCompact)->Iterations(1)->Unit(benchmark::kMillisecond);
