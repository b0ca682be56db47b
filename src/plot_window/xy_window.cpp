// X/Y window body: graph, density and percent modes, bands, scales, hover pick, box zoom,
// readout, context menu, keys and the best-fit coefficients window.
#include "plot_window/xy_window.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "fonts.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "keys.hpp"
#include "lang.hpp"
#include "paint.hpp"
#include "plot_window/best_fit.hpp"
#include "plot_window/editeurs.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/mono_text.hpp"
#include "plot_window/plot.hpp"
#include "plot_window/series.hpp"
#include "plot_window/time_graph.hpp"
#include "plot_window/time_graph_menus.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace plot_window::xy {

namespace {

using tarsk::Rgba;
using tarsk::tr;

Rgba pal(std::size_t i) {
    return tarsk::theme::current_palette().colours[i];
}
ImU32 im(Rgba c) {
    return tarsk::to_imgui(c);
}
// An alpha of 255 means "keep the colour's own alpha", not "opaque": a colour stored with alpha
// 128 stays at 128 by default, and passing 96 replaces it with 96.
ImU32 im8(const Rgba8& c, std::uint8_t alpha = 255) {
    return IM_COL32(c[0], c[1], c[2], alpha == 255 ? c[3] : alpha);
}
// The old alpha bits are masked out before the new ones are OR-ed in; without the mask the two
// values would mix.
ImU32 with_alpha(ImU32 c, std::uint8_t a) {
    return (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a) << IM_COL32_A_SHIFT);
}
std::string sid(std::string_view salt, std::uint64_t id) {
    return std::string(salt) + std::to_string(id);
}

std::span<const double> series_of(const Curve& c, const Recording& rec) {
    return c.values(rec);
}

// Draws one curve's value scale against the vertical line at x. r is the curve's value range and
// band the slice of the plot's height it occupies; band_y maps the first into the second, as it
// does for the curve itself, so ticks and curve agree. The x passed to to_screen is a dummy, since
// only y is used.
void y_scale_at(ImDrawList* dl, const plot::Plot& p, float x, Range r, Range band, Rgba colour) {
    const float y_lo = p.to_screen(0.0, band.first).y, y_hi = p.to_screen(0.0, band.second).y;
    // Screen y grows downwards, so the band's lower end has the larger pixel value; abs turns the
    // difference into a height in pixels.
    const YScale s = y_scale(r.first, r.second, std::abs(y_lo - y_hi));
    for (const ScaleTick& t : s.ticks) {
        const float y = p.to_screen(0.0, band_y(t.value, band, r)).y;
        dl->AddLine({x - 3.0f, y}, {x, y}, im(colour));
        const ImVec2 sz = measure(t.label, 11.0f);
        text(dl, {x - 5.0f - sz.x, y - sz.y * 0.5f}, t.label, colour, 11.0f);
    }
}

// Tells a click from a box drag by the distance between press and release. It reads
// w.box_zoom_start, so callers must run it before they clear that field.
void open_menu_on_secondary_click(PlotWindow& w, const plot::Response& resp) {
    if (resp.drag_stopped && resp.drag_button == 1 && w.box_zoom_start) {
        const ImVec2 end = ImGui::GetIO().MousePos;
        // Both axes must stay within 8 pixels: a release 5 across and 8 down opens the menu, 9
        // across and 0 down does not.
        if (std::abs(end.x - w.box_zoom_start->first) <= 8.0f && std::abs(end.y - w.box_zoom_start->second) <= 8.0f)
            ImGui::OpenPopup(sid("xy_ctx", w.id).c_str());
    }
}

// Has to run each frame for the menu to stay on screen, in the same window and ID scope as the
// OpenPopup call, because ImGui derives the popup's identity from both. EndPopup is called only
// when BeginPopup returned true.
void draw_menu_popup(PlotWindow& w, const Recording& rec, Range x, std::optional<Rect> current) {
    if (ImGui::BeginPopup(sid("xy_ctx", w.id).c_str())) {
        context_menu(w, rec, x, current);
        ImGui::EndPopup();
    }
}

}  // namespace

