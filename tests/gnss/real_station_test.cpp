// A real station's hour through the readers and the correction job: Compact RINEX with real
// difference chains, stray bytes in the file, and the result against RTKLIB's solutions.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include "gnss/compact_writer.hpp"
#include "gnss/gnss_fixture.hpp"
#include "gnss/job.hpp"
#include "gnss/series.hpp"
#include "gnss/web_fixture.hpp"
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
        files[kCoord] = fmt::format("3040 ITRF2014 POSITION (EPOCH 2005.2500)\n X = {:.4f} m\n Y = {:.4f} m\n Z = {:.4f} m\n",
                                    kRealHeaderPosition[0], kRealHeaderPosition[1], kRealHeaderPosition[2]);
    }
    static rtk::BaseStation base() {
        return {.id = "3040", .lat = 35.1, .lon = 139.6, .distance_km = 2.0, .downloadable = true,
                .network = rtk::BaseNetwork::NoaaCors};
    }
    // 00:10 to 00:49:30 GPS: with the job's ten minutes either side, the file's whole hour.
    static rtk::CorrectionRequest hour() {
        return {.session_start = gnss_test::kRealFirstEpoch + 600.0 - rtk::kGpsMinusUtc, .time_first = 0.0,
                .time_last = 2370.0, .smoothing_s = 120.0, .absolute = true};
    }
    struct Run {
        std::expected<rtk::CorrectionResult, tarsk::Bilingual> result;
        std::vector<std::string> log;
    };
    Run run() {
        std::filesystem::remove_all(cache_path());
        auto [tx, rx] = jobs::channel<rtk::CorrectionMessage>();
        Run r{rtk::run_correction_job(web(), base(), {}, hour(), tx), {}};
        for (auto m = rx.try_recv(); std::holds_alternative<rtk::CorrectionMessage>(m); m = rx.try_recv())
            r.log.push_back(std::get<rtk::CorrectionProgress>(std::get<rtk::CorrectionMessage>(m)).text.now());
        return r;
    }
    Run run_plain(const std::string& text) {
        files.erase(std::string(kSite) + kCompact);
        files[std::string(kSite) + kPlain] = gnss_test::gz(text);
        return run();
    }
};

TEST_F(RealStation, CompactRinexRestoresEveryValueOfTheFile) {
    const std::string compact = gnss_test::compact_rinex1(obs);
    ASSERT_LT(compact.size(), obs.size() * 0.6);  // real chains: small differences, not fresh starts
    const auto restored = rinex::crx1_to_rinex2(compact);
    ASSERT_TRUE(restored) << restored.error();
    const auto a = rinex::read_observations(obs, -1e300, 1e300), b = rinex::read_observations(*restored, -1e300, 1e300);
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
    tarsk::ScopedLanguage l(tarsk::Lang::En);
    files[std::string(kSite) + kCompact] = gnss_test::gz(gnss_test::compact_rinex1(obs));
    const Run r = run();
    ASSERT_TRUE(r.result) << r.result.error();
    const rtk::CorrectionResult& c = *r.result;
    EXPECT_EQ(c.epochs, 120u);
    EXPECT_TRUE(c.absolute);
    EXPECT_TRUE(c.notes.empty()) << c.notes.front();
    EXPECT_EQ(c.times.front(), gnss_test::kRealFirstEpoch - rtk::kGpsMinusUtc);
    // The plain file gives the same result.
    const Run p = run_plain(obs);
    ASSERT_TRUE(p.result) << p.result.error();
    EXPECT_EQ(p.result->north, c.north);
    EXPECT_EQ(p.result->up, c.up);

    if (!platform::program_on_path("rnx2rtkp")) GTEST_SKIP() << "rnx2rtkp absent";
    fmtb::TempDir dir;
    const std::string conf = (dir.path / "spp.conf").string(), sol = (dir.path / "out.pos").string();
    std::ofstream(conf) << "pos1-posmode=single\npos1-frequency=2\npos1-elmask=10\npos1-ionoopt=dual-freq\n"
                           "pos1-tropopt=saas\npos1-navsys=1\nout-solformat=xyz\n";
    ASSERT_TRUE(platform::run_program({"rnx2rtkp", "-k", conf, "-o", sol, gnss_test::real_path(gnss_test::kRealObs),
                                       gnss_test::real_path(gnss_test::kRealNav2)},
                                      {}));
    // RTKLIB's mean error against the same official position, in the local frame.
    const auto g = geo::ecef_to_geodetic(kRealHeaderPosition);
    std::ifstream in(sol);
    std::string line;
    double e = 0, n = 0, u = 0;
    int count = 0;
    while (std::getline(in, line)) {
        double x, y, z;
        if (line.empty() || line[0] == '%') continue;
        if (std::sscanf(line.c_str(), "%*s %*s %lf %lf %lf", &x, &y, &z) != 3) continue;
        const auto d = rtk::ecef_to_enu({x - kRealHeaderPosition[0], y - kRealHeaderPosition[1], z - kRealHeaderPosition[2]},
                                        g[0], g[1]);
        e += d[0], n += d[1], u += d[2], ++count;
    }
    ASSERT_EQ(count, 120);
    EXPECT_NEAR(c.mean_east, e / count, 0.3);
    EXPECT_NEAR(c.mean_north, n / count, 0.3);
    EXPECT_NEAR(c.mean_up, u / count, 0.6);
}

TEST_F(RealStation, StrayBytesCostAtMostTheirField) {
    tarsk::ScopedLanguage l(tarsk::Lang::En);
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
        for (const std::string& line : r.log) EXPECT_EQ(line.find("unreadable"), std::string::npos) << c.what << ": " << line;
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
