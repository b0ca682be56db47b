// A real station's hour through the readers and the correction job: Compact RINEX with real
// difference chains, stray bytes in the file, and the result against RTKLIB's solutions.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "gnss/compact_writer.hpp"
#include "gnss/gnss_fixture.hpp"
#include "gnss/job.hpp"
#include "gnss/series.hpp"
#include "gnss/web_fixture.hpp"
#include "support/texts_now.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace {

using gnss_test::kRealHeaderPosition;

const char* kSite = "/rinex/2005/092/3040/";
const char* kPlain = "30400920.05o.gz";
const char* kCompact = "30400920.05d.gz";
const char* kNav = "/root_ftp/IGS/BRDC/2005/092/BRDC00IGS_R_20050920000_01D_MN.rnx.gz";
const char* kCoord = "/corsdata/coord/coord_14/3040_14.coord.txt";

// The epoch lines of the observation text: the lines after the header whose bytes 29..31 hold
// a satellite count and whose byte 3 is a blank (data lines carry digits there).
std::vector<std::size_t> epoch_line_starts(const std::string& text) {
    std::vector<std::size_t> out;
    std::size_t at = text.find("END OF HEADER");
    at = text.find('\n', at) + 1;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line(text.data() + at, end - at);
        if (line.size() >= 32 && line[3] == ' ' && line[6] == ' ' && line[28] == '0') out.push_back(at);
        at = end + 1;
    }
    return out;
}

class RealStation : public gnss_test::WebFixture {
  protected:
    const std::string obs = gnss_test::real_file(gnss_test::kRealObs);

    void SetUp() override {
        WebFixture::SetUp();
        files[kNav] = gnss_test::gz(gnss_test::real_file(gnss_test::kRealNav3));
        files[kCoord] = fmt::format(
            "3040 ITRF2014 POSITION (EPOCH 2005.2500)\n X = {:.4f} m\n Y = {:.4f} m\n Z = {:.4f} m\n",
            kRealHeaderPosition[0], kRealHeaderPosition[1], kRealHeaderPosition[2]);
    }
    static gnss::rtk::BaseStation base() {
        return {.id = "3040",
                .lat = 35.1,
                .lon = 139.6,
                .distance_km = 2.0,
                .downloadable = true,
                .network = gnss::rtk::BaseNetwork::NoaaCors};
    }
    // 00:10 to 00:49:30 GPS: with the job's ten minutes either side, the file's whole hour.
    static gnss::rtk::CorrectionRequest hour() {
        return {.session_start = gnss_test::kRealFirstEpoch + 600.0 - gnss::rtk::kGpsMinusUtc,
                .time_first = 0.0,
                .time_last = 2370.0,
                .smoothing_s = 120.0,
                .absolute = true};
    }
    struct Run {
        std::expected<gnss::rtk::CorrectionResult, sys::Bilingual> result;
        std::vector<std::string> log;
    };
    Run run(const gnss::rtk::CorrectionRequest& request = hour()) {
        std::filesystem::remove_all(cache_path());
        auto [tx, rx] = sys::jobs::channel<gnss::rtk::CorrectionMessage>();
        Run r{gnss::rtk::run_correction_job(web(), base(), {}, request, tx), {}};
        for (auto m = rx.try_recv(); std::holds_alternative<gnss::rtk::CorrectionMessage>(m);
             m = rx.try_recv())
            r.log.push_back(std::get<gnss::rtk::CorrectionProgress>(std::get<gnss::rtk::CorrectionMessage>(m))
                                .text.now());
        return r;
    }
    Run run_plain(const std::string& text, const gnss::rtk::CorrectionRequest& request = hour()) {
        files.erase(std::string(kSite) + kCompact);
        files[std::string(kSite) + kPlain] = gnss_test::gz(text);
        return run(request);
    }
};

