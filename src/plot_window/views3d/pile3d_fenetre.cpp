// 3D stacked view of a time window: each visible curve on a plane of its own, stacked in depth,
// turned with the mouse, the front curve chosen with PgUp/PgDn, a click moving the cursor.
#include <algorithm>
#include <cmath>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "plot_window/reports/rapports.hpp"
#include "plot_window/reports/rapports_body.hpp"
#include "plot_window/reports/rapports_ui.hpp"
#include "plot_window/time_graph/time_graph_menus.hpp"
#include "plot_window/views3d/pile3d.hpp"
#include "plot_window/views3d/xyz_draw.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace plot_window::vues3d {

namespace {

using rapports::Align;
using rapports::mono_font;
using rapports::paint_text;
using rapports::pal;
using rapports::rgba;
using sys::tr;

constexpr int key_page_up = 266;  // the window system's codes
constexpr int key_page_down = 267;

ImVec2 iv(P2 p) {
    return {p[0], p[1]};
}

// The curve colour's red, green and blue at opacity a/255, premultiplied.
tarsk::Rgba at_opacity(Rgba8 c, int a) {
    // Each channel is scaled by the same opacity as the alpha: 200 at a = 20 becomes 16.
    auto m = [a](std::uint8_t v) { return static_cast<std::uint8_t>(std::lround(v * a / 255.0)); };
    return {m(c[0]), m(c[1]), m(c[2]), static_cast<std::uint8_t>(a)};
}

}  // namespace

// Lists the visible curves by position, the numbering front_index uses. The stored index may
// exceed the list after curves are hidden, so it is compared modulo n; with no curve the loop
// never reaches that division.
void stack_curve_menu(PlotWindow& w, const Recording& rec, const std::vector<std::size_t>& visible) {
    const std::size_t n = visible.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Curve& c = w.curves[visible[i]];
        // Every label ends in the same "###front", which is all ImGui takes from it for the id, so
        // the pushed row number is what tells the rows apart.
        ImGui::PushID(static_cast<int>(i));
        ImGui::PushStyleColor(ImGuiCol_Text, tarsk::to_imgui(rgba(c.color)));
        // Breaking up the marks in the channel name leaves the final "###front" as the only id
        // separator.
        const std::string label = "● " + safe_label(rapports::channel_label(rec, c.channel)) + "###front";
        if (ImGui::Selectable(label.c_str(), w.front_index % n == i)) {
            w.front_index = i;
            ImGui::CloseCurrentPopup();
        }
        ImGui::PopStyleColor();
        ImGui::PopID();
    }
}

void stack3d_menu(PlotWindow& w, const Recording& rec, const std::vector<std::size_t>& visible) {
    rapports::weak_small(tr("Vue 3D (plans par courbe)", "3D view (per-curve planes)"));
    ImGui::Checkbox(tr("Vue 3D active", "3D view enabled"), &w.fx3d);
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(
            tr("Décocher pour revenir au tracé 2D classique", "Uncheck to return to the classic 2D plot"));
    // The submenu needs two visible curves, since with one there is nothing to choose.
    if (visible.size() >= 2 && ImGui::BeginMenu(tr("Courbe au premier plan", "Front curve"))) {
        stack_curve_menu(w, rec, visible);
        ImGui::EndMenu();
    }
    // Resets only the angles and the zoom; the front curve and the period stay as they are.
    if (ImGui::Button(tr("Réinitialiser la vue", "Reset view"))) {
        w.fx3d_yaw = 0.55f;
        w.fx3d_pitch = 0.35f;
        w.fx3d_zoom = 1.0f;
    }
    rapports::weak_small(
        tr("Période = zoom des fenêtres temps (axe lié).", "Period = the time windows' linked zoom."));
}