// Gathers the keys into one Keys value and leaves their effect to apply_keys, whose result is
// passed on. Taking a key uses it up for the frame, so call this only for the plot that is meant
// to react.
bool xy_keys(PlotWindow& w, const Rect& current, Range x_data) {
    using tarsk::input::Key;
    Keys k;
    k.home = take_plain_key(static_cast<int>(Key::Home));
    {
        const ImGuiIO& io = ImGui::GetIO();
        // With Ctrl or Super held, neither Plus nor Equals is taken here, which leaves those
        // combinations to other handlers.
        if (!io.KeyCtrl && !io.KeySuper) {
            k.zoom_in = tarsk::input::consume_key(io.KeyAlt ? tarsk::input::ALT : 0, Key::Plus) ||
                        take_plain_key(static_cast<int>(Key::Equals));
        }
    }
    // The || stops at the first hit, so when Minus is taken the keypad key is not asked for in
    // that frame.
    k.zoom_out = take_plain_key(static_cast<int>(Key::Minus)) || take_plain_key(static_cast<int>(Key::KeypadSubtract));
    k.undo = take_ctrl_key(static_cast<int>(Key::Z));
    k.redo = take_ctrl_key(static_cast<int>(Key::Y));
    k.right = take_plain_key(static_cast<int>(Key::Right));
    k.left = take_plain_key(static_cast<int>(Key::Left));
    k.tab = take_plain_key(static_cast<int>(Key::Tab));
    k.hide = take_plain_key(static_cast<int>(Key::H));
    k.escape = take_plain_key(static_cast<int>(Key::Escape));
    return apply_keys(k, w, current, x_data);
}

