// The G-G diagram's body: circular grid, the cached cloud, the trail before the cursor, the
// cursor marker, the two labels and the menu.
#include "plot_window/instruments/gg.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "draw/ui/painted_text_ui.hpp"
#include "imgui.h"
#include "plot_window/instruments/instrument_body.hpp"
#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/instruments/instrument_menus.hpp"
#include "plot_window/instruments/instruments_ui.hpp"
#include "plot_window/settings_widgets.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "widgets.hpp"

namespace plot_window::instruments {

namespace {

using inst::im;
using inst::pal;
using inst::rgba;
using sys::tr;

void gg_settings_menu(PlotWindow& w, const Recording& rec, double scale) {
    ImGui::TextUnformatted(tr("Diagramme G-G", "G-G diagram"));
    ImGui::Checkbox(tr("Suivre le zoom des fenêtres temps", "Follow the time windows' zoom"), &w.gg_follow);
    // A copy is edited, so the automatic scale can be shown without being stored as a fixed one.
    double shown = std::isfinite(w.gg_max) && w.gg_max > 0.0 ? w.gg_max : scale;
    if (num_input("gg_max" + std::to_string(w.id), tr("échelle max", "max scale"), shown))
        w.gg_max = std::isnan(shown) ? 0.0 : std::max(shown, 0.0);
    if (w.gg_max > 0.0) {
        ImGui::SameLine();
        if (ImGui::Button("auto")) w.gg_max = 0.0;
    }
    if (w.curves.size() >= 2 &&
        tarsk::icon_text_button("arrow-right-left", tr("Échanger X et Y", "Swap X and Y")).clicked) {
        std::swap(w.curves[0], w.curves[1]);
        // The cached cloud was built with the old axes, so it is dropped along with the swap.
        w.inst.gg = {};
        ImGui::CloseCurrentPopup();
    }
    ImGui::Separator();
    curve_list_editor(w, rec);
}

}  // namespace

// Draws the diagram back to front (rings, axes, cloud, trail, marker, labels), then handles the
// menu. The window must have at least two curves: the first is X, the second Y, and neither index
// is checked.
void gg_ui(PlotWindow& w, const Recording& rec, double cursor) {
    const Curve& cx = w.curves[0];
    const Curve& cy = w.curves[1];
    const auto [t0, t1] = gg_period(rec, inst::followed(w, w.gg_follow));
    const auto xt = inst::times(rec, cx), xv = inst::values(rec, cx);
    const auto yt = inst::times(rec, cy), yv = inst::values(rec, cy);
    // The cloud depends on both channels, the period and the data. Multiplying Y's stamp by 31
    // keeps two equal stamps from cancelling out in the XOR, as they would when both axes show the
    // same channel.
    const GgKey key{cx.channel,
                    cy.channel,
                    t0,
                    t1,
                    gg_fingerprint(xv.size(), cx.full_max, cy.full_max),
                    inst::data_stamp(rec, cx) ^ (inst::data_stamp(rec, cy) * 31)};
    w.inst.gg.update(key, true,
                     [&] { return [&, t0 = t0, t1 = t1] { return gg_cloud(xt, xv, yt, yv, t0, t1); }; });
    // Stands in until the cache has a result; the grid, trail and marker are still drawn, with the
    // scale found for an empty cloud.
    static const GgCloud none;
    const GgCloud& cloud = w.inst.gg.result() ? *w.inst.gg.result() : none;

    const inst::Surface s = inst::begin_surface("gg_bg", w.id);
    const ImVec2 c{(s.l + s.r) * 0.5f, (s.t + s.b) * 0.5f};
    const float radius = gg_radius(s.w(), s.h());
    const double scale = gg_scale(w.gg_max, cloud);
    // Points per channel unit, the same for both axes so that the rings stay circles: a radius of
    // 150 at scale 3 gives 50. `at` subtracts y because the screen's y grows downwards.
    const float k = static_cast<float>(radius / scale);
    auto at = [&](double x, double y) {
        return ImVec2{c.x + k * static_cast<float>(x), c.y - k * static_cast<float>(y)};
    };
    const GgRings rings = gg_rings(scale);
    for (double u : rings.radii) {
        s.dl->AddCircle(c, k * static_cast<float>(u), im(pal(44)), 0, 1.0f);
        // The label sits just above the top of its ring, right of the vertical axis.
        draw::painter_text_loc(s.dl, {c.x + 2, c.y - 2 - k * static_cast<float>(u)}, draw::LEFT_BOTTOM,
                               sys::base::fixed(u, rings.decimals), draw::mono_font(10.0f), pal(40));
    }
    s.dl->AddLine({c.x - radius, c.y}, {c.x + radius, c.y}, im(pal(43)), 1.0f);
    s.dl->AddLine({c.x, c.y - radius}, {c.x, c.y + radius}, im(pal(43)), 1.0f);
    const ImU32 dot = im(inst::at_strength(cy.color, 0.5f));
    for (const auto& [x, y] : cloud.points) s.dl->AddCircleFilled(at(x, y), 1.3f, dot, 6);
    const auto trail = gg_trail(xt, xv, yt, yv, cursor);
    // A line needs two points; a shorter trail is left to the marker.
    if (trail.size() >= 2) {
        std::vector<ImVec2> pts;
        pts.reserve(trail.size());
        for (const auto& [x, y] : trail) pts.push_back(at(x, y));
        inst::polyline(s.dl, pts.data(), pts.size(),
                       im(rgba(inst::at_strength({pal(42).r, pal(42).g, pal(42).b, pal(42).a}, 0.8f))), 1.6f);
    }
    const double mx = inst::value_at_cursor(rec, cx, cursor), my = inst::value_at_cursor(rec, cy, cursor);
    // The marker needs both coordinates, whereas the labels below are drawn even when a value is
    // missing.
    if (std::isfinite(mx) && std::isfinite(my)) {
        s.dl->AddCircleFilled(at(mx, my), 4.5f, im(pal(42)));
        s.dl->AddCircle(at(mx, my), 7.0f, im(pal(42)), 0, 1.5f);
    }
    draw::painter_text_loc(s.dl, {s.l + 8, s.t + 6}, draw::LEFT_TOP, gg_label(rec, cx, mx),
                           draw::mono_font(12.0f), rgba(cx.color));
    draw::painter_text_loc(s.dl, {s.l + 8, s.t + 22}, draw::LEFT_TOP, gg_label(rec, cy, my),
                           draw::mono_font(12.0f), rgba(cy.color));
    inst::end_surface(s);
    // The menu comes last because swapping curves there changes what cx and cy refer to and
    // discards the result that `cloud` may refer to.
    if (inst::begin_body_menu("gg_menu", w.id, s.clicked_right)) {
        gg_settings_menu(w, rec, scale);
        ImGui::EndPopup();
    }
}

}  // namespace plot_window::instruments
