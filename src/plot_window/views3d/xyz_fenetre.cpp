// XYZ window body: the cloud of two or three channels in a unit cube turned with the mouse,
// coloured by Z, the cursor marked on it, a click moving the cursor, and its settings menu.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "plot_window/editeurs.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/reports/rapports.hpp"
#include "plot_window/reports/rapports_body.hpp"
#include "plot_window/reports/rapports_ui.hpp"
#include "plot_window/series.hpp"
#include "plot_window/views3d/xyz.hpp"
#include "plot_window/views3d/xyz_draw.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace plot_window::vues3d {

namespace {

using rapports::Align;
using rapports::mono_font;
using rapports::paint_text;
using rapports::pal;
using rapports::rgba;
using sys::tr;

// Corners 0 to 3 go round the low-Z face and corner i + 4 sits above corner i. The axis labels
// rely on this order: 0 to 1 runs along X, 1 to 2 along Y and 0 to 4 along Z.
constexpr std::array<P3, 8> corners{{{-0.5f, -0.5f, -0.5f},
                                     {0.5f, -0.5f, -0.5f},
                                     {0.5f, 0.5f, -0.5f},
                                     {-0.5f, 0.5f, -0.5f},
                                     {-0.5f, -0.5f, 0.5f},
                                     {0.5f, -0.5f, 0.5f},
                                     {0.5f, 0.5f, 0.5f},
                                     {-0.5f, 0.5f, 0.5f}}};
// Four edges of the low face, four of the high face, then the four uprights joining them.
constexpr std::array<std::pair<int, int>, 12> edges{
    {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}}};

ImVec2 iv(P2 p) {
    return {p[0], p[1]};
}

// The decimals come from the range and not from the value, so both ends of an axis are written
// with the same precision.
std::string value_text(double v, std::pair<double, double> r) {
    return rapports::number_cell(v, rapports::range_decimals(r.first, r.second));
}

// The window's texts, each moved down past those already placed that it would cover: corners
// and edge middles project close together as the cube turns (corner 1 ends both X and Y).
struct Labels {
    // Earlier blocks win: a text gives way to those placed before it, so the order of the calls
    // sets the priority.
    std::vector<ImRect> placed;

    // Keeps a place for something painted elsewhere, without drawing it.
    void reserve(ImRect block) { placed.push_back(block); }
    void paint(ImDrawList* dl, ImVec2 at, Align ax, Align ay, const std::string& text,
               tarsk::fonts::FontId font, tarsk::Rgba colour) {
        // The alignment is resolved here into a block, which is why the text is later painted from
        // its top-left corner with Start on both axes.
        ImRect block = rapports::text_block(at, ax, ay, text, font);
        // Each move clears one placed block for good: the blocks below are met in order.
        for (std::size_t moves = 0; moves <= placed.size(); ++moves) {
            // Strict comparisons: blocks that only share an edge do not count as overlapping.
            const auto hit = std::find_if(placed.begin(), placed.end(), [&](const ImRect& p) {
                return block.Min.x < p.Max.x && p.Min.x < block.Max.x && block.Min.y < p.Max.y &&
                       p.Min.y < block.Max.y;
            });
            if (hit == placed.end()) break;
            // Moves the top to just under the block hit. With pts(1) at one pixel, a block at 100
            // … 112 meeting one that ends at 108 moves by 108 + 1 − 100 = 9. The horizontal place
            // never changes.
            block.Translate({0.0f, hit->Max.y + tarsk::pts(1) - block.Min.y});
        }
        paint_text(dl, block.Min, Align::Start, Align::Start, text, font, colour);
        placed.push_back(block);
    }
};

// `a` is the corner at the low end of the range and `b` the one at the high end. The name is
// placed first, so the two end values are the ones that move when they collide with it.
void draw_axis_labels(Labels& labels, ImDrawList* dl, const std::array<P2, 8>& pc, int a, int b,
                      const std::string& name, std::pair<double, double> range, tarsk::Rgba colour) {
    const ImVec2 pa = iv(pc[a]), pb = iv(pc[b]);
    const ImVec2 mid{(pa.x + pb.x) * 0.5f, (pa.y + pb.y) * 0.5f};
    labels.paint(dl, {mid.x, mid.y + tarsk::pts(10)}, Align::Centre, Align::Start, name, mono_font(12.0f),
                 colour);
    const tarsk::Rgba faint = colour.times(0.7f);
    labels.paint(dl, {pa.x, pa.y + tarsk::pts(12)}, Align::Centre, Align::Start,
                 value_text(range.first, range), mono_font(11.0f), faint);
    labels.paint(dl, {pb.x, pb.y + tarsk::pts(12)}, Align::Centre, Align::Start,
                 value_text(range.second, range), mono_font(11.0f), faint);
}

