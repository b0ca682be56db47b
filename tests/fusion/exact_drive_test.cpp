// Every mode at a new user's settings beside a plain textbook filter, on the drive made from
// closed-form kinematics (support/exact_drive.hpp): a 20 s still start, hills to 9°, −10 m/s²
// braking, corners and a 30 s GNSS outage holding one. The reference is a 15-state
// error-state Kalman filter (attitude error in the navigation frame) with a Rauch–Tung–Striebel
// pass, its own code and its own tuning.
#include "support/exact_drive.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/fusion.hpp"
#include "error_stat.hpp"
#include "fusion/filters.hpp"
#include "fusion/geometry.hpp"

namespace {

using exact_sim::consumer, exact_sim::deg, exact_sim::Drive, exact_sim::Frame, exact_sim::g0,
    exact_sim::generate, exact_sim::Generated, exact_sim::M3, exact_sim::outage_seconds,
    exact_sim::outage_start, exact_sim::rot, exact_sim::imu_dt, exact_sim::Sensors, exact_sim::Truth,
    exact_sim::V3;
using M15 = Eigen::Matrix<double, 15, 15>;
using V15 = Eigen::Matrix<double, 15, 1>;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The recording cut before `from` s: it starts on the move, without a still start.
void cut_before(Generated& g, double from) {
    const auto first = std::lower_bound(g.rec.time.begin(), g.rec.time.end(), from) - g.rec.time.begin();
    auto cut = [&](std::vector<double>& v) { v.erase(v.begin(), v.begin() + first); };
    cut(g.rec.time);
    for (Channel& c : g.rec.channels) cut(c.values);
    Truth& tr = g.truth;
    for (auto* v : {&tr.north, &tr.east, &tr.down, &tr.roll, &tr.pitch, &tr.yaw, &tr.speed}) cut(*v);
}

// ---- The reference: a plain loosely coupled filter and its smoother --------------------------

const std::vector<double>& named(const Recording& rec, const char* name) {
    for (const Channel& c : rec.channels)
        if (c.name == name) return c.values;
    throw std::runtime_error(name);
}

M3 skew(const V3& v) {
    M3 m;
    m << 0, -v[2], v[1], v[2], 0, -v[0], -v[1], v[0], 0;
    return m;
}
M3 rot_exp(const V3& phi) {
    const double a = phi.norm();
    return a < 1e-15 ? M3::Identity() : Eigen::AngleAxisd(a, phi / a).toRotationMatrix();
}
V3 rot_log(const M3& r) {
    const Eigen::AngleAxisd aa(r);
    return aa.axis() * aa.angle();
}

struct Nominal {
    V3 p = V3::Zero(), v = V3::Zero(), ba = V3::Zero(), bg = V3::Zero();
    M3 r = M3::Identity();
};

struct Reference {
    // Tuning: white accelerometer and gyro noise densities, bias random walks.
    double qa = 0.02, qg = 0.002, qba = 2e-4, qbg = 2e-5;
    const Recording& rec;
    std::vector<V3> f, w;
    explicit Reference(const Recording& r) : rec(r) {
        const auto &ax = named(r, "acc_x"), &ay = named(r, "acc_y"), &az = named(r, "acc_z");
        const auto &wx = named(r, "gyr_x"), &wy = named(r, "gyr_y"), &wz = named(r, "gyr_z");
        for (std::size_t i = 0; i < r.time.size(); ++i) {
            f.emplace_back(ax[i], ay[i], az[i]);
            w.emplace_back(wx[i] * deg, wy[i] * deg, wz[i] * deg);
        }
    }
    // From step k to k + 1 with the mean of both readings; `phi` the first-order transition.
    void propagate(Nominal& x, std::size_t k, M15& phi, M15& q) const {
        const double dt = rec.time[k + 1] - rec.time[k];
        const V3 ft = (f[k] + f[k + 1]) / 2 - x.ba, wt = (w[k] + w[k + 1]) / 2 - x.bg;
        const M3 r_mid = x.r * rot_exp(wt * (dt / 2));
        const V3 a = r_mid * ft + V3(0, 0, g0);
        M15 fm = M15::Zero();
        fm.block<3, 3>(0, 3) = M3::Identity();
        fm.block<3, 3>(3, 6) = -skew(r_mid * ft);
        fm.block<3, 3>(3, 9) = -r_mid;
        fm.block<3, 3>(6, 12) = -r_mid;
        phi = M15::Identity() + fm * dt + fm * fm * (dt * dt / 2);
        q = M15::Zero();
        for (int k3 = 0; k3 < 3; ++k3) {
            q(3 + k3, 3 + k3) = qa * qa * dt;
            q(6 + k3, 6 + k3) = qg * qg * dt;
            q(9 + k3, 9 + k3) = qba * qba * dt;
            q(12 + k3, 12 + k3) = qbg * qbg * dt;
        }
        x.p += x.v * dt + a * (dt * dt / 2);
        x.v += a * dt;
        x.r = x.r * rot_exp(wt * dt);
    }
    static void inject(Nominal& x, const V15& d) {
        x.p += d.segment<3>(0);
        x.v += d.segment<3>(3);
        x.r = rot_exp(d.segment<3>(6)) * x.r;
        x.ba += d.segment<3>(9);
        x.bg += d.segment<3>(12);
    }
    template <int M>
    static void update(Nominal& x, M15& p, const Eigen::Matrix<double, M, 15>& h,
                       const Eigen::Matrix<double, M, 1>& y, const Eigen::Matrix<double, M, 1>& r) {
        const Eigen::Matrix<double, M, M> s =
            h * p * h.transpose() + Eigen::Matrix<double, M, M>(r.asDiagonal());
        const Eigen::Matrix<double, 15, M> k = p * h.transpose() * s.inverse();
        inject(x, k * y);
        const M15 ikh = M15::Identity() - k * h;
        p = ikh * p * ikh.transpose() + k * r.asDiagonal() * k.transpose();
    }

