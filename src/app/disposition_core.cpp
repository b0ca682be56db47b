#include "app/disposition.hpp"

namespace app::disposition {

namespace {

plot_window::Curve curve_from_config(const CurveConfig& c, std::size_t channel) {
    plot_window::Curve k = plot_window::Curve::make(channel, c.color);
    k.filter = c.filter;
    k.y_mode = c.y_mode;
    k.hidden = c.hidden;
    k.shift_x = c.shift_x;
    k.ref_lines = c.ref_lines;
    k.area = c.area;
    k.man_top = c.man_top;
    k.man_bottom = c.man_bottom;
    k.best_fit = c.best_fit;
    k.x_axis = c.x_axis;
    return k;
}

std::vector<plot_window::Curve> curves_from_configs(std::span<const CurveConfig> configs, const Recording& rec) {
    std::vector<plot_window::Curve> out;
    for (const CurveConfig& c : configs)
        if (auto i = data::channel_index_exact(rec, c.channel)) {
            out.push_back(curve_from_config(c, *i));
            out.back().refresh(rec);
        }
    return out;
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
    WindowConfig out;
    out.title = w.title;
    out.y_layout = w.y_layout;
    out.curves = curve_configs_of(w.curves, rec);
    out.kind = w.kind;
    out.rect = w.rect;
    return out;
}

std::optional<plot_window::PlotWindow> window_from_config(const WindowConfig& c, const Recording& rec,
                                                          std::uint64_t id) {
    std::vector<plot_window::Curve> curves = curves_from_configs(c.curves, rec);
    if (!c.curves.empty() && curves.empty()) return std::nullopt;
    plot_window::PlotWindow w(id, c.title, std::move(curves), c.y_layout);
    w.kind = c.kind;
    w.rect = c.rect;
    return w;
}

}  // namespace app::disposition
