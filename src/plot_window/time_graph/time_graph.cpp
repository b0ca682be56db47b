// Time graph body: the plot, scales, dividers, lap bands, cursor, datum, readout and labels.
#include "plot_window/time_graph/time_graph.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/laps.hpp"
#include "draw.hpp"
#include "draw/ui/mono_text.hpp"
#include "draw/ui/plot.hpp"
#include "fonts.hpp"
#include "imgui_internal.h"
#include "keys.hpp"
#include "paint.hpp"
#include "plot_window/instruments/instrument_menus.hpp"
#include "plot_window/series.hpp"
#include "plot_window/time_graph/time_graph_menus.hpp"
#include "plot_window/time_graph/time_graph_ui.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace plot_window {

namespace {

using tarsk::Rgba;

// Looks the palette up at each call, so a theme change reaches the next frame without any colour
// kept here. The index has to exist in the palette's colours.
Rgba pal(std::size_t i) {
    return tarsk::theme::current_palette().colours[i];
}
Rgba of(const Rgba8& c) {
    return {c[0], c[1], c[2], c[3]};
}
ImU32 im(Rgba c) {
    return tarsk::to_imgui(c);
}
// A colour as the toolkit takes it (straight alpha) with another alpha.
ImU32 with_alpha(ImU32 c, std::uint8_t a) {
    // Clears the alpha bits and puts a in their place; the colour bits stay as they are. The
    // box-zoom fill passes 16 of 255, about 6 percent opacity.
    return (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a) << IM_COL32_A_SHIFT);
}
Rgba faded(Rgba c, float f) {
    // Scales the colour channels together with alpha, which is how a premultiplied colour is made
    // fainter. Adding 0.5 rounds to nearest, so 255 at 0.22 gives 56; the cap at 255 keeps the
    // narrowing cast in range. The factor must not be negative.
    auto m = [f](std::uint8_t v) { return static_cast<std::uint8_t>(std::min(255.0f, v * f + 0.5f)); };
    return {m(c.r), m(c.g), m(c.b), m(c.a)};
}

ImGuiID sub_id(std::string_view salt, std::uint64_t window, std::size_t i) {
    // The slash keeps the two numbers apart: window 1 with index 12 gives 1/12 and window 11 with
    // index 2 gives 11/2, which would otherwise both read 112.
    return tarsk::paint::make_id(salt, std::to_string(window) + "/" + std::to_string(i));
}

// The followed period wins if it has a positive length, then the span of the recording's time
// column. A recording with fewer than two samples, or with no time between its ends, falls through
// to 0 to 1, so callers get a range they can scale and clamp with.
Range full_time_range(const PlotWindow& w, const Recording& rec) {
    if (w.followed_period && w.followed_period->first < w.followed_period->second) return *w.followed_period;
    if (rec.time.size() >= 2 && rec.time.back() > rec.time.front())
        return {rec.time.front(), rec.time.back()};
    return {0.0, 1.0};
}

double map_band(double v, Range r, Range band) {
    // Linear map from the value range r to the band: 5 in 0 to 10 lands at 0.75 in a band of 0.5
    // to 1.0. For a flat range the divisor falls back to the double epsilon, so a value equal to
    // r.first gives band.first instead of 0 / 0.
    return (band.second - band.first) * (v - r.first) / std::max(r.second - r.first, 2.220446049250313e-16) +
           band.first;
}

// Scale ticks of one value range drawn into a band, labels to the left of x.
void draw_y_scale(ImDrawList* dl, const draw::plot::Plot& p, float x, Range r, Range band, Rgba colour) {
    const float y_lo = p.to_screen(0.0, band.first).y, y_hi = p.to_screen(0.0, band.second).y;
    // The ticks depend on the band's height in pixels. Screen y grows downwards, hence the
    // absolute difference.
    const YScale s = y_scale(r.first, r.second, std::abs(y_lo - y_hi));
    for (const ScaleTick& t : s.ticks) {
        // The same linear map as map_band, so a tick meets the curve drawn in that band. When r
        // and band are the same range, as for the shared scale, the value comes out unchanged.
        const float y =
            p.to_screen(0.0,
                        (t.value - r.first) / (r.second - r.first) * (band.second - band.first) + band.first)
                .y;
        // The label ends 6 pixels left of x and is centred on the tick's height; the tick line
        // takes the last 3 pixels, which leaves a gap of 3 between them.
        const ImVec2 sz = draw::measure(t.label, 11.0f);
        draw::plated(dl, {x - 6.0f - sz.x, y - sz.y * 0.5f}, t.label, colour, 11.0f,
                     draw::plot::Backdrop::window);
        dl->AddLine({x - 3.0f, y}, {x, y}, im(colour));
    }
}

}  // namespace

void maxmin_window(PlotWindow& w, const Recording& rec, Range visible, Range full, double& cursor) {
    if (!w.maxmin_open) return;
    // The range is chosen before the window is drawn, so a click on one of its range choices shows
    // in the rows from the next frame.
    const Range r = w.maxmin_all ? full : visible;
    maxmin_table_window(w, maxmin_rows_cached(w, rec, r, w.maxmin_all), r, cursor);
}