TEST_F(RealStation, CompactRinexRestoresEveryValueOfTheFile) {
    const std::string compact = gnss_test::compact_rinex1(obs);
    ASSERT_LT(compact.size(), obs.size() * 0.6);  // real chains: small differences, not fresh starts
    const auto restored = gnss::rinex::crx1_to_rinex2(compact);
    ASSERT_TRUE(restored) << restored.error();
    const auto a = gnss::rinex::read_observations(obs, -1e300, 1e300),
               b = gnss::rinex::read_observations(*restored, -1e300, 1e300);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->epochs.size(), 120u);
    ASSERT_EQ(b->epochs.size(), a->epochs.size());
    for (std::size_t i = 0; i < a->epochs.size(); ++i) {
        ASSERT_EQ(b->epochs[i].t, a->epochs[i].t);
        ASSERT_EQ(b->epochs[i].sats.size(), a->epochs[i].sats.size()) << i;
        for (std::size_t k = 0; k < a->epochs[i].sats.size(); ++k) {
            EXPECT_EQ(b->epochs[i].sats[k].prn, a->epochs[i].sats[k].prn);
            EXPECT_EQ(b->epochs[i].sats[k].c1, a->epochs[i].sats[k].c1);
            EXPECT_EQ(b->epochs[i].sats[k].p2, a->epochs[i].sats[k].p2);
        }
    }
    EXPECT_EQ(b->approx_position, a->approx_position);
}

TEST_F(RealStation, JobFromCompactRinexAgreesWithRtklib) {
    sys::ScopedLanguage l(sys::Lang::En);
    files[std::string(kSite) + kCompact] = gnss_test::gz(gnss_test::compact_rinex1(obs));
    const Run r = run();
    ASSERT_TRUE(r.result) << r.result.error();
    const gnss::rtk::CorrectionResult& c = *r.result;
    EXPECT_EQ(c.epochs, 120u);
    EXPECT_TRUE(c.absolute);
    EXPECT_TRUE(c.notes.empty()) << c.notes.front();
    EXPECT_EQ(c.times.front(), gnss_test::kRealFirstEpoch - gnss::rtk::kGpsMinusUtc);
    // The plain file gives the same result.
    const Run p = run_plain(obs);
    ASSERT_TRUE(p.result) << p.result.error();
    EXPECT_EQ(p.result->north, c.north);
    EXPECT_EQ(p.result->up, c.up);

    if (!sys::platform::program_on_path("rnx2rtkp")) GTEST_SKIP() << "rnx2rtkp absent";
    fmtb::TempDir dir;
    const auto reference = gnss_test::rtklib_fixes(dir);
    // RTKLIB's mean error against the same official position, in the local frame.
    const auto g = gnss::geo::ecef_to_geodetic(kRealHeaderPosition);
    double e = 0, n = 0, u = 0;
    int count = 0;
    for (const auto& [t, xyz] : reference) {
        const auto d =
            gnss::rtk::ecef_to_enu({xyz[0] - kRealHeaderPosition[0], xyz[1] - kRealHeaderPosition[1],
                                    xyz[2] - kRealHeaderPosition[2]},
                                   g[0], g[1]);
        e += d[0], n += d[1], u += d[2], ++count;
    }
    ASSERT_EQ(count, 120);
    EXPECT_NEAR(c.mean_east, e / count, 0.3);
    EXPECT_NEAR(c.mean_north, n / count, 0.3);
    EXPECT_NEAR(c.mean_up, u / count, 0.6);
}

