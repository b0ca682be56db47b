// Geodesy and single-point positioning: against PROJ and RTKLIB where they are installed, and on
// synthetic epochs of a known station.
#include "gnss/spp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "format_builders.hpp"
#include "gnss/gnss_fixture.hpp"
#include "gnss/series.hpp"
#include "system/platform.hpp"

namespace {

using gnss_test::kDeg;

// Latitude and longitude in degrees, height in metres. The synthetic tests simulate ranges to this
// point and expect the solver to return to it.
const std::array<double, 3> kStation = gnss_test::geodetic_to_ecef(45.2, 5.7, 310.0);
const double kT0 = gnss_test::seconds_of(2024, 2, 14, 10);

TEST(GnssGeodesy, GeodeticAndEnuAgreeWithProj) {
    // This check stands before the skip so that it also runs without PROJ. The point lies on the
    // equator at the semi-major axis, where all three results must be exactly zero.
    EXPECT_EQ(gnss::geo::ecef_to_geodetic({6378137.0, 0, 0}), (std::array<double, 3>{0, 0, 0}));
    if (!sys::platform::program_on_path("cs2cs") || !sys::platform::program_on_path("cct"))
        GTEST_SKIP() << "PROJ tools absent";
    // The fixed seed gives the same points on each run, so a failure can be repeated. Latitudes
    // stop at 89 degrees because longitude loses its meaning at the poles.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> lat(-89.0, 89.0), lon(-180.0, 180.0), h(-500.0, 9000.0),
        d(-5000.0, 5000.0);
    std::vector<std::array<double, 3>> points;
    std::string input;
    for (int i = 0; i < 200; ++i) {
        points.push_back(gnss_test::geodetic_to_ecef(lat(rng), lon(rng), h(rng)));
        // Six decimals are a micrometre, far below the millimetre tolerance used for the
        // comparison.
        input += fmt::format("{:.6f} {:.6f} {:.6f}\n", points.back()[0], points.back()[1], points.back()[2]);
    }
    const auto out = sys::platform::run_program(
        {"cs2cs", "-f", "%.12f", "+proj=geocent", "+ellps=WGS84", "+to", "+proj=longlat", "+ellps=WGS84"},
        {.input = input});
    ASSERT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error());
    std::istringstream lines(out->out);
    for (const auto& p : points) {
        double plon, plat, ph;
        // PROJ writes longitude before latitude, in degrees, whereas ecef_to_geodetic returns
        // latitude first, in radians.
        ASSERT_TRUE(lines >> plon >> plat >> ph);
        const auto g = gnss::geo::ecef_to_geodetic(p);
        // 1 mm on the ground is about 1.6e-10 rad.
        EXPECT_NEAR(g[0], plat * kDeg, 1.6e-10);
        EXPECT_NEAR(g[1], plon * kDeg, 1.6e-10);
        EXPECT_NEAR(g[2], ph, 1e-3);
    }
    // East, north, up of points around an origin, as PROJ's topocentric conversion gives them.
    const auto origin = points[3];
    std::string near;
    std::vector<std::array<double, 3>> deltas;
    for (int i = 0; i < 50; ++i) {
        deltas.push_back({d(rng), d(rng), d(rng)});
        near += fmt::format("{:.6f} {:.6f} {:.6f}\n", origin[0] + deltas.back()[0],
                            origin[1] + deltas.back()[1], origin[2] + deltas.back()[2]);
    }
    const auto topo = sys::platform::run_program(
        {"cct", "-d", "6", "+proj=topocentric", "+ellps=WGS84", fmt::format("+X_0={:.6f}", origin[0]),
         fmt::format("+Y_0={:.6f}", origin[1]), fmt::format("+Z_0={:.6f}", origin[2])},
        {.input = near});
    ASSERT_TRUE(topo && topo->exit_code == 0) << (topo ? topo->err : topo.error());
    std::istringstream enu_lines(topo->out);
    const auto g = gnss::geo::ecef_to_geodetic(origin);
    for (const auto& delta : deltas) {
        // Each line of cct has a fourth column. It must be read as well, or the next point would
        // start one number too early.
        double e, n, u, extra;
        ASSERT_TRUE(enu_lines >> e >> n >> u >> extra);
        // The offsets are rounded to the micrometre, like the coordinates handed to cct, so that
        // both sides work on nearly the same input.
        const auto mine =
            gnss::rtk::ecef_to_enu({std::round(delta[0] * 1e6) / 1e6, std::round(delta[1] * 1e6) / 1e6,
                                    std::round(delta[2] * 1e6) / 1e6},
                                   g[0], g[1]);
        EXPECT_NEAR(mine[0], e, 1e-3);
        EXPECT_NEAR(mine[1], n, 1e-3);
        EXPECT_NEAR(mine[2], u, 1e-3);
    }
}

