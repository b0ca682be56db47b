#include "app/disposition.hpp"

namespace app::disposition {

namespace {

std::vector<plot_window::Curve> curves_from_configs(std::span<const CurveConfig> configs,
                                                    const Recording& rec) {
    std::vector<plot_window::Curve> out;
    out.reserve(configs.size());
    for (const CurveConfig& c : configs)
        if (auto k = curve_from_config(c, rec)) out.push_back(std::move(*k));
    return out;
}

bool needs_a_curve(WindowKind kind) {
    return kind == WindowKind::Time || kind == WindowKind::Xy || kind == WindowKind::Table;
}

}  // namespace

CurveConfig curve_config_of(const plot_window::Curve& c, const Recording& rec) {
    CurveConfig out;
    if (c.channel < rec.channels.size()) out.channel = rec.channels[c.channel].name;
    out.color = c.color;
    out.filter = c.filter;
    out.y_mode = c.y_mode;
    out.hidden = c.hidden;
    out.shift_x = c.shift_x;
    out.ref_lines = c.ref_lines;
    out.area = c.area;
    out.man_top = c.man_top;
    out.man_bottom = c.man_bottom;
    out.best_fit = c.best_fit;
    out.x_axis = c.x_axis;
    return out;
}

std::vector<CurveConfig> curve_configs_of(std::span<const plot_window::Curve> curves, const Recording& rec) {
    std::vector<CurveConfig> out;
    out.reserve(curves.size());
    for (const plot_window::Curve& c : curves) out.push_back(curve_config_of(c, rec));
    return out;
}

WindowConfig window_config_of(const plot_window::PlotWindow& w, const Recording& rec) {
    WindowConfig o;
    o.title = w.title;
    o.y_layout = w.y_layout;
    o.curves = curve_configs_of(w.curves, rec);
    o.kind = w.kind;
    o.rect = w.rect;
    o.cursor_mode = w.cursor_mode;
    o.value_mode = w.value_mode;
    o.step_ms = w.step_ms;
    o.snap_auto = w.snap_auto;
    o.show_minmax = w.show_minmax;
    o.linked = w.linked;
    o.x_dist = w.x_dist;
    o.x_axis = w.x_axis;
    o.delta_rezero = w.delta_rezero;
    o.lap_bands = w.lap_bands;
    o.corner_cfg = w.corner_cfg;
    o.seg_mode = w.seg_mode;
    o.seg_step_m = w.seg_step_m;
    o.keep_pct = w.keep_pct;
    o.area_heights = w.area_heights;
    o.fx3d = w.fx3d;
    o.fx3d_yaw = w.fx3d_yaw;
    o.fx3d_pitch = w.fx3d_pitch;
    o.fx3d_zoom = w.fx3d_zoom;
    o.xy_mode = w.xy_mode;
    o.xy_points = w.xy_points;
    o.xy_marker = w.xy_marker;
    o.xy_point_radius = w.xy_point_radius;
    o.xy_point_filled = w.xy_point_filled;
    o.xy_x_curves = curve_configs_of(w.xy_x_curves, rec);
    o.table_hz = w.table_hz;
    o.hist_bins = w.hist_bins;
    o.hist_percent = w.hist_percent;
    o.hist_overlay = w.hist_overlay;
    o.hist_follow = w.hist_follow;
    o.psd_nfft = w.psd_nfft;
    o.psd_db = w.psd_db;
    o.psd_window = w.psd_window;
    o.psd_follow = w.psd_follow;
    o.rain_nfft = w.rain_nfft;
    o.rain_db = w.rain_db;
    o.rain_follow = w.rain_follow;
    o.gg_follow = w.gg_follow;
    o.gg_max = w.gg_max;
    o.trend_stat = w.trend_stat;
    o.bars_follow = w.bars_follow;
    o.xyz_yaw = w.xyz_yaw;
    o.xyz_pitch = w.xyz_pitch;
    o.xyz_zoom = w.xyz_zoom;
    o.xyz_persp = w.xyz_persp;
    o.xyz_connect = w.xyz_connect;
    o.xyz_follow = w.xyz_follow;
    return o;
}

std::vector<WindowConfig> window_configs_fold(std::span<const plot_window::PlotWindow> windows,
                                              const Recording& rec) {
    std::vector<WindowConfig> out;
    out.reserve(windows.size());
    for (const plot_window::PlotWindow& w : windows) out.push_back(window_config_of(w, rec));
    return out;
}

std::optional<plot_window::Curve> curve_from_config(const CurveConfig& c, const Recording& rec) {
    const auto index = data::channel_index_exact(rec, c.channel);
    if (!index) return std::nullopt;
    plot_window::Curve k = plot_window::Curve::make(*index, c.color);
    k.filter = c.filter;
    k.refresh(rec);
    k.y_mode = c.y_mode;
    k.hidden = c.hidden;
    k.shift_x = c.shift_x;
    k.ref_lines = c.ref_lines;
    k.man_top = c.man_top;
    k.man_bottom = c.man_bottom;
    k.best_fit = c.best_fit;
    k.area = c.area;
    k.x_axis = c.x_axis;
    return k;
}

std::optional<plot_window::PlotWindow> window_from_config(const WindowConfig& c, const Recording& rec,
                                                          std::uint64_t& next_id) {
    std::vector<plot_window::Curve> curves = curves_from_configs(c.curves, rec);
    if (curves.empty() && needs_a_curve(c.kind)) return std::nullopt;
    plot_window::PlotWindow w(next_id, c.title, std::move(curves), c.y_layout);
    w.kind = c.kind;
    w.rect = c.rect;
    w.pending_rect = c.rect;  // placed there on the first frame of the floating workspace
    w.cursor_mode = c.cursor_mode;
    w.value_mode = c.value_mode;
    w.step_ms = c.step_ms;
    w.snap_auto = c.snap_auto;
    w.show_minmax = c.show_minmax;
    w.linked = c.linked;
    w.x_dist = c.x_dist;
    w.x_axis = c.x_axis;
    w.delta_rezero = c.delta_rezero;
    w.lap_bands = c.lap_bands;
    if (c.corner_cfg) w.corner_cfg = *c.corner_cfg;
    if (c.seg_mode) w.seg_mode = *c.seg_mode;
    if (c.seg_step_m) w.seg_step_m = *c.seg_step_m;
    if (c.keep_pct) w.keep_pct = *c.keep_pct;
    if (!c.area_heights.empty()) w.area_heights = c.area_heights;
    w.fx3d = c.fx3d;
    w.fx3d_yaw = c.fx3d_yaw;
    w.fx3d_pitch = c.fx3d_pitch;
    w.fx3d_zoom = c.fx3d_zoom;
    w.xy_mode = c.xy_mode;
    w.xy_points = c.xy_points;
    w.xy_marker = c.xy_marker;
    w.xy_point_radius = c.xy_point_radius;
    w.xy_point_filled = c.xy_point_filled;
    w.xy_x_curves = curves_from_configs(c.xy_x_curves, rec);
    w.table_hz = c.table_hz;
    w.hist_bins = c.hist_bins;
    w.hist_percent = c.hist_percent;
    w.hist_overlay = c.hist_overlay;
    w.hist_follow = c.hist_follow;
    w.psd_nfft = c.psd_nfft;
    w.psd_db = c.psd_db;
    w.psd_window = c.psd_window;
    w.psd_follow = c.psd_follow;
    w.rain_nfft = c.rain_nfft;
    w.rain_db = c.rain_db;
    w.rain_follow = c.rain_follow;
    w.gg_follow = c.gg_follow;
    w.gg_max = c.gg_max;
    w.trend_stat = c.trend_stat;
    w.bars_follow = c.bars_follow;
    w.xyz_yaw = c.xyz_yaw;
    w.xyz_pitch = c.xyz_pitch;
    w.xyz_zoom = c.xyz_zoom;
    w.xyz_persp = c.xyz_persp;
    w.xyz_connect = c.xyz_connect;
    w.xyz_follow = c.xyz_follow;
    ++next_id;
    return w;
}

}  // namespace app::disposition

