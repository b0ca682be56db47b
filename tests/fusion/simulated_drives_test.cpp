// Every filter on the simulated car: consumer IMU errors, a still start, body roll, a mounting
// misalignment, time-correlated GNSS error and outages, scored against the truth.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/fusion.hpp"
#include "fusion/filters.hpp"
#include "fusion/geometry.hpp"
#include "fusion/panel.hpp"
#include "support/car_simulator.hpp"
#include "system/lang.hpp"

namespace {

struct Case {
    std::string name;
    sim::Path path;
    sim::Imu imu;
    sim::Gnss gnss;
};

sim::Gnss white_gnss() {
    sim::Gnss g;
    g.white_m = 1.0;
    g.markov_m = 0.0;
    g.vertical_m = 0.0;
    return g;
}

sim::Imu misaligned() {
    sim::Imu i;
    i.mis_roll_deg = 1.0;
    i.mis_pitch_deg = 2.0;
    i.mis_yaw_deg = 3.0;
    return i;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const sim::Path& p :
         {sim::circle(), sim::figure_of_eight(), sim::braking_lane_change(), sim::lap()}) {
        out.push_back({p.name + ", white GNSS", p, {}, white_gnss()});
        out.push_back({p.name, p, {}, {}});
    }
    out.push_back({"circle, 30 s still start", sim::circle(30.0), {}, {}});
    const sim::Path lap = sim::lap();
    out.push_back({"lap, misaligned 1/2/3°", lap, misaligned(), {}});
    for (double s : {1.0, 5.0, 30.0}) {
        sim::Gnss g;
        g.outages = {{60.0, s}};
        out.push_back({fmt::format("lap, {:.0f} s outage", s), lap, {}, g});
    }
    return out;
}

FusionConfig settings(const Recording& r, FusionMode mode) {
    FusionConfig c = analysis::auto_input_refs(r);
    c.mode = mode;
    return c;
}

const char* mode_label(FusionMode m) {
    return m == FusionMode::MonoAntenna ? "mono" : m == FusionMode::Navigation ? "navigation" : "orientation";
}

// A figure of the table; a dash where the mode gives no such channel.
std::string cell(double v) {
    return std::isnan(v) ? std::string("—") : fmt::format("{:.2f}", v);
}

}  // namespace

// Prints the rows of every mode on one case (read by hand; the bounds are in the tests below), each
// case its own test so that they run side by side.
class FusionScore : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FusionScore, ScoreTable) {
    fmt::print("| mode | case | position m | heading ° | yaw rate °/s | a_lat m/s² | roll ° | pitch ° |\n");
    {
        const std::vector<Case> all = cases();
        ASSERT_LT(GetParam(), all.size());
        if (GetParam() == 0) {
            EXPECT_EQ(all.size(), 13u) << "one test per case: the range below follows the cases";
        }
        const Case& c = all[GetParam()];
        const sim::Generated g = sim::generate(c.path, c.imu, c.gnss);
        const double from = g.move_start + 10.0;
        const sim::Score raw = sim::score_raw(g, from);
        fmt::print("| raw GPS | {} | {} | {} | {} | {} | — | — |\n", c.name, cell(raw.position_m),
                   cell(raw.heading_deg), cell(raw.yaw_rate_dps), cell(raw.a_lat));
        for (FusionMode m : {FusionMode::MonoAntenna, FusionMode::Navigation, FusionMode::Orientation}) {
            const fusion::RunResult r = fusion::run_mode(g.rec, settings(g.rec, m));
            EXPECT_FALSE(r.refusal.has_value()) << c.name << " in " << mode_label(m) << ": "
                                                << (r.refusal ? fusion::refusal_text(*r.refusal) : "");
            const sim::Score s = sim::score(g, r.channels, from);
            fmt::print("| {} | {} | {} | {} | {} | {} | {} | {} |\n", mode_label(m), c.name,
                       cell(s.position_m), cell(s.heading_deg), cell(s.yaw_rate_dps), cell(s.a_lat),
                       cell(s.roll_deg), cell(s.pitch_deg));
            if (m == FusionMode::Orientation) {
                // Each fix's course once, the car's own acceleration taken out of the gravity
                // reading: a tenth of a degree or so of heading, tilts at the accelerometer
                // bias's (0.1 m/s², about 0.5°) unless the mounting itself is tilted.
                SCOPED_TRACE(c.name);
                EXPECT_LT(s.heading_deg, 0.4);
                if (c.imu.mis_pitch_deg == 0.0) {
                    EXPECT_LT(s.roll_deg, 0.6);
                    EXPECT_LT(s.pitch_deg, 0.7);
                }
            }
            if (m != FusionMode::MonoAntenna) continue;
            // What the mono-antenna filter reaches: the white GNSS noise mostly removed, the
            // correlated part (common to every fix for a minute) kept, the rates far below the GNSS's.
            SCOPED_TRACE(c.name);
            if (c.gnss.markov_m == 0.0) {
                EXPECT_LT(s.position_m, 0.5);
            } else {
                EXPECT_LT(s.position_m, raw.position_m + (c.gnss.outages.empty() ? 0.1 : 3.0));
            }
            EXPECT_LT(s.heading_deg, c.gnss.markov_m == 0.0 ? 0.5 : 0.8);
            EXPECT_LT(s.yaw_rate_dps, 0.3);
            EXPECT_LT(s.yaw_rate_dps, raw.yaw_rate_dps / 3);
            EXPECT_LT(s.a_lat, 0.15);
        }
    }
}
INSTANTIATE_TEST_SUITE_P(FusionSimulated, FusionScore, ::testing::Range<std::size_t>(0, 13));