    struct Out {
        std::vector<double> lat, lon, vd, roll, pitch, yaw;
    };
    Out run(const Frame& frame, const Sensors& sn) const {
        const std::size_t n = rec.time.size();
        const auto &lat = named(rec, "gps_lat"), &lon = named(rec, "gps_lng"), &alt = named(rec, "gps_alt");
        const auto &kmh = named(rec, "gps_speed_kmh"), &course = named(rec, "gps_course"),
                   &ok = named(rec, "gps_valid");
        // Level from the first half second, heading from the first fix above 3 m/s, gyro biases
        // from the mean while the GNSS says standing.
        Nominal x;
        V3 f0 = V3::Zero(), b0 = V3::Zero();
        std::size_t still = 0;
        for (std::size_t i = 0; i < 50; ++i) f0 += f[i] / 50.0;
        for (std::size_t i = 0; i < n && rec.time[i] < 10.0 && kmh[i] < 0.5; ++i, ++still) b0 += w[i];
        if (still > 0) x.bg = b0 / static_cast<double>(still);
        double yaw0 = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (ok[i] != 0 && kmh[i] > 3 * 3.6) {
                yaw0 = course[i] * deg;
                break;
            }
        x.r = rot(std::atan2(-f0[1], -f0[2]), std::atan2(f0[0], std::hypot(f0[1], f0[2])), yaw0);
        auto fix = [&](std::size_t i) {
            return V3((lat[i] * deg - frame.lat0) * frame.kn, (lon[i] * deg - frame.lon0) * frame.ke,
                      frame.alt0 - alt[i]);
        };
        std::size_t first = 0;
        while (ok[first] == 0) ++first;
        x.p = fix(first);
        M15 p = M15::Zero();
        const double d0[5] = {1.0, 0.01, 4e-4, 0.01, 1e-5};
        for (int k = 0; k < 15; ++k) p(k, k) = d0[k / 3];
        p(8, 8) = std::pow(5 * deg, 2);
        const double sh = std::max(sn.gnss_h, 0.1), sv = std::max(sn.gnss_v, 0.2),
                     ss = std::max(sn.gnss_speed, 0.03);
        std::vector<Nominal> xf(n);
        std::vector<M15> pf(n);
        M15 phi, q;
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) {
                propagate(x, i - 1, phi, q);
                p = phi * p * phi.transpose() + q;
            }
            if (ok[i] != 0 && (i == 0 || lat[i] != lat[i - 1] || lon[i] != lon[i - 1])) {
                Eigen::Matrix<double, 3, 15> hp = Eigen::Matrix<double, 3, 15>::Zero();
                hp.block<3, 3>(0, 0) = M3::Identity();
                update<3>(x, p, hp, fix(i) - x.p, V3(sh * sh, sh * sh, sv * sv));
                Eigen::Matrix<double, 2, 15> hv = Eigen::Matrix<double, 2, 15>::Zero();
                hv(0, 3) = hv(1, 4) = 1.0;
                const double s = kmh[i] / 3.6, c = course[i] * deg;
                update<2>(x, p, hv, Eigen::Vector2d(s * std::cos(c) - x.v[0], s * std::sin(c) - x.v[1]),
                          Eigen::Vector2d(ss * ss, ss * ss));
            }
            xf[i] = x;
            pf[i] = 0.5 * (p + p.transpose());
        }
        // Backwards: xs[k] = xf[k] ⊕ C·(xs[k+1] ⊖ xp[k+1]).
        std::vector<Nominal> xs = xf;
        for (std::size_t k = n - 1; k-- > 0;) {
            Nominal xp = xf[k];
            propagate(xp, k, phi, q);
            const M15 pp = phi * pf[k] * phi.transpose() + q;
            const M15 c = pp.ldlt().solve(phi * pf[k]).transpose();
            V15 e;
            e << xs[k + 1].p - xp.p, xs[k + 1].v - xp.v, rot_log(xs[k + 1].r * xp.r.transpose()),
                xs[k + 1].ba - xp.ba, xs[k + 1].bg - xp.bg;
            inject(xs[k], c * e);
        }
        Out o;
        for (const Nominal& s : xs) {
            o.lat.push_back((frame.lat0 + s.p[0] / frame.kn) / deg);
            o.lon.push_back((frame.lon0 + s.p[1] / frame.ke) / deg);
            o.vd.push_back(s.v[2]);
            o.roll.push_back(std::atan2(s.r(2, 1), s.r(2, 2)) / deg);
            o.pitch.push_back(-std::asin(std::clamp(s.r(2, 0), -1.0, 1.0)) / deg);
            double y = std::atan2(s.r(1, 0), s.r(0, 0)) / deg;
            o.yaw.push_back(y < 0 ? y + 360 : y);
        }
        return o;
    }
};

