// Base-station correction: a day of Compact RINEX 3 (32 satellites, 20 types, 30 s) gunzipped,
// restored and read (goal about 1 s) against a plain parse of the restored text's numbers, and
// single-point positioning of three days of 30 s epochs against a plain least-squares fix of each
// epoch from satellite positions found beforehand.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <Eigen/Dense>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <span>
#include <thread>
#include <vector>

#include "format_builders.hpp"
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
        std::string header =
            gnss_test::header_line("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE");
        std::string types = fmt::format("G   {:2}", kTypes);
        for (int i = 0; i < kTypes; ++i) {
            if (i == 13) {
                header += gnss_test::header_line(types, "SYS / # / OBS TYPES");
                types = "      ";
            }
            types += std::string(" ") + kCodes[i];
        }
        header += gnss_test::header_line(types, "SYS / # / OBS TYPES") +
                  gnss_test::header_line("", "END OF HEADER");
        std::string crx =
            gnss_test::header_line("3.0                 COMPACT RINEX FORMAT", "CRINEX VERS   / TYPE") +
            gnss_test::header_line("RNX2CRX ver.4.1.0", "CRINEX PROG / DATE") + header;
        const double t0 = gnss_test::seconds_of(2024, 2, 14);
        std::string ids;
        for (int s = 1; s <= 32; ++s) ids += fmt::format("G{:02}", s);
        // Differences of receiver noise, not a pattern gzip would fold away: the archive's
        // size as a real day's.
        std::uint64_t rng = 12345;
        for (int e = 0; e < 2880; ++e) {
            crx += gnss_test::rinex3_epoch_line(t0 + 30.0 * e, 32) + "      " + ids + "\n\n";
            for (int s = 1; s <= 32; ++s) {
                for (int k = 0; k < kTypes; ++k) {
                    if (k) crx += ' ';
                    // Third-order chains: an initial value once, then small differences.
                    const long long first = 20000000000LL + s * 1000003LL + k * 7919LL;
                    if (e == 0)
                        crx += fmt::format("3&{}", first);
                    else {
                        rng = rng * 6364136223846793005ull + 1442695040888963407ull;
                        crx += fmt::format("{}", static_cast<long long>((rng >> 33) % 1999) - 999);
                    }
                }
                crx += '\n';
            }
        }
        const auto restored = gnss::rinex::crx3_to_rinex3(crx);
        return DayFile{gnss_test::gz(crx), restored.value_or("")};
    }();
    return f;
}