// The Max & Min window: per-curve statistics over the visible or the whole range.
void maxmin_table_window(PlotWindow& w, const std::vector<CurveRangeStats>& rows, Range r, double& cursor) {
    if (!w.maxmin_open) return;
    // The text after ## is not displayed but counts for the window's identity, so two plots can
    // each have their own Max & Min window under the same title.
    const std::string title = "Max & Min##maxmin_wnd" + std::to_string(w.id);
    ImGui::SetNextWindowSize({620, 0}, ImGuiCond_FirstUseEver);
    bool open = true;
    // The clicked time and the copy request are only noted while the window is being built, and
    // acted on after End.
    std::optional<double> go;
    bool copy = false;
    if (ImGui::Begin(title.c_str(), &open)) {
        // The whole text is localized at once, so both limits get the same number style as the
        // cells below.
        const std::string range = sys::i18n::localize_number_text(
            "T1 = " + sys::base::fixed(r.first, 3) + " s    T2 = " + sys::base::fixed(r.second, 3) + " s");
        ImGui::TextUnformatted(range.c_str());
        // Draws one choice on the current line and tells whether it was clicked. The explicit text
        // size matters: without a width a Selectable would stretch over the rest of the row and
        // leave no room for the next one.
        auto choice = [](const char* label, bool selected) {
            ImGui::SameLine();
            return ImGui::Selectable(label, selected, 0, ImGui::CalcTextSize(label));
        };
        ImGui::SameLine();
        ImGui::TextUnformatted("|");
        if (choice(sys::tr("Zone visible", "Visible range"), !w.maxmin_all)) w.maxmin_all = false;
        if (choice(sys::tr("Tout", "All"), w.maxmin_all)) w.maxmin_all = true;
        ImGui::SameLine();
        ImGui::TextUnformatted("|");
        ImGui::SameLine();
        copy = ImGui::Button(sys::tr("Copier", "Copy"));
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "%s", sys::tr("Copier le tableau dans le presse-papiers", "Copy the table to the clipboard"));
        ImGui::Separator();
        const float line = ImGui::GetTextLineHeightWithSpacing();
        // One line per row plus one for the header and 8 pixels of slack, up to 360. With 17-pixel
        // lines, 3 rows need 76 pixels; 30 rows would need 535, so the table stays at 360 and
        // scrolls.
        const float h = std::min(360.0f, line * static_cast<float>(rows.size() + 1) + 8.0f);
        if (ImGui::BeginTable("mm_grid", 9,
                              ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders,
                              {0.0f, h})) {
            const char* heads[9] = {
                sys::tr("Canal", "Channel"),   "Min",    "Min X", "Max", "Max X", sys::tr("Moy", "Avg"),
                sys::tr("Moy |x|", "Avg |x|"), "\u03c3", "N"};
            // Keeps the header row in place while the rows scroll under it.
            ImGui::TableSetupScrollFreeze(0, 1);
            for (const char* head : heads) ImGui::TableSetupColumn(head);
            ImGui::TableHeadersRow();
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const CurveRangeStats& row = rows[i];
                // Rows can show the same numbers, and a Selectable takes its identity from its
                // text; the row index on the ID stack keeps them distinct.
                ImGui::PushID(static_cast<int>(i));
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::PushStyleColor(ImGuiCol_Text, im(of(row.colour)));
                ImGui::TextUnformatted(row.label.c_str());
                ImGui::PopStyleColor();
                // The order must follow the column heads, and the test for clickable cells below
                // relies on it: positions 1 and 3 are the times of the minimum and the maximum.
                const double cells[7] = {row.min,  row.min_x,    row.max,    row.max_x,
                                         row.mean, row.mean_abs, row.std_dev};
                for (int k = 0; k < 7; ++k) {
                    ImGui::TableNextColumn();
                    const std::string t = sys::i18n::localize_number_text(sys::base::fixed(cells[k], 3));
                    if (k == 1 || k == 3) {
                        // Within a row both times can read alike, for example when minimum and
                        // maximum fall on the same sample, so the column number goes into the ID
                        // as well.
                        ImGui::PushID(k);
                        // The cursor gets the unrounded time from the cell's value, not the three
                        // decimals on screen.
                        if (ImGui::Selectable(t.c_str())) go = cells[k];
                        ImGui::PopID();
                    } else {
                        ImGui::TextUnformatted(t.c_str());
                    }
                }
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(std::to_string(row.count).c_str());
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        ImGui::TextUnformatted(sys::tr("Clic sur Min X / Max X : placer le curseur.",
                                       "Click Min X / Max X to move the cursor."));
    }
    // ImGui wants End after every Begin, also when Begin returned false for a collapsed window, so
    // this stands outside the block.
    ImGui::End();
    // Begin clears the local flag when the close button is pressed; storing it here makes the
    // early return at the top take effect from the next frame.
    w.maxmin_open = open;
    if (copy) ImGui::SetClipboardText(maxmin_copy_text(rows).c_str());
    if (go) {
        cursor = *go;
        // time_graph_ui has already drawn the plot by the time it reaches this window, so another
        // frame is needed to show the moved cursor.
        tarsk::request_repaint(ImGui::GetCurrentContext());
    }
}

namespace {

// The Go-to window: moves the cursor to a typed time.
void goto_window(PlotWindow& w, Range full, double& cursor) {
    if (!w.goto_open) return;
    // Only the part from ### on forms the window's identity, so the translated title can change
    // with the language while the window keeps its place and state.
    const std::string title =
        std::string(sys::tr("Aller à…", "Go to…")) + "###moveto_wnd" + std::to_string(w.id);
    bool open = true, submit = false;
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted(sys::tr("temps (s) :", "time (s):"));
        ImGui::SameLine();
        ImGui::SetNextItemWidth(90.0f);
        // The buffer starts as zeros and at most 63 characters are copied in, since
        // std::string::copy adds no terminator of its own. Longer text is cut.
        char buf[64] = {};
        w.goto_text.copy(buf, sizeof buf - 1);
        // Focus is asked for only in the frame the window appears; asking in each frame would keep
        // pulling the keyboard back to the field.
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        // With this flag the call returns true on Enter, not on each edit; the typed text is
        // stored on the next line whether or not Enter was pressed.
        submit = ImGui::InputText("##goto", buf, sizeof buf, ImGuiInputTextFlags_EnterReturnsTrue);
        w.goto_text = buf;
        ImGui::SameLine();
        // The button comes first in the expression on purpose: with submit on the left, Enter
        // would short-circuit it and the button would not be drawn in that frame.
        submit = ImGui::Button("OK") || submit;
    }
    ImGui::End();
    w.goto_open = open;
    if (!submit) return;
    // When no target comes back the cursor stays where it is, but the window closes all the same.
    if (const auto t = goto_target(w.goto_text, full)) {
        cursor = *t;
        tarsk::request_repaint(ImGui::GetCurrentContext());
    }
    w.goto_open = false;
}

}  // namespace

// Gathers this frame's key presses into two plain structs and hands them on. The selection keys
// act on the window directly; the result is the time the graph keys want the cursor at, or nothing
// if they do not move it. move_cursor clamps and snaps that time, so it is not yet final here.
std::optional<double> time_graph_keys(double cursor, double step, PlotWindow& w, Range current, Range full_x,
                                      const std::optional<XMapping>& map) {
    using tarsk::input::Key;
    auto plain = [](Key key) { return take_plain_key(static_cast<int>(key)); };
    auto ctrl = [](Key key) { return take_ctrl_key(static_cast<int>(key)); };
    GraphKeys k;
    k.left = plain(Key::Left);
    k.right = plain(Key::Right);
    k.datum = plain(Key::D);
    k.clear_datum = ctrl(Key::D);
    k.maxmin = ctrl(Key::M);
    k.minmax_marks = take_shift_key(static_cast<int>(Key::M));
    k.go_to = plain(Key::Insert);
    k.home = plain(Key::Home);
    // Plus and Equals both zoom in, so the zoom key works with or without Shift on layouts that
    // share the two. If the first is taken, the second is not asked for in that frame.
    k.zoom_in = plain(Key::Plus) || plain(Key::Equals);
    k.zoom_out = plain(Key::Minus) || plain(Key::KeypadSubtract);
    k.undo = ctrl(Key::Z);
    k.redo = ctrl(Key::Y);
    SelectionKeys sel;
    sel.tab = plain(Key::Tab);
    sel.hide = plain(Key::H);
    sel.escape = plain(Key::Escape);
    // Runs before the graph keys, so they see the selection and visibility as these keys leave
    // them.
    apply_selection_keys(sel, w);
    return apply_time_graph_keys(k, cursor, step, w, current, full_x, map);
}