// ---- Scores ----------------------------------------------------------------------------------

using fusion_test::Stat;

// One track's channels (degrees, m/s); null where the mode gives none.
struct Track {
    const std::vector<double>*lat = nullptr, *lon = nullptr, *vd = nullptr, *roll = nullptr, *pitch = nullptr,
          *yaw = nullptr;
};

Track of(const std::vector<Channel>& chans) {
    auto get = [&](const char* name) -> const std::vector<double>* {
        for (const Channel& c : chans)
            if (c.name == name) return &c.values;
        return nullptr;
    };
    return {get("fused_lat"),  get("fused_lon"),   get("fused_vd"),
            get("fused_roll"), get("fused_pitch"), get("fused_yaw")};
}
Track of(const Reference::Out& o) {
    return {&o.lat, &o.lon, &o.vd, &o.roll, &o.pitch, &o.yaw};
}

struct Row {
    Stat roll, pitch, pos;  // moving, outside the outage
    Stat out_pos;           // the outage and the second after it
    Stat still_yaw, still_vd;
};

Row score(const Generated& g, const Track& k) {
    Row row;
    const Truth& tr = g.truth;
    const std::vector<double>& t = g.rec.time;
    double yaw0 = nan;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i] >= 1.0 && t[i] < tr.move_start - 0.5) {
            if (k.yaw) {
                if (std::isnan(yaw0)) yaw0 = (*k.yaw)[i];
                row.still_yaw.add(fusion::wrap_pi(((*k.yaw)[i] - yaw0) * deg) / deg);
            }
            if (k.vd) row.still_vd.add((*k.vd)[i]);
        }
        if (t[i] < tr.move_start + 10.0 || tr.speed[i] < 3.0) continue;
        double pe = nan;
        if (k.lat && k.lon) {
            const auto [nn, ee] = g.frame.local((*k.lat)[i], (*k.lon)[i]);
            pe = std::hypot(nn - tr.north[i], ee - tr.east[i]);
        }
        if (t[i] >= outage_start && t[i] < outage_start + outage_seconds + 1.0) {
            if (k.lat) row.out_pos.add(pe);
            continue;
        }
        if (k.lat) row.pos.add(pe);
        if (k.roll) row.roll.add((*k.roll)[i] - tr.roll[i] / deg);
        if (k.pitch) row.pitch.add((*k.pitch)[i] - tr.pitch[i] / deg);
    }
    return row;
}

