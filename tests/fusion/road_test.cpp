// Every mode on a road as users drive it, at a new user's settings (the inputs found, then the run
// the panel makes): hills up to 9°, a consumer IMU mounted a few degrees off, GNSS with
// time-correlated noise, a 20 s still start and a 30 s outage holding a braking and a corner.
// The truth is the simulated path's own kinematics.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/fusion.hpp"
#include "error_stat.hpp"
#include "fusion/filters.hpp"
#include "fusion/geometry.hpp"
#include "support/car_simulator.hpp"

namespace {

using fusion::deg_to_rad;
using fusion::rad_to_deg;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

const std::vector<double>* find(const std::vector<Channel>& chans, const char* name) {
    for (const Channel& c : chans)
        if (c.name == name) return &c.values;
    return nullptr;
}

using fusion_test::Stat;

// One mode's errors on one drive: moving (outside the outage), over the outage, standing still.
struct Row {
    Stat pos, head, roll, pitch;             // moving
    Stat out_pos, out_head;                  // over the outage and the second after it
    double still_yaw = nan, still_vd = nan;  // the yaw's change and the largest |vd| at rest
};

bool in_outage(double t, double pad = 0.0) {
    return t >= sim::road_outage_start && t < sim::road_outage_start + sim::road_outage_seconds + pad;
}

Row score(const sim::Generated& g, const std::vector<Channel>& fused) {
    Row row;
    const auto *lat = find(fused, "fused_lat"), *lon = find(fused, "fused_lon"),
               *yaw = find(fused, "fused_yaw");
    const auto *roll = find(fused, "fused_roll"), *pitch = find(fused, "fused_pitch"),
               *vd = find(fused, "fused_vd");
    const sim::Truth& tr = g.truth;
    const std::vector<double>& t = g.rec.time;
    double yaw0 = nan;
    Stat sy, sv;
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        // At rest: from the first second to half a second before the car leaves.
        if (t[i] >= 1.0 && t[i] < g.move_start - 0.5) {
            if (yaw) {
                if (std::isnan(yaw0)) yaw0 = (*yaw)[i];
                sy.add(fusion::wrap_pi(((*yaw)[i] - yaw0) * deg_to_rad) * rad_to_deg);
            }
            if (vd) sv.add((*vd)[i]);
        }
        if (t[i] < g.move_start + 10.0) continue;
        double pe = nan;
        if (lat && lon) {
            const auto [n, e] = sim::to_local(g, (*lat)[i], (*lon)[i]);
            pe = std::hypot(n - tr.north[i], e - tr.east[i]);
        }
        const double he = yaw ? fusion::wrap_pi((*yaw)[i] * deg_to_rad - tr.yaw[i]) * rad_to_deg : nan;
        if (in_outage(t[i], 1.0)) {
            if (lat && lon) row.out_pos.add(pe);
            if (yaw && tr.moving[i]) row.out_head.add(he);
            continue;
        }
        if (!tr.moving[i]) continue;
        if (lat && lon) row.pos.add(pe);
        if (yaw) row.head.add(he);
        if (roll) row.roll.add((*roll)[i] - tr.roll[i] * rad_to_deg);
        if (pitch) row.pitch.add((*pitch)[i] - tr.pitch[i] * rad_to_deg);
    }
    row.still_yaw = sy.max();
    row.still_vd = sv.max();
    return row;
}

// The straight line between the last fix before the outage and the first after it, against the truth.
Stat straight_line(const sim::Generated& g) {
    const auto& ch = g.rec.channels;
    const auto &lat = *find(ch, "gps_lat"), &lon = *find(ch, "gps_lng");
    const std::vector<double>& t = g.rec.time;
    std::size_t before = 0, after = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] < sim::road_outage_start) before = i;
        if (!after && t[i] >= sim::road_outage_start + sim::road_outage_seconds) after = i;
    }
    const auto [n0, e0] = sim::to_local(g, lat[before], lon[before]);
    const auto [n1, e1] = sim::to_local(g, lat[after], lon[after]);
    Stat s;
    for (std::size_t i = before; i <= after; ++i) {
        const double f = (t[i] - t[before]) / (t[after] - t[before]);
        s.add(std::hypot(n0 + f * (n1 - n0) - g.truth.north[i], e0 + f * (e1 - e0) - g.truth.east[i]));
    }
    return s;
}