namespace {

// What the steps of one frame of the body share.
struct GraphFrame {
    // The window, the recording and the mapping are references, so the frame must not outlive the
    // locals of time_graph_ui it is built from. The other members are filled in step by step
    // there; a helper may only be called once the ones it reads are set.
    PlotWindow& w;
    const Recording& rec;
    const std::optional<XMapping>& map;
    ImDrawList* dl = nullptr;
    ImVec2 body_min, body_max;
    float column = 0, left = 0;  // the scale column's width and the plot's left edge
    bool bands_on = false;
    // The areas' Y spans on the unit scale from 0 to 1. The lower end of one area is where the
    // divider to the next is drawn.
    std::vector<Range> areas;
    // One band per curve, at the curve's own index. Without a value the curves are plotted in
    // their own units and map_band is skipped.
    std::optional<std::vector<Range>> bands;
    std::vector<Range> ranges;  // each curve's Y range over the view
    double t0 = 0, t1 = 0;      // the view in recording time
    // Curves, cursor, cuts and laps are held in recording time; going through this call lets the
    // same drawing code serve a time axis and a mapped one.
    double tx(double t) const { return time_to_x(map, t); }
};

// Area dividers: strips over the plot, sensed before it so a drag on one does not pan. True while
// one is dragged.
bool drag_area_dividers(GraphFrame& f) {
    PlotWindow& w = f.w;
    // A single area has no divider to drag.
    if (w.area_heights.size() < 2) return false;
    bool divider_drag = false;
    // The plot does not exist yet, so its rectangle is worked out from the body, less 20 pixels at
    // the bottom for the X axis.
    const float top = f.body_min.y, bottom = f.body_max.y - 20.0f, h = std::max(bottom - top, 1.0f);
    // The grabbed divider has to survive from frame to frame, so it is kept in ImGui's per-window
    // storage as index plus one; 0, the default, means none.
    ImGuiStorage* store = ImGui::GetStateStorage();
    const ImGuiID key = sub_id("area_div", w.id, 0);
    const ImVec2 m = ImGui::GetIO().MousePos;
    const bool inside_x = m.x >= f.left && m.x <= f.body_max.x && ImGui::IsWindowHovered();
    for (std::size_t i = 0; i + 1 < f.areas.size(); ++i) {
        // Undoes the Y bounds that fit_y sets for bands, -0.015 to 1.015, which span 1.03. A
        // divider at 0.5 gives 0.515 / 1.03 = 0.5, half the height. If those bounds change, these
        // numbers must change with them, or the strips drift off the lines.
        const float y = bottom - static_cast<float>((f.areas[i].first + 0.015) / 1.03) * h;
        if (inside_x && std::abs(m.y - y) <= 4.0f) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
            if (ImGui::IsMouseClicked(0)) store->SetInt(key, static_cast<int>(i) + 1);
        }
    }
    const int active = store->GetInt(key, 0);
    if (active > 0) {
        // Once grabbed, only the button counts, not the pointer's distance, so a fast drag does
        // not lose the divider. Each frame passes on the mouse's movement since the last one.
        if (ImGui::IsMouseDown(0)) {
            divider_drag = true;
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
            drag_divider(w.area_heights, static_cast<std::size_t>(active - 1), ImGui::GetIO().MouseDelta.y,
                         h);
        } else {
            store->SetInt(key, 0);
        }
    }
    return divider_drag;
}

// The range to show when none was asked for: the whole data for a new plot, unless its link group
// already shows a range; for a plot whose axis changed between time and distance, the same
// stretch of the run.
std::optional<Range> first_or_remapped_range(GraphFrame& f, std::optional<Range> pending,
                                             const std::string& group, Range full_x) {
    PlotWindow& w = f.w;
    // keep_x_range fills x_time_range on a mapped axis and clears it otherwise, so its presence
    // tells which kind of axis x_range was last stored for.
    const bool was_mapped = w.x_time_range.has_value();
    // Three cases, none of which overrides a request. A new plot takes the full range unless its
    // group has one. From time to a mapped axis, the stored limits are still seconds and go
    // through the mapping. Back to time, the old mapping is gone, so the saved seconds are used,
    // unless the group already has a range.
    if (!w.drawn && !pending && !draw::plot::group_x(group))
        pending = full_x;
    else if (w.drawn && !pending && f.map && !was_mapped)
        pending = Range{f.tx(w.x_range.first), f.tx(w.x_range.second)};
    else if (w.drawn && !pending && !f.map && was_mapped && !draw::plot::group_x(group))
        pending = *w.x_time_range;
    // Set only after the tests above, which need to know whether this is the plot's first frame.
    w.drawn = true;
    return pending;
}

// The curves decimated for the view, in their bands when they have some, with their reference
// lines; the area and lane lines (else the zero line), the cursor line and the pending cuts.
void draw_curves_and_guides(GraphFrame& f, draw::plot::Plot& p, double cursor) {
    const PlotWindow& w = f.w;
    std::vector<std::pair<double, double>> pts;
    for (std::size_t k = 0; k < w.curves.size(); ++k) {
        const Curve& c = w.curves[k];
        if (c.hidden) continue;
        const auto& d = c.decimate(f.rec, f.t0, f.t1, w.plot_width);
        // A copy, because the points are rewritten below for the axis and the band, while the
        // decimated series stays in recording time and in the curve's units.
        pts.assign(d.points.begin(), d.points.end());
        for (auto& pt : pts) {
            if (f.map) pt.first = f.map->to_x(pt.first);
            if (f.bands) pt.second = map_band(pt.second, f.ranges[k], (*f.bands)[k]);
        }
        p.curve(pts, im(of(c.color)), w.selected_curve == k ? 2.8f : 1.2f);
        const Rgba ref = faded(of(c.color), 0.55f);
        for (const RefLine& r : c.ref_lines) {
            // The first three kinds use figures held by the curve, so these lines do not move when
            // the view is panned or zoomed.
            double v = r.kind == RefLine::Kind::Min   ? c.full_min
                       : r.kind == RefLine::Kind::Max ? c.full_max
                       : r.kind == RefLine::Kind::Avg ? c.mean
                                                      : r.value;
            // Reference values need the same mapping as the points, or they would land off their
            // curve inside the band.
            if (f.bands) v = map_band(v, f.ranges[k], (*f.bands)[k]);
            p.hline(v, im(ref), 1.0f, 6.0f);
        }
    }
    if (f.bands_on) {
        // One line fewer than there are areas: the last area's lower end is the plot's edge, not a
        // divider.
        for (std::size_t a = 0; a + 1 < f.areas.size(); ++a) p.hline(f.areas[a].first, im(pal(43)), 2.0f);
        if (w.y_layout.kind == YLayout::Kind::Lanes) {
            for (std::size_t a = 0; a < f.areas.size(); ++a) {
                std::size_t n = 0;
                // Counts the curves of this area, hidden ones included, so the lane lines stay put
                // when a curve is hidden.
                for (const Curve& c : w.curves) n += curve_area(c, f.areas.size()) == a;
                // n lanes need n - 1 lines at equal steps: three curves in an area from 0 to 0.6
                // give lines at 0.2 and 0.4.
                for (std::size_t m = 1; m < n; ++m)
                    p.hline(f.areas[a].first + m * (f.areas[a].second - f.areas[a].first) / n, im(pal(44)),
                            1.0f);
            }
        }
    } else {
        p.hline(0.0, im(pal(45)), 1.0f);
    }
    // A single cross marks the selected curve; with none selected there is nothing to put it on,
    // so the vertical line stands in for it.
    const bool cursor_line = w.cursor_mode == CursorMode::Vertical ||
                             w.cursor_mode == CursorMode::Horizontal ||
                             w.cursor_mode == CursorMode::Intersection ||
                             (w.cursor_mode == CursorMode::SingleCross && !w.selected_curve);
    p.keep_still_items();
    if (cursor_line) p.vline(f.tx(cursor), im(pal(42)), 1.0f);
    for (double cut : w.manual_cuts) p.vline(f.tx(cut), im(Rgba{224, 48, 48, 255}), 1.6f);
}

