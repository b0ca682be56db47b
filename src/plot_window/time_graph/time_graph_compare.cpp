// Time graph body in compare mode: every curve drawn once per compared source on lap-relative X.
#include <algorithm>
#include <cmath>
#include <span>

#include "draw/ui/mono_text.hpp"
#include "draw/ui/plot.hpp"
#include "imgui.h"
#include "plot_window/instruments/instrument_menus.hpp"
#include "plot_window/sources.hpp"
#include "plot_window/time_graph/compare.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "plot_window/time_graph/time_graph_menus.hpp"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace plot_window {

namespace {

ImU32 im8(const Rgba8& c) {
    return tarsk::to_imgui({c[0], c[1], c[2], c[3]});
}
tarsk::Rgba rgba(const Rgba8& c) {
    return {c[0], c[1], c[2], c[3]};
}

double into_band(double v, Range r, Range band) {
    return (band.second - band.first) * (v - r.first) / std::max(r.second - r.first, 2.220446049250313e-16) +
           band.first;
}

struct Readout {
    std::string text;
    Rgba8 colour;
};

// What the steps of one compare-mode frame share.
struct CompareFrame {
    PlotWindow& w;
    const Recording& rec;
    std::span<const CompareOverlay> overlays;
    XAxis axis = XAxis::Time;
    std::span<const std::optional<XMapping>> maps;
    const std::optional<XMapping>* first_map = nullptr;  // kept in the window's cache
    const XMapping* xmap = nullptr;
    Range full{0.0, 1.0};
    std::optional<std::vector<Range>> bands;
    std::vector<Range> ranges;         // one Y range per curve, common to every source
    float column = 0.0f, left = 0.0f;  // the scale column's width and the plot's left edge

