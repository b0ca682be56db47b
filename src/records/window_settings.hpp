#pragma once
// The stored settings of a plot or instrument window and of one of its curves. The live window
// and curve hold them, and so do their layout records: a save copies them whole and a load gives
// them back whole.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dsp/dsp.hpp"
#include "records/corner_config.hpp"
#include "records/prefs_enums.hpp"

// Every stored setting of a curve but its channel, which the live curve holds by index and its
// record by name.
struct CurveSettings {
    std::array<std::uint8_t, 4> color{255, 255, 255, 255};
    dsp::Filter filter;
    CurveYMode y_mode;
    bool hidden = false;
    double shift_x = 0.0;
    std::vector<RefLine> ref_lines;
    std::uint64_t area = 0;
    float man_top = 0.0f;
    float man_bottom = 1.0f;
    std::optional<std::uint64_t> best_fit;
    std::uint64_t x_axis = 0;

    CurveSettings& settings() { return *this; }
    const CurveSettings& settings() const { return *this; }
    friend bool operator==(const CurveSettings&, const CurveSettings&) = default;
};

// Every stored setting of a window but its curves, which name their channels. A record carries
// the settings of every window kind.
struct WindowSettings {
    std::string title;
    YLayout y_layout;
    WindowKind kind = WindowKind::Time;
    std::optional<std::array<float, 4>> rect;
    CursorMode cursor_mode = CursorMode::Vertical;
    ValueMode value_mode = ValueMode::Right;
    double step_ms = 10.0;
    bool snap_auto = false;
    bool show_minmax = false;
    bool linked = true;
    bool x_dist = false;
    XAxis x_axis = XAxis::Time;
    bool delta_rezero = true;
    bool lap_bands = true;
    CornerConfig corner_cfg;
    SegMode seg_mode = SegMode::Sectors;
    double seg_step_m = 200.0;
    double keep_pct = 107.0;
    // The time graph's areas by relative height, top first; a record without any has one area.
    std::vector<float> area_heights;
    bool fx3d = false;
    float fx3d_yaw = 0.55f;
    float fx3d_pitch = 0.35f;
    float fx3d_zoom = 1.0f;
    XyMode xy_mode = XyMode::Graph;
    bool xy_points = false;
    MarkerShape xy_marker = MarkerShape::Circle;
    float xy_point_radius = 2.0f;
    bool xy_point_filled = true;
    double table_hz = 1.0;
    std::uint64_t hist_bins = 40;
    bool hist_percent = true;
    bool hist_overlay = false;
    bool hist_follow = true;
    std::uint64_t psd_nfft = 1024;
    bool psd_db = true;
    PsdWindow psd_window = PsdWindow::Hann;
    bool psd_follow = true;
    std::uint64_t rain_nfft = 256;
    float rain_db = 80.0f;
    bool rain_follow = true;
    bool gg_follow = true;
    double gg_max = 0.0;
    TrendStat trend_stat = TrendStat::Max;
    bool bars_follow = true;
    float xyz_yaw = 0.7f;
    float xyz_pitch = 0.42f;
    float xyz_zoom = 1.0f;
    bool xyz_persp = false;
    bool xyz_connect = false;
    bool xyz_follow = true;

    WindowSettings& settings() { return *this; }
    const WindowSettings& settings() const { return *this; }
    friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};