std::string cell(double v) {
    return std::isnan(v) ? std::string("—") : fmt::format("{:.2f}", v);
}

void print_row(const char* label, const Row& s) {
    fmt::print("| {} | {} | {} / {} | {} / {} | {} / {} | {} | {} |\n", label, cell(s.pos.rms()),
               cell(s.roll.rms()), cell(s.roll.max()), cell(s.pitch.rms()), cell(s.pitch.max()),
               cell(s.out_pos.rms()), cell(s.out_pos.max()), cell(s.still_yaw.max()), cell(s.still_vd.max()));
}
void print_header(const std::string& name) {
    fmt::print(
        "{}\n| filter | position m | roll RMS / max ° | pitch RMS / max ° | outage RMS / max m | still: yaw "
        "change ° | max abs vd m/s |\n",
        name);
}

const char* mode_label(FusionMode m) {
    return m == FusionMode::MonoAntenna ? "mono" : m == FusionMode::Navigation ? "navigation" : "orientation";
}

fusion::RunResult run_as_panel(const Recording& rec, FusionMode m) {
    FusionConfig c = analysis::auto_input_refs(rec);
    c.mode = m;
    return fusion::run_mode(rec, c);
}

constexpr FusionMode all_modes[3] = {FusionMode::MonoAntenna, FusionMode::Navigation,
                                     FusionMode::Orientation};

struct Case {
    const char* name;
    Drive drive;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    for (double hz : {10.0, 5.0, 1.0}) {
        out.push_back({hz == 10  ? "perfect sensors, GNSS 10 Hz"
                       : hz == 5 ? "perfect sensors, GNSS 5 Hz"
                                 : "perfect sensors, GNSS 1 Hz",
                       Drive{hz, 0.0, Sensors{}, true}});
        out.push_back({hz == 10  ? "consumer sensors, GNSS 10 Hz"
                       : hz == 5 ? "consumer sensors, GNSS 5 Hz"
                                 : "consumer sensors, GNSS 1 Hz",
                       Drive{hz, 0.0, consumer(), true}});
    }
    out.push_back({"consumer sensors, GNSS 10 Hz stamped 50 ms late", Drive{10.0, 0.05, consumer(), true}});
    out.push_back({"flat road, consumer sensors, GNSS 10 Hz", Drive{10.0, 0.0, consumer(), false}});
    return out;
}

}  // namespace

