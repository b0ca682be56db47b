/*
 * Maps the layout's nested records to JSON keys, from tabs down through windows to curves, plus
 * the channel, video, minimap and sound analyser settings. The library finds a nested record's
 * mapping by its type, so a tab's list names its windows without repeating their keys.
 * Specialisations must be declared before a use that would instantiate the general template, which
 * is why inner records come first and the headers for enums and corner settings are included
 * above. A member added to a struct also needs a field here to be stored.
 */
#pragma once
// How the records of layout_records.hpp read and write as JSON.
#include "json/json.hpp"
#include "records/corner_config_json.hpp"
#include "records/layout_records.hpp"
#include "records/prefs_enums_json.hpp"

// The strings follow the enumerator order, Plan as 0, Satellite as 1 and Aucun as 2, and they are
// the stored spelling, so changing one affects existing layouts.
VELKOR_JSON_ENUM(MapBackground, "Plan", "Satellite", "Aucun");
// Apart from the channel, these members are inherited from CurveSettings, and in C++ a pointer
// such as &CurveConfig::color then has the base class as its class type. The JSON object stays
// flat all the same: the settings sit beside the channel name, not in a nested object.
template <>
struct json::Record<CurveConfig> {
    static constexpr std::string_view name = "CurveConfig";
    static constexpr auto fields = std::tuple{
        json::field("channel", &CurveConfig::channel, json::required),
        json::field("color", &CurveConfig::color, json::required),
        json::field("filter", &CurveConfig::filter, json::required),
        json::field("y_mode", &CurveConfig::y_mode),
        json::field("hidden", &CurveConfig::hidden),
        json::field("shift_x", &CurveConfig::shift_x),
        json::field("ref_lines", &CurveConfig::ref_lines),
        json::field("area", &CurveConfig::area),
        json::field("man_top", &CurveConfig::man_top),
        json::field("man_bottom", &CurveConfig::man_bottom),
        json::field("best_fit", &CurveConfig::best_fit),
        json::field("x_axis", &CurveConfig::x_axis),
    };
};
// Curves and xy_x_curves belong to this record, and the other members come from WindowSettings,
// again stored flat. The title, the y layout and the curve list are marked required; the options
// for the various window kinds are not, so a layout that lacks them can still be read. The corner
// settings, seg_mode, seg_step_m and keep_pct alone carry the null_default flag, which should stay
// with them if the list is reordered.
template <>
struct json::Record<WindowConfig> {
    static constexpr std::string_view name = "WindowConfig";
    static constexpr auto fields = std::tuple{
        json::field("title", &WindowConfig::title, json::required),
        json::field("y_layout", &WindowConfig::y_layout, json::required),
        json::field("curves", &WindowConfig::curves, json::required),
        json::field("kind", &WindowConfig::kind),
        json::field("rect", &WindowConfig::rect),
        json::field("cursor_mode", &WindowConfig::cursor_mode),
        json::field("value_mode", &WindowConfig::value_mode),
        json::field("step_ms", &WindowConfig::step_ms),
        json::field("snap_auto", &WindowConfig::snap_auto),
        json::field("show_minmax", &WindowConfig::show_minmax),
        json::field("linked", &WindowConfig::linked),
        json::field("x_dist", &WindowConfig::x_dist),
        json::field("x_axis", &WindowConfig::x_axis),
        json::field("delta_rezero", &WindowConfig::delta_rezero),
        json::field("lap_bands", &WindowConfig::lap_bands),
        json::field("corner_cfg", &WindowConfig::corner_cfg, json::null_default),
        json::field("seg_mode", &WindowConfig::seg_mode, json::null_default),
        json::field("seg_step_m", &WindowConfig::seg_step_m, json::null_default),
        json::field("keep_pct", &WindowConfig::keep_pct, json::null_default),
        json::field("area_heights", &WindowConfig::area_heights),
        json::field("fx3d", &WindowConfig::fx3d),
        json::field("fx3d_yaw", &WindowConfig::fx3d_yaw),
        json::field("fx3d_pitch", &WindowConfig::fx3d_pitch),
        json::field("fx3d_zoom", &WindowConfig::fx3d_zoom),
        json::field("xy_mode", &WindowConfig::xy_mode),
        json::field("xy_points", &WindowConfig::xy_points),
        json::field("xy_marker", &WindowConfig::xy_marker),
        json::field("xy_point_radius", &WindowConfig::xy_point_radius),
        json::field("xy_point_filled", &WindowConfig::xy_point_filled),
        json::field("xy_x_curves", &WindowConfig::xy_x_curves),
        json::field("table_hz", &WindowConfig::table_hz),
        json::field("hist_bins", &WindowConfig::hist_bins),
        json::field("hist_percent", &WindowConfig::hist_percent),
        json::field("hist_overlay", &WindowConfig::hist_overlay),
        json::field("hist_follow", &WindowConfig::hist_follow),
        json::field("psd_nfft", &WindowConfig::psd_nfft),
        json::field("psd_db", &WindowConfig::psd_db),
        json::field("psd_window", &WindowConfig::psd_window),
        json::field("psd_follow", &WindowConfig::psd_follow),
        json::field("rain_nfft", &WindowConfig::rain_nfft),
        json::field("rain_db", &WindowConfig::rain_db),
        json::field("rain_follow", &WindowConfig::rain_follow),
        json::field("gg_follow", &WindowConfig::gg_follow),
        json::field("gg_max", &WindowConfig::gg_max),
        json::field("trend_stat", &WindowConfig::trend_stat),
        json::field("bars_follow", &WindowConfig::bars_follow),
        json::field("xyz_yaw", &WindowConfig::xyz_yaw),
        json::field("xyz_pitch", &WindowConfig::xyz_pitch),
        json::field("xyz_zoom", &WindowConfig::xyz_zoom),
        json::field("xyz_persp", &WindowConfig::xyz_persp),
        json::field("xyz_connect", &WindowConfig::xyz_connect),
        json::field("xyz_follow", &WindowConfig::xyz_follow),
    };
};
// No key is marked required, so a tab can be stored with as little as its name. The optional map
// settings then remain unset, which differs from a stored false or 0: map_color_auto, for one, can
// be unset, true or false. The plain flag map_car defaults to true.
template <>
struct json::Record<TabConfig> {
    static constexpr std::string_view name = "TabConfig";
    static constexpr auto fields = std::tuple{
        json::field("name", &TabConfig::name),
        json::field("windows", &TabConfig::windows),
        json::field("map_open", &TabConfig::map_open),
        json::field("map_rect", &TabConfig::map_rect),
        json::field("map_lat", &TabConfig::map_lat),
        json::field("map_lng", &TabConfig::map_lng),
        json::field("map_gps_manual", &TabConfig::map_gps_manual),
        json::field("map_car", &TabConfig::map_car),
        json::field("map_slip", &TabConfig::map_slip),
        json::field("map_slip_sign", &TabConfig::map_slip_sign),
        json::field("map_color", &TabConfig::map_color),
        json::field("map_color_auto", &TabConfig::map_color_auto),
        json::field("map_color_lo", &TabConfig::map_color_lo),
        json::field("map_color_hi", &TabConfig::map_color_hi),
        json::field("map_corners", &TabConfig::map_corners),
        json::field("map_corner_cfg", &TabConfig::map_corner_cfg),
        json::field("map_background", &TabConfig::map_background),
    };
};
// Scale and offset are marked required with the channel, so a calibration cannot silently fall
// back to the neutral 1.0 and 0.0. A missing unit reads as an empty text.
template <>
struct json::Record<ChannelCalConfig> {
    static constexpr std::string_view name = "ChannelCalConfig";
    static constexpr auto fields = std::tuple{
        json::field("channel", &ChannelCalConfig::channel, json::required),
        json::field("scale", &ChannelCalConfig::scale, json::required),
        json::field("offset", &ChannelCalConfig::offset, json::required),
        json::field("unit", &ChannelCalConfig::unit),
    };
};
// Both keys are marked required, because a filter has no use without the channel it applies to.
// The filter's own JSON form is defined with its type, not here.
template <>
struct json::Record<ChannelFilterConfig> {
    static constexpr std::string_view name = "ChannelFilterConfig";
    static constexpr auto fields = std::tuple{
        json::field("channel", &ChannelFilterConfig::channel, json::required),
        json::field("filter", &ChannelFilterConfig::filter, json::required),
    };
};
// The formula is stored as plain text; reading this record does not check that it can be
// evaluated.
template <>
struct json::Record<VirtualChannelConfig> {
    static constexpr std::string_view name = "VirtualChannelConfig";
    static constexpr auto fields = std::tuple{
        json::field("channel", &VirtualChannelConfig::channel, json::required),
        json::field("formula", &VirtualChannelConfig::formula, json::required),
    };
};
// Used by the glossary file and by the layout's list alike, so a change of key affects both. The
// description is marked required even when blank, and the file form does write blank ones.
template <>
struct json::Record<GlossaryEntry> {
    static constexpr std::string_view name = "GlossaryEntry";
    static constexpr auto fields = std::tuple{
        json::field("channel", &GlossaryEntry::channel, json::required),
        json::field("description", &GlossaryEntry::description, json::required),
    };
};
// An empty object gives the struct's view: yaw and pitch 0 and a field of view of 100.
template <>
struct json::Record<VideoViewConfig> {
    static constexpr std::string_view name = "VideoViewConfig";
    static constexpr auto fields = std::tuple{
        json::field("yaw", &VideoViewConfig::yaw),
        json::field("pitch", &VideoViewConfig::pitch),
        json::field("fov", &VideoViewConfig::fov),
    };
};
// The path alone is marked required. Without the other keys a video reads as linked, closed, not
// spherical and with offset 0, while epoch_utc, duration_s, quality, level, mount_deg and
// lane_detail stay unset, so code using them must handle the empty case.
template <>
struct json::Record<VideoConfig> {
    static constexpr std::string_view name = "VideoConfig";
    static constexpr auto fields = std::tuple{
        json::field("path", &VideoConfig::path, json::required),
        json::field("spherical", &VideoConfig::spherical),
        json::field("offset_s", &VideoConfig::offset_s),
        json::field("epoch_utc", &VideoConfig::epoch_utc),
        json::field("open", &VideoConfig::open),
        json::field("views", &VideoConfig::views),
        json::field("duration_s", &VideoConfig::duration_s),
        json::field("linked", &VideoConfig::linked),
        json::field("quality", &VideoConfig::quality),
        json::field("level", &VideoConfig::level),
        json::field("mount_deg", &VideoConfig::mount_deg),
        json::field("lane_detail", &VideoConfig::lane_detail),
        json::field("angle_locked", &VideoConfig::angle_locked),
    };
};
// An absent rect stays unset, which keeps "no stored position" apart from a rectangle of zeros.
template <>
struct json::Record<MinimapConfig> {
    static constexpr std::string_view name = "MinimapConfig";
    static constexpr auto fields = std::tuple{
        json::field("open", &MinimapConfig::open),
        json::field("transparent", &MinimapConfig::transparent),
        json::field("rect", &MinimapConfig::rect),
    };
};
// The keys are part of the stored format and match the member names as they stand. None is marked
// required: an empty object reads as a closed analyser in Instantane mode with nfft 2048, 10 s, 80
// dB, a 30 to 300 peak range and 4 for cylindres.
template <>
struct json::Record<AnalyseurConfig> {
    static constexpr std::string_view name = "AnalyseurConfig";
    static constexpr auto fields = std::tuple{
        json::field("open", &AnalyseurConfig::open),
        json::field("mode", &AnalyseurConfig::mode),
        json::field("nfft", &AnalyseurConfig::nfft),
        json::field("duree_s", &AnalyseurConfig::duree_s),
        json::field("plage_db", &AnalyseurConfig::plage_db),
        json::field("pics_min", &AnalyseurConfig::pics_min),
        json::field("pics_max", &AnalyseurConfig::pics_max),
        json::field("saut_max_pct", &AnalyseurConfig::saut_max_pct),
        json::field("estimer_regime", &AnalyseurConfig::estimer_regime),
        json::field("cylindres", &AnalyseurConfig::cylindres),
    };
};
