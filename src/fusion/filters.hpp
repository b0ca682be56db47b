#pragma once
// The three fusion filters over a whole recording, each returning its `fused_*` channels (an
// empty list when the run cannot start), and the checked run of the settings' mode.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording/data.hpp"
#include "records/fusion_config.hpp"

namespace fusion {

// How the GNSS positions fared in a filter: how many were offered, how many the innovation gate
// refused, and whether the track stayed further than 10 σ from them for a minute.
struct GnssHealth {
    std::size_t offered = 0, refused = 0;
    // The heading on straights against the GNSS course: pulls towards it refused (mono-antenna), or
    // a heading more than 20° away (navigation).
    std::size_t heading_offered = 0, heading_refused = 0;
    std::size_t nhc_offered = 0, nhc_refused = 0;
    double far_since = -1.0;  // s, start of the current stretch beyond 10 σ (−1: none)
    bool far_for_a_minute = false;
    // One position update at time `t`: its normalised innovation squared per row, and whether
    // the gate let it in.
    void count(double t, double nis_per_row, bool applied);
};

// Attitude from the accelerometers, gyros and GPS course (6-state filter): fused_roll,
// fused_pitch, fused_yaw.
std::vector<Channel> run_orientation(const Recording& rec, const FusionConfig& cfg);

// Loosely coupled GNSS/INS on WGS-84 (21-state filter): fused_lat, fused_lon, fused_alt,
// fused_vn, fused_ve, fused_vd, fused_roll, fused_pitch, fused_yaw.
std::vector<Channel> run_navigation(const Recording& rec, const FusionConfig& cfg,
                                    GnssHealth* health = nullptr);

// Why a run gives no channels.
struct Refusal {
    enum class Kind : std::uint8_t {
        Empty,            // no usable GNSS position, or too short
        NoImu,            // no inertial channel at all
        MissingAxis,      // `axis` of the gyro (or of the accelerometer when `accel`) is unset
        GravityOffAxis,   // still, the down accelerometer reads `value` m/s²
        YawRateReversed,  // the down gyro turns against the GNSS course in turns
        Diverged,         // `value`: the share of GNSS positions refused
        FarFromGnss,      // the track stayed beyond 10 σ of the GNSS for a minute
        HeadingRefused,   // `value`: the share of heading pulls towards the GNSS course refused
        SideslipRefused,  // `value`: the share of no-sideways-motion constraints refused
    };
    Kind kind = Kind::Empty;
    int axis = 0;  // 0 forward, 1 right, 2 down
    bool accel = false;
    double value = 0.0;
};

// The text of a refusal, in the user's language.
std::string refusal_text(const Refusal& r);

struct RunResult {
    std::vector<Channel> channels;  // empty when refused
    std::optional<Refusal> refusal;
};

// The inputs checked, then the filter of the settings' mode; a run whose GNSS updates show it
// diverged gives its refusal instead of its channels.
RunResult run_mode(const Recording& rec, const FusionConfig& cfg);

// What can be told before a run: an inertial channel per axis, gravity along the declared down
// axis while still, the down gyro's sign against the GNSS course in turns.
std::optional<Refusal> check_inputs(const Recording& rec, const FusionConfig& cfg);

// A channel made by a filter: one value per time stamp, no unit, computed.
Channel fused_channel(std::string name, std::vector<double> values);

}  // namespace fusion