// The station's file as a converter writes it, APPROX POSITION XYZ 0 0 0, and no official
// coordinates anywhere: the job solves the base from its own observations, and its drift
// follows RTKLIB's solutions of the untouched file, each against its own median.
TEST_F(RealStation, HeaderAtZeroWithoutOfficialCoordinatesSolvesItself) {
    sys::ScopedLanguage l(sys::Lang::En);
    std::string zero = obs;
    const std::size_t at = zero.find(" -3978242.4348  3382841.1715  3649902.7667");
    ASSERT_NE(at, std::string::npos);
    zero.replace(at, 42, "        0.0000        0.0000        0.0000");
    ASSERT_EQ(zero.size(), obs.size());
    files.erase(kCoord);
    // Unsmoothed: the shortest window holds one epoch of 30 s data.
    gnss::rtk::CorrectionRequest raw = hour();
    raw.smoothing_s = 0.0;
    const Run r = run_plain(zero, raw);
    ASSERT_TRUE(r.result) << r.result.error().now();
    const gnss::rtk::CorrectionResult& c = *r.result;
    EXPECT_EQ(c.epochs, 120u);
    EXPECT_FALSE(c.absolute);
    EXPECT_EQ(
        test_support::texts_now(c.notes),
        (std::vector<std::string>{"Official coordinates unavailable: coord file not found",
                                  "Base position taken from its own solution (no official coordinates and no "
                                  "approximate position in its file).",
                                  "No official coordinates: relative correction (drift only)."}));

    if (!sys::platform::program_on_path("rnx2rtkp")) GTEST_SKIP() << "rnx2rtkp absent";
    fmtb::TempDir dir;
    const auto reference = gnss_test::rtklib_fixes(dir);
    ASSERT_EQ(reference.size(), 120u);
    // RTKLIB's median position, coordinate by coordinate, and its fixes about it in the frame of
    // the surveyed position.
    std::array<double, 3> mid{};
    for (int k = 0; k < 3; ++k) {
        std::vector<double> v;
        for (const auto& [t, xyz] : reference) v.push_back(xyz[k]);
        std::sort(v.begin(), v.end());
        mid[k] = (v[59] + v[60]) / 2;
    }
    const auto g = gnss::geo::ecef_to_geodetic(kRealHeaderPosition);
    // The median lies where the header says, within SPP's metres.
    const auto off = gnss::rtk::ecef_to_enu(
        {mid[0] - kRealHeaderPosition[0], mid[1] - kRealHeaderPosition[1], mid[2] - kRealHeaderPosition[2]},
        g[0], g[1]);
    EXPECT_LT(std::hypot(off[0], off[1]), 3.0);
    double worst_h = 0, worst_v = 0;
    ASSERT_EQ(c.times.size(), 120u);
    for (std::size_t i = 0; i < c.times.size(); ++i) {
        const auto it = reference.find(std::round(c.times[i] + gnss::rtk::kGpsMinusUtc));
        ASSERT_NE(it, reference.end()) << i;
        const auto d = gnss::rtk::ecef_to_enu(
            {it->second[0] - mid[0], it->second[1] - mid[1], it->second[2] - mid[2]}, g[0], g[1]);
        worst_h = std::max(worst_h, std::hypot(c.east[i] - d[0], c.north[i] - d[1]));
        worst_v = std::max(worst_v, std::abs(c.up[i] - d[2]));
    }
    RecordProperty("worst_horizontal_m", fmt::format("{:.2f}", worst_h));
    RecordProperty("worst_vertical_m", fmt::format("{:.2f}", worst_v));
    EXPECT_LT(worst_h, 3.0);
    EXPECT_LT(worst_v, 4.0);
}