TEST(GnssSpp, SyntheticStationWithinOneCentimetre) {
    const auto eph = gnss_test::constellation(kT0 - 7200.0, 8);
    // Ranges are simulated for the known station over one hour, so the error of a fix can be
    // measured directly.
    auto epochs = gnss_test::observe_span(eph, kStation, kT0, kT0 + 3600.0);
    ASSERT_GE(epochs.front().sats.size(), 7u);
    // A start 3 km off, one epoch without second-frequency codes and one with too few satellites.
    epochs[5].sats.resize(4);
    for (auto& s : epochs[6].sats) s.p2.reset();
    const std::array<double, 3> start{kStation[0] + 3000.0, kStation[1] - 2000.0, kStation[2] + 1000.0};
    // Neither damaged epoch may stop the run or spoil the epochs after it.
    const auto fixes = gnss::rtk::spp_solve(epochs, eph, start);
    ASSERT_EQ(fixes.size(), epochs.size() - 2);
    for (const gnss::rtk::SppFix& f : fixes) {
        EXPECT_NEAR(f.x, kStation[0], 0.01);
        EXPECT_NEAR(f.y, kStation[1], 0.01);
        EXPECT_NEAR(f.z, kStation[2], 0.01);
        EXPECT_LT(f.rms, 0.01);
        // Five satellites is the least a fix may use. The epoch cut down to four is left out,
        // although four ranges would match the four unknowns of position and clock.
        EXPECT_GE(f.nsat, 5u);
    }
    // Failed epochs leave no placeholder. With epochs 5 and 6 missing, fix 5 belongs to epoch 7,
    // so callers must match by time and not by index.
    EXPECT_EQ(fixes[5].t, epochs[7].t);
}

TEST(GnssSpp, EphemerisChoiceAndFailures) {
    const auto eph = gnss_test::constellation(kT0 - 3600.0, 2);  // toe at t − 3600 and t + 3600
    const gnss::rinex::GpsEphemeris* e = gnss::rtk::choose_ephemeris(eph, 1, kT0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->toe, kT0 - 3600.0);  // a tie: the earlier
    // An ephemeris serves up to 7500 s from its reference time, limit included; one second more
    // gives null. An unknown satellite and an empty map also give null, so the result has to be
    // checked before use.
    EXPECT_EQ(gnss::rtk::choose_ephemeris(eph, 1, kT0 - 3600.0 - 7500.0)->toe, kT0 - 3600.0);
    EXPECT_EQ(gnss::rtk::choose_ephemeris(eph, 1, kT0 - 3600.0 - 7501.0), nullptr);
    EXPECT_EQ(gnss::rtk::choose_ephemeris(eph, 40, kT0), nullptr);
    EXPECT_EQ(gnss::rtk::choose_ephemeris({}, 1, kT0), nullptr);

    // A NaN in the start position ends as a failed epoch, not a crash.
    const auto epochs = gnss_test::observe_span(eph, kStation, kT0, kT0 + 60.0);
    // Neither epoch of the span yields a fix, so the list is empty.
    EXPECT_TRUE(gnss::rtk::spp_solve(epochs, eph, {NAN, 0, 0}).empty());
    // Ranges outside 15 000 to 50 000 km are not used.
    auto far = epochs;
    // Both codes of the first epoch are set to 60 000 km, so that none of its satellites is left.
    // The other epochs must still be solved.
    for (auto& s : far[0].sats) s.c1 = *s.p2 = 60000000.0;
    EXPECT_EQ(gnss::rtk::spp_solve(far, eph, kStation).size(), epochs.size() - 1);
}

TEST(GnssSpp, TroposphereClampsItsHeight) {
    // The delay is in metres, about 2.4 at sea level. Heights below 0 are treated as 0 and those
    // above 5000 m as 5000; in between the delay falls with height.
    EXPECT_NEAR(gnss::rtk::saastamoinen_zenith(0.0), 2.4, 0.1);
    EXPECT_EQ(gnss::rtk::saastamoinen_zenith(-200.0), gnss::rtk::saastamoinen_zenith(0.0));
    EXPECT_EQ(gnss::rtk::saastamoinen_zenith(8000.0), gnss::rtk::saastamoinen_zenith(5000.0));
    EXPECT_LT(gnss::rtk::saastamoinen_zenith(5000.0), gnss::rtk::saastamoinen_zenith(1000.0));
}

struct RealStation {
    std::vector<gnss::rinex::ObsEpoch> epochs;
    gnss::rinex::EphemerisMap eph;
};
// The files are read once, on the first call, and shared by the tests that use them. A failed read
// leaves its member empty, which is why the callers first assert 120 epochs.
const RealStation& real_station() {
    static const RealStation r = [] {
        RealStation out;
        auto obs = gnss::rinex::read_observations(gnss_test::real_file(gnss_test::kRealObs), -1e300, 1e300);
        auto eph = gnss::rinex::read_navigation(gnss_test::real_file(gnss_test::kRealNav3));
        if (obs) out.epochs = std::move(obs->epochs);
        if (eph) out.eph = std::move(*eph);
        return out;
    }();
    return r;
}

