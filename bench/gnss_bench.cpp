// Base-station correction: a day of Compact RINEX 3 (32 satellites, 20 types, 30 s) gunzipped,
// restored and read (goal about 1 s), and single-point positioning of three days of 30 s
// epochs; both against a plain parse of the restored text's numbers.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "gnss/gnss_fixture.hpp"
#include "gnss/rinex.hpp"
#include "gnss/spp.hpp"
#include "ratio.hpp"

namespace {

constexpr int kTypes = 20;
const char* const kCodes[kTypes] = {"C1C", "L1C", "D1C", "S1C", "C1W", "L1W", "S1W", "C2W", "L2W", "D2W",
                                    "S2W", "C2L", "L2L", "D2L", "S2L", "C5Q", "L5Q", "D5Q", "S5Q", "C1L"};

struct DayFile {
    std::string gz;     // what the archive serves
    std::string plain;  // the restored RINEX 3 text
};

const DayFile& day_file() {
    static const DayFile f = [] {
        std::string header = gnss_test::header_line("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE");
        std::string types = fmt::format("G   {:2}", kTypes);
        for (int i = 0; i < kTypes; ++i) {
            if (i == 13) {
                header += gnss_test::header_line(types, "SYS / # / OBS TYPES");
                types = "      ";
            }
            types += std::string(" ") + kCodes[i];
        }
        header += gnss_test::header_line(types, "SYS / # / OBS TYPES") + gnss_test::header_line("", "END OF HEADER");
        std::string crx = gnss_test::header_line("3.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
                          gnss_test::header_line("RNX2CRX ver.4.1.0", "CRINEX PROG / DATE") + header;
        const double t0 = gnss_test::seconds_of(2024, 2, 14);
        std::string ids;
        for (int s = 1; s <= 32; ++s) ids += fmt::format("G{:02}", s);
        for (int e = 0; e < 2880; ++e) {
            crx += gnss_test::rinex3_epoch_line(t0 + 30.0 * e, 32) + "      " + ids + "\n\n";
            for (int s = 1; s <= 32; ++s) {
                for (int k = 0; k < kTypes; ++k) {
                    if (k) crx += ' ';
                    // Third-order chains: an initial value once, then small differences.
                    const long long first = 20000000000LL + s * 1000003LL + k * 7919LL;
                    if (e == 0) crx += fmt::format("3&{}", first);
                    else crx += fmt::format("{}", ((e * 31 + s * 7 + k) % 23) - 11);
                }
                crx += '\n';
            }
        }
        const auto restored = rinex::crx3_to_rinex3(crx);
        return DayFile{gnss_test::gz(crx), restored.value_or("")};
    }();
    return f;
}

void BM_GnssDayGunzipRestoreRead(benchmark::State& state) {
    const DayFile& f = day_file();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(f.gz.data());
    for (auto _ : state) {
        auto raw = rinex::gunzip(std::span(bytes, f.gz.size()));
        auto text = rinex::crx3_to_rinex3(std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
        auto obs = rinex::read_observations(*text, -1e300, 1e300);
        benchmark::DoNotOptimize(obs->epochs.size());
    }
    state.counters["MB_gz"] = static_cast<double>(f.gz.size()) / 1e6;
}

// The tightest plain pass: every line split, every 14-column value read with from_chars.
void BM_GnssPlainParseOfRestoredText(benchmark::State& state) {
    const std::string& text = day_file().plain;
    for (auto _ : state) {
        double sum = 0;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            if (text[at] == 'G') {
                for (std::size_t f = at + 3; f + 14 <= end; f += 16) {
                    const char* p = text.data() + f;
                    while (*p == ' ' && p < text.data() + f + 14) ++p;
                    double v = 0;
                    std::from_chars(p, text.data() + f + 14, v);
                    sum += v;
                }
            }
            at = end + 1;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_GnssSppThreeDays(benchmark::State& state) {
    static const auto eph = gnss_test::constellation(gnss_test::seconds_of(2024, 2, 13), 3 * 24);
    static const std::array<double, 3> station = gnss_test::geodetic_to_ecef(45.2, 5.7, 310.0);
    static const auto epochs = gnss_test::observe_span(eph, station, gnss_test::seconds_of(2024, 2, 13),
                                                       gnss_test::seconds_of(2024, 2, 16) - 30.0);
    for (auto _ : state) {
        auto fixes = rtk::spp_solve(epochs, eph, station);
        benchmark::DoNotOptimize(fixes.size());
    }
    state.counters["epochs"] = static_cast<double>(epochs.size());
}

}  // namespace

BENCHMARK(BM_GnssDayGunzipRestoreRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnssPlainParseOfRestoredText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnssSppThreeDays)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_GnssDayGunzipRestoreRead, BM_GnssPlainParseOfRestoredText);
VELKOR_RATIO(BM_GnssSppThreeDays, BM_GnssPlainParseOfRestoredText);