namespace app {

namespace {

std::vector<std::string> names_of(std::span<const plot_window::Curve> curves, const Recording& rec) {
    std::vector<std::string> out;
    out.reserve(curves.size());
    for (const plot_window::Curve& c : curves)
        out.push_back(c.channel < rec.channels.size() ? rec.channels[c.channel].name : std::string());
    return out;
}

void rematch(std::vector<plot_window::Curve>& curves, std::span<const std::string> names,
             const Recording& rec) {
    std::vector<plot_window::Curve> old = std::move(curves);
    curves.clear();
    const std::size_t n = std::min(old.size(), names.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto index = data::channel_index_exact(rec, names[i]);
        if (!index) continue;
        plot_window::Curve& k = old[i];
        k.channel = *index;
        k.refresh(rec);
        curves.push_back(std::move(k));
    }
}

}  // namespace

std::vector<WindowCurveNames> window_curve_names(std::span<const plot_window::PlotWindow> windows,
                                                 const Recording& rec) {
    std::vector<WindowCurveNames> out;
    out.reserve(windows.size());
    for (const plot_window::PlotWindow& w : windows)
        out.push_back({names_of(w.curves, rec), names_of(w.xy_x_curves, rec)});
    return out;
}

void rematch_window_curves(std::vector<plot_window::PlotWindow>& windows,
                           std::span<const WindowCurveNames> names, const Recording& rec) {
    const std::size_t n = std::min(windows.size(), names.size());
    for (std::size_t i = 0; i < n; ++i) {
        plot_window::PlotWindow& w = windows[i];
        const std::size_t before = w.curves.size();
        rematch(w.curves, names[i].curves, rec);
        rematch(w.xy_x_curves, names[i].x_curves, rec);
        // Caches built on the old curve list.
        w.lap_stats.reset();
        w.lap_stats_hash = 0;
        if (w.curves.size() != before) {
            w.selected_curve.reset();
            w.solo_curve.reset();
        }
    }
}

}  // namespace app