// The Y bounds of the layout: the bands' unit range, the visible data's, the fixed range, or the
// first visible curve's own.
void fit_y(const GraphFrame& f, draw::plot::Plot& p, bool auto_fit_y) {
    const PlotWindow& w = f.w;
    // A margin of 0.015 on each side keeps curves and lines at the edges of the unit range
    // visible. drag_area_dividers uses the same figures to find the dividers before the plot
    // exists.
    if (f.bands_on)
        p.set_y_bounds(-0.015, 1.015);
    else if (w.y_layout.kind == YLayout::Kind::SharedAutoVisible) {
        const auto [lo, hi] = shared_visible_range(w.curves, f.rec, f.t0, f.t1);
        // Five percent of the height is added at each side: data from 0 to 100 is shown from -5 to
        // 105.
        const double pad = std::max(0.05 * (hi - lo), 2.220446049250313e-16);
        p.set_y_bounds(lo - pad, hi + pad);
    } else if (w.y_layout.kind == YLayout::Kind::SharedFixed) {
        p.set_y_bounds(w.y_layout.min, w.y_layout.max);
    } else if (!auto_fit_y) {
        // Shared layouts over one area keep each curve's own range: fit to the first visible one.
        for (std::size_t k = 0; k < w.curves.size(); ++k)
            if (!w.curves[k].hidden) {
                const auto r = widen_flat(f.ranges[k].first, f.ranges[k].second);
                // The search ends at the first curve that is not hidden. If all are hidden, no
                // bounds are set here.
                p.set_y_bounds(r.first, r.second);
                break;
            }
    }
}

// The X range shown, kept in the window (and in recording time on a mapped axis).
void keep_x_range(GraphFrame& f, const draw::plot::Plot& p) {
    PlotWindow& w = f.w;
    const Range now{p.bounds().x0, p.bounds().x1};
    // Sum of the shifts of both ends. It is compared with a billionth of the view's width, taken
    // as at least 1, so rounding noise does not keep asking for frames: a view of 100 needs a
    // shift above 1e-7.
    const double moved = std::abs(now.first - w.x_range.first) + std::abs(now.second - w.x_range.second);
    // Linked windows follow on the next frame.
    if (moved > std::max(std::abs(now.second - now.first), 1.0) * 1e-9)
        tarsk::request_repaint(ImGui::GetCurrentContext());
    w.x_range = now;
    // Cleared first, so that after a change to an unmapped axis no old time range remains for
    // first_or_remapped_range to mistake for a mapped view.
    w.x_time_range.reset();
    if (f.map) w.x_time_range = Range{f.map->to_t(w.x_range.first), f.map->to_t(w.x_range.second)};
    w.cursor_distance.reset();  // published only by compared graphs
}

// The scales in the column left of the plot: one for the shared range, else per area one per
// curve (side by side, in a lane's place, or the area's first).
void draw_scales(const GraphFrame& f, const draw::plot::Plot& p) {
    const PlotWindow& w = f.w;
    ImDrawList* dl = f.dl;
    const ImVec2 pmin = p.min(), pmax = p.max();
    const float col_right = f.left - 4.0f;
    // The clip reaches 9 pixels beyond the plot at top and bottom, so a label centred on a tick at
    // the very edge is not cut in half.
    dl->PushClipRect({f.body_min.x, pmin.y - 9.0f}, {col_right + 2.0f, pmax.y + 9.0f}, true);
    dl->AddLine({col_right + 1.0f, pmin.y}, {col_right + 1.0f, pmax.y}, im(pal(43)));
    if (!f.bands_on) {
        // Counts the visible curves and remembers the last one. With exactly one the scale takes
        // that curve's colour; with more it belongs to none of them and stays neutral.
        std::size_t visible = 0, only = 0;
        for (std::size_t k = 0; k < w.curves.size(); ++k)
            if (!w.curves[k].hidden) ++visible, only = k;
        const Rgba c = visible == 1 ? of(w.curves[only].color) : pal(40);
        const Range r{p.bounds().y0, p.bounds().y1};
        // The bounds serve both as value range and as band, which makes the mapping inside
        // draw_y_scale leave the ticks unchanged.
        draw_y_scale(dl, p, col_right + 1.0f, r, r, c);
    } else {
        for (std::size_t a = 0; a < f.areas.size(); ++a) {
            std::vector<std::size_t> vis;
            // Hidden curves are left out here, so the visible ones share the whole column.
            for (std::size_t k = 0; k < w.curves.size(); ++k)
                if (!w.curves[k].hidden && curve_area(w.curves[k], f.areas.size()) == a) vis.push_back(k);
            const auto kind = w.y_layout.kind;
            for (std::size_t i = 0; i < vis.size(); ++i) {
                const std::size_t k = vis[i];
                if (kind == YLayout::Kind::Overlay || kind == YLayout::Kind::Manual) {
                    // Splits the column evenly, the last scale ending at its right side. With a
                    // column of 104 pixels and two curves the scales stand at 50 and 100.
                    const float x = f.body_min.x + (i + 1) * (f.column - 4.0f) / vis.size();
                    draw_y_scale(dl, p, x, f.ranges[k], (*f.bands)[k], of(w.curves[k].color));
                } else if (kind == YLayout::Kind::Lanes) {
                    draw_y_scale(dl, p, col_right + 1.0f, f.ranges[k], (*f.bands)[k], of(w.curves[k].color));
                } else if (i == 0) {
                    draw_y_scale(dl, p, col_right + 1.0f, f.ranges[k], (*f.bands)[k], pal(40));
                }
            }
        }
    }
    dl->PopClipRect();
}