const char* mode_label(FusionMode m) {
    return m == FusionMode::MonoAntenna ? "mono" : m == FusionMode::Navigation ? "navigation" : "orientation";
}

std::string cell(double v) {
    return std::isnan(v) ? std::string("—") : fmt::format("{:.2f}", v);
}

// The run as the fusion panel makes it for a new user.
fusion::RunResult run_as_panel(const Recording& rec, FusionMode m) {
    FusionConfig c = analysis::auto_input_refs(rec);
    c.mode = m;
    return fusion::run_mode(rec, c);
}

struct Drive {
    std::string name;
    sim::Path path;
    sim::Imu imu;
    unsigned seed;
};

std::vector<Drive> drives() {
    return {
        {"hilly road, mount 1/1/3°", sim::road(), sim::consumer_imu(1.0, 1.0, 3.0), 11},
        {"hilly road, mount -2/-1/-1.5°, second drive", sim::road(), sim::consumer_imu(-2.0, -1.0, -1.5), 29},
        {"flat road, mount 1/1/3°", sim::road(true), sim::consumer_imu(1.0, 1.0, 3.0), 11},
        {"flat road, mounted straight", sim::road(true), sim::consumer_imu(0.0, 0.0, 0.0), 11}};
}

}  // namespace

// Each mode's table on each drive, and the goals a new user's settings reach there.
class FusionRoad : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FusionRoad, ErrorTableAtANewUsersSettings) {
    const Drive d = drives()[GetParam()];
    const sim::Generated g = sim::generate(d.path, d.imu, sim::road_gnss(), d.seed);
    const bool hilly = !d.path.grade.empty();
    const Stat line = straight_line(g);
    fmt::print(
        "{}\n| mode | moving: position m | heading ° | roll ° | pitch ° | outage: position RMS / max m | "
        "heading ° | still: yaw change ° | max abs vd m/s |\n",
        d.name);
    fmt::print("| straight line between fixes | | | | | {} / {} | | | |\n", cell(line.rms()),
               cell(line.max()));
    EXPECT_GT(line.max(), 100.0) << "the road turns during the outage";
    for (FusionMode m : {FusionMode::MonoAntenna, FusionMode::Navigation, FusionMode::Orientation}) {
        SCOPED_TRACE(fmt::format("{} in {}", d.name, mode_label(m)));
        const fusion::RunResult r = run_as_panel(g.rec, m);
        ASSERT_FALSE(r.refusal.has_value()) << fusion::refusal_text(*r.refusal);
        const Row s = score(g, r.channels);
        fmt::print("| {} | {} | {} | {} / {} | {} / {} | {} / {} | {} | {} | {} |\n", mode_label(m),
                   cell(s.pos.rms()), cell(s.head.rms()), cell(s.roll.rms()), cell(s.roll.max()),
                   cell(s.pitch.rms()), cell(s.pitch.max()), cell(s.out_pos.rms()), cell(s.out_pos.max()),
                   cell(s.out_head.rms()), cell(s.still_yaw), cell(s.still_vd));
        switch (m) {
            case FusionMode::Navigation:
                EXPECT_LE(s.out_pos.rms(), 8.0);
                EXPECT_LE(s.out_pos.max(), 15.0);
                EXPECT_LT(s.out_pos.rms(), line.rms());
                EXPECT_LT(s.out_pos.max(), line.max());
                EXPECT_LE(s.head.rms(), 1.0);
                EXPECT_LE(s.still_vd, 0.05);
                EXPECT_LE(s.still_yaw, 1.0);
                break;
            case FusionMode::MonoAntenna:
                EXPECT_LE(s.roll.rms(), hilly ? 2.0 : 0.30);
                EXPECT_LE(s.out_pos.max(), 13.0);
                EXPECT_LT(s.out_pos.max(), line.max());
                break;
            case FusionMode::Orientation:
                EXPECT_LE(s.still_yaw, 1.0);
                EXPECT_LE(s.pitch.max(), 3.0);
                break;
        }
    }
}
INSTANTIATE_TEST_SUITE_P(FusionRoad, FusionRoad, ::testing::Range<std::size_t>(0, 4));

