/*
 * Turns plot windows into layout records and back, with the channel name as the link, since a live
 * curve holds only an index into the recording's channel list. On the way out the index becomes a
 * name; on the way back the name is looked up and the curve's series rebuilt, and records that
 * find no channel are set aside with their place so that merge_dormant can put them back. A second
 * path keeps open windows valid when the channel list changes: window_curve_names has to run on
 * the old list, then rematch_window_curves on the new one, with the windows in the same order.
 */
#include <algorithm>

#include "app/disposition.hpp"

namespace app::disposition {

namespace {

// A dormant position is the index in `configs`, not in the result: for records A, B, C with only B
// missing, the result is A, C and B is set aside at 1.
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

// Positions count in the full list, so entries must come in ascending order. With [A, D], B at 1
// and C at 2, the inserts give [A, B, D] then [A, B, C, D]; taking C first would end as [A, B, D,
// C]. The clamp is worked out again for each insert because the list grows, and it keeps the
// iterator from going past the end.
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
    out.settings() = c.settings();
    // An index past the list leaves the record without a channel name instead of reading out of
    // bounds.
    if (c.channel < rec.channels.size()) out.channel = rec.channels[c.channel].name;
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
    o.settings() = w.settings();
    o.curves = curve_configs_of(w.curves, rec);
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
    const auto index = recording::data::channel_index(rec, c.channel);
    if (!index) return std::nullopt;
    plot_window::Curve k = plot_window::Curve::with_settings(*index, c.settings());
    k.refresh(rec);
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
    // Gathered locally, so a window that is not rebuilt leaves the caller's `dormant` untouched.
    // On success the caller's lists are replaced, not added to.
    DormantCurves left;
    std::vector<plot_window::Curve> curves = curves_from_configs(c.curves, rec, &left.curves);
    // A window waits for its channels; one that never had a curve is rebuilt empty.
    if (curves.empty() && !c.curves.empty() && needs_a_curve(c.kind)) return std::nullopt;
    plot_window::PlotWindow w(next_id, c.settings(), std::move(curves));
    w.pending_rect = w.rect;  // placed there on the first frame of the floating workspace
    // Missing X curves never stop the rebuild, as the test above looks only at `curves`.
    w.xy_x_curves = curves_from_configs(c.xy_x_curves, rec, &left.x_curves);
    if (dormant) *dormant = std::move(left);
    ++next_id;
    return w;
}

}  // namespace app::disposition

namespace app {

namespace {

// A bad index gives an empty name rather than no entry, so that names[i] still belongs to
// curves[i] in rematch.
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
    // A moved-from vector has no guaranteed content, so it is emptied before the kept curves are
    // pushed back in their old order.
    curves.clear();
    const std::size_t n = std::min(old.size(), names.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto index = recording::data::channel_index_exact(rec, names[i]);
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
        // rematch drops curves but never reorders them, so an equal count means each one kept its
        // place. After a drop, the later curves move down and the selection or solo could point at
        // another curve.
        if (w.curves.size() != before) {
            w.selected_curve.reset();
            w.solo_curve.reset();
        }
    }
}

}  // namespace app