// Lap and sector bands along the plot's top, lap lines with their labels along the bottom: the
// height of the band rows; the labels' spans, left to right, in `bottom_labels`.
float draw_lap_marks(const GraphFrame& f, const draw::plot::Plot& p,
                     std::vector<std::pair<float, float>>& bottom_labels) {
    const PlotWindow& w = f.w;
    ImDrawList* dl = f.dl;
    const ImVec2 pmin = p.min(), pmax = p.max();
    float strip = 0.0f;
    // Without laps no height is taken, and the cursor label and readouts start at the plot's top.
    if (w.laps.empty()) return strip;
    // The larger of the laps present and the stated count, passed on for the wording of the lap
    // labels.
    const std::size_t count = std::max(w.laps.size(), w.lap_count);
    const double x0 = w.x_range.first, x1 = w.x_range.second;
    auto row = [&](float top, const std::vector<BandEntry>& entries, Rgba colour, float font) {
        for (const BandEntry& e : entries) {
            const double ea = f.tx(e.start), eb = f.tx(e.end);
            // An entry that merely touches the edge of the view is skipped too, as it would have
            // no width.
            if (ea >= x1 || eb <= x0) continue;
            // The start is limited to the view before conversion and to the plot's left edge after
            // it; the end is handled likewise. A lap that is partly visible therefore has its
            // label centred on the visible part.
            const float sa = std::max(p.to_screen(std::max(ea, x0), 0).x, pmin.x);
            const float sb = std::min(p.to_screen(std::min(eb, x1), 0).x, pmax.x);
            // Even and odd entries differ in strength, 0.22 against 0.10, which separates
            // neighbours by shade as well as by the line at the start.
            dl->AddRectFilled({sa, top}, {sb, top + 13.0f},
                              im(faded(colour, e.index % 2 == 0 ? 0.22f : 0.10f)));
            dl->AddLine({sa, top}, {sa, top + 13.0f}, im(faded(colour, 0.7f)));
            // Bands of 20 pixels or less go without a label.
            if (sb - sa > 20.0f) {
                const ImVec2 sz = draw::measure(e.label, font);
                draw::plated(dl, {(sa + sb - sz.x) * 0.5f, top + (13.0f - sz.y) * 0.5f}, e.label, pal(19),
                             font);
            }
        }
        dl->AddLine({pmin.x, top + 13.0f}, {pmax.x, top + 13.0f}, im(faded(colour, 0.5f)));
    };
    if (w.lap_bands) {
        const BandRows rows = lap_band_rows(w.laps, w.lap_sectors, w.lap_count);
        row(pmin.y, rows.laps, pal(23), 10.5f);
        // The returned height has to match the 13-pixel rows drawn above: 13 for laps alone, 26
        // with sectors. Cursor label and readouts are placed below it.
        strip = 13.0f;
        if (!rows.sectors.empty()) {
            row(pmin.y + 13.0f, rows.sectors, pal(40), 9.5f);
            strip = 26.0f;
        }
    }
    if (w.laps.size() >= 2) {
        const Rgba c = faded(pal(40), 0.8f);
        std::vector<float> xs;
        std::vector<std::size_t> which;
        // Starts at the second lap, because a line marks the change from one lap to the next.
        for (std::size_t i = 1; i < w.laps.size(); ++i) {
            const double s = f.tx(w.laps[i].start);
            // Written as a negated test so that a NaN position is skipped as well.
            if (!(s > x0 && s < x1)) continue;
            xs.push_back(p.to_screen(s, 0).x);
            which.push_back(i);
        }
        // Which lines get a label is decided from their pixel positions, so it changes with the
        // zoom; the lines themselves are all drawn.
        const auto labelled = labelled_lap_lines(xs);
        for (std::size_t k = 0; k < xs.size(); ++k) {
            dl->AddLine({xs[k], pmin.y}, {xs[k], pmax.y}, im(c));
            if (!labelled[k]) continue;
            const std::string label = analysis::laps::lap_label(w.laps[which[k]], count);
            const ImVec2 sz = draw::measure(label, 10.5f);
            draw::plated(dl, {xs[k] + 3.0f, pmax.y - 4.0f - sz.y}, label, pal(40), 10.5f);
            // The label's horizontal span, kept for the hint at the bottom, which gives way where
            // it would cover a lap label.
            bottom_labels.emplace_back(xs[k] + 3.0f, xs[k] + 3.0f + sz.x);
        }
    }
    return strip;
}

// Box zoom with the secondary button; a secondary click without a drag opens the context menu.
void box_zoom(GraphFrame& f, const draw::plot::Plot& p, const draw::plot::Response& resp) {
    PlotWindow& w = f.w;
    if (resp.drag_started && resp.drag_button == 1) {
        // Without a pointer position no start is stored, and the later steps of this drag then do
        // nothing.
        w.box_zoom_start =
            resp.pointer ? std::optional(std::pair{resp.pointer->x, resp.pointer->y}) : std::nullopt;
    }
    if (resp.dragging && resp.drag_button == 1 && w.box_zoom_start && resp.pointer) {
        const ImVec2 a{w.box_zoom_start->first, w.box_zoom_start->second}, b = *resp.pointer;
        const ImVec2 lo{std::min(a.x, b.x), std::min(a.y, b.y)}, hi{std::max(a.x, b.x), std::max(a.y, b.y)};
        f.dl->AddRectFilled(lo, hi, with_alpha(im(pal(42)), 16));
        f.dl->AddRect(lo, hi, im(pal(42)));
    }
    if (resp.drag_stopped && resp.drag_button == 1) {
        // Takes the start and clears it in one go, so no box is left over for the next drag, even
        // if the release below is not usable.
        const auto start = std::exchange(w.box_zoom_start, std::nullopt);
        const ImVec2 end = ImGui::GetIO().MousePos;
        if (start && ImGui::IsMousePosValid()) {
            // Both corners are converted with the bounds this frame was drawn with, so the box
            // covers what the user saw.
            const auto a = p.to_plot({start->first, start->second});
            const auto b = p.to_plot(end);
            const bool boxed =
                finish_box_zoom(w, start->first, end.x, start->second, end.y, {a.first, b.first},
                                {a.second, b.second}, ImGui::GetIO().KeyCtrl);
            // A press that made no box and moved at most 8 pixels in each direction counts as a
            // click: 5 pixels of jitter still open the menu, a drag of 30 does not. The popup name
            // must be the one time_graph_ui passes to BeginPopup.
            if (!boxed && std::abs(end.x - start->first) <= 8.0f && std::abs(end.y - start->second) <= 8.0f)
                ImGui::OpenPopup(("tg_ctx" + std::to_string(w.id)).c_str());
            tarsk::request_repaint(ImGui::GetCurrentContext());
        }
    }
}