// Prepares fits, bands, ranges and the cursor index once, then draws either the Graph view or the
// density grid from them. Samples are paired by index: the cursor time is turned into an index on
// the X curve's times, and that index is then used for the X values and the Y values alike.
void xy_ui(PlotWindow& w, const Recording& rec, double& cursor) {
    // Taken before the early return below, so a request made while there is nothing to plot is
    // dropped instead of firing later.
    const bool auto_zoom = std::exchange(w.auto_zoom_request, false);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 body_min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The body is given at least 1 by 40 pixels, so the sizes computed from it stay positive in a
    // collapsed window.
    const ImVec2 body_max{body_min.x + std::max(avail.x, 1.0f), body_min.y + std::max(avail.y, 40.0f)};

    // This must come before the front() calls below, which need a non-empty list.
    if (!normalise_x_slot(w)) {
        // Nothing to plot: the whole body takes the secondary click for the menu.
        ImGui::InvisibleButton(sid("xy_empty", w.id).c_str(),
                               {std::max(body_max.x - body_min.x, 1.0f), std::max(body_max.y - body_min.y, 1.0f)},
                               ImGuiButtonFlags_MouseButtonRight);
        if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup(sid("xy_ctx", w.id).c_str());
        // With no X curve there is no data range, so 0 to 1 is passed in its place, and no current
        // view.
        draw_menu_popup(w, rec, {0.0, 1.0}, std::nullopt);
        return;
    }
    const Curve& xc = w.xy_x_curves.front();
    const auto xs = series_of(xc, rec);
    // Fits are refreshed before any drawing, because the dashed curves, the readout and the
    // coefficients window all read fit_cache.
    for (Curve& c : w.curves) refresh_fit(c, rec, xs);
    const auto bands = xy_bands(w);
    // Runs parallel to w.curves, hidden curves included, so the same k indexes curves, bands and
    // ranges.
    std::vector<Range> ranges;
    for (const Curve& c : w.curves) ranges.push_back(curve_range(c, rec));
    const Range xr = curve_range(xc, rec);
    const auto x_times = xc.times(rec);
    const auto ci = cursor_index(x_times, cursor);
    const bool decoration = tarsk::theme::has_background_decoration();
    if (decoration) tarsk::theme::paint_background(dl, body_min, body_max);
    const std::string x_label = curve_label(rec, xc);
    // The finite test has to precede the clamp, since std::clamp hands a NaN straight through. An
    // infinite radius also becomes 2, while a finite 50 becomes 20.
    const float radius = std::clamp(std::isfinite(w.xy_point_radius) ? w.xy_point_radius : 2.0f, 0.5f, 20.0f);

    if (w.xy_mode == XyMode::Graph) {
        const float col = scale_column(w);
        // Reserves the scale column but keeps 60 pixels for the plot where the body allows it.
        // With a body from 0 to 100 and col = 80, min(84, 40) starts the plot at 40; with a body
        // only 50 wide, -10 is raised to 0.
        const float left = std::max(body_min.x, std::min(body_min.x + col + 4.0f, body_max.x - 60.0f));
        ImGui::SetCursorScreenPos({left, body_min.y});
        plot::Flags f;
        // The vertical axis holds layout positions, not channel values, so the plot's own y axis
        // and y fitting would be meaningless here. The scales and the secondary-button box are
        // drawn further down.
        f.y_axis = false;
        f.wheel_zoom = false;
        f.box_zoom = false;
        f.auto_fit_y = false;
        f.double_click_reset = false;
        f.x_grid = f.y_grid = !decoration;
        plot::Plot p(sid("xy_plot", w.id), {body_max.x - left, body_max.y - body_min.y}, f);
        p.set_x_label(x_label);
        p.set_x_formatter(default_tick_label);
        const plot::Response resp = p.response();
        if (!w.drawn) {
            w.drawn = true;
            // A view already requested before the first frame wins over the default one. The
            // default leaves a margin of 0.02 below and above the 0 to 1 layout height.
            if (!w.pending_bounds) w.pending_bounds = Rect{xr.first, xr.second, -0.02, 1.02};
        }
        // Requested bounds apply once and are then cleared, otherwise they would undo panning on
        // each frame. They take precedence over auto-zoom, whose request is already used up by
        // then.
        if (const auto pb = std::exchange(w.pending_bounds, std::nullopt)) {
            p.set_x_bounds((*pb)[0], (*pb)[1]);
            p.set_y_bounds((*pb)[2], (*pb)[3]);
        } else if (auto_zoom) {
            p.set_x_bounds(xr.first, xr.second);
            p.set_y_bounds(-0.02, 1.02);
        } else {
            p.set_y_bounds(p.bounds().y0, p.bounds().y1);  // kept; panning moves it
        }
        const auto visible = visible_curve_indices(w);
        const plot::Bounds b = p.bounds();
        // Visible holds indices into w.curves, not positions, which is why k is used for the
        // bands, the ranges and the selection.
        for (std::size_t k : visible) {
            const Curve& c = w.curves[k];
            const auto ys = series_of(c, rec);
            // The X and Y series may differ in length; only the indices present in both form
            // points.
            const std::size_t n = std::min(xs.size(), ys.size());
            const bool sel = w.selected_curve == k;
            const ImVec2 smin = p.min(), smax = p.max();
            const auto pts = screen_pairs(xs, ys, bands[k], ranges[k], {b.x0, b.x1, b.y0, b.y1},
                                          {smin.x, smin.y, smax.x, smax.y}, w.xy_points, radius + 2.0f);
            if (w.xy_points)
                p.markers(pts, w.xy_marker, radius + (sel ? 1.5f : 0.0f), im8(c.color), w.xy_point_filled);
            else
                p.line(pts, im8(c.color), sel ? 2.6f : 1.2f);
            if (c.fit_cache) {
                // The fit goes through the same band and range as the samples, so it lies over
                // them in whatever layout is active, and it is computed across the visible x range
                // only.
                const auto fit = fit_curve_points(c.fit_cache->second, {b.x0, b.x1}, bands[k], ranges[k]);
                // Three quarters of the curve's alpha: 255 gives 191. The result can never be 255,
                // so im8 does not mistake it for its default.
                p.dashed_line(fit, im8(c.color, static_cast<std::uint8_t>(c.color[3] * 3 / 4)), 2.0f, 8.0f);
            }
            // The cursor index comes from the X curve's times and can lie past the end of a
            // shorter series; non-finite samples get no marker.
            if (ci && *ci < n && std::isfinite(xs[*ci]) && std::isfinite(ys[*ci])) {
                const std::pair<double, double> at{xs[*ci], band_y(ys[*ci], bands[k], ranges[k])};
                p.markers(std::span(&at, 1), MarkerShape::Circle, 5.0f, im(pal(42)), true);
            }
        }
        // Separators lie only between lanes, hence the start at 1: four curves give lines at 0.25,
        // 0.5 and 0.75. Hidden curves count too.
        if (w.y_layout.kind == YLayout::Kind::Lanes && w.curves.size() > 1)
            for (std::size_t i = 1; i < w.curves.size(); ++i)
                p.hline(static_cast<double>(i) / static_cast<double>(w.curves.size()), im(pal(44)), 1.0f);
        p.finish();
        const plot::Bounds view = p.bounds();
        const Rect current{view.x0, view.x1, view.y0, view.y1};
        const ImVec2 pmin = p.min(), pmax = p.max();

        // Scales.
        const float axis_x = body_min.x + col + 1.0f;
        dl->AddLine({axis_x, pmin.y}, {axis_x, pmax.y}, im(pal(43)));
        // In these two layouts each visible curve gets a scale column of its own; in the others
        // all scales share the axis line.
        const bool own_columns = w.y_layout.kind == YLayout::Kind::Overlay || w.y_layout.kind == YLayout::Kind::Manual;
        // The 9 pixels above and below leave room for labels centred on a tick at the very edge of
        // the plot.
        dl->PushClipRect({body_min.x, pmin.y - 9.0f}, {axis_x + 1.0f, pmax.y + 9.0f}, true);
        for (std::size_t v = 0; v < visible.size(); ++v) {
            const std::size_t k = visible[v];
            // Here v, the rank among visible curves, sets the column, so hidden ones leave no gap.
            // With col = 84 and two visible curves the columns end at 40 and 80 pixels from the
            // left edge.
            const float x = own_columns ? body_min.x + static_cast<float>(v + 1) * (col - 4.0f) / static_cast<float>(visible.size())
                                        : axis_x;
            const Rgba8& cc = w.curves[k].color;
            y_scale_at(dl, p, x, ranges[k], bands[k], Rgba{cc[0], cc[1], cc[2], cc[3]});
        }
        dl->PopClipRect();

        // Box zoom with the secondary button.
        if (resp.drag_started && resp.drag_button == 1 && resp.pointer)
            w.box_zoom_start = std::pair{resp.pointer->x, resp.pointer->y};
        // Also requires a recorded start, so the dereference below is covered when a drag began
        // without a pointer position.
        const bool boxing = resp.dragging && resp.drag_button == 1 && w.box_zoom_start;
        if (boxing && resp.pointer) {
            const ImVec2 a{w.box_zoom_start->first, w.box_zoom_start->second}, e = *resp.pointer;
            const ImVec2 lo{std::min(a.x, e.x), std::min(a.y, e.y)}, hi{std::max(a.x, e.x), std::max(a.y, e.y)};
            dl->AddRectFilled(lo, hi, with_alpha(im(pal(42)), 16));
            dl->AddRect(lo, hi, im(pal(42)));
        }
        if (resp.drag_stopped && resp.drag_button == 1) {
            // The menu test comes first because it needs the start corner, which the exchange on
            // the following line clears whether or not a zoom results.
            open_menu_on_secondary_click(w, resp);
            const auto start = std::exchange(w.box_zoom_start, std::nullopt);
            const ImVec2 end = ImGui::GetIO().MousePos;
            // ImGui reports an invalid position when the mouse is unavailable; such a release ends
            // the box without zooming.
            if (start && ImGui::IsMousePosValid()) {
                const auto a = p.to_plot({start->first, start->second});
                const auto e = p.to_plot(end);
                // finish_box receives the box twice, in pixels and in plot units, together with
                // the present view.
                if (finish_box(w, current, {start->first, end.x, start->second, end.y}, {a.first, e.first, a.second, e.second}))
                    tarsk::request_repaint(ImGui::GetCurrentContext());
            }
        }

        // Hover: keys, crosshair and pick.
        if (resp.hovered) {
            // Keys are read only under the pointer and not while a text field wants the keyboard,
            // so typing an "h" in a field does not act on the plot.
            if (!ImGui::GetIO().WantTextInput && xy_keys(w, current, xr)) tarsk::request_repaint(ImGui::GetCurrentContext());
            const ImVec2 m = ImGui::GetIO().MousePos;
            // While a box is being drawn the pick is suspended, otherwise dragging across the
            // curves would drag the shared cursor along.
            if (!boxing && m.x >= pmin.x && m.x <= pmax.x && m.y >= pmin.y && m.y <= pmax.y) {
                const ImU32 cross = with_alpha(im(pal(42)), 110);
                dl->AddLine({m.x, pmin.y}, {m.x, pmax.y}, cross);
                dl->AddLine({pmin.x, m.y}, {pmax.x, m.y}, cross);
                // Distances are measured in pixels, so the pick follows what is seen, whatever the
                // units of the axes. The comparison below is strict, so on a tie the first sample
                // found wins.
                double best = 1e300;
                std::optional<std::pair<std::size_t, ImVec2>> hit;
                for (std::size_t k : visible) {
                    const auto ys = series_of(w.curves[k], rec);
                    const std::size_t n = std::min(xs.size(), ys.size());
                    // Long series are sampled with a stride so that fewer than 120000 points per
                    // curve are tested: 150000 samples give a step of 2, and 119999 still a step
                    // of 1.
                    const std::size_t step = std::max<std::size_t>(1, n / 60000);
                    for (std::size_t i = 0; i < n; i += step) {
                        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) continue;
                        const ImVec2 s = p.to_screen(xs[i], band_y(ys[i], bands[k], ranges[k]));
                        const double d = std::hypot(s.x - m.x, s.y - m.y);
                        if (d < best) best = d, hit = std::pair{i, s};
                    }
                }
                // Beyond 26 pixels from the nearest sample the cursor stays where it is.
                if (hit && best < 26.0) {
                    dl->AddCircle(hit->second, 7.0f, IM_COL32_WHITE, 0, 1.6f);
                    // The tolerance stops a pointer resting on one sample from requesting repaints
                    // endlessly. The index ci was computed before this change, so markers and
                    // readout follow in the next frame, which the repaint brings about.
                    if (hit->first < x_times.size() && std::abs(x_times[hit->first] - cursor) > 1e-9) {
                        cursor = x_times[hit->first];
                        tarsk::request_repaint(ImGui::GetCurrentContext());
                    }
                }
            }
        }

        // Readout.
        {
            float y = pmin.y + 6.0f;
            // Yields NaN when the cursor has no index or the index lies past this curve's samples,
            // and leaves its presentation to readout_line.
            auto value_at = [&](const Curve& c) {
                const auto v = series_of(c, rec);
                return ci && *ci < v.size() ? v[*ci] : std::nan("");
            };
            const std::string xl = readout_line(x_label, value_at(xc), std::nullopt, false);
            const ImVec2 xsz = measure(xl, 12.5f);
            text(dl, {pmax.x - 8.0f - xsz.x, y}, xl, Rgba{xc.color[0], xc.color[1], xc.color[2], xc.color[3]}, 12.5f);
            y += 17.0f;
            // Covers hidden curves as well, so their values remain readable and they can still be
            // selected.
            for (std::size_t k = 0; k < w.curves.size(); ++k) {
                const Curve& c = w.curves[k];
                const std::optional<std::size_t> deg = c.fit_cache ? std::optional(c.fit_cache->first) : std::nullopt;
                const std::string line = readout_line(curve_label(rec, c), value_at(c), deg, w.selected_curve == k);
                const ImVec2 sz = measure(line, 12.5f);
                const float x = pmax.x - 8.0f - sz.x;
                const Rgba colour{c.color[0], c.color[1], c.color[2], c.color[3]};
                text(dl, {x, y}, line, colour, 12.5f);
                // The line lies over the plot, which takes the press: its click is tested here.
                const ImRect r({x, y}, {x + sz.x, y + sz.y});
                // A click on the selected line deselects it. The underline below reflects the
                // change at once; the curve, already drawn, changes its thickness in the next
                // frame.
                if (resp.clicked[0] && r.Contains(ImGui::GetIO().MousePos)) {
                    if (w.selected_curve == k)
                        w.selected_curve.reset();
                    else
                        w.selected_curve = k;
                }
                // Struck through when the curve is hidden or another one is shown solo.
                if (c.hidden || (w.solo_curve && *w.solo_curve != k))
                    dl->AddLine({x, y + sz.y * 0.5f}, {x + sz.x, y + sz.y * 0.5f}, im(colour));
                if (w.selected_curve == k) dl->AddLine({x, y + sz.y}, {x + sz.x, y + sz.y}, im(colour));
                y += 17.0f;
            }
        }
        const char* hint = tr("clic droit : options — ←/→ : canal unique — cadre : glisser droit",
                              "right-click: options — ←/→: single channel — box: right-drag");
        text(dl, {pmin.x + 8.0f, pmax.y - 6.0f - measure(hint, 11.0f).y}, hint, Rgba{0x5D, 0x66, 0x75, 255}, 11.0f);
        // The menu may change w, so it comes last: nothing after it uses the bands, ranges or
        // indices computed above.
        draw_menu_popup(w, rec, xr, current);
    } else {
        // Smooth and Percent: the X curve against the first Y curve only.
        const bool smooth = w.xy_mode == XyMode::Smooth;
        // Percent uses fewer, larger cells, so that each has space for its number.
        const std::size_t cols = smooth ? 48 : 12, rows = smooth ? 36 : 9;
        const Curve& yc = w.curves.front();
        const auto ys = series_of(yc, rec);
        const Range yr = ranges.front();
        // Unlike Graph mode, both axes carry real channel values here; no bands are involved.
        const Grid g = density_grid(xs, ys, xr, yr, cols, rows);
        ImGui::SetCursorScreenPos(body_min);
        plot::Flags f;
        f.wheel_zoom = true;
        f.box_zoom = true;
        f.auto_fit_y = false;
        f.x_grid = f.y_grid = !decoration;
        plot::Plot p(sid("xy_dens", w.id), {body_max.x - body_min.x, body_max.y - body_min.y}, f);
        p.set_x_label(x_label);
        p.set_x_formatter(default_tick_label);
        p.set_y_formatter(default_tick_label);
        const plot::Response resp = p.response();
        // The view covers the grid's extent at first and on auto-zoom.
        if (!w.drawn || auto_zoom) {
            w.drawn = true;
            p.set_x_bounds(xr.first, xr.second);
            p.set_y_bounds(yr.first, yr.second);
        }
        p.finish();
        const ImVec2 pmin = p.min(), pmax = p.max();
        // The epsilon keeps the cell size above zero when a channel is constant.
        const double dx = std::max(xr.second - xr.first, 2.220446049250313e-16) / static_cast<double>(cols);
        const double dy = std::max(yr.second - yr.first, 2.220446049250313e-16) / static_cast<double>(rows);
        dl->PushClipRect(pmin, pmax, true);
        for (std::size_t r = 0; r < rows; ++r)
            for (std::size_t c = 0; c < cols; ++c) {
                // Row 0 holds the lowest values and sits at the bottom, so the cell's top-left
                // corner uses r + 1 and its bottom-right corner r.
                const ImVec2 a = p.to_screen(xr.first + c * dx, yr.first + (r + 1) * dy);
                const ImVec2 e = p.to_screen(xr.first + (c + 1) * dx, yr.first + r * dy);
                if (e.x < pmin.x || a.x > pmax.x || e.y < pmin.y || a.y > pmax.y) continue;
                const std::uint32_t n = g.at(c, r);
                if (!smooth) {
                    dl->AddRect(a, e, im(pal(44)));
                    // Empty cells keep their outline but get no text. The division by g.total is
                    // thus reached only with a counted sample: 12 out of 480 shows 2.5.
                    if (n == 0) continue;
                    const std::string t = i18n::localize_number_text(base::fixed(100.0 * n / g.total, 1));
                    const ImVec2 sz = measure(t, 10.5f);
                    text(dl, {(a.x + e.x - sz.x) * 0.5f, (a.y + e.y - sz.y) * 0.5f}, t, pal(41), 10.5f);
                } else if (n > 0) {
                    // The square root lifts sparse cells: a count of 25 against a peak of 100 is
                    // coloured at 0.5 instead of 0.25.
                    const Rgba8 col = density_colour(std::min(1.0, std::sqrt(static_cast<double>(n) / g.peak)));
                    dl->AddRectFilled(a, e, IM_COL32(col[0], col[1], col[2], col[3]));
                }
            }
        if (ci && *ci < std::min(xs.size(), ys.size()) && std::isfinite(xs[*ci]) && std::isfinite(ys[*ci])) {
            const ImVec2 s = p.to_screen(xs[*ci], ys[*ci]);
            dl->AddCircle(s, 6.0f, IM_COL32_WHITE, 0, 2.0f);
            // Looks up the cell containing the cursor's sample, so the label shows the share of
            // that whole cell.
            const auto [c, r] = g.cell_of(xs[*ci], ys[*ci], xr, yr);
            const std::string t =
                "(" + i18n::localize_number_text(base::fixed(100.0 * g.at(c, r) / g.total, 1)) + " %)";
            text(dl, {s.x + 10.0f, s.y - 10.0f - measure(t, 12.0f).y}, t, pal(42), 12.0f);
        }
        const std::string yl = curve_label(rec, yc);
        text(dl, {pmin.x + 6.0f, pmin.y + 4.0f}, yl, Rgba{yc.color[0], yc.color[1], yc.color[2], yc.color[3]}, 12.0f);
        dl->PopClipRect();
        // The secondary button is the plot's box zoom here; a click without a drag opens the menu.
        if (resp.drag_started && resp.drag_button == 1 && resp.pointer)
            w.box_zoom_start = std::pair{resp.pointer->x, resp.pointer->y};
        if (resp.drag_stopped && resp.drag_button == 1) {
            // Same order as in Graph mode: the click test needs the start corner before it is
            // reset.
            open_menu_on_secondary_click(w, resp);
            w.box_zoom_start.reset();
        }
        draw_menu_popup(w, rec, xr, std::nullopt);
    }
    best_fit_window(w, rec);
}