// Recordings whose IMU is not what the inputs declare end with a refusal, never with channels.
TEST(FusionSimulated, AMisMountedOrIncompleteImuIsRefusedWithItsReason) {
    using K = fusion::Refusal::Kind;
    struct Bad {
        const char* name;
        sim::Imu imu;
        double wz_factor;  // the down gyro's factor in the settings, × π/180
        K want;
    };
    sim::Imu flu, turned, no_gyro_z, gps_only;
    flu.mount = sim::Mount::ForwardLeftUp;
    turned.mount = sim::Mount::TurnedInYaw;
    no_gyro_z.has_gyro_z = false;
    gps_only.present = false;
    const Bad bad[] = {{"forward-left-up", flu, 1.0, K::GravityOffAxis},
                       {"turned 90° in yaw", turned, 1.0, K::Diverged},
                       {"no down gyro", no_gyro_z, 1.0, K::MissingAxis},
                       {"GPS only", gps_only, 1.0, K::NoImu},
                       {"down gyro's sign reversed", {}, -1.0, K::YawRateReversed}};
    const sim::Path lap = sim::lap();
    for (const Bad& b : bad)
        for (FusionMode m : {FusionMode::MonoAntenna, FusionMode::Navigation, FusionMode::Orientation}) {
            SCOPED_TRACE(fmt::format("{} in {}", b.name, mode_label(m)));
            const sim::Generated g = sim::generate(lap, b.imu, {});
            FusionConfig c = settings(g.rec, m);
            c.wz.mult *= b.wz_factor;
            const fusion::RunResult r = fusion::run_mode(g.rec, c);
            EXPECT_TRUE(r.channels.empty());
            ASSERT_TRUE(r.refusal.has_value());
            if (b.want == K::Diverged) {
                EXPECT_TRUE(r.refusal->kind == K::Diverged || r.refusal->kind == K::FarFromGnss ||
                            r.refusal->kind == K::HeadingRefused || r.refusal->kind == K::SideslipRefused)
                    << int(r.refusal->kind);
            } else {
                EXPECT_EQ(r.refusal->kind, b.want);
            }
            if (b.want == K::MissingAxis) {
                EXPECT_EQ(r.refusal->axis, 2);
            }
        }
}

TEST(FusionSimulated, TheRefusalSaysWhyInBothLanguages) {
    const fusion::Refusal diverged{.kind = fusion::Refusal::Kind::Diverged, .value = 0.87};
    {
        sys::ScopedLanguage fr(sys::Lang::Fr);
        EXPECT_EQ(
            fusion::refusal_text(diverged),
            "La fusion diverge : 87 % des positions GPS refusées — vérifier l'orientation de la centrale");
        EXPECT_EQ(fusion::refusal_text({.kind = fusion::Refusal::Kind::GravityOffAxis, .value = 9.79}),
                  "Fusion : à l'arrêt, l'accéléro bas lit 9,79 m/s² au lieu d'environ −9,81 — vérifier "
                  "l'orientation "
                  "de la centrale et les coefficients des entrées.");
        EXPECT_EQ(fusion::refusal_text({}).find("IMU"), std::string::npos)
            << "a missing IMU has its own text";
    }
    sys::ScopedLanguage en(sys::Lang::En);
    EXPECT_EQ(fusion::refusal_text(diverged),
              "The fusion diverges: 87% of the GPS positions refused — check the IMU's orientation");
    EXPECT_EQ(fusion::refusal_text({.kind = fusion::Refusal::Kind::MissingAxis, .axis = 2}),
              "Fusion: no channel for the down gyro — this mode needs it (step 1 · Inputs).");
}

