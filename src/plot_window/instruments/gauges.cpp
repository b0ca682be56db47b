// Bodies of the bar graph, the gauges and the value display: the value of each curve at the
// shared cursor.
#include "plot_window/instruments/gauges.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "draw/ui/painted_text_ui.hpp"
#include "imgui.h"
#include "paint.hpp"
#include "plot_window/instruments/instrument_body.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/instruments/instrument_menus.hpp"
#include "plot_window/instruments/instruments_ui.hpp"
#include "plot_window/settings_widgets.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"

namespace plot_window::instruments {

namespace {

using inst::im;
using inst::pal;
using inst::rgba;
using sys::tr;

Rgba8 rgba8(tarsk::Rgba c) {
    return {c.r, c.g, c.b, c.a};
}

// Gives the point at a distance in pixels and an angle around the dial centre, narrowed to the
// float coordinates that the draw list takes.
ImVec2 dial_point(ImVec2 d, double dist, double angle) {
    const auto [x, y] = gauge_point(d.x, d.y, dist, angle);
    return {static_cast<float>(x), static_cast<float>(y)};
}

// Draws the dial from its start up to the fraction f_end of its sweep. The 41 points make 40
// segments whatever the length: with f_end at 0.5, point 20 lies at 0.25 and point 40 at 0.5.
void arc(ImDrawList* dl, ImVec2 d, float r, double f_end, ImU32 colour) {
    ImVec2 pts[41];
    for (int k = 0; k <= 40; ++k) pts[k] = dial_point(d, r, gauge_angle_deg(k / 40.0 * f_end));
    dl->AddPolyline(pts, 41, colour, ImDrawFlags_None, 5.0f);
}

}  // namespace

// Gives each curve an equal slot across the surface, with a bar for its value at the cursor and
// two marks for the chosen period. The marks come from the period and the bar from the cursor, so
// they are worked out independently.
void bars_ui(PlotWindow& w, const Recording& rec, double cursor) {
    const auto [p0, p1] = bars_period(rec, inst::followed(w, w.bars_follow));
    const inst::Surface s = inst::begin_surface("bars_bg", w.id);
    const float u = s.w() / static_cast<float>(w.curves.size());
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const Curve& c = w.curves[i];
        const float xi = s.l + static_cast<float>(i) * u;
        // The bar takes the middle 64% of its slot: in a slot 100 wide it runs from 18 to 82. The
        // 24 pixels above and 26 below are kept for the name and the value.
        const float left = xi + 0.18f * u, right = xi + 0.82f * u, top = s.t + 24, bottom = s.b - 26;
        s.dl->AddRectFilled({left, top}, {right, bottom}, im(pal(39)), 3.0f);
        s.dl->AddRect({left, top}, {right, bottom}, im(pal(43)), 3.0f, 0, 1.0f);
        const auto range = inst::dial_range(c);
        // Screen y grows downwards, so fraction 0 is the bottom edge and 1 the top. With the
        // bottom at 200 and the top at 100, a fraction of 0.25 gives 175.
        auto y = [&](double v) {
            return bottom - static_cast<float>(inst::fraction(v, range)) * (bottom - top);
        };
        const double v = inst::value_at_cursor(rec, c, cursor);
        // A value that is not finite draws no bar and shows a dash below, while the period marks
        // can still appear.
        if (std::isfinite(v)) {
            // The bar runs between the base and the value. A value under the base has the larger
            // y, so min and max put the corners in order for either direction.
            const float ya = y(v), yb = y(bars_base(range));
            s.dl->AddRectFilled({left + 2, std::min(ya, yb)}, {right - 2, std::max(ya, yb)},
                                im(inst::at_strength(c.color, 0.85f)), 2.0f);
        }
        if (const auto marks = bars_marks(inst::times(rec, c), inst::values(rec, c), p0, p1)) {
            const ImU32 mc = im(inst::at_strength(c.color, 0.6f));
            for (double m : {marks->first, marks->second})
                s.dl->AddLine({left - 4, y(m)}, {right + 4, y(m)}, mc, 1.2f);
        }
        // The zero line is drawn only when zero lies strictly inside the range; at an end of the
        // range it would fall on the frame of the bar.
        if (range.first < 0.0 && 0.0 < range.second)
            s.dl->AddLine({left, y(0.0)}, {right, y(0.0)}, im(pal(45)), 1.0f);
        draw::painter_text_loc_str(s.dl, {xi + u / 2, s.t + 4}, draw::CENTER_TOP, curve_label(rec, c),
                                   draw::prop_font(11.5f), rgba(c.color));
        draw::painter_text_loc(s.dl, {xi + u / 2, s.b - 4}, draw::CENTER_BOTTOM,
                               std::isfinite(v) ? sys::base::fixed(v, 3) : "\u2014", draw::mono_font(12.0f),
                               rgba(c.color));
    }
    inst::end_surface(s);
    if (inst::begin_body_menu("bars_menu", w.id, s.clicked_right)) {
        ImGui::TextUnformatted("Bargraph");
        ImGui::Checkbox(tr("Repères min/max sur la période zoomée", "Min/max marks over the zoomed period"),
                        &w.bars_follow);
        ImGui::Separator();
        curve_list_editor(w, rec);
        ImGui::EndPopup();
    }
}

