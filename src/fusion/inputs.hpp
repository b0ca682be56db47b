#pragma once
// The fusion inputs of a recording: each reference read onto the recording's time base in the
// filters' units, the inertial ones pre-filtered, and the time step of the filters.
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "dsp/dsp.hpp"
#include "fusion/geometry.hpp"
#include "recording/data.hpp"
#include "records/fusion_config.hpp"

namespace fusion {

// How a channel with its own sample times reaches the time base.
enum class OnBase : bool { Linear, Hold };

// The referenced channel's values times `mult`, one per time stamp of the time base: a channel
// on its own times is interpolated (Linear) or holds its last sample (Hold); past the ends of
// the channel, NaN. None when the reference names no channel of exactly that name.
std::optional<std::vector<double>> scaled_values(const InputRef& ref, const Recording& rec,
                                                 OnBase how = OnBase::Hold);

// The scaled values passed through `filter` over the channel's own sample times, then
// interpolated onto the time base.
std::optional<std::vector<double>> filtered_input(const Recording& rec, const InputRef& ref,
                                                  const dsp::Filter& filter);

// 0 at the first sample a filter processes, else the step clamped to [0.0001, 1] s (NaN stays NaN).
inline double time_step(std::span<const double> t, std::size_t i, std::size_t first) {
    if (i == first || i == 0) return 0.0;
    const double d = t[i] - t[i - 1];
    if (d != d) return d;
    return d < 0.0001 ? 0.0001 : (d > 1.0 ? 1.0 : d);
}

// Every input of a run on the time base (n values each). The inertial series hold their last
// finite sample over a missing one (0 before the first), so NaN never enters a filter from them.
struct Inputs {
    std::size_t n = 0;
    std::optional<std::vector<double>> ax, ay, az, wx, wy, wz;
    std::optional<std::vector<double>> lat, lon, alt, speed, course;
    std::optional<std::vector<double>> gps_valid;

    static double at(const std::optional<std::vector<double>>& s, std::size_t i, double absent) {
        return s ? (*s)[i] : absent;
    }
    // A fix is valid unless "gps_valid" reads exactly 0 there.
    bool valid(std::size_t i) const { return !gps_valid || (*gps_valid)[i] != 0.0; }
    bool has_accel() const { return ax && ay && az; }
    // A usable fix: valid, a finite latitude other than 0 and a finite longitude.
    bool fix_at(std::size_t i) const {
        return lat && lon && valid(i) && std::isfinite((*lat)[i]) && (*lat)[i] != 0.0 &&
               std::isfinite((*lon)[i]);
    }
    // The first usable fix, or n.
    std::size_t first_fix() const {
        std::size_t i = 0;
        while (i < n && !fix_at(i)) ++i;
        return i;
    }
};

Inputs read_inputs(const Recording& rec, const FusionConfig& cfg);

// The still start: from the first sample, up to 10 s, while the car stands (a GNSS speed, when
// known, below 0.5 m/s; the gyros' and the accelerometers' quarter-second means within 0.05 rad/s
// of nothing and 0.3 m/s² of their first quarter second). `found` when that lasts a second or
// more; the means are then those of its samples (rad/s and m/s², forward, right, down), else zero.
// The accelerometers are held to their own level rather than to gravity: a consumer sensor's scale
// is some percent off, and an idling engine shakes every sample.
struct StillStart {
    bool found = false;
    Vec3 gyro{0, 0, 0}, force{0, 0, 0};
};
StillStart still_start(const Inputs& in, std::span<const double> t);

// How the IMU is turned on its mount against the car, from the GNSS speed changes on straights
// (above 5 m/s, at more than 1.5 m/s² for half a second or more, 3 s of them at least): about its
// down axis, the direction the horizontal accelerometers feel them in; about its right axis (with
// 3 s of both launches and braking), how much of them the down accelerometer feels.
struct MountYaw {
    bool known = false;
    double angle =
        0.0;  // rad, positive turned right: the IMU's forward axis points that much right of the car's
    double pitch = 0.0;       // rad, positive nose up
    double share_away = 0.0;  // the share of those changes felt more than 45° from the IMU's forward axis
    double seconds_faster = 0.0, seconds_slower = 0.0;  // s of speed changes of either sign
};
MountYaw mount_yaw(const Inputs& in, std::span<const double> t);

// The inputs with the accelerometers and gyros turned onto the car's axes: first levelled by the
// still start's gravity (a car stands level; from 2° to 30°) or, on a recording without one, by
// the tilt the drive shows (gravity and the car's own acceleration from the GNSS, averaged over
// the drive; from 2° to 30°), then by the mount's pitch left over
// (within 10°) and its yaw (when it is known and within 45°; beyond, the checks refuse the run):
// the filters' attitude and their constraints on the body's motion are then the car's.
Inputs car_inputs(const Recording& rec, const FusionConfig& cfg);

// A missing sample takes the last finite one before it (`first_fill` before any).
void hold_missing(std::vector<double>& v, double first_fill = 0.0);

}  // namespace fusion