// Handles the pointer and keys first, then paints from back to front, and finally treats the
// click, which needs the front curve's projected points. The shared cursor is only written by a
// click that hits a point. With no visible curve, the background, a hint and the menu still work.
void stack3d_ui(PlotWindow& w, const Recording& rec, double& cursor) {
    const OrbitSurface surf = orbit_surface("fx3d_bg" + std::to_string(w.id), w.fx3d_yaw, w.fx3d_pitch,
                                            w.fx3d_zoom, 1.5f, 0.3f, 6.0f);
    const ImVec2 r0 = surf.min, r1 = surf.max;
    const bool clicked = surf.clicked, secondary = surf.secondary;
    const ImGuiIO& io = ImGui::GetIO();
    const std::vector<std::size_t> visible = visible_curve_indices(w.curves);
    const std::size_t n = visible.size();
    // The keys act only while the pointer is over this view, and the false argument turns off key
    // repeat, so each press moves one plane.
    if (surf.hovered)
        w.front_index = next_front(w.front_index, n, ImGui::IsKeyPressed(key_page_down, false),
                                   ImGui::IsKeyPressed(key_page_up, false));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Clips to the view within the clip already in force; it must be balanced by the pop before
    // the popup is handled.
    dl->PushClipRect(r0, r1, true);
    tarsk::theme::paint_background(dl, r0, r1);
    const auto [t0, t1] = stack_period(w, rec);
    // Only the drawn position is held inside the period; the shared cursor keeps its own value,
    // which may lie outside.
    const double drawn_cursor = std::clamp(cursor, t0, t1);
    // The same mapping as the trace's X, so the cursor line meets the samples of its time: 2.5 s
    // in a 0…10 s period gives −0.3.
    const float xc = static_cast<float>((drawn_cursor - t0) / (t1 - t0) * 1.2 - 0.6);
    const OrbitProjection proj =
        OrbitProjection::make(w.fx3d_yaw, w.fx3d_pitch, w.fx3d_zoom, false, {r0.x, r0.y}, {r1.x, r1.y});
    // Kept beyond the drawing loop because the click is resolved against the front curve after
    // everything is painted.
    StackTrace front_trace;
    std::vector<P2> front_screen;
    if (n == 0)
        paint_text(
            dl, {(r0.x + r1.x) * 0.5f, (r0.y + r1.y) * 0.5f}, Align::Centre, Align::Centre,
            tr("Aucune courbe visible — glissez des canaux ici.", "No visible curve — drop channels here."),
            mono_font(11.0f), pal(40));
    // Brings a front index left over from a longer list back into range, and avoids a modulo by
    // zero when the list is empty.
    const std::size_t front = n ? w.front_index % n : 0;
    // Painter's order: the deepest plane comes first and the front one, p = 0, last, so nearer
    // planes cover farther ones. With three curves and front = 1, list positions 0, 2 and 1 are
    // drawn in turn.
    for (std::size_t p = n; p-- > 0;) {
        const Curve& c = w.curves[visible[(front + p) % n]];
        const bool is_front = p == 0;
        const float y = plane_depth(p, n);
        // The corners use the same ±0.6 and ±0.38 limits as the trace mapping, so a curve's
        // extremes reach the frame's edges. Changing one side alone would detach the curves from
        // their planes.
        const ImVec2 q[4] = {iv(proj({-0.6f, y, -0.38f})), iv(proj({0.6f, y, -0.38f})),
                             iv(proj({0.6f, y, 0.38f})), iv(proj({-0.6f, y, 0.38f}))};
        dl->AddConvexPolyFilled(q, 4, tarsk::to_imgui(at_opacity(c.color, is_front ? 20 : 12)));
        dl->AddPolyline(q, 4, tarsk::to_imgui(at_opacity(c.color, is_front ? 150 : 70)), ImDrawFlags_Closed,
                        is_front ? 1.4f : 0.8f);
        StackTrace trace = stack_trace(c, rec, {t0, t1}, y);
        std::vector<P2> screen = project_points(trace.points, proj);
        // A line needs at least two points; a shorter trace leaves the plane, cursor line and
        // label in place.
        if (screen.size() >= 2) {
            std::vector<ImVec2> pts;
            for (const P2& s : screen) pts.push_back(iv(s));
            const tarsk::Rgba col = is_front ? rgba(c.color) : rgba(c.color).times(0.75f);
            dl->AddPolyline(pts.data(), static_cast<int>(pts.size()), tarsk::to_imgui(col), 0,
                            is_front ? 2.2f : 1.2f);
        }
        const tarsk::Rgba hl = is_front ? pal(42) : pal(42).times(0.45f);
        dl->AddLine(iv(proj({xc, y, -0.38f})), iv(proj({xc, y, 0.38f})), tarsk::to_imgui(hl),
                    is_front ? 1.6f : 0.9f);
        // Read from the full samples at the clamped cursor, so thinning does not affect the
        // marker. No marker is drawn where the value is missing.
        const double v = value_near(c, rec, drawn_cursor);
        if (std::isfinite(v)) {
            // Repeats the height mapping of stack_trace so the marker sits at the trace's scale;
            // the two must change together. Values outside the full range stay on the frame's
            // edge.
            const double z = std::clamp((v - c.full_min) / (c.full_max - c.full_min), 0.0, 1.0) * 0.76 - 0.38;
            dl->AddCircleFilled(iv(proj({xc, y, static_cast<float>(z)})), is_front ? 3.4f : 2.2f,
                                tarsk::to_imgui(pal(42)));
        }
        paint_text(dl, iv(proj({-0.6f, y, 0.43f})), Align::Start, Align::End,
                   rapports::channel_label(rec, c.channel), mono_font(is_front ? 12.0f : 11.0f),
                   is_front ? rgba(c.color) : rgba(c.color).times(0.7f));
        // Only the front plane carries scale figures: the value limits beside its left edge and
        // the period's ends below it. Their decimals are derived from the value range and the
        // period separately.
        if (is_front) {
            const int dv = rapports::range_decimals(c.full_min, c.full_max);
            const int dt = rapports::range_decimals(t0, t1);
            paint_text(dl, iv(proj({-0.63f, y, 0.38f})), Align::End, Align::Centre,
                       rapports::number_cell(c.full_max, dv), mono_font(11.0f), pal(40));
            paint_text(dl, iv(proj({-0.63f, y, -0.38f})), Align::End, Align::Centre,
                       rapports::number_cell(c.full_min, dv), mono_font(11.0f), pal(40));
            paint_text(dl, iv(proj({-0.6f, y, -0.43f})), Align::Centre, Align::Start,
                       rapports::number_cell(t0, dt) + " s", mono_font(11.0f), pal(40));
            paint_text(dl, iv(proj({0.6f, y, -0.43f})), Align::Centre, Align::Start,
                       rapports::number_cell(t1, dt) + " s", mono_font(11.0f), pal(40));
            // Moved only after their last use in this pass. The points and times must stay paired,
            // since the click uses an index found in one to read the other.
            front_trace = std::move(trace);
            front_screen = std::move(screen);
        }
    }
    // The rows follow the same rotation as the planes, starting at the front curve, with 17 points
    // between them: the third row starts 6 + 34 = 40 points down. The front mark appears only when
    // there are several curves.
    for (std::size_t p = 0; p < n; ++p) {
        const Curve& c = w.curves[visible[(front + p) % n]];
        const std::string row = stack_value_row(c, rec, drawn_cursor, w.datum, n >= 2 && p == 0);
        const float y = r0.y + tarsk::pts(6) + tarsk::pts(17) * static_cast<float>(p);
        if (w.value_mode == ValueMode::Left)
            paint_text(dl, {r0.x + tarsk::pts(8), y}, Align::Start, Align::Start, row, mono_font(12.5f),
                       rgba(c.color));
        else
            paint_text(dl, {r1.x - tarsk::pts(8), y}, Align::End, Align::Start, row, mono_font(12.5f),
                       rgba(c.color));
    }
    // Only the front curve can be picked, with a reach of 40 points. An empty or hidden set of
    // curves leaves front_screen empty.
    if (clicked && ImGui::IsMousePosValid(&io.MousePos))
        if (const auto i = pick_point(front_screen, io.MousePos.x, io.MousePos.y, tarsk::pts(40))) {
            // The stored times already include the curve's shift, so they can be assigned to the
            // shared cursor directly.
            cursor = front_trace.times[*i];
            // This frame's cursor lines and values were painted at the old time, so another frame
            // is needed to show the new one.
            tarsk::request_repaint(ImGui::GetCurrentContext());
        }
    paint_text(dl, {r0.x + tarsk::pts(6), r1.y - tarsk::pts(4)}, Align::Start, Align::End,
               stack_view_line(w.fx3d_yaw, w.fx3d_pitch, w.fx3d_zoom), mono_font(11.0f), pal(40));
    dl->PopClipRect();
    // The window id in the name keeps the popups of several 3D views apart.
    const std::string menu = "fx3d_menu" + std::to_string(w.id);
    if (secondary) ImGui::OpenPopup(menu.c_str());
    // Opening happens only on the secondary click, but this runs each frame to keep the menu
    // showing; EndPopup is called only when BeginPopup returned true.
    if (ImGui::BeginPopup(menu.c_str())) {
        stack3d_menu(w, rec, visible);
        ImGui::EndPopup();
    }
}

}  // namespace plot_window::vues3d