// Keys while hovered, then the hover: after a key moved the cursor, the pointer takes it back
// only once it moves.
void move_cursor(GraphFrame& f, const draw::plot::Response& resp, std::optional<double> hover, Range full,
                 Range full_x, double& cursor) {
    PlotWindow& w = f.w;
    bool key_moved = false;
    // Keys are left alone while text is being typed or some control is held, so editing a field
    // cannot move the cursor or zoom the plot.
    if (resp.hovered && !ImGui::GetIO().WantTextInput && !ImGui::IsAnyItemActive()) {
        // Milliseconds to seconds, with a floor of a tenth of a millisecond so that an arrow key
        // cannot end up with a step of zero: 20 ms gives 0.02.
        const double step = std::max(usable_step_ms(w.step_ms) / 1000.0, 1e-4);
        if (auto t = time_graph_keys(cursor, step, w, w.x_range, full_x, f.map)) {
            key_moved = true;
            // Clamped first and snapped afterwards, so the sample search starts from a time inside
            // the data.
            const double c = std::clamp(*t, full.first, full.second);
            cursor = w.snap_auto ? nearest_sample_time(w.curves, f.rec, c) : c;
            tarsk::request_repaint(ImGui::GetCurrentContext());
        }
        // A range asked for by a key is picked up at the start of the next frame, since this one
        // has already applied its view. Without the repaint it would wait for some other event.
        if (w.pending_x_range) tarsk::request_repaint(ImGui::GetCurrentContext());
    }
    const ImVec2 md = ImGui::GetIO().MouseDelta;
    const bool pointer_moved = md.x != 0.0f || md.y != 0.0f;
    // The hold lasts over frames: it is set by a key, stays while the mouse rests, and is released
    // by the first mouse movement. Otherwise a pointer resting on the plot would take the cursor
    // back right after each key press.
    if (key_moved)
        w.cursor_key_hold = true;
    else if (pointer_moved)
        w.cursor_key_hold = false;
    if (hover && !w.cursor_key_hold && resp.pointer_acted)
        cursor = w.snap_auto ? nearest_sample_time(w.curves, f.rec, *hover) : *hover;
}

// The datum: picked by a click while asked for, then shaded up to the cursor.
void datum(GraphFrame& f, const draw::plot::Plot& p, const draw::plot::Response& resp,
           std::optional<double> hover, double cursor) {
    PlotWindow& w = f.w;
    if (w.datum_pick) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (resp.clicked[0]) {
            // The time under the pointer, or the cursor's if the pointer gave none.
            w.datum = hover.value_or(cursor);
            w.datum_pick = false;
        }
    }
    if (w.datum) {
        const ImVec2 pmin = p.min(), pmax = p.max();
        // The datum can lie on either side of the cursor, so the shaded rectangle below sorts the
        // two positions.
        const float xd = p.to_screen(f.tx(*w.datum), 0).x, xc = p.to_screen(f.tx(cursor), 0).x;
        f.dl->AddRectFilled({std::min(xd, xc), pmin.y}, {std::max(xd, xc), pmax.y}, im(Rgba{9, 10, 11, 16}));
        f.dl->AddLine({xd, pmin.y}, {xd, pmax.y}, IM_COL32(224, 48, 48, 255), 1.6f);
    }
}

