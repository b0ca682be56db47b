// Every filter on synthetic drives: a straight line, a 50 m circle at 15 m/s, a figure of eight,
// a car standing still and level.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/fusion.hpp"
#include "fusion/filters.hpp"
#include "fusion/mono.hpp"
#include "fusion/trajectory.hpp"
#include "records/fusion_config.hpp"

namespace {

using fixture::Drive;

// In rad/s, so a lap takes 2π / 0.3, about 20.9 s.
constexpr double circle_rate = 0.3;  // 15 m/s on a 50 m radius

// The result refers into `chans`, which must outlive it.
const std::vector<double>& channel(const std::vector<Channel>& chans, const std::string& name) {
    for (const Channel& c : chans)
        if (c.name == name) return c.values;
    ADD_FAILURE() << "no " << name;
    // Static, so that the reference stays valid after the return when the name is missing; the
    // test has already been marked as failed.
    static const std::vector<double> none;
    return none;
}

Drive straight() {
    return Drive{.heading0 = 0.6};
}
Drive circle() {
    return Drive{.heading0 = 1.0, .yaw_rate = [](double) { return circle_rate; }};
}
Drive figure_of_eight() {
    // Two eights of two laps each, about 84 s. The turn changes side at each lap: at 25 s, 25 is
    // past the first 20.9 s, so the rate is -0.3.
    const double lap = 2 * fusion::pi / circle_rate;
    return Drive{.seconds = 4 * lap, .heading0 = 2.0, .yaw_rate = [lap](double t) {
                     return std::fmod(t, 2 * lap) < lap ? circle_rate : -circle_rate;
                 }};
}

// Takes the drive by value, so the caller's own keeps its noise settings.
Drive noisy(Drive d) {
    d.gyro_noise = 0.002;
    d.accel_noise = 0.05;
    return d;
}

// Position in metres, yaw in degrees. Both are magnitudes, and `pos_max` stays 0 when positions
// are not compared.
struct Errors {
    double pos_max = 0, yaw_max = 0;
};

// Worst position and yaw errors after the first `settle` seconds.
Errors errors(const fixture::Generated& g, const Drive& d, const std::vector<Channel>& out,
              bool with_position, double settle = 10.0) {
    Errors e;
    const auto& yaw = channel(out, "fused_yaw");
    for (std::size_t i = 0; i < g.rec.time.size(); ++i) {
        if (g.rec.time[i] < settle) continue;
        // The channel is in degrees and the truth in radians. Wrapping the difference makes 359°
        // against 1° an error of 2°, not 358°.
        const double dy = fusion::wrap_pi(yaw[i] * fusion::deg_to_rad - g.truth.yaw[i]) * fusion::rad_to_deg;
        e.yaw_max = std::max(e.yaw_max, std::abs(dy));
        // Leaves before the latitude and longitude are looked up, since a missing channel would
        // fail the test.
        if (!with_position) continue;
        const auto [lat, lon] = fixture::local_to_deg(d, g.truth.north[i], g.truth.east[i]);
        // Degrees become metres at 111,132 m per degree of latitude, so 0.00001° is about 1.1 m. A
        // degree of longitude shrinks with the cosine of the starting latitude.
        const double dn = (channel(out, "fused_lat")[i] - lat) * 111132.0;
        const double de =
            (channel(out, "fused_lon")[i] - lon) * 111132.0 * std::cos(d.lat0_deg * fusion::deg_to_rad);
        e.pos_max = std::max(e.pos_max, std::hypot(dn, de));
    }
    return e;
}

FusionConfig settings_for(const Recording& r, FusionMode mode) {
    // The input channels are picked from the recording itself, then only the mode is set, so the
    // filters run without tuning for these drives.
    FusionConfig c = analysis::auto_input_refs(r);
    c.mode = mode;
    return c;
}

}  // namespace

TEST(FusionDrives, EveryFilterFollowsTheDrives) {
    struct Case {
        const char* name;
        Drive drive;
    };
    const Case drives[] = {{"straight", noisy(straight())},
                           {"circle", noisy(circle())},
                           {"figure of eight", noisy(figure_of_eight())},
                           {"circle, GNSS on its own times", [] {
                                // Built in a lambda called on the spot, because this drive needs
                                // one more field changed after the noise is added.
                                Drive d = noisy(circle());
                                d.gnss_own_times = true;
                                return d;
                            }()}};
    for (const Case& c : drives) {
        const fixture::Generated g = fixture::generate(c.drive);
        for (FusionMode mode : {FusionMode::MonoAntenna, FusionMode::Navigation, FusionMode::Orientation}) {
            const auto out = fusion::run_mode(g.rec, settings_for(g.rec, mode)).channels;
            ASSERT_FALSE(out.empty()) << c.name;
            // The orientation mode is judged on yaw alone.
            const bool position = mode != FusionMode::Orientation;
            // The first roll comes from a specific force that holds the turn's lateral
            // acceleration: the filters settle within 15 s.
            const Errors e = errors(g, c.drive, out, position, 15.0);
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(int(mode)));
            if (position) {
                EXPECT_LT(e.pos_max, 2.0);
            }
            // The yaw limit holds in all three modes, also where no position is compared.
            EXPECT_LT(e.yaw_max, 2.0);
        }
    }
}

