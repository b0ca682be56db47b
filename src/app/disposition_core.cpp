#include "app/disposition.hpp"

#include <algorithm>

namespace app::disposition {

namespace {

std::vector<plot_window::Curve> curves_from_configs(std::span<const CurveConfig> configs,
                                                    const Recording& rec,
                                                    std::vector<DormantCurve>* dormant = nullptr) {
    std::vector<plot_window::Curve> out;
    out.reserve(configs.size());
    for (std::size_t i = 0; i < configs.size(); ++i) {
        if (auto k = curve_from_config(configs[i], rec))
            out.push_back(std::move(*k));
        else if (dormant)
            dormant->push_back({i, configs[i]});
    }
    return out;
}

template <class Entry, class Config>
void merge_at_places(std::vector<Config>& list, std::span<const Entry> dormant) {
    for (const Entry& d : dormant)
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(d.position, list.size())), d.config);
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

namespace {

// The settings a window and its record hold under the same name and type, copied one way.
template <class From, class To>
void copy_plain_settings(const From& f, To& t) {
    t.cursor_mode = f.cursor_mode;
    t.value_mode = f.value_mode;
    t.step_ms = f.step_ms;
    t.snap_auto = f.snap_auto;
    t.show_minmax = f.show_minmax;
    t.linked = f.linked;
    t.x_dist = f.x_dist;
    t.x_axis = f.x_axis;
    t.delta_rezero = f.delta_rezero;
    t.lap_bands = f.lap_bands;
    t.fx3d = f.fx3d;
    t.fx3d_yaw = f.fx3d_yaw;
    t.fx3d_pitch = f.fx3d_pitch;
    t.fx3d_zoom = f.fx3d_zoom;
    t.xy_mode = f.xy_mode;
    t.xy_points = f.xy_points;
    t.xy_marker = f.xy_marker;
    t.xy_point_radius = f.xy_point_radius;
    t.xy_point_filled = f.xy_point_filled;
    t.table_hz = f.table_hz;
    t.hist_bins = f.hist_bins;
    t.hist_percent = f.hist_percent;
    t.hist_overlay = f.hist_overlay;
    t.hist_follow = f.hist_follow;
    t.psd_nfft = f.psd_nfft;
    t.psd_db = f.psd_db;
    t.psd_window = f.psd_window;
    t.psd_follow = f.psd_follow;
    t.rain_nfft = f.rain_nfft;
    t.rain_db = f.rain_db;
    t.rain_follow = f.rain_follow;
    t.gg_follow = f.gg_follow;
    t.gg_max = f.gg_max;
    t.trend_stat = f.trend_stat;
    t.bars_follow = f.bars_follow;
    t.xyz_yaw = f.xyz_yaw;
    t.xyz_pitch = f.xyz_pitch;
    t.xyz_zoom = f.xyz_zoom;
    t.xyz_persp = f.xyz_persp;
    t.xyz_connect = f.xyz_connect;
    t.xyz_follow = f.xyz_follow;
}

}  // namespace

WindowConfig window_config_of(const plot_window::PlotWindow& w, const Recording& rec) {
    WindowConfig o;
    o.title = w.title;
    o.y_layout = w.y_layout;
    o.curves = curve_configs_of(w.curves, rec);
    o.kind = w.kind;
    o.rect = w.rect;
    copy_plain_settings(w, o);
    o.corner_cfg = w.corner_cfg;
    o.seg_mode = w.seg_mode;
    o.seg_step_m = w.seg_step_m;
    o.keep_pct = w.keep_pct;
    o.area_heights = w.area_heights;
    o.xy_x_curves = curve_configs_of(w.xy_x_curves, rec);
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
    // Exact name first, then a source-prefixed channel ("run:speed" for "speed"), so that a
    // layout rebuilt on a merged or prefixed file keeps its curves.
    const auto index = data::channel_index(rec, c.channel);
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

void merge_dormant(std::vector<CurveConfig>& list, std::span<const DormantCurve> dormant) {
    merge_at_places(list, dormant);
}

void merge_dormant(std::vector<WindowConfig>& list, std::span<const DormantWindow> dormant) {
    merge_at_places(list, dormant);
}

std::optional<plot_window::PlotWindow> window_from_config(const WindowConfig& c, const Recording& rec,
                                                          std::uint64_t& next_id, DormantCurves* dormant) {
    DormantCurves left;
    std::vector<plot_window::Curve> curves = curves_from_configs(c.curves, rec, &left.curves);
    // A window waits for its channels; one that never had a curve is rebuilt empty.
    if (curves.empty() && !c.curves.empty() && needs_a_curve(c.kind)) return std::nullopt;
    plot_window::PlotWindow w(next_id, c.title, std::move(curves), c.y_layout);
    w.kind = c.kind;
    w.rect = c.rect;
    w.pending_rect = c.rect;  // placed there on the first frame of the floating workspace
    copy_plain_settings(c, w);
    if (c.corner_cfg) w.corner_cfg = *c.corner_cfg;
    if (c.seg_mode) w.seg_mode = *c.seg_mode;
    if (c.seg_step_m) w.seg_step_m = *c.seg_step_m;
    if (c.keep_pct) w.keep_pct = *c.keep_pct;
    if (!c.area_heights.empty()) w.area_heights = c.area_heights;
    w.xy_x_curves = curves_from_configs(c.xy_x_curves, rec, &left.x_curves);
    if (dormant) *dormant = std::move(left);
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