// One readout line per curve from `line_y` down (a click on one selects its curve), the cursor's
// marks on the curves and their minimum and maximum over the view.
void draw_readouts(GraphFrame& f, const draw::plot::Plot& p, const draw::plot::Response& resp, float line_y,
                   double cursor) {
    PlotWindow& w = f.w;
    const Recording& rec = f.rec;
    ImDrawList* dl = f.dl;
    const ImVec2 pmin = p.min(), pmax = p.max();
    const float cursor_x = p.to_screen(f.tx(cursor), 0).x;
    for (std::size_t k = 0; k < w.curves.size(); ++k) {
        const Curve& c = w.curves[k];
        const auto times = c.times(rec);
        const auto values = c.values(rec);
        // Curves are drawn shift_x later than their own sample times, so view and cursor are
        // shifted back before the samples are looked up. With a shift of 2 s and the cursor at 10
        // s, the value is read at 8 s.
        const double stat = readout_stat(w.read_mode, times, values, f.t0 - c.shift_x, f.t1 - c.shift_x,
                                         cursor - c.shift_x, c.nan_bridge);
        std::optional<double> at_datum;
        if (w.datum) at_datum = value_at(times, values, *w.datum - c.shift_x, c.nan_bridge);
        const std::string label = (w.selected_curve == k ? "\u25b6 " : "") + curve_label(rec, c);
        std::string line = readout_line(label, w.read_mode, stat, at_datum);
        // A line wider than the plot keeps its value: the channel's name gives way first.
        const float room = std::max(pmax.x - pmin.x - 10.0f, 0.0f);
        if (draw::measure(line, 12.5f).x > room) {
            // The width of the part after the name. With room for 200 pixels, a line of 260 and a
            // name of 150, the value takes 110 and the name is cut to 90. If the value part alone
            // does not fit, the whole line is shortened instead.
            const float value_w = draw::measure(line, 12.5f).x - draw::measure(label, 12.5f).x;
            line = value_w < room
                       ? readout_line(draw::elide(label, 12.5f, room - value_w), w.read_mode, stat, at_datum)
                       : draw::elide(line, 12.5f, room);
        }
        const ImVec2 sz = draw::measure(line, 12.5f);
        // Right-aligned unless a mode below says otherwise.
        float x = pmax.x - 8.0f - sz.x;
        if (w.value_mode == ValueMode::Left) x = pmin.x + 8.0f;
        if (w.value_mode == ValueMode::Follow)
            x = cursor_x + 14.0f + sz.x > pmax.x ? cursor_x - 14.0f - sz.x : cursor_x + 14.0f;
        // Inside the plot: a line wider than it starts at its left and is cut at its right.
        x = std::max(x, pmin.x + 2.0f);
        // The curve's colour is adjusted against the plot's background, so a dark or pale curve
        // still has a readable line; its marks use the adjusted colour too.
        const Rgba colour =
            draw::plot::legible(of(c.color), draw::plot::backdrop_colour(draw::plot::Backdrop::plot));
        draw::plated(dl, {x, line_y}, line, colour, 12.5f, draw::plot::Backdrop::plot,
                     draw::plot::stacked_plate_corners(k, w.curves.size()));
        // The line lies over the plot, which takes the press: its click is tested here.
        const ImRect r({x, line_y}, {x + sz.x, line_y + sz.y});
        if (resp.clicked[0] && !w.datum_pick && r.Contains(ImGui::GetIO().MousePos)) {
            // A second click on the selected line clears the selection. The curves are already
            // drawn at this point, so their line widths follow in the next frame.
            if (w.selected_curve == k)
                w.selected_curve.reset();
            else
                w.selected_curve = k;
        }
        // A line through the middle marks a hidden curve; its readout stays, so it can still be
        // selected.
        if (c.hidden) dl->AddLine({x, line_y + sz.y * 0.5f}, {x + sz.x, line_y + sz.y * 0.5f}, im(colour));
        if (w.selected_curve == k) dl->AddLine({x, line_y + sz.y}, {x + sz.x, line_y + sz.y}, im(colour));
        line_y += draw::plot::stacked_plate_step(line_y, sz.y);

        // Crosses go on each visible curve in the intersection and multiple modes, and on the
        // selected one alone in the single mode. Horizontal mode draws a full-width line at the
        // value instead.
        const bool marks = !c.hidden && (w.cursor_mode == CursorMode::Horizontal ||
                                         w.cursor_mode == CursorMode::Intersection ||
                                         w.cursor_mode == CursorMode::MultipleCross ||
                                         (w.cursor_mode == CursorMode::SingleCross && w.selected_curve == k));
        if (marks) {
            double v = value_at(times, values, cursor - c.shift_x, c.nan_bridge);
            // Where the curve has no finite value at the cursor there is no height to mark.
            if (std::isfinite(v)) {
                if (f.bands) v = map_band(v, f.ranges[k], (*f.bands)[k]);
                const ImVec2 s = p.to_screen(f.tx(cursor), v);
                if (w.cursor_mode == CursorMode::Horizontal) {
                    dl->AddLine({pmin.x, s.y}, {pmax.x, s.y}, im(faded(colour, 0.7f)));
                } else {
                    dl->AddLine({s.x - 7, s.y}, {s.x + 7, s.y}, im(colour), 1.4f);
                    dl->AddLine({s.x, s.y - 7}, {s.x, s.y + 7}, im(colour), 1.4f);
                }
            }
        }
        if (w.show_minmax && !c.hidden) {
            // The extremes are searched in the view, not the whole recording, so they move with
            // pan and zoom. Without a result no marks are drawn.
            if (const auto st = range_stats(times, values, f.t0 - c.shift_x, f.t1 - c.shift_x)) {
                auto mark = [&](double t, double v, bool is_max) {
                    const double y = f.bands ? map_band(v, f.ranges[k], (*f.bands)[k]) : v;
                    // The extreme's time is the curve's own, so the shift is added back before it
                    // is placed on the axis.
                    const ImVec2 s = p.to_screen(f.tx(t + c.shift_x), y);
                    // Screen y grows downwards, so -1 puts the maximum's triangle above its point
                    // and 1 the minimum's below. The tip stays 4 pixels clear of the point and the
                    // base lies at 9.
                    const float d = is_max ? -1.0f : 1.0f;
                    dl->AddTriangleFilled({s.x - 5, s.y + 9 * d}, {s.x + 5, s.y + 9 * d}, {s.x, s.y + 4 * d},
                                          im(colour));
                    // The label gives the value v in the curve's units, not the band position y
                    // that was used for drawing.
                    draw::text(dl, {s.x + 8, s.y + (is_max ? -16.0f : 6.0f)},
                               sys::i18n::localize_number_text(sys::base::fixed(v, 3)), colour, 11.0f);
                };
                mark(st->min_t, st->min, false);
                mark(st->max_t, st->max, true);
            }
        }
    }
}

}  // namespace