// Lays the dials out in a grid, one cell per curve. Alone, a curve gets a filled arc and one
// value. With compared sources the arc is left out, and each needle has its own value line in its
// own colour.
void gauge_ui(PlotWindow& w, const Recording& rec, double cursor,
              std::span<const InstrumentSource> compared) {
    const inst::Surface s = inst::begin_surface("gauge_bg", w.id);
    const auto [cols, rows] = gauge_grid(w.curves.size());
    const float cw = s.w() / static_cast<float>(cols), ch = s.h() / static_cast<float>(rows);
    const bool comparing = !compared.empty();
    for (std::size_t i = 0; i < w.curves.size(); ++i) {
        const Curve& c = w.curves[i];
        // Cells fill row by row: with 3 columns, curve 4 falls in column 1 of row 1, both counted
        // from 0.
        const float cx0 = s.l + static_cast<float>(i % cols) * cw,
                    cy0 = s.t + static_cast<float>(i / cols) * ch;
        // The centre sits 6% of the cell height below the middle, which leaves more room for the
        // curve's name at the top.
        const ImVec2 d{cx0 + cw / 2, cy0 + ch / 2 + 0.06f * ch};
        const float r = gauge_radius(cw, ch);
        // The compared sources take part in the range only when there are some, so that one scale
        // serves all needles of the dial.
        const auto range = inst::dial_range(c, comparing ? compared_range(c, rec, compared) : std::nullopt);
        const auto needles = gauge_needles(rec, c, cursor, compared, rgba8(pal(42)));
        arc(s.dl, d, r, 1.0, im(pal(43)));
        // The first needle is read without an emptiness check, so gauge_needles has to return at
        // least one when nothing is compared.
        if (!comparing && std::isfinite(needles.front().value))
            arc(s.dl, d, r, inst::fraction(needles.front().value, range),
                im(inst::at_strength(c.color, 0.9f)));
        // Five ticks at 0, 0.25, 0.5, 0.75 and 1 of the sweep, each 6 pixels long and just inside
        // the arc.
        for (int j = 0; j <= 4; ++j) {
            const double a = gauge_angle_deg(j * 0.25);
            s.dl->AddLine(dial_point(d, r - 3, a), dial_point(d, r - 9, a), im(pal(40)), 1.4f);
        }
        const int dec = gauge_end_decimals(range);
        const float t = r + 11;
        // The factors are the cosine and sine of 30 degrees, so both end labels sit 30 degrees
        // below the horizontal, 11 pixels beyond the radius. With r at 50, t is 61 and the offsets
        // are about 52.8 sideways and 30.5 down.
        draw::painter_text_loc(s.dl, {d.x - 0.8660254f * t, d.y + 0.5f * t}, draw::CENTER_CENTER,
                               sys::base::fixed(range.first, dec), draw::mono_font(10.0f), pal(40));
        draw::painter_text_loc(s.dl, {d.x + 0.8660254f * t, d.y + 0.5f * t}, draw::CENTER_CENTER,
                               sys::base::fixed(range.second, dec), draw::mono_font(10.0f), pal(40));
        for (const Needle& n : needles) {
            // A needle without a finite value is not drawn, but in compare mode its text line
            // keeps its place in the list below.
            if (!std::isfinite(n.value)) continue;
            const double a = gauge_angle_deg(inst::fraction(n.value, range));
            // The line starts on the far side of the centre, which gives the needle a short tail.
            // With r at 50 the tail is 6 pixels and the tip reaches 38.
            s.dl->AddLine(dial_point(d, 0.12 * r, a + 180.0), dial_point(d, r - 12, a), im(n.colour),
                          n.emphasis ? 3.4f : 2.4f);
        }
        // Drawn after the needles so that the hub covers the place where they cross.
        s.dl->AddCircleFilled(d, 3.5f, im(pal(40)));
        draw::painter_text_loc_str(s.dl, {cx0 + cw / 2, cy0 + 3}, draw::CENTER_TOP, curve_label(rec, c),
                                   draw::prop_font(11.5f), rgba(c.color));
        const std::string unit = inst::unit_of(rec, c);
        if (!comparing) {
            draw::painter_text_loc(s.dl, {d.x, d.y + 0.55f * r}, draw::CENTER_CENTER,
                                   inst::value_with_unit(unit, needles.front().value), draw::mono_font(12.5f),
                                   rgba(c.color));
        } else {
            const float size = std::clamp(0.16f * r, 9.0f, 12.5f);
            for (std::size_t k = 0; k < needles.size(); ++k)
                draw::painter_text_loc(s.dl, {d.x, d.y + 0.32f * r + static_cast<float>(k) * (size + 2)},
                                       draw::CENTER_TOP, inst::value_with_unit(unit, needles[k].value),
                                       draw::mono_font(size), rgba(needles[k].colour));
        }
    }
    inst::end_surface(s);
    if (inst::begin_body_menu("gauge_menu", w.id, s.clicked_right)) {
        ImGui::TextUnformatted(tr("Jauges", "Gauges"));
        inst::weak_caption(tr("Plage du cadran = min/max du canal (ou échelle fixe de la courbe).",
                              "Dial range = channel min/max (or the curve's fixed scale)."));
        inst::weak_caption(tr("Comparaison : une aiguille par tour comparé, dans sa couleur.",
                              "Compare mode: one needle per compared lap, in its colour."));
        ImGui::Separator();
        curve_list_editor(w, rec);
        ImGui::EndPopup();
    }
}

