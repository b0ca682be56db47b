/*
 * Gives the fusion wizard its input rows, names and preview texts, and writes its noise and filter
 * choices, without drawing anything. Wherever a text exists in two languages, the French comes
 * first and the English second. apply_preset fills a FusionConfig with noise values, and the
 * preview's sigma line reads the GNSS ones back from such a configuration. The functions keep
 * nothing between calls: what they change lives in the object the caller hands in.
 */
#include "fusion/panel.hpp"

#include <fmt/format.h>

#include <optional>

#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace fusion::window {

using sys::tr;

// The member pointer lets one loop serve every input: cfg.*row.field is the row's InputRef in
// whichever configuration is given. A twelfth input also needs the array size changed here and in
// the header, and an entry in the refs list of run_inputs, or its channel is not copied for the
// worker.
const std::array<InputRow, 11> input_table{{
    {"Acc avant (m/s²)", "Acc forward (m/s²)", &FusionConfig::ax},
    {"Acc droite (m/s²)", "Acc right (m/s²)", &FusionConfig::ay},
    {"Acc bas (m/s²)", "Acc down (m/s²)", &FusionConfig::az},
    {"Gyro avant (rad/s)", "Gyro forward (rad/s)", &FusionConfig::wx},
    {"Gyro droite (rad/s)", "Gyro right (rad/s)", &FusionConfig::wy},
    {"Gyro bas (rad/s)", "Gyro down (rad/s)", &FusionConfig::wz},
    {"GPS lat (rad)", "GPS lat (rad)", &FusionConfig::gps_lat},
    {"GPS lon (rad)", "GPS lon (rad)", &FusionConfig::gps_lon},
    {"GPS alt (m)", "GPS alt (m)", &FusionConfig::gps_alt},
    {"GPS vitesse (m/s)", "GPS speed (m/s)", &FusionConfig::gps_speed},
    {"GPS cap (°)", "GPS heading (°)", &FusionConfig::gps_course},
}};

// Without a default label the compiler can warn when a new mode has no case. Orientation breaks to
// the last return, which also gives a value outside the enumerators a name.
const char* mode_name(FusionMode mode) {
    switch (mode) {
        case FusionMode::MonoAntenna:
            return tr("Dérive / roulis / tangage (RTS)", "Sideslip / roll / pitch (RTS)");
        case FusionMode::Navigation:
            return tr("Navigation GNSS/INS", "GNSS/INS navigation");
        case FusionMode::Orientation:
            break;
    }
    return tr("Orientation (IMU + cap GPS)", "Orientation (IMU + GPS heading)");
}

const char* preset_label(Preset p) {
    switch (p) {
        case Preset::ConsumerImu:
            return tr("IMU grand public (BNO055)", "Consumer IMU (BNO055)");
        case Preset::TacticalImu:
            return tr("IMU tactique", "Tactical IMU");
        case Preset::PrecisePpk:
            break;
    }
    return tr("GNSS PPK précis", "Precise PPK GNSS");
}

// The order of two presets matters, since the PPK one changes only the GNSS sigmas. TacticalImu
// then PrecisePpk leaves gyro_noise at 0.002 and gnss_horiz_std at 0.05; the other way round, the
// tactical row overwrites the latter with 0.5.
void apply_preset(FusionConfig& c, Preset p) {
    struct Values {
        std::optional<double> gyro, accel;  // unset: kept
        double horiz, vert, vel;
    };
    static constexpr Values table[3] = {{0.02, 0.3, 1.5, 3.0, 0.3},
                                        {0.002, 0.05, 0.5, 1.0, 0.1},
                                        {std::nullopt, std::nullopt, 0.05, 0.1, 0.05}};
    // The enumerator's number is the row index, so the rows must keep the order of Preset, and a
    // new preset needs its own row.
    const Values& v = table[static_cast<std::size_t>(p)];
    if (p == Preset::ConsumerImu) {
        // A consumer gyro's turn-on bias is some tenths of a degree per second and wanders within
        // minutes; its accelerometer's some hundredths of g.
        c.gyro_bias_std = 0.01;
        c.gyro_bias_tau = 600.0;
        c.accel_bias_std = 0.05;
        c.accel_bias_tau = 600.0;
    } else if (p == Preset::TacticalImu) {
        // A tactical unit's biases hold within a few hundredths of a degree per second and
        // 2 mg for an hour.
        c.gyro_bias_std = 0.0005;
        // 0.0005 rad/s is about 0.03 °/s, and 3600 s is the hour named above.
        c.gyro_bias_tau = 3600.0;
        c.accel_bias_std = 0.02;
        c.accel_bias_tau = 3600.0;
    }
    if (v.gyro) c.gyro_noise = *v.gyro;
    if (v.accel) c.accel_noise = *v.accel;
    c.gnss_horiz_std = v.horiz;
    c.gnss_vert_std = v.vert;
    c.gnss_vel_std = v.vel;
}

