#pragma once
// The mono-antenna filter: a 15-state error-state Kalman filter in a local north-east-down frame
// run forward over a recording, then smoothed backwards, giving the 14 `fused_*` channels.
#include <cstddef>
#include <vector>

#include "fusion/geometry.hpp"
#include "fusion/kernels.hpp"
#include "recording/data.hpp"
#include "records/fusion_config.hpp"

namespace fusion {
struct GnssHealth;
}

namespace fusion::mono {

using fusion::Quat;
using fusion::Vec3;

// Error-state order: δp, δv, δθ (body side), δb_a, δb_g.
struct NominalState {
    Quat q;
    Vec3 p{0, 0, 0}, v{0, 0, 0}, ba{0, 0, 0}, bg{0, 0, 0};
};

struct MonoFilter {
    MonoConfig settings;
    NominalState nominal;
    Mat15 P{};
    double straight_timer = 0.0;
    bool exact = true;
    fusion::GnssHealth* health = nullptr;  // counts the GNSS position updates when set
    double now = 0.0;                      // s, the epoch's time
};

// p += δp, v += δv, q ← q ⊗ exp(δθ/2), b_a += δb_a, b_g += δb_g.
void inject_error(NominalState& x, const Vec15& dx);

// One gated scalar update: measurement row h, innovation y, noise variance r.
void update_scalar(MonoFilter& f, const Vec15& h, double y, double r);
// One gated three-row update; `ht` holds Hᵀ (15×3), `rn` the noise covariance.
void update_vec3(MonoFilter& f, const Mat15x3& ht, const Vec3& y, const Mat3& rn, double gate);

// The 14 channels, or none when the run cannot start; `health`, when given, receives how the
// GNSS positions fared.
std::vector<Channel> run(const Recording& rec, const FusionConfig& cfg, fusion::GnssHealth* health = nullptr);

}  // namespace fusion::mono