// One bad byte anywhere in an epoch line costs that epoch at most: every other epoch reads as in
// the clean file, and the damaged one is either dropped or read at its own time.
TEST_F(RealStation, ABadByteInAnEpochLineCostsThatEpochAtMost) {
    const auto clean = gnss::rinex::read_observations(obs, -1e300, 1e300);
    ASSERT_TRUE(clean);
    ASSERT_EQ(clean->epochs.size(), 120u);
    const std::vector<std::size_t> starts = epoch_line_starts(obs);
    ASSERT_EQ(starts.size(), 120u);
    const auto same = [](const gnss::rinex::SatObs& a, const gnss::rinex::SatObs& b) {
        return a.prn == b.prn && a.c1 == b.c1 && a.p2 == b.p2;
    };
    for (const std::size_t k : {std::size_t{0}, std::size_t{50}, std::size_t{119}}) {
        const std::size_t length = obs.find('\n', starts[k]) - starts[k];
        for (std::size_t at = 0; at < length; ++at) {
            for (const char bad : {'\xFE', '\x9F', 'X'}) {
                SCOPED_TRACE(
                    fmt::format("epoch {} byte {} 0x{:02X}", k, at, static_cast<unsigned char>(bad)));
                std::string text = obs;
                text[starts[k] + at] = bad;
                const auto r = gnss::rinex::read_observations(text, -1e300, 1e300);
                ASSERT_TRUE(r) << r.error();
                EXPECT_LE(r->lost_epochs, 1u);
                ASSERT_GE(r->epochs.size(), 119u);
                std::size_t j = 0;
                for (std::size_t i = 0; i < 120; ++i) {
                    const gnss::rinex::ObsEpoch& want = clean->epochs[i];
                    if (i == k && (j == r->epochs.size() || r->epochs[j].t != want.t)) continue;  // dropped
                    if (j == r->epochs.size()) {
                        ADD_FAILURE() << "epoch " << i << " missing";
                        break;
                    }
                    const gnss::rinex::ObsEpoch& got = r->epochs[j];
                    if (i == k) {
                        ++j;
                        // Read at its own time, with the satellites its line still names.
                        for (const gnss::rinex::SatObs& o : got.sats)
                            EXPECT_TRUE(std::any_of(want.sats.begin(), want.sats.end(),
                                                    [&](const auto& w) { return same(o, w); }));
                        continue;
                    }
                    ++j;
                    ASSERT_EQ(got.t, want.t) << "epoch " << i;
                    ASSERT_EQ(got.sats.size(), want.sats.size()) << "epoch " << i;
                    for (std::size_t s = 0; s < want.sats.size(); ++s)
                        EXPECT_TRUE(same(got.sats[s], want.sats[s])) << i;
                }
                EXPECT_EQ(j, r->epochs.size());
            }
        }
    }
}

TEST_F(RealStation, StrayBytesCostAtMostTheirField) {
    sys::ScopedLanguage l(sys::Lang::En);
    const Run clean = run_plain(obs);
    ASSERT_TRUE(clean.result) << clean.result.error();
    ASSERT_EQ(clean.result->epochs, 120u);
    const std::vector<std::size_t> epochs = epoch_line_starts(obs);
    ASSERT_EQ(epochs.size(), 120u);

    struct Case {
        const char* what;
        std::string text;
        std::uint64_t kept;
    };
    std::vector<Case> cases;
    // 0xFE in the unused byte 27 of every fifth epoch line.
    std::string unused = obs;
    for (std::size_t k = 0; k < 120; k += 5) unused[epochs[k] + 27] = '\xFE';
    cases.push_back({"byte 27 of 24 epoch lines", unused, 120});
    // 0xFF in the loss-of-lock and strength columns, which are not read, of every data line
    // (one line per satellite for the file's four types).
    std::string flags = obs;
    for (std::size_t k = 0; k < 120; ++k) {
        std::size_t at = flags.find('\n', epochs[k]) + 1;
        const int count = std::stoi(obs.substr(epochs[k] + 29, 3));
        for (int line = 0; line < count; ++line) {
            const std::size_t eol = flags.find('\n', at);
            for (std::size_t f = 14; f + 1 + at < eol; f += 16) flags[at + f] = flags[at + f + 1] = '\xFF';
            at = eol + 1;
        }
    }
    cases.push_back({"flag columns of every data line", flags, 120});
    for (const Case& c : cases) {
        const Run r = run_plain(c.text);
        ASSERT_TRUE(r.result) << c.what << ": " << r.result.error();
        EXPECT_EQ(r.result->epochs, c.kept) << c.what;
        EXPECT_EQ(r.result->north, clean.result->north) << c.what;
        EXPECT_EQ(r.result->up, clean.result->up) << c.what;
        for (const std::string& line : r.log)
            EXPECT_EQ(line.find("unreadable"), std::string::npos) << c.what << ": " << line;
    }

    // A stray byte in the minute of three epoch lines loses those three epochs, and says so.
    std::string minutes = obs;
    for (std::size_t k : {10, 50, 90}) minutes[epochs[k] + 14] = '\xFE';
    const Run r = run_plain(minutes);
    ASSERT_TRUE(r.result) << r.result.error();
    EXPECT_EQ(r.result->epochs, 117u);
    EXPECT_NE(std::find(r.log.begin(), r.log.end(), "3040: 3 unreadable epoch(s) skipped."), r.log.end())
        << fmt::format("{}", fmt::join(r.log, " | "));
}

}  // namespace