// Each mode's table beside the reference's, and the goals at a new user's settings: the default
// mode follows the hills and holds the outage as well as the plain filter.
class FusionExactDrive : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FusionExactDrive, EveryModeBesideAPlainFilter) {
    const Case c = cases()[GetParam()];
    const Generated g = generate(c.drive);
    const Reference ref(g.rec);
    const Reference::Out ro = ref.run(g.frame, g.sensors);
    const Row rs = score(g, of(ro));
    print_header(c.name);
    print_row("reference", rs);
    // The reference itself follows the hills and bridges the outage.
    EXPECT_LE(rs.pitch.rms(), 0.3);
    EXPECT_LE(rs.out_pos.max(), 15.0);
    for (FusionMode m : all_modes) {
        SCOPED_TRACE(fmt::format("{} in {}", c.name, mode_label(m)));
        const fusion::RunResult r = run_as_panel(g.rec, m);
        ASSERT_FALSE(r.refusal.has_value()) << fusion::refusal_text(*r.refusal);
        const Row s = score(g, of(r.channels));
        print_row(mode_label(m), s);
        if (m == FusionMode::MonoAntenna) {
            EXPECT_LE(s.pitch.rms(), 0.5);
            // Through the outage, from a receiver giving five fixes a second or more.
            if (c.drive.gnss_hz >= 5.0) {
                EXPECT_LE(s.out_pos.rms(), std::max(1.5 * rs.out_pos.rms(), 0.5));
                EXPECT_LE(s.out_pos.max(), std::max(1.5 * rs.out_pos.max(), 0.5));
            }
            EXPECT_LE(s.still_yaw.max(), 1.0);
        }
        if (m == FusionMode::Navigation) {
            // Standing, the car does not sink, whatever the receiver's rate; the outage holds on
            // every drive, flat or hilly, with one fix a second and with late time stamps.
            EXPECT_LE(s.still_vd.max(), 0.05);
            EXPECT_LE(s.out_pos.max(), 15.0);
        }
        if (m == FusionMode::Orientation) {
            EXPECT_LE(s.pitch.max(), 3.0);
        }
    }
}
INSTANTIATE_TEST_SUITE_P(FusionExactDrive, FusionExactDrive, ::testing::Range<std::size_t>(0, 8));

// An IMU on a bracket tilted about its forward or right axis, on a recording with its still start
// (gravity shows off the down axis there) and on one cut while the car already drives. Every mode
// gives the same verdict, and the car's attitude when it runs.
TEST(FusionExactDriveMount, ATiltedImuGivesTheCarsAttitudeOrTheSameRefusalInEveryMode) {
    struct Tilt {
        const char* name;
        V3 axis;
        double angle;
    };
    struct Start {
        bool still;
        double gnss_hz;
    };
    const V3 diagonal = V3(1, 1, 0).normalized();
    for (const Start& st : {Start{true, 10.0}, Start{false, 10.0}, Start{false, 1.0}})
        for (const Tilt& tl :
             {Tilt{"0° (mounted straight)", V3::UnitX(), 0.0}, Tilt{"10° about x", V3::UnitX(), 10 * deg},
              Tilt{"-10° about y", V3::UnitY(), -10 * deg}, Tilt{"10° about y", V3::UnitY(), 10 * deg},
              Tilt{"20° about x", V3::UnitX(), 20 * deg}, Tilt{"-10° about x", V3::UnitX(), -10 * deg},
              Tilt{"10° about x and y", diagonal, 10 * deg},
              // Just under what the gravity check lets through (acos 0.85 = 31.8°).
              Tilt{"30.5° about x", V3::UnitX(), 30.5 * deg}}) {
            Drive d{st.gnss_hz, 0.0, consumer(), true};
            d.sensors.mount = Eigen::AngleAxisd(tl.angle, tl.axis).toRotationMatrix().transpose();
            Generated g = generate(d);
            if (!st.still) cut_before(g, 25.0);
            const std::string name =
                fmt::format("consumer sensors, GNSS {} Hz, IMU tilted {}, {}", st.gnss_hz, tl.name,
                            st.still ? "still start" : "recording cut on the move");
            print_header(name);
            std::optional<std::optional<fusion::Refusal::Kind>> verdict;
            for (FusionMode m : all_modes) {
                SCOPED_TRACE(fmt::format("{} in {}", name, mode_label(m)));
                const fusion::RunResult r = run_as_panel(g.rec, m);
                const std::optional<fusion::Refusal::Kind> kind =
                    r.refusal ? std::optional(r.refusal->kind) : std::nullopt;
                if (verdict) {
                    EXPECT_EQ(kind, *verdict);
                }
                verdict = kind;
                if (r.refusal) {
                    const std::string text = fusion::refusal_text(*r.refusal);
                    fmt::print("| {} | {} |\n", mode_label(m), text);
                    EXPECT_NE(text.find("orientation"), std::string::npos) << text;
                    continue;
                }
                const Row s = score(g, of(r.channels));
                print_row(mode_label(m), s);
                EXPECT_LE(s.roll.rms(), 1.0);
                EXPECT_LE(s.pitch.rms(), 1.0);
            }
        }
}