// Draws one frame of the graph and handles its input. The order matters: pending requests are
// settled first, then the view, from it the Y ranges, and from those the curves and bounds.
// Scales, laps and readouts come after finish, because they use the final bounds. Input that moves
// the cursor or asks for a range takes effect in the next frame.
void time_graph_ui(PlotWindow& w, const Recording& rec, double& cursor) {
    if (!w.overlays.empty()) return compare_graph_ui(w, rec, cursor);
    // Everything this frame draws shows the cursor it began with; a move shows from the next one.
    const double drawn = cursor;
    // Done before the heights are used for bands and dividers below.
    normalise_area_heights(w.area_heights);
    const Range full = full_time_range(w, rec);
    const std::optional<XMapping> map = x_mapping(w, rec);
    GraphFrame f{w, rec, map};
    const Range full_x{f.tx(full.first), f.tx(full.second)};
    // Requests are taken out as they are read, so each applies once. If both kinds are waiting,
    // the one in axis units wins and the one in seconds is dropped.
    auto pending = std::exchange(w.pending_x_range, std::nullopt);
    if (auto t = std::exchange(w.pending_time_range, std::nullopt); t && !pending)
        pending = Range{f.tx(t->first), f.tx(t->second)};
    // The visible times as the frame found them, read before keep_x_range stores the new view; the
    // context menu gets this value.
    const Range stored_visible = w.visible_times();

    f.dl = ImGui::GetWindowDrawList();
    ImDrawList* dl = f.dl;
    f.body_min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Minimum sizes keep the rectangle from collapsing when the window is squeezed.
    f.body_max = {f.body_min.x + std::max(avail.x, 1.0f), f.body_min.y + std::max(avail.y, 40.0f)};
    const ImVec2 body_min = f.body_min, body_max = f.body_max;
    const bool decoration = tarsk::theme::has_background_decoration();
    if (decoration) tarsk::theme::paint_background(dl, body_min, body_max);

    f.column = scale_column_width(w);
    // Leaves at least 60 pixels for the plot when the body is that wide, letting it overlap the
    // scale column if need be. With a column of 40, a body of 300 puts the edge at 44; a body of
    // 80 limits it to 20.
    f.left = std::clamp(body_min.x + f.column + 4.0f, body_min.x, std::max(body_min.x, body_max.x - 60.0f));
    w.plot_width = static_cast<std::size_t>(std::max(body_max.x - f.left, 64.0f));
    f.bands_on = bands_in_use(w);
    f.areas = area_bands(w.area_heights);
    f.bands = curve_bands(w);
    // Has to run before the plot is created, because its result decides whether the same drag may
    // pan.
    const bool divider_drag = drag_area_dividers(f);

    ImGui::SetCursorScreenPos({f.left, body_min.y});
    draw::plot::Flags flags;
    flags.drag_pan = !divider_drag;
    flags.y_axis = false;
    // Wheel zoom and box zoom are handled in this file, by apply_view and box_zoom, so the plot's
    // own versions are turned off to keep one gesture from acting twice.
    flags.wheel_zoom = false;
    flags.box_zoom = false;
    flags.double_click_reset = false;
    flags.x_grid = flags.y_grid = !decoration;
    // Only this case leaves the Y bounds to the plot; fit_y sets no bounds then.
    flags.auto_fit_y = w.y_layout.kind == YLayout::Kind::SharedAuto && w.area_heights.size() == 1;
    draw::plot::Plot p("plot/" + std::to_string(w.id), {body_max.x - f.left, body_max.y - body_min.y}, flags);
    const std::string group = x_link_group(w, map.has_value());
    pending = first_or_remapped_range(f, pending, group, full_x);
    p.link_x(group);
    p.set_x_label(x_axis_label(map.has_value()));
    // While a period is followed, ticks are labelled relative to its start. A mapped axis does not
    // show seconds, so it keeps the default labels.
    const double origin = w.followed_period ? w.followed_period->first : 0.0;
    if (origin != 0.0 && !map)
        p.set_x_formatter([origin](double v, double step) { return time_tick_label(origin, v, step); });
    else
        p.set_x_formatter(default_tick_label);
    const draw::plot::Response resp = p.response();

    // Visible range: wheel about the cursor, pending range, kept inside the data.
    const Range shown{p.bounds().x0, p.bounds().x1};
    // The wheel also counts during a drag, when the pointer may have left the plot.
    const double wheel = (resp.hovered || resp.dragging) ? ImGui::GetIO().MouseWheel * 50.0 : 0.0;
    const Range view = apply_view(shown, wheel, f.tx(cursor), pending, full_x);
    if (view != shown) p.set_x_bounds(view.first, view.second);
    // From here on the view is also held in recording time, which is what decimation, ranges and
    // readouts work with.
    f.t0 = x_to_time(map, view.first), f.t1 = x_to_time(map, view.second);

    for (const Curve& c : w.curves)
        if (!c.hidden) (void)c.decimate(rec, f.t0, f.t1, w.plot_width);
    // Must be known before the curves are drawn, as their points are placed in the bands by these
    // ranges; the scales reuse them so that ticks and curves agree.
    f.ranges = curve_y_ranges(w, rec, f.t0, f.t1);
    draw_curves_and_guides(f, p, drawn);
    fit_y(f, p, flags.auto_fit_y);
    // The time under the pointer through the range drawn in this frame, inside the data.
    std::optional<double> hover;
    if (resp.hovered && resp.pointer)
        hover = std::clamp(x_to_time(map, p.to_plot(*resp.pointer).first), full.first, full.second);
    p.finish();
    // Called before keep_x_range, while w.x_range still holds the range from before the gesture.
    // Ranges that were requested are left out, so only wheel and drag are noted here.
    if (!pending && (wheel != 0.0 || resp.dragging))
        w.note_view_gesture(w.x_range, {p.bounds().x0, p.bounds().x1}, ImGui::GetTime(), resp.dragging);
    keep_x_range(f, p);
    const ImVec2 pmin = p.min(), pmax = p.max();

    draw_scales(f, p);
    // Lap marks, zoom box, datum and readouts are kept inside the plot; the matching pop follows
    // the readouts.
    dl->PushClipRect(pmin, pmax, true);
    std::vector<std::pair<float, float>> bottom_labels;       // lap labels along the bottom, left to right
    const float strip = draw_lap_marks(f, p, bottom_labels);  // height of the band rows at the plot's top
    box_zoom(f, p, resp);
    move_cursor(f, resp, hover, full, full_x, cursor);
    datum(f, p, resp, hover, drawn);

    // Readout and cursor marks.
    const float cursor_x = p.to_screen(f.tx(drawn), 0).x;
    // The cursor label, drawn last, only while the cursor lies in the visible range.
    const auto [x_lo, x_hi] = std::minmax(w.x_range.first, w.x_range.second);
    // The cursor's place in axis units, which on a mapped axis also goes into its label beside the
    // time.
    const double cursor_at = f.tx(drawn);
    const bool cursor_shown = cursor_at >= x_lo && cursor_at <= x_hi;
    const std::string cursor_text =
        cursor_shown ? cursor_label(drawn, map ? std::optional(cursor_at) : std::nullopt, w.datum)
                     : std::string();
    const ImVec2 cursor_text_size = draw::measure(cursor_text, 12.5f);
    // Under the band rows: over them it would hide the lap and sector labels.
    const float label_top = pmin.y + strip + 3.0f;
    // The text height plus 2 pixels of padding above and below.
    const float label_bottom = label_top + cursor_text_size.y + 4.0f;
    // Below the band rows: the line under a row would otherwise cross the first readout line at
    // mid-height, like the strike-through of a hidden curve. Below the cursor label too, which
    // would cover it.
    const float line_y = std::max(pmin.y + strip, cursor_shown ? label_bottom : pmin.y) + 6.0f;
    draw_readouts(f, p, resp, line_y, drawn);
    dl->PopClipRect();

    // Cursor label and hint.
    if (cursor_shown) {
        const float l = cursor_text_size.x + 12.0f;
        // Centred on the cursor but held inside the plot. The inner maximum covers a label wider
        // than the plot: the upper limit would fall below the lower one, which std::clamp does not
        // allow.
        const float x = std::clamp(cursor_x - l * 0.5f, pmin.x, std::max(pmin.x, pmax.x - l));
        dl->AddRectFilled({x, label_top}, {x + l, label_bottom}, im(pal(42)), 4.0f);
        draw::text(dl, {x + 6.0f, label_top + 2.0f}, cursor_text,
                   draw::plot::legible(Rgba{26, 18, 6, 255}, pal(42)), 12.5f);
    }
    const char* hint = sys::tr("clic droit : curseur · zoom · disposition — cadre : glisser droit",
                               "right-click: cursor · zoom · layout — box: right-drag");
    // Shown only where it meets neither a lap label nor the axis title.
    const ImVec2 hs = draw::measure(hint, 11.0f);
    if (hint_fits(pmin.x + 8.0f, hs.x, p.x_label_left() - 8.0f, bottom_labels))
        draw::plated(dl, {pmin.x + 8.0f, pmax.y - 6.0f - hs.y}, hint, Rgba{93, 102, 117, 255}, 11.0f);

    // Context menu.
    if (ImGui::BeginPopup(("tg_ctx" + std::to_string(w.id)).c_str())) {
        // The menu may leave a linearization request here, which is handed over right after it.
        std::optional<LinearizationRequest> lin;
        const trace_temps::MenuInputs in{cursor, w.x_range, full_x, &map, stored_visible};
        trace_temps::context_menu(w, rec, in, lin);
        inst::store_linearization(w, lin);
        ImGui::EndPopup();
    }

    // Tool windows.
    maxmin_window(w, rec, w.visible_times(), full, cursor);
    // Comes last, and like the Max & Min window it writes the cursor itself, so a typed time shows
    // in the next frame.
    goto_window(w, full, cursor);
}

}  // namespace plot_window