TEST(FusionDrives, TheMonoFilterGivesTheCirclesYawRateAndLateralAcceleration) {
    const Drive d = noisy(circle());
    const fixture::Generated g = fixture::generate(d);
    const auto out = fusion::mono::run(g.rec, settings_for(g.rec, FusionMode::MonoAntenna));
    // Pins the number of output channels: adding or removing one means changing this test too.
    ASSERT_EQ(out.size(), 14u);
    const auto& rate = channel(out, "fused_yaw_rate");
    const auto& alat = channel(out, "fused_a_lat");
    const auto& along = channel(out, "fused_a_long");
    const auto& speed = channel(out, "fused_speed");
    const auto& beta = channel(out, "fused_beta");
    double rate_sum = 0, alat_sum = 0, worst_rate = 0, worst_alat = 0;
    int count = 0;
    for (std::size_t i = 0; i < g.rec.time.size(); ++i) {
        if (g.rec.time[i] < 10.0 || i + 1 == g.rec.time.size()) continue;
        rate_sum += rate[i];
        alat_sum += alat[i];
        // The drive's 0.3 rad/s in degrees per second.
        worst_rate = std::max(worst_rate, std::abs(rate[i] - 17.188733853924695));
        // Speed times yaw rate, 15 × 0.3 = 4.5 m/s², which is also 15² / 50.
        worst_alat = std::max(worst_alat, std::abs(alat[i] - 4.5));
        // Constant speed leaves no acceleration along the car, and it points where it goes, so the
        // slip angle below is zero as well.
        EXPECT_NEAR(along[i], 0.0, 0.6) << i;
        EXPECT_NEAR(speed[i], 15.0, 0.3) << i;
        EXPECT_NEAR(beta[i], 0.0, 2.0) << i;
        ++count;
    }
    // The means have tighter limits than the single samples: noise averages out, a steady offset
    // does not. A NaN sample would slip through std::max above, but it makes the sum NaN and fails
    // here.
    EXPECT_NEAR(rate_sum / count, 17.188733853924695, 0.1);
    EXPECT_NEAR(alat_sum / count, 4.5, 0.1);
    EXPECT_LT(worst_rate, 1.5);
    EXPECT_LT(worst_alat, 0.6);
}

TEST(FusionDrives, AStillLevelCarStaysPut) {
    // One drive serves all three modes; each sets its own Earth rotation and gravity before
    // generating.
    Drive d{.seconds = 30.0, .pos_noise_m = 0.0, .speed = 0.0};
    for (FusionMode mode : {FusionMode::MonoAntenna, FusionMode::Navigation}) {
        // The navigation filter's Earth: WGS-84 gravity and the Earth's rotation in the gyros.
        const bool nav = mode == FusionMode::Navigation;
        d.earth_rate = nav;
        // The simulated gravity has to agree with the filter's own, or the difference would look
        // like a vertical acceleration and the car would seem to rise or sink.
        d.gravity = nav ? fusion::normal_gravity(d.lat0_deg * fusion::deg_to_rad, d.alt0) : 9.80665;
        const fixture::Generated g = fixture::generate(d);
        const auto out = fusion::run_mode(g.rec, settings_for(g.rec, mode)).channels;
        ASSERT_FALSE(out.empty());
        SCOPED_TRACE(int(mode));
        const auto& vn = channel(out, "fused_vn");
        const auto& ve = channel(out, "fused_ve");
        const auto& vd = channel(out, "fused_vd");
        const auto& lat = channel(out, "fused_lat");
        const auto& lon = channel(out, "fused_lon");
        const auto& roll = channel(out, "fused_pitch");
        for (std::size_t i = 0; i < vn.size(); ++i) {
            // The whole speed vector stays below 1 mm/s. The assertion stops the test at the first
            // bad sample instead of reporting thousands.
            ASSERT_LT(std::sqrt(vn[i] * vn[i] + ve[i] * ve[i] + vd[i] * vd[i]), 1e-3) << i;
            // 1e-8° of latitude is about 1 mm.
            ASSERT_NEAR(lat[i], d.lat0_deg, 1e-8) << i;
            ASSERT_NEAR(lon[i], d.lon0_deg, 1e-8) << i;
            ASSERT_NEAR(roll[i], 0.0, 1e-3) << i;
        }
    }
    // The orientation filter: level and facing north.
    d.earth_rate = false;
    d.gravity = 9.81;
    const fixture::Generated g = fixture::generate(d);
    const auto out = fusion::run_orientation(g.rec, settings_for(g.rec, FusionMode::Orientation));
    // Yaw is compared without wrapping, so north must come out as 0 and not as 360.
    for (const char* name : {"fused_roll", "fused_pitch", "fused_yaw"})
        for (double v : channel(out, name)) ASSERT_NEAR(v, 0.0, 1e-9) << name;
}