const char* filter_kind_name(dsp::Filter::Kind k) {
    switch (k) {
        case dsp::Filter::Kind::None:
            return tr("Aucun", "None");
        case dsp::Filter::Kind::LowPass:
            return tr("Passe-bas", "Low-pass");
        case dsp::Filter::Kind::MovingAverage:
            break;
    }
    return tr("Moyenne mobile", "Moving avg");
}

bool choose_filter_kind(dsp::Filter& f, dsp::Filter::Kind k) {
    switch (k) {
        case dsp::Filter::Kind::None:
            f = dsp::Filter::none();
            return true;
        case dsp::Filter::Kind::LowPass:
            // Returning before the assignment protects a tuned parameter: a low-pass set to 12
            // stays at 12 when picked again, and gets 5 only when coming from another kind.
            if (f.kind == k) return false;
            f = dsp::Filter::low_pass(5.0);
            return true;
        case dsp::Filter::Kind::MovingAverage:
            if (f.kind == k) return false;
            f = dsp::Filter::moving_average(100.0);
            return true;
    }
    return false;
}

std::string preview_mode_line(FusionMode mode) {
    return fmt::format("{} : {}", "Mode", mode_name(mode));
}

std::string preview_sigma_line(const FusionConfig& c) {
    return sys::i18n::localize_number_text(
        fmt::format("σ GPS ≈ {} m (H) / {} m (V) · σ vitesse {} m/s", sys::base::fixed(c.gnss_horiz_std, 2),
                    sys::base::fixed(c.gnss_vert_std, 2), sys::base::fixed(c.gnss_vel_std, 2)));
}

// The channel names are typed out in these texts, not taken from a run, so renaming a fused
// channel means editing both languages here.
const char* preview_output_note(FusionMode mode) {
    switch (mode) {
        case FusionMode::MonoAntenna:
            return tr(
                "Sortie : fused_lat/lon/alt, fused_vn/ve/vd (NED), fused_roll/pitch/yaw, fused_beta, "
                "fused_yaw_rate, fused_a_long/a_lat, fused_speed. Passe avant puis lisseur RTS.",
                "Output: fused_lat/lon/alt, fused_vn/ve/vd (NED), fused_roll/pitch/yaw, fused_beta, "
                "fused_yaw_rate, fused_a_long/a_lat, fused_speed. Forward pass then RTS smoother.");
        case FusionMode::Navigation:
            return tr(
                "Sortie : fused_lat/lon/alt, fused_vn/ve/vd (NED), fused_roll/pitch/yaw. La position suit le "
                "GPS (couplage lâche).",
                "Output: fused_lat/lon/alt, fused_vn/ve/vd (NED), fused_roll/pitch/yaw. Position follows GPS "
                "(loosely coupled).");
        case FusionMode::Orientation:
            break;
    }
    return tr("Sortie : fused_roll/pitch/yaw (attitude seule, sans position).",
              "Output: fused_roll/pitch/yaw (attitude only, no position).");
}

}  // namespace fusion::window