// A standing start with a consumer gyro: the attitude does not turn before the car moves.
TEST(FusionSimulated, TheOrientationFilterHoldsStillOnANoisyStandingStart) {
    const sim::Generated g = sim::generate(sim::circle(30.0), {}, {});
    const auto out = fusion::run_mode(g.rec, settings(g.rec, FusionMode::Orientation)).channels;
    ASSERT_EQ(out.size(), 3u);
    const std::vector<double>& yaw = out[2].values;
    double worst = 0;
    for (std::size_t i = 200; i < 3000; ++i)
        worst = std::max(
            worst, std::abs(fusion::wrap_pi((yaw[i] - yaw[200]) * fusion::deg_to_rad)) * fusion::rad_to_deg);
    EXPECT_LT(worst, 0.5) << "degrees of yaw over 28 s at rest";
}

// A 1 s dropout in the middle of a corner: the roll keeps the last valid turn correction.
TEST(FusionSimulated, TheOrientationRollHoldsThroughADropoutInACorner) {
    sim::Gnss gnss;
    gnss.outages = {{60.0, 1.0}};
    const sim::Generated g = sim::generate(sim::circle(), {}, gnss);
    const auto out = fusion::run_mode(g.rec, settings(g.rec, FusionMode::Orientation)).channels;
    ASSERT_EQ(out.size(), 3u);
    double worst = 0;
    for (std::size_t i = 5900; i < 6300; ++i)
        worst = std::max(worst, std::abs(out[0].values[i] - g.truth.roll[i] * fusion::rad_to_deg));
    EXPECT_LT(worst, 3.0) << "degrees of roll around the dropout";
}

TEST(FusionSimulated, TheNavigationFilterWithTheConsumerPresetHoldsItsHeading) {
    for (const sim::Path& p : {sim::lap(), sim::figure_of_eight()}) {
        const sim::Generated g = sim::generate(p, {}, {});
        FusionConfig c = settings(g.rec, FusionMode::Navigation);
        fusion::window::apply_preset(c, fusion::window::Preset::ConsumerImu);
        const sim::Score s = sim::score(g, fusion::run_mode(g.rec, c).channels, g.move_start + 10.0);
        EXPECT_LT(s.heading_deg, p.name == "lap" ? 0.5 : 1.6) << p.name;
    }
}

// The antenna 1.5 m ahead, 0.4 m right and 1.2 m above the IMU: its velocity in turns carries ω × lever.
TEST(FusionSimulated, TheNavigationFilterTakesTheLeverArmIntoTheVelocity) {
    sim::Gnss gnss;
    gnss.white_m = 0.3;
    gnss.markov_m = gnss.vertical_m = 0.0;
    gnss.lever[0] = 1.5, gnss.lever[1] = 0.4, gnss.lever[2] = -1.2;
    const sim::Generated g = sim::generate(sim::lap(), {}, gnss);
    FusionConfig c = settings(g.rec, FusionMode::Navigation);
    fusion::window::apply_preset(c, fusion::window::Preset::ConsumerImu);
    c.lever = {1.5, 0.4, -1.2};
    const sim::Score s = sim::score(g, fusion::run_mode(g.rec, c).channels, g.move_start + 10.0);
    EXPECT_LT(s.position_m, 0.35);
}

// One fix thrown 1 km north: both position filters refuse it.
TEST(FusionSimulated, AOneKilometreJumpIsRefused) {
    sim::Gnss gnss;
    gnss.white_m = 0.5;
    gnss.markov_m = gnss.vertical_m = 0.0;
    gnss.jump_at = 60.0;
    gnss.jump_north_m = 1000.0;
    const sim::Generated g = sim::generate(sim::lap(), {}, gnss);
    for (FusionMode m : {FusionMode::MonoAntenna, FusionMode::Navigation}) {
        const auto out = fusion::run_mode(g.rec, settings(g.rec, m)).channels;
        ASSERT_FALSE(out.empty()) << mode_label(m);
        double worst = 0;
        for (std::size_t i = 5800; i < 6500; ++i) {
            const auto [n, e] = sim::to_local(g, out[0].values[i], out[1].values[i]);
            worst = std::max(worst, std::hypot(n - g.truth.north[i], e - g.truth.east[i]));
        }
        EXPECT_LT(worst, 3.0) << mode_label(m);
    }
}