    double tx(double t) const { return xmap ? xmap->to_x(t) : t; }
    double tt(double x) const { return xmap ? xmap->to_t(x) : x; }
    const XMapping* map_of(std::size_t o) const { return o < maps.size() && maps[o] ? &*maps[o] : nullptr; }
};

// On a Distance or Position axis each source has its own mapping from its time since start to
// X; the window's X mapping is the first source's, through which the lap-relative cursor
// crosses.
void x_mappings(CompareFrame& f) {
    static const std::optional<XMapping> no_map;
    f.first_map = &no_map;
    f.axis = effective_x_axis(f.w);
    if (f.axis != XAxis::Time) {
        f.maps = f.axis == XAxis::Distance ? overlay_distance_maps(f.overlays, f.w.overlay_maps)
                                           : overlay_position_maps(f.overlays, f.w.overlay_maps);
        for (const auto& m : f.maps)
            if (m && !*f.first_map) f.first_map = &m;
        if (!*f.first_map) f.maps = {};
    }
    f.xmap = *f.first_map ? &**f.first_map : nullptr;
    f.full = f.xmap ? *mapped_x_range(f.maps) : compare_x_range(f.overlays);
}

// Every visible curve once per source that has a place on the axis: its points, and the readout
// lines in the sources' colours. `y_lo`, `y_hi`: the drawn values' extent outside bands.
std::vector<Readout> draw_source_curves(const CompareFrame& f, draw::plot::Plot& p, Range view,
                                        double cursor_x, double& y_lo, double& y_hi) {
    const PlotWindow& w = f.w;
    const Recording& rec = f.rec;
    std::vector<Readout> readouts;
    for (std::size_t k = 0; k < w.curves.size(); ++k) {
        const Curve& c = w.curves[k];
        if (c.hidden) continue;
        const std::string label = curve_label(rec, c);
        const bool rezero = w.delta_rezero && c.channel < rec.channels.size() &&
                            is_delta_channel(rec.channels[c.channel].name);
        for (std::size_t o = 0; o < f.overlays.size(); ++o) {
            const CompareOverlay& ov = f.overlays[o];
            const XMapping* m = f.map_of(o);
            if (f.xmap && !m) continue;  // a source without distance has no place on this axis
            const auto s = overlay_series(rec, c, ov);
            if (!s) continue;
            const double zero = rezero ? rezero_value(*s, ov, view.first, m) : 0.0;
            double d_lo = 0.0, d_hi = 0.0;
            std::vector<std::pair<double, double>> pts =
                overlay_points(c, o, *s, ov, m, view.first, view.second, w.plot_width, d_lo, d_hi);
            for (auto& pt : pts) {
                pt.second -= zero;
                if (f.bands) pt.second = into_band(pt.second, f.ranges[k], (*f.bands)[k]);
            }
            if (!f.bands && std::isfinite(d_lo) && std::isfinite(d_hi))
                y_lo = std::min(y_lo, d_lo - zero), y_hi = std::max(y_hi, d_hi - zero);
            p.curve(pts, im8(ov.colour), ov.selected ? 2.4f : 1.4f);
            const double t = overlay_time_at(ov, m, cursor_x);
            const double t0 = overlay_time_at(ov, m, view.first), t1 = overlay_time_at(ov, m, view.second);
            const double v = readout_stat(w.read_mode, s->times, s->values, t0, t1, t, c.nan_bridge);
            readouts.push_back(
                {readout_line(overlay_line_name(label, ov), w.read_mode, v - zero, std::nullopt), ov.colour});
        }
    }
    return readouts;
}

// Y bounds (bands, the fixed shared range, or the drawn values padded), the zero line, the
// cursor and the pending lap cuts.
void fit_y_and_guides(const CompareFrame& f, draw::plot::Plot& p, double y_lo, double y_hi, double cursor_x) {
    const PlotWindow& w = f.w;
    const tarsk::Palette& pal = tarsk::theme::current_palette();
    if (f.bands) {
        p.set_y_bounds(-0.015, 1.015);
    } else if (w.y_layout.kind == YLayout::Kind::SharedFixed) {
        p.set_y_bounds(w.y_layout.min, w.y_layout.max);
    } else if (std::isfinite(y_lo) && std::isfinite(y_hi)) {
        const auto [lo, hi] = widen_flat(y_lo, y_hi);
        const double pad = std::max(0.05 * (hi - lo), 2.220446049250313e-16);
        p.set_y_bounds(lo - pad, hi + pad);
    }
    if (!f.bands) p.hline(0.0, tarsk::to_imgui(pal.colours[45 % pal.colours.size()]), 1.0f);
    p.keep_still_items();
    p.vline(cursor_x, tarsk::to_imgui(pal[tarsk::Slot::accent]), 1.0f);
    // Pending lap cuts, marked at display times like the cursor.
    for (double cut : w.manual_cuts) p.vline(f.tx(cut), IM_COL32(224, 48, 48, 255), 1.6f);
}

// A horizontal drag shifts the selected source instead of panning (in seconds: on a distance
// axis, through the first source's mapping at the cursor).
void offset_drag(const CompareFrame& f, const draw::plot::Plot& p, const draw::plot::Response& resp,
                 double cursor_x) {
    PlotWindow& w = f.w;
    if (w.offset_drag && resp.dragging && resp.drag_button == 0 && resp.drag_delta.x != 0.0f) {
        const double x_a = p.to_plot({0.0f, 0.0f}).first, x_b = p.to_plot({resp.drag_delta.x, 0.0f}).first;
        const double dx = f.xmap ? f.tt(cursor_x + (x_b - x_a)) - f.tt(cursor_x) : x_b - x_a;
        if (std::isfinite(dx)) w.time_shift_request = w.time_shift_request.value_or(0.0) + dx;
    }
}

// Keys while hovered: the cursor steps in lap-relative seconds, zooms act on X. True when a key
// moved the cursor.
bool cursor_keys(const CompareFrame& f, const draw::plot::Response& resp, double& cursor) {
    PlotWindow& w = f.w;
    bool key_moved = false;
    if (resp.hovered && !ImGui::GetIO().WantTextInput && !ImGui::IsAnyItemActive()) {
        const double step = std::max(usable_step_ms(w.step_ms) / 1000.0, 1e-4);
        if (auto t = time_graph_keys(cursor, step, w, w.x_range, f.full, *f.first_map)) {
            key_moved = true;
            cursor = std::clamp(*t, f.tt(f.full.first), f.tt(f.full.second));
            tarsk::request_repaint(ImGui::GetCurrentContext());
        }
        if (w.pending_x_range) tarsk::request_repaint(ImGui::GetCurrentContext());
    }
    return key_moved;
}

// The X range drawn, kept in the window (a repaint while it still moves), with its times and the
// cursor's distance on a mapped axis.
void keep_x_range(const CompareFrame& f, const draw::plot::Plot& p, double cursor_x) {
    PlotWindow& w = f.w;
    const Range now{p.bounds().x0, p.bounds().x1};
    const double moved = std::abs(now.first - w.x_range.first) + std::abs(now.second - w.x_range.second);
    if (moved > std::max(std::abs(now.second - now.first), 1.0) * 1e-9)
        tarsk::request_repaint(ImGui::GetCurrentContext());
    w.x_range = now;
    w.x_time_range.reset();
    w.cursor_distance.reset();
    if (f.xmap) w.x_time_range = Range{f.tt(w.x_range.first), f.tt(w.x_range.second)};
    // A position along the first source's path is no distance of the others: only a distance
    // axis places the sources at the cursor's metres.
    if (f.xmap && f.axis == XAxis::Distance) w.cursor_distance = cursor_x;
}

// After a key moved the cursor, the pointer takes it back only once it moves.
void follow_pointer(PlotWindow& w, const draw::plot::Response& resp, bool key_moved,
                    std::optional<double> hover, double& cursor) {
    const ImVec2 md = ImGui::GetIO().MouseDelta;
    if (key_moved)
        w.cursor_key_hold = true;
    else if (md.x != 0.0f || md.y != 0.0f)
        w.cursor_key_hold = false;
    if (hover && !w.cursor_key_hold && resp.pointer_acted) cursor = *hover;
}

// Each band's range at its top and bottom, in its curve's colour: every curve of an area in a
// column of its own, side by side, except in Lanes where each has its band. Then the readout, one
// line per curve and source, in the source's colour made legible on its plate.
void draw_scales_and_readouts(const CompareFrame& f, const draw::plot::Plot& p,
                              const std::vector<Readout>& readouts) {
    const PlotWindow& w = f.w;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 pmin = p.min(), pmax = p.max();
    if (f.bands) {
        const std::size_t areas = std::max<std::size_t>(area_bands(w.area_heights).size(), 1);
        const float column_left = f.left - 4.0f - f.column;
        for (std::size_t a = 0; a < areas; ++a) {
            std::vector<std::size_t> vis;
            for (std::size_t k = 0; k < w.curves.size(); ++k)
                if (!w.curves[k].hidden && curve_area(w.curves[k], areas) == a) vis.push_back(k);
            for (std::size_t i = 0; i < vis.size(); ++i) {
                const std::size_t k = vis[i];
                const float right = w.y_layout.kind == YLayout::Kind::Lanes
                                        ? f.left
                                        : column_left + static_cast<float>(i + 1) * (f.column - 4.0f) /
                                                            static_cast<float>(vis.size());
                const Range band = (*f.bands)[k];
                const tarsk::Rgba colour = rgba(w.curves[k].color);
                const std::pair<double, float> ends[] = {
                    {f.ranges[k].second, p.to_screen(0.0, band.second).y},
                    {f.ranges[k].first, p.to_screen(0.0, band.first).y - 13.0f}};
                for (const auto& [v, y] : ends) {
                    const std::string t =
                        default_tick_label(v, std::abs(f.ranges[k].second - f.ranges[k].first) / 10.0);
                    draw::plated(dl, {right - 6.0f - draw::measure(t, 11.0f).x, y}, t, colour, 11.0f,
                                 draw::plot::Backdrop::window);
                }
            }
        }
    }
    dl->PushClipRect(pmin, pmax, true);
    float y = pmin.y + 6.0f;
    for (std::size_t i = 0; i < readouts.size(); ++i) {
        const Readout& r = readouts[i];
        const ImVec2 sz = draw::measure(r.text, 12.5f);
        const float x =
            w.value_mode == ValueMode::Left ? pmin.x + 8.0f : std::max(pmax.x - 8.0f - sz.x, pmin.x + 2.0f);
        draw::plated(dl, {x, y}, r.text, rgba(r.colour), 12.5f, draw::plot::Backdrop::plot,
                     draw::plot::stacked_plate_corners(i, readouts.size()));
        y += draw::plot::stacked_plate_step(y, sz.y);
    }
    dl->PopClipRect();
}

// Context menu: the same as outside compare mode (a lap cut is asked for at the lap-relative
// cursor, which the application takes to the recording's time); then the Max & Min window.
void menu_and_tool_windows(const CompareFrame& f, double cursor_x, double& cursor) {
    PlotWindow& w = f.w;
    if (ImGui::BeginPopup(("tg_ctx" + std::to_string(w.id)).c_str())) {
        std::optional<LinearizationRequest> lin;
        const trace_temps::MenuInputs in{cursor, w.x_range, f.full, f.first_map, w.visible_times()};
        trace_temps::context_menu(w, f.rec, in, lin);
        inst::store_linearization(w, lin);
        ImGui::EndPopup();
    }
    if (w.maxmin_open) {
        const Range r = w.maxmin_all ? f.full : w.x_range;
        double at = cursor_x;
        maxmin_table_window(w, compare_maxmin_rows(w.curves, f.rec, f.overlays, r, w.maxmin_all, f.maps), r,
                            at);
        if (at != cursor_x) cursor = f.tt(at);
    }
}

}  // namespace