// A consumer accelerometer reading 2 % high or low: standing still with an idling engine's
// vibration, the attitude does not turn.
TEST(FusionRoadStill, TheOrientationYawHoldsAtRestWithTheDownAccelerometerTwoPercentOff) {
    for (double scale : {0.02, -0.02}) {
        SCOPED_TRACE(fmt::format("down accelerometer {:+.0f} %", 100 * scale));
        sim::Imu imu = sim::consumer_imu(1.0, 1.0, 3.0);
        imu.accel_scale[2] = scale;
        const sim::Generated g = sim::generate(sim::road(), imu, sim::road_gnss());
        const fusion::RunResult r = run_as_panel(g.rec, FusionMode::Orientation);
        ASSERT_FALSE(r.refusal.has_value()) << fusion::refusal_text(*r.refusal);
        const Row s = score(g, r.channels);
        fmt::print("orientation, down accelerometer {:+.0f} %: yaw change at rest {:.2f}°\n", 100 * scale,
                   s.still_yaw);
        EXPECT_LE(s.still_yaw, 1.0);
    }
}

// An IMU turned 90° or 180° about the vertical: each mode refuses it, with the same text.
TEST(FusionRoadMount, AnImuTurnedAboutTheVerticalIsRefusedAlikeInEveryMode) {
    for (sim::Mount mount : {sim::Mount::TurnedInYaw, sim::Mount::TurnedAround}) {
        sim::Imu imu = sim::consumer_imu(1.0, 1.0, 3.0);
        imu.mount = mount;
        const sim::Generated g = sim::generate(sim::road(), imu, sim::road_gnss());
        std::optional<fusion::Refusal::Kind> kind;
        for (FusionMode m : {FusionMode::MonoAntenna, FusionMode::Navigation, FusionMode::Orientation}) {
            SCOPED_TRACE(
                fmt::format("turned {}° in {}", mount == sim::Mount::TurnedInYaw ? 90 : 180, mode_label(m)));
            const fusion::RunResult r = run_as_panel(g.rec, m);
            EXPECT_TRUE(r.channels.empty());
            ASSERT_TRUE(r.refusal.has_value());
            const std::string text = fusion::refusal_text(*r.refusal);
            fmt::print("{}\n", text);
            EXPECT_NE(text.find("orientation"), std::string::npos) << text;
            if (kind) {
                EXPECT_EQ(r.refusal->kind, *kind) << text;
            }
            kind = r.refusal->kind;
        }
    }
}

// A receiver giving one fix a second: the orientation filter's pitch under −10 m/s² braking.
TEST(FusionRoadPitch, TheOrientationPitchHoldsWithOneFixASecond) {
    sim::Gnss gnss = sim::road_gnss();
    gnss.rate_hz = 1.0;
    gnss.outages.clear();
    const sim::Generated g = sim::generate(sim::road(), sim::consumer_imu(1.0, 1.0, 3.0), gnss);
    const fusion::RunResult r = run_as_panel(g.rec, FusionMode::Orientation);
    ASSERT_FALSE(r.refusal.has_value()) << fusion::refusal_text(*r.refusal);
    const Row s = score(g, r.channels);
    fmt::print("orientation, GNSS at 1 Hz: pitch {:.2f}° RMS, {:.2f}° at worst\n", s.pitch.rms(),
               s.pitch.max());
    EXPECT_LE(s.pitch.max(), 3.0);
}
