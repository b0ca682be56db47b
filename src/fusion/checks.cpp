// What a run's inputs must show before any filter runs on them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "fusion/filters.hpp"
#include "fusion/geometry.hpp"
#include "fusion/inputs.hpp"

namespace fusion {

namespace {

constexpr double g0 = 9.80665;

double median(std::vector<double> v) {
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// The down accelerometer while the car stands (a GNSS speed below 0.5 m/s and hardly any
// rotation) for at least a second, else over the whole recording: a car is level on average.
double down_reading(const Recording& rec, const Inputs& in) {
    std::vector<double> still, all;
    double still_s = 0.0;
    for (std::size_t i = 0; i < in.n; ++i) {
        const double az = (*in.az)[i];
        all.push_back(az);
        const double sp = Inputs::at(in.speed, i, std::numeric_limits<double>::quiet_NaN());
        const Vec3 w{(*in.wx)[i], (*in.wy)[i], (*in.wz)[i]};
        if (in.fix_at(i) && sp < 0.5 && norm(w) < 0.1) {
            still.push_back(az);
            if (i > 0) still_s += std::clamp(rec.time[i] - rec.time[i - 1], 0.0, 1.0);
        }
    }
    return median(still_s >= 1.0 ? std::move(still) : std::move(all));
}

// True when the down gyro turns against the GNSS course over at least 3 s of turns above
// 0.1 rad/s at more than 5 m/s.
bool yaw_rate_reversed(const Recording& rec, const Inputs& in) {
    if (!in.speed || !in.course) return false;
    double prod = 0, ww = 0, cc = 0, turning = 0;
    std::size_t a = in.n;  // the fix before
    for (std::size_t i = 0; i < in.n; ++i) {
        if (!in.fix_at(i) || (a < in.n && (*in.lat)[i] == (*in.lat)[a] && (*in.lon)[i] == (*in.lon)[a]))
            continue;
        if (a < in.n) {
            const double gap = rec.time[i] - rec.time[a];
            const double ca = (*in.course)[a], cb = (*in.course)[i];
            if (gap > 0 && gap <= 0.5 && (*in.speed)[a] > 5 && (*in.speed)[i] > 5 && std::isfinite(ca) &&
                std::isfinite(cb)) {
                const double rate = wrap_pi((cb - ca) * deg_to_rad) / gap;
                double w = 0;
                for (std::size_t k = a + 1; k <= i; ++k) w += (*in.wz)[k];
                w /= static_cast<double>(i - a);
                if (std::abs(rate) > 0.1) {
                    prod += w * rate * gap;
                    ww += w * w * gap;
                    cc += rate * rate * gap;
                    turning += gap;
                }
            }
        }
        a = i;
    }
    return turning >= 3.0 && prod < -0.5 * std::sqrt(ww * cc);
}

}  // namespace

std::optional<Refusal> check_inputs(const Recording& rec, const FusionConfig& cfg) {
    const Inputs in = read_inputs(rec, cfg);
    const std::optional<std::vector<double>>* gyro[3] = {&in.wx, &in.wy, &in.wz};
    const std::optional<std::vector<double>>* accel[3] = {&in.ax, &in.ay, &in.az};
    bool any = false;
    for (int a = 0; a < 3; ++a) any = any || *gyro[a] || *accel[a];
    if (!any) return Refusal{.kind = Refusal::Kind::NoImu};
    for (int a = 0; a < 3; ++a)
        if (!*gyro[a]) return Refusal{.kind = Refusal::Kind::MissingAxis, .axis = a};
    for (int a = 0; a < 3; ++a)
        if (!*accel[a]) return Refusal{.kind = Refusal::Kind::MissingAxis, .axis = a, .accel = true};
    if (in.n == 0) return std::nullopt;
    const double down = down_reading(rec, in);
    if (!(down <= -0.85 * g0 && down >= -1.15 * g0))
        return Refusal{.kind = Refusal::Kind::GravityOffAxis, .value = down};
    if (in.lat && in.lon && yaw_rate_reversed(rec, in))
        return Refusal{.kind = Refusal::Kind::YawRateReversed};
    // An IMU turned about its down axis has a yaw rate that looks right: its accelerometers tell.
    if (in.lat && in.lon)
        if (const MountYaw m = mount_yaw(in, rec.time); m.known && std::abs(m.angle) > pi / 4)
            return Refusal{.kind = Refusal::Kind::HeadingRefused, .value = m.share_away};
    return std::nullopt;
}

}  // namespace fusion