// The colour index wraps at 8, so series_colors() must hold at least eight entries. The menu uses
// 0 for X, 1 for Y and 2 for Z.
Curve axis_curve(const Recording& rec, std::size_t channel, std::size_t colour) {
    Curve c = Curve::make(channel, series_colors()[colour % 8]);
    c.refresh(rec);
    return c;
}

std::string axis_menu_label(const char* word, const Recording& rec, const std::vector<Curve>& list,
                            std::size_t i) {
    return std::string(word) + " — " +
           (i < list.size() ? rapports::channel_label(rec, list[i].channel)
                            : std::string(tr("(aucun)", "(none)")));
}

// `lin` is written only when the linearization menu returns a request, so one call for an axis
// cannot erase the request of another.
void axis_entries(const Recording& rec, std::vector<Curve>& list, std::size_t i,
                  std::optional<LinearizationRequest>& lin) {
    axis_channel_menu(rec, tr("Canal…", "Channel…"), list, i);
    // The channel menu works on an empty slot too, but the filter and linearization entries need
    // an existing curve.
    if (i >= list.size()) return;
    curve_filter_menu(rec, list[i]);
    if (auto r = linearization_menu(rec, list[i].channel)) lin = r;
}

}  // namespace

// Edits the window's curves in place: X is the first of xy_x_curves, Y and Z are the first two of
// curves. The cloud is not touched here; a new channel changes the key, and the next xyz_cached
// call rebuilds it.
void xyz_context_menu(PlotWindow& w, const Recording& rec) {
    ImGui::TextDisabled("%s", tr("Fenêtre XYZ (3D)", "XYZ window (3D)"));
    rapports::weak_small(tr("Glisser : pivoter · molette : zoom · clic : curseur",
                            "Drag: rotate · wheel: zoom · click: cursor"));
    ImGui::Separator();
    rapports::weak_small(tr("Axes", "Axes"));
    std::optional<LinearizationRequest> lin;
    ImGui::PushID("xyz_x");
    if (ImGui::BeginMenu(axis_menu_label(tr("Axe X", "X axis"), rec, w.xy_x_curves, 0).c_str())) {
        // Opening the menu of an empty axis is enough to give it channel 0, so the entries below
        // have a curve to act on. The empty test keeps this from repeating while the menu stays
        // open.
        if (w.xy_x_curves.empty() && !rec.channels.empty()) w.xy_x_curves.push_back(axis_curve(rec, 0, 0));
        axis_entries(rec, w.xy_x_curves, 0, lin);
        ImGui::EndMenu();
    }
    ImGui::PopID();
    ImGui::PushID("xyz_y");
    if (ImGui::BeginMenu(axis_menu_label(tr("Axe Y", "Y axis"), rec, w.curves, 0).c_str())) {
        if (w.curves.empty() && !rec.channels.empty()) w.curves.push_back(axis_curve(rec, 0, 1));
        axis_entries(rec, w.curves, 0, lin);
        ImGui::EndMenu();
    }
    ImGui::PopID();
    ImGui::PushID("xyz_z");
    // Z counts as present from two curves on, the same test as in xyz_key and build_xyz.
    if (w.curves.size() < 2) {
        if (ImGui::BeginMenu(tr("Ajouter un axe Z…", "Add a Z axis…"))) {
            if (const auto ch = draw::channel_picker(rec, std::nullopt))
                w.curves.push_back(axis_curve(rec, *ch, 2));
            ImGui::EndMenu();
        }
    } else if (ImGui::BeginMenu(axis_menu_label(tr("Axe Z", "Z axis"), rec, w.curves, 1).c_str())) {
        axis_entries(rec, w.curves, 1, lin);
        if (ImGui::Button(tr("Retirer l'axe Z", "Remove Z axis"))) {
            // Drops every curve after Y. The entries above have already run, so nothing uses the
            // removed curve afterwards, and the popup is closed because its axis is gone.
            w.curves.resize(1);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndMenu();
    }
    ImGui::PopID();
    // Handed to the window as a request rather than applied here. Set carries the calibration; the
    // other case carries the channel with an empty value.
    if (lin)
        w.calibration_request =
            std::pair{lin->channel, lin->action == LinearizationRequest::Action::Set ? std::optional(lin->cal)
                                                                                     : std::nullopt};
    ImGui::Separator();
    ImGui::Checkbox(tr("Perspective (sinon orthographique)", "Perspective (else orthographic)"),
                    &w.xyz_persp);
    // The cloud keeps the order of X's samples, so joining neighbours follows time.
    ImGui::Checkbox(tr("Relier les points (chronologie)", "Connect points (time order)"), &w.xyz_connect);
    // Changes the period and with it the cache key. With no followed period the whole series is
    // still shown.
    ImGui::Checkbox(tr("Suivre le zoom (période visible)", "Follow zoom (visible period)"), &w.xyz_follow);
    // 0.7 rad is about 40° and 0.42 rad about 24°.
    if (ImGui::Button(tr("Réinitialiser la vue", "Reset view"))) {
        w.xyz_yaw = 0.7f;
        w.xyz_pitch = 0.42f;
        w.xyz_zoom = 1.0f;
    }
}

// The mouse is read first so that this frame already shows the turned view, then the cloud is
// fetched, projected and painted, and the menu comes last. `cursor` is both read for the marker
// and written by a click.
void xyz_ui(PlotWindow& w, const Recording& rec, double& cursor) {
    // The pitch limit of 1.55 rad is about 88.8°, just short of looking straight along Z. The
    // window id keeps the surfaces of several windows apart.
    const OrbitSurface surf = orbit_surface("xyz_bg" + std::to_string(w.id), w.xyz_yaw, w.xyz_pitch,
                                            w.xyz_zoom, 1.55f, 0.2f, 10.0f);
    const ImVec2 r0 = surf.min, r1 = surf.max;
    const bool clicked = surf.clicked, secondary = surf.secondary;
    const ImGuiIO& io = ImGui::GetIO();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(r0, r1, true);
    tarsk::theme::paint_background(dl, r0, r1);
    // The key holds no angle or zoom, so turning the view only projects again and never rebuilds
    // the cloud.
    const XyzCache* cache = xyz_cached(w, rec);
    // Null means X or Y is missing; an empty cloud means no finite sample lies in the period. Both
    // show the same hint.
    if (!cache || cache->points.empty()) {
        paint_text(dl, {(r0.x + r1.x) * 0.5f, (r0.y + r1.y) * 0.5f}, Align::Centre, Align::Centre,
                   tr("Choisissez les axes X, Y (et Z) — clic droit, ou glissez des canaux.",
                      "Pick the X, Y (and Z) axes — right-click, or drop channels."),
                   mono_font(11.0f), pal(40));
    } else {
        const OrbitProjection proj = OrbitProjection::make(w.xyz_yaw, w.xyz_pitch, w.xyz_zoom, w.xyz_persp,
                                                           {r0.x, r0.y}, {r1.x, r1.y});
        std::array<P2, 8> pc{};
        // The corners pass through the same projection as the points, so the frame and the cloud
        // stay aligned in both modes.
        for (std::size_t i = 0; i < 8; ++i) pc[i] = proj(corners[i]);
        const ImU32 edge = tarsk::to_imgui(pal(43));
        for (const auto& [a, b] : edges) dl->AddLine(iv(pc[a]), iv(pc[b]), edge, 1.0f);
        // A non-null cache implies both curves exist, which makes front() valid here.
        const Curve& xc = w.xy_x_curves.front();
        const Curve& yc = w.curves.front();
        // The colour scale and the view line keep their places: the axis labels move off them.
        const float bar_x0 = r1.x - tarsk::pts(18), bar_x1 = r1.x - tarsk::pts(8);
        const float bar_top = r0.y + tarsk::pts(24), bar_bottom = r1.y - tarsk::pts(24);
        const auto& zr = cache->ranges[2];
        const ImVec2 z_high_at{(bar_x0 + bar_x1) * 0.5f, bar_top - tarsk::pts(3)};
        const ImVec2 z_low_at{(bar_x0 + bar_x1) * 0.5f, bar_bottom + tarsk::pts(3)};
        const ImVec2 view_at{r0.x + tarsk::pts(6), r1.y - tarsk::pts(4)};
        const std::string view =
            xyz_view_line(w.xyz_yaw, w.xyz_pitch, w.xyz_zoom, cache->points.size(), w.xyz_persp);
        Labels labels;
        // Reserved before any axis label and painted further down. Text, font and anchor must be
        // the same in both places, or the labels would avoid the wrong area.
        labels.reserve(rapports::text_block(view_at, Align::Start, Align::End, view, mono_font(11.0f)));
        if (cache->has_z) {
            labels.reserve(rapports::text_block(z_high_at, Align::Centre, Align::End,
                                                value_text(zr.second, zr), mono_font(11.0f)));
            labels.reserve(rapports::text_block(z_low_at, Align::Centre, Align::Start,
                                                value_text(zr.first, zr), mono_font(11.0f)));
        }
        // X runs from corner 0 to 1 and Y from 1 to 2, so the high X value and the low Y value
        // want the same spot; Y is placed second and moves down.
        draw_axis_labels(labels, dl, pc, 0, 1, axis_name("X", rec, xc.channel), cache->ranges[0],
                         rgba(xc.color));
        draw_axis_labels(labels, dl, pc, 1, 2, axis_name("Y", rec, yc.channel), cache->ranges[1],
                         rgba(yc.color));
        if (cache->has_z) {
            // has_z was set from the same two-curve test and the key records Z, so the second
            // curve is still there.
            const Curve& zc = w.curves[1];
            const tarsk::Rgba zcol = rgba(zc.color);
            // The upright from corner 0 to 4 carries Z. Its texts are end-aligned 8 points to the
            // left, so they grow away from the cube.
            const ImVec2 a = iv(pc[0]), b = iv(pc[4]);
            const float off = tarsk::pts(8);
            labels.paint(dl, {(a.x + b.x) * 0.5f - off, (a.y + b.y) * 0.5f}, Align::End, Align::Centre,
                         axis_name("Z", rec, zc.channel), mono_font(12.0f), zcol);
            labels.paint(dl, {a.x - off, a.y}, Align::End, Align::Centre, value_text(zr.first, zr),
                         mono_font(11.0f), zcol.times(0.7f));
            labels.paint(dl, {b.x - off, b.y}, Align::End, Align::Centre, value_text(zr.second, zr),
                         mono_font(11.0f), zcol.times(0.7f));
        }
        // Same order and length as cache->points and cache->times; the marker and the click below
        // index across all three.
        const std::vector<P2> screen = project_points(cache->points, proj);
        if (w.xyz_connect && screen.size() >= 2)
            draw_polyline_chunked(dl, screen, IM_COL32(0x46, 0x50, 0x5E, 255), 1.0f);
        // Drawn after the connecting line so the squares lie on top of it. Without Z they take Y's
        // colour.
        draw_cloud(dl, screen, cache->points, cache->has_z, yc.color, tarsk::pts(1.2f));
        if (cache->has_z) {
            const float h = bar_bottom - bar_top;
            // Strips stack upwards from the bottom: with h = 320 each is 10 high and k = 0 covers
            // the lowest 10. Each takes the colour of its lower edge, so the top one uses 31 / 32.
            for (int k = 0; k < 32; ++k) {
                const Rgba8 c = draw::heat_color(static_cast<float>(k) / 32.0f);
                dl->AddRectFilled({bar_x0, bar_bottom - static_cast<float>(k + 1) / 32.0f * h},
                                  {bar_x1, bar_bottom - static_cast<float>(k) / 32.0f * h},
                                  tarsk::to_imgui(rgba(c)));
            }
            paint_text(dl, z_high_at, Align::Centre, Align::End, value_text(zr.second, zr), mono_font(11.0f),
                       pal(40));
            paint_text(dl, z_low_at, Align::Centre, Align::Start, value_text(zr.first, zr), mono_font(11.0f),
                       pal(40));
        }
        // A cursor outside the cloud's times marks its first or last point.
        if (const auto i = nearest_time_index(cache->times, cursor))
            dl->AddCircle(iv(screen[*i]), tarsk::pts(5), tarsk::to_imgui(pal(42)), 0, tarsk::pts(1.6f));
        paint_text(dl, view_at, Align::Start, Align::End, view, mono_font(11.0f), pal(40));
        if (clicked && ImGui::IsMousePosValid(&io.MousePos))
            if (const auto i = pick_point(screen, io.MousePos.x, io.MousePos.y, tarsk::pts(24))) {
                // The marker was already drawn at the old time, so a repaint is requested to show
                // it at the new one.
                cursor = cache->times[*i];
                tarsk::request_repaint(ImGui::GetCurrentContext());
            }
    }
    dl->PopClipRect();
    const std::string menu = "xyz_menu" + std::to_string(w.id);
    // Outside the cloud branch, so the axes can be chosen while there is nothing to draw. It also
    // follows all drawing because its entries can add or remove the curves referenced above.
    if (secondary) ImGui::OpenPopup(menu.c_str());
    if (ImGui::BeginPopup(menu.c_str())) {
        xyz_context_menu(w, rec);
        ImGui::EndPopup();
    }
}

}  // namespace plot_window::vues3d
