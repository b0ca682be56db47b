#pragma once
// Nested records of the layout file: tabs, windows, curves, channel settings, video, minimap and
// sound analyser.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsp/dsp.hpp"
#include "records/corner_config.hpp"
#include "records/prefs_enums.hpp"
#include "records/window_settings.hpp"

enum class MapBackground : std::uint8_t { Plan, Satellite, Aucun };

// A curve's record: its settings and the name of its channel.
struct CurveConfig : CurveSettings {
    std::string channel;
    friend bool operator==(const CurveConfig&, const CurveConfig&) = default;
};

// A window's record: its settings and its curves.
struct WindowConfig : WindowSettings {
    std::vector<CurveConfig> curves;
    std::vector<CurveConfig> xy_x_curves;
    friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct TabConfig {
    std::string name;
    std::vector<WindowConfig> windows;
    bool map_open = false;
    std::optional<std::array<float, 4>> map_rect;
    std::optional<std::string> map_lat;
    std::optional<std::string> map_lng;
    bool map_gps_manual = false;
    bool map_car = true;
    std::optional<std::string> map_slip;
    std::optional<double> map_slip_sign;
    std::optional<std::string> map_color;
    std::optional<bool> map_color_auto;
    std::optional<double> map_color_lo;
    std::optional<double> map_color_hi;
    std::optional<bool> map_corners;
    std::optional<CornerConfig> map_corner_cfg;
    std::optional<MapBackground> map_background;
    friend bool operator==(const TabConfig&, const TabConfig&) = default;
};

struct ChannelCalConfig {
    std::string channel;
    double scale = 1.0;
    double offset = 0.0;
    std::string unit;
    friend bool operator==(const ChannelCalConfig&, const ChannelCalConfig&) = default;
};

struct ChannelFilterConfig {
    std::string channel;
    dsp::Filter filter;
    friend bool operator==(const ChannelFilterConfig&, const ChannelFilterConfig&) = default;
};

struct VirtualChannelConfig {
    std::string channel;
    std::string formula;
    friend bool operator==(const VirtualChannelConfig&, const VirtualChannelConfig&) = default;
};

struct GlossaryEntry {
    std::string channel;
    std::string description;
    friend bool operator==(const GlossaryEntry&, const GlossaryEntry&) = default;
};

struct VideoViewConfig {
    float yaw = 0.0f;
    float pitch = 0.0f;
    float fov = 100.0f;
    friend bool operator==(const VideoViewConfig&, const VideoViewConfig&) = default;
};

struct VideoConfig {
    std::string path;
    bool spherical = false;
    double offset_s = 0.0;
    std::optional<double> epoch_utc;
    bool open = false;
    std::vector<VideoViewConfig> views;
    std::optional<double> duration_s;
    bool linked = true;
    std::optional<VideoQuality> quality;
    std::optional<bool> level;
    std::optional<float> mount_deg;
    std::optional<LaneDetail> lane_detail;
    bool angle_locked = false;
    friend bool operator==(const VideoConfig&, const VideoConfig&) = default;
};

struct MinimapConfig {
    bool open = false;
    bool transparent = false;
    std::optional<std::array<float, 4>> rect;
    friend bool operator==(const MinimapConfig&, const MinimapConfig&) = default;
};

struct AnalyseurConfig {
    bool open = false;
    AnalyseurMode mode = AnalyseurMode::Instantane;
    std::uint64_t nfft = 2048;
    double duree_s = 10.0;
    float plage_db = 80.0f;
    double pics_min = 30.0;
    double pics_max = 300.0;
    double saut_max_pct = 20.0;
    bool estimer_regime = false;
    std::uint32_t cylindres = 4;
    friend bool operator==(const AnalyseurConfig&, const AnalyseurConfig&) = default;
};

// The glossary file: a bare JSON array of entries with only white space around it.
std::expected<std::vector<GlossaryEntry>, std::string> glossary_from_json(
    std::span<const std::uint8_t> bytes);
// Every entry of the glossary, blank ones included, sorted by channel name, in the pretty form.
std::string glossary_file_text(const std::map<std::string, std::string>& glossary);
// The layout's glossary list: the entries whose description is not blank, sorted by channel name.
std::vector<GlossaryEntry> glossary_layout_entries(const std::map<std::string, std::string>& glossary);