void compare_graph_ui(PlotWindow& w, const Recording& rec, double& cursor) {
    normalise_area_heights(w.area_heights);
    CompareFrame f{w, rec, w.overlays};
    x_mappings(f);
    auto pending = std::exchange(w.pending_x_range, std::nullopt);
    if (auto t = std::exchange(w.pending_time_range, std::nullopt); t && !pending)
        pending = Range{f.tx(t->first), f.tx(t->second)};

    const ImVec2 body_min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 body_max{body_min.x + std::max(avail.x, 1.0f), body_min.y + std::max(avail.y, 40.0f)};
    f.bands = curve_bands(w);
    f.column = f.bands ? scale_column_width(w, true) : 48.0f;
    f.left = std::clamp(body_min.x + f.column + 4.0f, body_min.x, std::max(body_min.x, body_max.x - 60.0f));
    w.plot_width = static_cast<std::size_t>(std::max(body_max.x - f.left, 64.0f));

    ImGui::SetCursorScreenPos({f.left, body_min.y});
    draw::plot::Flags flags;
    flags.drag_pan = !w.offset_drag;
    flags.wheel_zoom = false;
    flags.box_zoom = false;
    flags.double_click_reset = false;
    flags.auto_fit_y = false;
    flags.y_axis = !f.bands;  // bands get their own scales, in the curves' units
    draw::plot::Plot p("plot/" + std::to_string(w.id), {body_max.x - f.left, body_max.y - body_min.y}, flags);
    // Lap-relative X is not the recording's time: linked only with the other compared graphs; a
    // distance axis with nothing.
    const std::string group = x_link_group(w, f.xmap != nullptr) + "/compare";
    // A graph whose axis changed between time and distance shows its whole data again.
    const bool axis_changed = w.drawn && w.x_time_range.has_value() != (f.xmap != nullptr);
    if (!pending && ((!w.drawn && !draw::plot::group_x(group)) || axis_changed)) pending = f.full;
    w.drawn = true;
    p.link_x(group);
    const char* label = !f.xmap ? sys::tr("temps depuis le départ (s)", "time from start (s)")
                        : f.axis == XAxis::Position
                            ? sys::tr("position sur le tracé (m)", "position along the path (m)")
                            : x_axis_label(true);
    p.set_x_label(label);
    p.set_x_formatter(default_tick_label);
    const draw::plot::Response resp = p.response();

    const Range shown{p.bounds().x0, p.bounds().x1};
    const double wheel = (resp.hovered || resp.dragging) ? ImGui::GetIO().MouseWheel * 50.0 : 0.0;
    const Range view = apply_view(shown, wheel, f.tx(cursor), pending, f.full);
    if (view != shown) p.set_x_bounds(view.first, view.second);

    for (const Curve& c : w.curves) {
        const auto r = compare_curve_range(rec, c, f.overlays);
        f.ranges.push_back(r ? widen_flat(r->first, r->second) : Range{c.full_min, c.full_max});
    }
    const double cursor_x = f.tx(cursor);
    double y_lo = INFINITY, y_hi = -INFINITY;
    const std::vector<Readout> readouts = draw_source_curves(f, p, view, cursor_x, y_lo, y_hi);
    fit_y_and_guides(f, p, y_lo, y_hi, cursor_x);
    offset_drag(f, p, resp, cursor_x);
    const bool key_moved = cursor_keys(f, resp, cursor);
    std::optional<double> hover;
    if (resp.hovered && resp.pointer && !resp.dragging)
        hover = std::clamp(f.tt(p.to_plot(*resp.pointer).first), f.tt(f.full.first), f.tt(f.full.second));
    if (resp.clicked[1]) ImGui::OpenPopup(("tg_ctx" + std::to_string(w.id)).c_str());
    p.finish();
    if (!pending && (wheel != 0.0 || resp.dragging))
        w.note_view_gesture(w.x_range, {p.bounds().x0, p.bounds().x1}, ImGui::GetTime(), resp.dragging);
    keep_x_range(f, p, cursor_x);
    follow_pointer(w, resp, key_moved, hover, cursor);

    draw_scales_and_readouts(f, p, readouts);
    menu_and_tool_windows(f, cursor_x, cursor);
}

}  // namespace plot_window