// A 30 s outage in the middle of the lap, scored over the outage alone: each mode's position,
// heading and roll against the truth, beside the GPS interpolated in a straight line across it.
TEST(FusionSimulated, AThirtySecondOutageScoredOverTheOutage) {
    constexpr double kStart = 60.0, kSeconds = 30.0;
    sim::Gnss gnss;
    gnss.outages = {{kStart, kSeconds}};
    const sim::Generated g = sim::generate(sim::lap(), {}, gnss);
    // The line between the last fix before and the first after, against the truth.
    const auto find = [&](const char* name) {
        for (const Channel& c : g.rec.channels)
            if (c.name == name) return &c.values;
        return static_cast<const std::vector<double>*>(nullptr);
    };
    const auto *lat = find("gps_lat"), *lon = find("gps_lng");
    ASSERT_TRUE(lat && lon);
    std::size_t before = 0, after = 0;
    for (std::size_t i = 0; i < g.rec.time.size(); ++i) {
        if (g.rec.time[i] < kStart) before = i;
        if (!after && g.rec.time[i] >= kStart + kSeconds + 0.1) after = i;
    }
    const auto [n0, e0] = sim::to_local(g, (*lat)[before], (*lon)[before]);
    const auto [n1, e1] = sim::to_local(g, (*lat)[after], (*lon)[after]);
    double sum = 0;
    int count = 0;
    for (std::size_t i = before; i <= after; ++i) {
        const double f = (g.rec.time[i] - g.rec.time[before]) / (g.rec.time[after] - g.rec.time[before]);
        sum += std::pow(
            std::hypot(n0 + f * (n1 - n0) - g.truth.north[i], e0 + f * (e1 - e0) - g.truth.east[i]), 2);
        ++count;
    }
    const double interpolated = std::sqrt(sum / count);
    fmt::print("| mode | position m | heading ° | roll ° | over the 30 s outage |\n");
    fmt::print("| GPS interpolated | {:.2f} | — | — |\n", interpolated);
    EXPECT_GT(interpolated, 50.0) << "the lap turns during the outage";
    for (FusionMode m : {FusionMode::MonoAntenna, FusionMode::Navigation, FusionMode::Orientation}) {
        SCOPED_TRACE(mode_label(m));
        const fusion::RunResult r = fusion::run_mode(g.rec, settings(g.rec, m));
        ASSERT_FALSE(r.refusal.has_value()) << fusion::refusal_text(*r.refusal);
        const sim::Score s = sim::score(g, r.channels, kStart, kStart + kSeconds);
        fmt::print("| {} | {} | {} | {} |\n", mode_label(m), cell(s.position_m), cell(s.heading_deg),
                   cell(s.roll_deg));
        // The mono-antenna filter rides through on its IMU, a small part of the straight line's
        // error; the navigation filter's track drifts more but stays far inside it.
        if (m == FusionMode::MonoAntenna) {
            EXPECT_LT(s.position_m, 15.0);
            EXPECT_LT(s.heading_deg, 0.5);
            EXPECT_LT(s.roll_deg, 0.5);
        } else if (m == FusionMode::Navigation) {
            EXPECT_LT(s.position_m, interpolated / 5);
            EXPECT_LT(s.heading_deg, 10.0);
        }
    }
}

// Hard braking and acceleration (about ±1 g) with a consumer IMU: the car's own acceleration is
// not taken for a tilt, also with a receiver giving one fix a second.
TEST(FusionSimulated, TheOrientationPitchHoldsUnderHardBrakingAndAcceleration) {
    struct PitchCase {
        sim::Path path;
        double gnss_hz, rms, worst;  // bounds, degrees
    };
    const PitchCase cases[] = {{sim::lap(), 10.0, 0.6, 2.0},
                               {sim::braking_lane_change(), 10.0, 0.75, 2.0},
                               {sim::lap(), 1.0, 0.5, 1.5}};
    for (const auto& [p, hz, bound, worst_bound] : cases) {
        SCOPED_TRACE(fmt::format("{}, GNSS at {} Hz", p.name, hz));
        sim::Gnss gnss;
        gnss.rate_hz = hz;
        const sim::Generated g = sim::generate(p, {}, gnss);
        double peak = 0;
        for (std::size_t i = 1; i + 1 < g.truth.speed.size(); ++i)
            peak = std::max(peak, std::abs(g.truth.speed[i + 1] - g.truth.speed[i - 1]) /
                                      (g.rec.time[i + 1] - g.rec.time[i - 1]));
        ASSERT_GT(peak, 9.0) << "m/s² at the hardest";
        const auto out = fusion::run_mode(g.rec, settings(g.rec, FusionMode::Orientation)).channels;
        ASSERT_EQ(out.size(), 3u);
        double sum = 0, worst = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < out[1].values.size(); ++i) {
            if (g.rec.time[i] < g.move_start) continue;
            const double e = out[1].values[i] - g.truth.pitch[i] * fusion::rad_to_deg;
            sum += e * e;
            ++count;
            worst = std::max(worst, std::abs(e));
        }
        const double rms = std::sqrt(sum / static_cast<double>(count));
        fmt::print("{}, GNSS at {} Hz: pitch {:.2f}° RMS, {:.2f}° at worst\n", p.name, hz, rms, worst);
        EXPECT_LT(rms, bound);
        EXPECT_LT(worst, worst_bound);
    }
}
