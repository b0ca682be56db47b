/*
 * Maps the fusion settings to JSON keys through template specialisations that the JSON library
 * picks up by type. The outer settings record holds input references, filters and the mono-antenna
 * record, and their own mappings handle those nested parts. Key strings are separate from member
 * names, so renaming a member leaves stored settings readable, while changing a string cuts them
 * off from their old value. Code that reads or writes these types must include this header,
 * because a specialisation has to be declared before the first use that would instantiate the
 * general template.
 */
#pragma once
// How the records of fusion_config.hpp read and write as JSON.
#include "json/json.hpp"
#include "records/fusion_config.hpp"
#include "records/prefs_enums_json.hpp"

// Names follow the order of the enumerators: Orientation is 0, Navigation 1 and MonoAntenna 2.
// Keep both lists in step when a mode is added, and size the array to match.
template <>
struct json::Enum<FusionMode> {
    static constexpr std::string_view name = "FusionMode";
    static constexpr std::array<std::string_view, 3> names{"Orientation", "Navigation", "MonoAntenna"};
};
// The factor is marked required but the channel is not, so {"mult": 1.0} describes an input that
// is not fed. This is the same state find_input_channel returns when no name matches.
template <>
struct json::Record<InputRef> {
    static constexpr std::string_view name = "InputRef";
    static constexpr auto fields = std::tuple{
        json::field("channel", &InputRef::channel),
        json::field("mult", &InputRef::mult, json::required),
    };
};
// No key is marked required, so a partial object is enough: {"zupt_speed": 0.5} changes that speed
// and leaves the others at the struct's defaults, such as 25.0 for gate_chi2.
template <>
struct json::Record<MonoConfig> {
    static constexpr std::string_view name = "MonoConfig";
    static constexpr auto fields = std::tuple{
        json::field("sigma_acc", &MonoConfig::sigma_acc),
        json::field("sigma_gyro", &MonoConfig::sigma_gyro),
        json::field("sigma_acc_bias", &MonoConfig::sigma_acc_bias),
        json::field("sigma_gyro_bias", &MonoConfig::sigma_gyro_bias),
        json::field("sigma_pos_h", &MonoConfig::sigma_pos_h),
        json::field("sigma_pos_v", &MonoConfig::sigma_pos_v),
        json::field("sigma_vel_h", &MonoConfig::sigma_vel_h),
        json::field("sigma_vel_v", &MonoConfig::sigma_vel_v),
        json::field("sigma_nhc_lat", &MonoConfig::sigma_nhc_lat),
        json::field("sigma_nhc_vert", &MonoConfig::sigma_nhc_vert),
        json::field("sigma_zupt", &MonoConfig::sigma_zupt),
        json::field("nhc_lat_accel_gate", &MonoConfig::nhc_lat_accel_gate),
        json::field("nhc_lat_inflate", &MonoConfig::nhc_lat_inflate),
        json::field("gate_chi2", &MonoConfig::gate_chi2),
        json::field("zupt_speed", &MonoConfig::zupt_speed),
        json::field("straight_recal", &MonoConfig::straight_recal),
        json::field("straight_lat_gate", &MonoConfig::straight_lat_gate),
        json::field("straight_speed", &MonoConfig::straight_speed),
        json::field("straight_relax_s", &MonoConfig::straight_relax_s),
        json::field("sigma_straight_yaw_deg", &MonoConfig::sigma_straight_yaw_deg),
        json::field("sigma_straight_roll_deg", &MonoConfig::sigma_straight_roll_deg),
        json::field("roll_gyro_only", &MonoConfig::roll_gyro_only),
    };
};
// The eleven inputs, the lever arm, the noise and bias figures and the initial speed gate are
// marked required. The remaining keys may be absent and then take the struct's defaults:
// Navigation mode, gps_exact and comp_kinematic on, 0.3 for gnss_vel_std and 0.1 for accel_gate. A
// new setting should join this second group, with a default that suits older records.
template <>
struct json::Record<FusionConfig> {
    static constexpr std::string_view name = "FusionConfig";
    static constexpr auto fields = std::tuple{
        json::field("mode", &FusionConfig::mode),
        json::field("ax", &FusionConfig::ax, json::required),
        json::field("ay", &FusionConfig::ay, json::required),
        json::field("az", &FusionConfig::az, json::required),
        json::field("wx", &FusionConfig::wx, json::required),
        json::field("wy", &FusionConfig::wy, json::required),
        json::field("wz", &FusionConfig::wz, json::required),
        json::field("gps_lat", &FusionConfig::gps_lat, json::required),
        json::field("gps_lon", &FusionConfig::gps_lon, json::required),
        json::field("gps_alt", &FusionConfig::gps_alt, json::required),
        json::field("gps_speed", &FusionConfig::gps_speed, json::required),
        json::field("gps_course", &FusionConfig::gps_course, json::required),
        json::field("lever", &FusionConfig::lever, json::required),
        json::field("gyro_noise", &FusionConfig::gyro_noise, json::required),
        json::field("accel_noise", &FusionConfig::accel_noise, json::required),
        json::field("gyro_bias_std", &FusionConfig::gyro_bias_std, json::required),
        json::field("gyro_bias_tau", &FusionConfig::gyro_bias_tau, json::required),
        json::field("accel_bias_std", &FusionConfig::accel_bias_std, json::required),
        json::field("accel_bias_tau", &FusionConfig::accel_bias_tau, json::required),
        json::field("scale_std", &FusionConfig::scale_std, json::required),
        json::field("scale_tau", &FusionConfig::scale_tau, json::required),
        json::field("gnss_horiz_std", &FusionConfig::gnss_horiz_std, json::required),
        json::field("gnss_vert_std", &FusionConfig::gnss_vert_std, json::required),
        json::field("gps_exact", &FusionConfig::gps_exact),
        json::field("gnss_vel_std", &FusionConfig::gnss_vel_std),
        json::field("init_speed_gate", &FusionConfig::init_speed_gate, json::required),
        json::field("comp_kinematic", &FusionConfig::comp_kinematic),
        json::field("accel_gate", &FusionConfig::accel_gate),
        json::field("accel_filter", &FusionConfig::accel_filter),
        json::field("gyro_filter", &FusionConfig::gyro_filter),
        json::field("mono", &FusionConfig::mono),
    };
};