// Splits the height evenly into one row per curve, with the name at the upper left, the large
// value at the right and a smaller secondary line at the bottom right. The fonts are chosen once
// from the row height, so all rows match.
void value_ui(PlotWindow& w, const Recording& rec, double cursor,
              std::span<const InstrumentSource> compared) {
    const inst::Surface s = inst::begin_surface("value_bg", w.id);
    const std::size_t n = w.curves.size();
    const float h = s.h() / static_cast<float>(n);
    const ValueFonts f = value_fonts(h);
    for (std::size_t i = 0; i < n; ++i) {
        const Curve& c = w.curves[i];
        const float yi = s.t + static_cast<float>(i) * h;
        draw::painter_text_loc_str(s.dl, {s.l + 10, yi + 0.16f * h}, draw::LEFT_TOP, curve_label(rec, c),
                                   draw::prop_font(f.name), rgba(inst::at_strength(c.color, 0.8f)));
        const double v = inst::value_at_cursor(rec, c, cursor);
        draw::painter_text_loc(s.dl, {s.r - 12, yi + 0.5f * h}, draw::RIGHT_CENTER,
                               inst::value_with_unit(inst::unit_of(rec, c), v), draw::mono_font(f.digits),
                               rgba(c.color));
        // Shortened to the row's width, so that a narrow tile never cuts it at the left edge.
        const tarsk::fonts::FontId small = draw::mono_font(f.secondary);
        // The width allowed is what remains between the left margin of 10 and the right margin of
        // 12. Candidates are measured after number localisation, since that can change the text
        // and so its width.
        const std::string line = fit_secondary_line(value_secondary_parts(rec, c, cursor, w.datum, compared),
                                                    (s.r - 12) - (s.l + 10), [&](std::string_view t) {
                                                        const std::string shown =
                                                            sys::i18n::localize_number_text(std::string(t));
                                                        return tarsk::paint::measure({small, shown, {}}).x;
                                                    });
        // An empty result means there is no secondary text to draw, and the row keeps just its
        // name and value.
        if (!line.empty())
            draw::painter_text_loc(s.dl, {s.r - 12, yi + h - 4}, draw::RIGHT_BOTTOM, line, small,
                                   rgba(inst::at_strength(c.color, 0.65f)));
        // Separators go only between rows: three curves get two lines and the last row none.
        if (i + 1 < n) s.dl->AddLine({s.l + 6, yi + h}, {s.r - 6, yi + h}, im(pal(44)), 1.0f);
    }
    inst::end_surface(s);
    // The menu opens from the right click that the surface recorded, and its curve list edits the
    // window's curves after this frame's rows have been drawn.
    if (inst::begin_body_menu("value_menu", w.id, s.clicked_right)) {
        ImGui::TextUnformatted(tr("Affichage de valeurs", "Display value"));
        curve_list_editor(w, rec);
        ImGui::EndPopup();
    }
}

}  // namespace plot_window::instruments