// Lists the polynomials already held in fit_cache and computes none itself, so it shows what the
// last refresh_fit left there.
void best_fit_window(PlotWindow& w, const Recording& rec) {
    if (!w.show_fit_window) return;
    // ImGui hides the text after ## but uses it for the window's identity; the id keeps the
    // coefficients windows of several plots apart.
    const std::string title = "Best Fit \u2014 coefficients##xy_fit_wnd" + std::to_string(w.id);
    // A height of 0 lets ImGui fit the content, and the size applies only until the user has a
    // stored one.
    ImGui::SetNextWindowSize({460, 0}, ImGuiCond_FirstUseEver);
    bool open = true, copy = false;
    if (ImGui::Begin(title.c_str(), &open)) {
        bool any = false;
        for (const Curve& c : w.curves) {
            if (!c.fit_cache) continue;
            any = true;
            const std::string head = best_fit_heading(rec, c);
            ImGui::PushStyleColor(ImGuiCol_Text, im8(c.color));
            ImGui::TextUnformatted(head.c_str());
            ImGui::PopStyleColor();
            const std::string poly = format_polynomial(c.fit_cache->second);
            tarsk::text_in(mono(13.0f), pal(41), poly);
            ImGui::Dummy({0.0f, 4.0f});
        }
        if (any) {
            ImGui::Separator();
            copy = ImGui::Button(tr("Copier", "Copy"));
        } else {
            ImGui::TextUnformatted(tr("Aucun canal avec Best Fit actif (menu de la courbe).",
                                      "No channel with Best Fit enabled (curve menu)."));
        }
    }
    // End must be called even when Begin returned false, as for a collapsed window, hence its
    // place outside the if.
    ImGui::End();
    // Begin clears open when the close button is pressed; storing it back is what makes the window
    // stay closed.
    w.show_fit_window = open;
    if (copy) ImGui::SetClipboardText(best_fit_copy_text(rec, w.curves).c_str());
}

}  // namespace plot_window::xy