// A receiver whose positions jump a kilometre north, for good or for twenty seconds: both modes
// that give a track take the GPS back after the jump, the track follows the receiver's positions
// again within a few seconds, and what came before the jump is left as it was. A single fix a
// kilometre off is only refused.
TEST(FusionExactDriveJump, TheTrackTakesTheGpsBackAfterAJump) {
    constexpr double jump_m = 1000.0, settle_s = 5.0, inf = std::numeric_limits<double>::infinity();
    struct Jump {
        const char* name;
        double from, to;  // s: the positions are moved over [from, to)
    };
    for (const FusionMode m : {FusionMode::MonoAntenna, FusionMode::Navigation})
        for (double hz : {10.0, 1.0})
            for (const Jump& j :
                 {Jump{"a jump that stays", 60.0, inf}, Jump{"a jump that comes back", 60.0, 80.0},
                  Jump{"one fix off", 60.0, 60.0 + 1.0 / hz - imu_dt / 2}}) {
                const std::string name =
                    fmt::format("{}, consumer sensors, GNSS {} Hz, {}", mode_label(m), hz, j.name);
                SCOPED_TRACE(name);
                Generated g = generate(Drive{hz, 0.0, consumer(), true});
                for (Channel& c : g.rec.channels)
                    if (c.name == "gps_lat")
                        for (std::size_t i = 0; i < c.values.size(); ++i)
                            if (g.rec.time[i] >= j.from && g.rec.time[i] < j.to)
                                c.values[i] += jump_m / g.frame.kn / deg;
                const fusion::RunResult r = run_as_panel(g.rec, m);
                if (r.refusal) {
                    ADD_FAILURE() << fusion::refusal_text(*r.refusal);
                    continue;
                }
                const Track k = of(r.channels);
                ASSERT_TRUE(k.lat && k.lon && k.pitch && k.roll);
                // Against the receiver's own place (the truth, moved where the positions are), away from
                // the outage and from the first seconds after each edge of the jump.
                Stat before, after, roll, pitch;
                const std::vector<double>& t = g.rec.time;
                for (std::size_t i = 0; i < t.size(); ++i) {
                    if (t[i] < g.truth.move_start + 10.0 || g.truth.speed[i] < 3.0) continue;
                    if (t[i] >= outage_start && t[i] < outage_start + outage_seconds + 1.0) continue;
                    // A jump held long enough is followed: the track is free to move over a few seconds
                    // at each of its edges. One fix off is not, and the track holds on through it.
                    const bool followed = j.to - j.from > 1.5;
                    const bool moved = followed && t[i] >= j.from && t[i] < j.to;
                    if (followed && ((t[i] >= j.from && t[i] < j.from + settle_s) ||
                                     (t[i] >= j.to && t[i] < j.to + settle_s)))
                        continue;
                    const auto [nn, ee] = g.frame.local((*k.lat)[i], (*k.lon)[i]);
                    const double pe =
                        std::hypot(nn - g.truth.north[i] - (moved ? jump_m : 0.0), ee - g.truth.east[i]);
                    (t[i] < j.from ? before : after).add(pe);
                    roll.add((*k.roll)[i] - g.truth.roll[i] / deg);
                    pitch.add((*k.pitch)[i] - g.truth.pitch[i] / deg);
                }
                fmt::print(
                    "{}: position before the jump RMS / max {} / {} m, after {} / {} m, roll RMS {}°, pitch "
                    "RMS {}°\n",
                    name, cell(before.rms()), cell(before.max()), cell(after.rms()), cell(after.max()),
                    cell(roll.rms()), cell(pitch.rms()));
                EXPECT_LE(before.rms(), 0.5);
                EXPECT_LE(before.max(), 2.0);
                EXPECT_LE(after.rms(), 0.5);
                EXPECT_LE(after.max(), 2.0);
                EXPECT_LE(roll.rms(), 0.5);
                EXPECT_LE(pitch.rms(), 0.5);
            }
}