void BM_GnssDayGunzipRestoreRead(benchmark::State& state) {
    const DayFile& f = day_file();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(f.gz.data());
    for (auto _ : state) {
        auto raw = gnss::rinex::gunzip(std::span(bytes, f.gz.size()));
        if (!raw) return state.SkipWithError("gunzip failed");
        auto text = gnss::rinex::crx3_to_rinex3(
            std::string_view(reinterpret_cast<const char*>(raw->data()), raw->size()));
        if (!text) return state.SkipWithError("restore failed");
        auto obs = gnss::rinex::read_observations(*text, -1e300, 1e300);
        if (!obs || obs->epochs.size() != 2880) return state.SkipWithError("the day's epochs were not read");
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

struct ThreeDays {
    gnss::rinex::EphemerisMap eph = gnss_test::constellation(gnss_test::seconds_of(2024, 2, 13), 3 * 24);
    std::array<double, 3> station = gnss_test::geodetic_to_ecef(45.2, 5.7, 310.0);
    std::vector<gnss::rinex::ObsEpoch> epochs = gnss_test::observe_span(
        eph, station, gnss_test::seconds_of(2024, 2, 13), gnss_test::seconds_of(2024, 2, 16) - 30.0);
};
const ThreeDays& three_days() {
    static const ThreeDays d;
    return d;
}

void BM_GnssSppThreeDays(benchmark::State& state) {
    const auto& [eph, station, epochs] = three_days();
    for (auto _ : state) {
        auto fixes = gnss::rtk::spp_solve(epochs, eph, station);
        benchmark::DoNotOptimize(fixes.size());
    }
    state.counters["epochs"] = static_cast<double>(epochs.size());
}

}  // namespace

// The plain reference of the positioning: each epoch's satellite positions found beforehand, then
// per epoch four Gauss-Newton steps of the four unknowns (position and clock) from the raw
// pseudoranges, the normal equations solved by Cholesky: no ephemeris, correction or weight.
void BM_GnssPlainLeastSquaresThreeDays(benchmark::State& state) {
    const auto& [eph, station, epochs] = three_days();
    struct Sat {
        Eigen::Vector3d xyz;
        double range;
    };
    std::vector<std::vector<Sat>> sats;
    for (const auto& e : epochs) {
        auto& row = sats.emplace_back();
        for (const auto& o : e.sats)
            if (const auto* g = gnss::rtk::choose_ephemeris(eph, o.prn, e.t)) {
                const auto s = gnss::rtk::satellite_at(*g, e.t, o.c1);
                row.push_back({{s.xyz[0], s.xyz[1], s.xyz[2]}, o.c1});
            }
    }
    const Eigen::Vector4d start(station[0] + 100.0, station[1] - 100.0, station[2] + 100.0, 0.0);
    for (auto _ : state) {
        double sum = 0.0;
        for (const auto& row : sats) {
            if (row.size() < 4) continue;
            Eigen::Vector4d x = start;
            for (int step = 0; step < 4; ++step) {
                Eigen::Matrix4d n = Eigen::Matrix4d::Zero();
                Eigen::Vector4d b = Eigen::Vector4d::Zero();
                for (const Sat& s : row) {
                    const Eigen::Vector3d d = x.head<3>() - s.xyz;
                    const double r = d.norm();
                    Eigen::Vector4d h;
                    h << d / r, 1.0;
                    n += h * h.transpose();
                    b += h * (s.range - r - x[3]);
                }
                x += n.llt().solve(b);
            }
            sum += x[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["epochs"] = static_cast<double>(epochs.size());
}

BENCHMARK(BM_GnssDayGunzipRestoreRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnssPlainParseOfRestoredText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnssSppThreeDays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GnssPlainLeastSquaresThreeDays)->Unit(benchmark::kMillisecond);
VELKOR_RATIO(BM_GnssDayGunzipRestoreRead, BM_GnssPlainParseOfRestoredText);
VELKOR_RATIO(BM_GnssSppThreeDays, BM_GnssPlainLeastSquaresThreeDays);

namespace {

// A gzip bomb within the 1 GiB cap: a thousand members, each a mebibyte of zeros.
const std::string& bomb() {
    static const std::string b = [] {
        const std::string member = fmtb::gzip(std::string(std::size_t{1} << 20, '\0'));
        std::string all;
        for (int i = 0; i < 1000; ++i) all += member;
        return all;
    }();
    return b;
}

std::span<const std::uint8_t> bomb_bytes() {
    return std::span(reinterpret_cast<const std::uint8_t*>(bomb().data()), bomb().size());
}

// From the cancel to the return, the cancel set 100 ms into the decoding.
void BM_GunzipBombCancel(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<bool> cancel = false;
        std::chrono::steady_clock::time_point asked;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            asked = std::chrono::steady_clock::now();
            cancel = true;
        });
        auto r = gnss::rinex::gunzip(bomb_bytes(), gnss::rinex::kMaxGunzipBytes, &cancel);
        const auto done = std::chrono::steady_clock::now();
        stopper.join();
        if (r) return state.SkipWithError("the bomb was decoded before the cancel");
        state.SetIterationTime(std::chrono::duration<double>(done - asked).count());
    }
}
BENCHMARK(BM_GunzipBombCancel)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// The whole bomb decoded, as nothing stopped it before.
void BM_GunzipBombWhole(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(gnss::rinex::gunzip(bomb_bytes()));
}
BENCHMARK(BM_GunzipBombWhole)->Unit(benchmark::kMillisecond)->Iterations(2);
VELKOR_RATIO(BM_GunzipBombCancel, BM_GunzipBombWhole);

}  // namespace