TEST(GnssSpp, AgreesWithRtklibAtEveryEpochOfARealStation) {
    if (!sys::platform::program_on_path("rnx2rtkp")) GTEST_SKIP() << "rnx2rtkp absent";
    const RealStation& r = real_station();
    // The counts are asserted before anything is compared, so that a missing file or a lost epoch
    // cannot pass as agreement.
    ASSERT_EQ(r.epochs.size(), 120u);
    fmtb::TempDir dir;
    const auto reference = gnss_test::rtklib_fixes(dir);
    ASSERT_EQ(reference.size(), 120u);
    const auto fixes = gnss::rtk::spp_solve(r.epochs, r.eph, gnss_test::kRealHeaderPosition);
    ASSERT_EQ(fixes.size(), 120u);
    // Only latitude and longitude are used, to turn the differences into the local frame of the
    // station. Horizontal and vertical errors can then have separate limits.
    const auto g = gnss::geo::ecef_to_geodetic(gnss_test::kRealHeaderPosition);
    std::vector<double> to_header;
    double worst_h = 0.0, worst_v = 0.0;
    for (const gnss::rtk::SppFix& f : fixes) {
        // The reference is keyed by whole seconds, so the time of the fix is rounded before the
        // lookup.
        const auto it = reference.find(std::round(f.t));
        ASSERT_NE(it, reference.end()) << fmt::format("{:.1f}", f.t - gnss_test::kRealFirstEpoch);
        const auto d = gnss::rtk::ecef_to_enu({f.x - it->second[0], f.y - it->second[1], f.z - it->second[2]},
                                              g[0], g[1]);
        // The worst epoch is kept, not the mean, so a single bad fix is enough to fail the limits
        // of 3 m and 4 m.
        worst_h = std::max(worst_h, std::hypot(d[0], d[1]));
        worst_v = std::max(worst_v, std::abs(d[2]));
        const auto h = gnss::rtk::ecef_to_enu(
            {f.x - gnss_test::kRealHeaderPosition[0], f.y - gnss_test::kRealHeaderPosition[1],
             f.z - gnss_test::kRealHeaderPosition[2]},
            g[0], g[1]);
        to_header.push_back(std::hypot(h[0], h[1]));
    }
    EXPECT_LE(worst_h, 3.0);
    EXPECT_LE(worst_v, 4.0);
    // Against the header position the median is tested, so a few scattered epochs do not decide
    // the result.
    EXPECT_LT(gnss::rtk::median(to_header), 2.0);
    // Recorded in the test report, so the margins can be followed even while the test passes.
    RecordProperty("worst_horizontal_m", fmt::format("{:.2f}", worst_h));
    RecordProperty("worst_vertical_m", fmt::format("{:.2f}", worst_v));
    RecordProperty("median_to_header_m", fmt::format("{:.2f}", gnss::rtk::median(to_header)));
}

// The solution must not depend on the starting point. From the centre of the Earth, some 6400 km
// away, it must reach the same position within a millimetre and use as many satellites.
TEST(GnssSpp, SameFixesFromTheEarthsCentre) {
    const RealStation& r = real_station();
    ASSERT_EQ(r.epochs.size(), 120u);
    const auto from_header = gnss::rtk::spp_solve(r.epochs, r.eph, gnss_test::kRealHeaderPosition);
    ASSERT_EQ(from_header.size(), 120u);
    // The whole hour, and each epoch alone, which starts from the centre every time.
    const auto from_centre = gnss::rtk::spp_solve(r.epochs, r.eph, {0.0, 0.0, 0.0});
    ASSERT_EQ(from_centre.size(), from_header.size());
    for (std::size_t i = 0; i < from_header.size(); ++i) {
        const gnss::rtk::SppFix &a = from_header[i], &b = from_centre[i];
        EXPECT_EQ(a.t, b.t);
        EXPECT_NEAR(a.x, b.x, 1e-3) << i;
        EXPECT_NEAR(a.y, b.y, 1e-3) << i;
        EXPECT_NEAR(a.z, b.z, 1e-3) << i;
        EXPECT_EQ(a.nsat, b.nsat) << i;
        // A view of one epoch, without a copy. Solved alone, it cannot profit from the position
        // found for the epoch before it.
        const auto one = std::span(r.epochs).subspan(i, 1);
        const auto alone = gnss::rtk::spp_solve(one, r.eph, {0.0, 0.0, 0.0});
        const auto alone_header = gnss::rtk::spp_solve(one, r.eph, gnss_test::kRealHeaderPosition);
        ASSERT_EQ(alone.size(), 1u) << i;
        ASSERT_EQ(alone_header.size(), 1u) << i;
        EXPECT_NEAR(alone[0].x, alone_header[0].x, 1e-3) << i;
        EXPECT_NEAR(alone[0].y, alone_header[0].y, 1e-3) << i;
        EXPECT_NEAR(alone[0].z, alone_header[0].z, 1e-3) << i;
    }
}

}  // namespace
