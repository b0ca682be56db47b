// The GPS map view: toolbar, placement banners, web tiles, the track overlay and the clicks.
#include "map/ui/map_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <unordered_map>

#include "analysis/gps_accel.hpp"
#include "damage.hpp"
#include "draw/ui/fenetre_outils.hpp"
#include "draw/ui/fields.hpp"
#include "draw/ui/icon_buttons.hpp"
#include "draw/ui/list_picture.hpp"
#include "draw/ui/painted_text_ui.hpp"
#include "icons.hpp"
#include "images.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "keys.hpp"
#include "map/tiles.hpp"
#include "paint.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"
#include "theme.hpp"
#include "widgets.hpp"

namespace map::window {

using sys::tr;
namespace fen = draw::fenetres;

namespace {

ImU32 col(Rgba8 c) {
    return IM_COL32(c[0], c[1], c[2], c[3]);
}
ImU32 col(tarsk::Rgba c) {
    return tarsk::to_imgui(c);
}
tarsk::Rgba palette(std::size_t i) {
    return tarsk::theme::current_palette().colours[i];
}
// Colour components scaled (a band at 55 %, a leader at 80 %).
Rgba8 scaled(Rgba8 c, double k) {
    // All four components are scaled, alpha included, so a band at 0.55 also lets the map show
    // through: 255 becomes 140.
    Rgba8 o;
    for (int i = 0; i < 4; ++i)
        o[i] = static_cast<std::uint8_t>(std::clamp(std::round(c[i] * k), 0.0, 255.0));
    return o;
}

// A menu label that shows outside text: "##" in it cannot reach the toolkit's id rules.
std::string menu_label(std::string_view fixed, std::string_view shown, const char* id) {
    // The space put after each '#' breaks up runs of them: "a##b" becomes "a# # b". The toolkit
    // takes the id from the final "###" on, so the menu stays the same one while the shown name
    // changes.
    std::string s(fixed);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        s += shown[i];
        if (shown[i] == '#') s += ' ';
    }
    return s + "###" + id;
}

bool finite_point(ImVec2 p) {
    // Beyond rejecting NaN and infinities, the bound drops points so far off that a float there no
    // longer holds fractions of a pixel.
    return std::isfinite(p.x) && std::isfinite(p.y) && std::abs(p.x) < 1e7f && std::abs(p.y) < 1e7f;
}

// Polylines in pieces, so that no single call goes past the 16-bit vertex range.
void polyline(ImDrawList* dl, const std::vector<ImVec2>& pts, ImU32 c, float width) {
    // Consecutive pieces share a point so that the line has no gap: 2500 points give 0 to 1000,
    // 1000 to 2000 and 2000 to 2499. A single point draws nothing.
    constexpr std::size_t piece = 1000;
    for (std::size_t at = 0; at + 1 < pts.size(); at += piece) {
        const std::size_t n = std::min(piece + 1, pts.size() - at);
        dl->AddPolyline(pts.data() + at, static_cast<int>(n), c, 0, width);
    }
}

// Takes latitude first and hands the projector longitude first. Corners, gates and ghost cars
// store latitude first, while track points and the car's pose store longitude first, so a caller
// has to know which pair it holds.
ImVec2 to_screen(const map::slippy::Projector& p, double lat, double lon) {
    const auto [x, y] = p.to_screen(lon, lat);
    return {static_cast<float>(x), static_cast<float>(y)};
}

void draw_dot(ImDrawList* dl, ImVec2 at, Rgba8 fill, float r) {
    dl->AddCircleFilled(at, r, col(fill), 20);
    dl->AddCircle(at, r, IM_COL32(255, 255, 255, 255), 20, 2.0f);
}

}  // namespace

void draw_car_marker(ImDrawList* dl, ImVec2 at, double heading, Rgba8 fill) {
    // The shape arrives already placed and turned in screen coordinates. The fill call expects a
    // convex outline, so a change to the six points has to keep them convex.
    const CarShape s = car_shape({at.x, at.y}, heading);
    ImVec2 pts[6];
    for (int i = 0; i < 6; ++i) pts[i] = {s.outline[i][0], s.outline[i][1]};
    dl->AddConvexPolyFilled(pts, 6, col(fill));
    dl->AddPolyline(pts, 6, IM_COL32(255, 255, 255, 255), ImDrawFlags_Closed, 1.5f);
    dl->AddLine({s.windscreen[0][0], s.windscreen[0][1]}, {s.windscreen[1][0], s.windscreen[1][1]},
                IM_COL32(220, 235, 255, 255), 1.6f);
}

// ---- overlay ------------------------------------------------------------------------------

namespace {

// What one frame's overlay shows beyond the map's own state. map_ui fills it before drawing, and
// the kept track compares some of its fields with those it was built from.
struct OverlayInputs {
    // Track point indices, the second one excluded; the range may run past the track and is
    // clipped when drawn.
    std::optional<std::pair<std::size_t, std::size_t>> highlight;
    TrackPose pose;
    bool coloured = false;
    // The channel values that get the two ends of the colour ramp, also written under the legend's
    // bar.
    std::pair<double, double> range{0.0, 1.0};
    std::optional<std::pair<std::string, std::string>> legend;
    // Where the first of the two placement clicks landed, latitude first.
    std::optional<LatLon> first_point;
    bool placing = false;
};

void draw_legend(ImDrawList* dl, ImVec2 min, ImVec2 max, const std::pair<std::string, std::string>& legend,
                 std::pair<double, double> range) {
    // Anchored to the bottom left corner: the box is 40 pixels high and starts 48 above the
    // bottom, which leaves the same 8-pixel margin as at the left.
    const ImVec2 box{min.x + 8, max.y - 48};
    dl->AddRectFilled(box, {box.x + 166, box.y + 40}, IM_COL32(0, 0, 0, 150), 4.0f);
    const tarsk::Rgba text{240, 242, 245, 255};
    draw::painter_text_loc(dl, {box.x + 8, box.y + 3}, draw::LEFT_TOP,
                           legend_title(legend.first, legend.second), draw::prop_font(11.0f), text);
    // The bar is 48 slices of 150 / 48 = 3.125 pixels. Dividing by 47 rather than 48 gives the
    // first slice the ramp's value 0 and the last its value 1.
    for (int i = 0; i < 48; ++i) {
        const float x0 = box.x + 8 + 150.0f * i / 48.0f, x1 = box.x + 8 + 150.0f * (i + 1) / 48.0f;
        dl->AddRectFilled({x0, box.y + 18}, {x1, box.y + 28}, col(ramp_colour(std::min(1.0, i / 47.0))));
    }
    draw::painter_text_loc(dl, {box.x + 8, box.y + 29}, draw::LEFT_TOP, legend_value_text(range.first),
                           draw::mono_font(10.0f), text);
    draw::painter_text_loc(dl, {box.x + 158, box.y + 29}, draw::RIGHT_TOP, legend_value_text(range.second),
                           draw::mono_font(10.0f), text);
}

// A label waiting to be drawn after the tracks. The anchor is the corner's apex and `at` the
// centre of the text box; `corner` points into the map's own marker list, which must stay
// unchanged until the labels are drawn.
struct CornerLabel {
    ImVec2 anchor, at;
    const ::CornerMarker* corner;
};

// Lays out the whole label before drawing, because the box has to be measured and tested against
// those already placed. Each label drawn is added to `placed`, so the order of the calls decides
// which of two clashing labels shows.
void draw_corner_label(ImDrawList* dl, const CornerLabel& l, std::vector<ImRect>& placed) {
    const tarsk::Palette& pal = tarsk::theme::current_palette();
    std::vector<tarsk::paint::TextRun> runs;
    std::vector<std::string> texts;
    const auto& c = *l.corner;
    texts.reserve(2 + 2 * c.lap_speeds.size());
    texts.push_back(c.label);
    std::vector<tarsk::Rgba> colours{{c.colour[0], c.colour[1], c.colour[2], c.colour[3]}};
    bool any = false;
    for (std::size_t i = 0; i < c.lap_speeds.size(); ++i) {
        const auto& [v, lap_colour] = c.lap_speeds[i];
        if (!std::isfinite(v)) continue;
        any = true;
        // A corner listing two or more speeds shows one decimal, as close laps would otherwise
        // read the same: 87.4 and 87.1 would both be 87. A single speed is rounded to a whole
        // number.
        const std::string digits =
            c.lap_speeds.size() >= 2 ? fmt::format("{:.1f}", v) : fmt::format("{:.0f}", v);
        texts.push_back((i == 0 ? "  " : " / ") + sys::i18n::localize_number_text(digits));
        colours.push_back({lap_colour[0], lap_colour[1], lap_colour[2], lap_colour[3]});
    }
    // The unit is written once, after the last speed, and left out when no speed is finite; the
    // label is then the corner's name alone.
    if (any) {
        texts.push_back(" km/h");
        colours.push_back(pal.colours[40]);
    }
    // Every text in its own hue, made legible on the box (a dark lap colour on a dark box is not).
    const ::Rgba box_colour = pal.dark ? ::Rgba{18, 21, 25, 224} : ::Rgba{224, 224, 224, 224};
    float width = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const ::Rgba legible = analysis::corners::legible_on(
            {colours[i].r, colours[i].g, colours[i].b, colours[i].a}, box_colour);
        runs.push_back(
            {tarsk::fonts::medium(11.0f), texts[i], {legible[0], legible[1], legible[2], legible[3]}});
        width += tarsk::paint::measure(runs.back()).x;
    }
    const float half = (width + 10) / 2;
    // Centred on `at`, with 5 pixels either side of the text and a fixed height of 16.
    const ImRect box({l.at.x - half, l.at.y - 8}, {l.at.x + half, l.at.y + 8});
    // Boxes that merely touch count as overlapping. Returning here drops the leader and the apex
    // dot along with the text, since nothing has been drawn yet.
    for (const ImRect& r : placed)
        if (box.Min.x <= r.Max.x && r.Min.x <= box.Max.x && box.Min.y <= r.Max.y && r.Min.y <= box.Max.y)
            return;
    placed.push_back(box);
    dl->AddRectFilled(box.Min, box.Max, col(box_colour), 4.0f);
    dl->AddRect(box.Min, box.Max, col(c.colour), 4.0f, 0, 1.0f);
    float x = box.Min.x + 5;
    for (const auto& r : runs) {
        const ImVec2 size = tarsk::paint::measure(r);
        tarsk::paint::draw_text(dl, {x, l.at.y - size.y / 2}, r);
        x += size.x;
    }
    dl->AddLine(l.anchor, l.at, col(scaled(c.colour, 0.8)), 1.0f);
    dl->AddCircleFilled(l.anchor, 3.0f, col(c.colour));
}

// The colour runs of the track, made again when the track or the colour range changed (a view
// change does not change them).
const std::vector<ColourRun>& current_runs(MapWindow& m, std::pair<double, double> range) {
    TrackGeometry& g = m.geometry;
    // The values themselves are not compared: new colour values of the same count must come with a
    // new track generation, or the old runs are returned. The reference points into the map's
    // geometry and holds until the next call that makes the runs again.
    if (!g.runs_valid || g.runs_generation != m.track_generation || g.runs_count != m.color_values.size() ||
        g.runs_lo != range.first || g.runs_hi != range.second) {
        g.runs = colour_runs(m.color_values, range.first, range.second);
        g.runs_valid = true;
        g.runs_generation = m.track_generation, g.runs_count = m.color_values.size();
        g.runs_lo = range.first, g.runs_hi = range.second;
    }
    return g.runs;
}

// When set, the parts of the track hidden under later ones are drawn too. It is read while the
// polylines are made, so geometry already kept shows a change the next time it is built.
bool g_covered_drawn = false;

// The cut's polylines of one tag (all of them for a negative one) in one colour, or each in its
// tag's `ramp` colour.
void draw_cut(ImDrawList* dl, const TrackCut& cut, const std::vector<std::array<double, 2>>& unit,
              const UnitToScreen& to_screen, const std::array<ImU32, 32>* ramp, ImU32 colour, float width) {
    std::vector<ImVec2> pts;
    for (std::size_t k = 0; k < cut.size(); ++k) {
        pts.clear();
        for (std::size_t i = cut.starts[k]; i < cut.end(k); ++i) {
            const auto p = to_screen(unit[cut.indices[i]]);
            // A point that cannot be drawn is left out and its two neighbours are joined directly.
            if (finite_point({p[0], p[1]})) pts.push_back({p[0], p[1]});
        }
        // The tag is a ramp step; clamping keeps a run whose level falls outside the 32 colours
        // from reading past the array.
        const ImU32 c = ramp ? (*ramp)[static_cast<std::size_t>(std::clamp(cut.tags[k], 0, 31))] : colour;
        polyline(dl, pts, c, width);
    }
}

// The plain or coloured track with its highlight, drawn into `dl`: the track's level for the
// zoom, cut to `box` (on the screen).
void track_polylines(ImDrawList* dl, MapWindow& m, const OverlayInputs& in,
                     const map::slippy::Projector& proj, std::array<float, 4> box) {
    const std::size_t n = m.track.points_lonlat.size();
    // Positions in Mercator units do not depend on the view. Panning and zooming act through
    // to_screen alone, so these and the weights made from them can be reused from frame to frame.
    const std::vector<std::array<double, 2>>& unit =
        track_units(m.projected, m.track.points_lonlat, m.track_generation);
    std::optional<std::pair<std::size_t, std::size_t>> hl;
    // Turns the half-open range into the inclusive one a stretch uses, and needs two points at
    // least: [10, 20) becomes 10 to 19, while [10, 11) draws no highlight.
    if (in.highlight && in.highlight->first + 1 < std::min(in.highlight->second, n))
        hl = std::pair{in.highlight->first, std::min(in.highlight->second, n) - 1};
    std::vector<Stretch> main;
    if (in.coloured) {
        for (const ColourRun& r : current_runs(m, in.range)) main.push_back({r.first, r.last, r.level});
    } else {
        // n - 1 relies on the track having points; draw_overlay asks for two before it draws the
        // main track.
        main.push_back({0, n - 1, 0});
    }
    // The stretches' ends are kept at every level, each stretch simplified on its own.
    std::vector<std::uint32_t> forced;
    forced.reserve(main.size() * 2 + 2);
    for (const Stretch& s : main)
        forced.push_back(static_cast<std::uint32_t>(s.first)),
            forced.push_back(static_cast<std::uint32_t>(s.last));
    if (hl)
        forced.push_back(static_cast<std::uint32_t>(hl->first)),
            forced.push_back(static_cast<std::uint32_t>(hl->second));
    // The weighing walks the forced points in ascending order, and neighbouring runs or the
    // highlight can name the same point twice.
    std::sort(forced.begin(), forced.end());
    forced.erase(std::unique(forced.begin(), forced.end()), forced.end());
    // A moved highlight or new colour runs change the forced points and weigh the whole track
    // again. A zoom does not: it picks another level from the same weights.
    m.levels.prepare(unit, m.track_generation, std::move(forced));
    const std::vector<std::uint32_t>& level = m.levels.level(level_of_zoom(proj.zoom));
    // The scale is the world's width in pixels at this zoom, and the offset puts the view's centre
    // (cx, cy) in the middle of the map's rectangle.
    const UnitToScreen to_screen{proj.world, proj.x0 + proj.w * 0.5 - proj.cx,
                                 proj.y0 + proj.h * 0.5 - proj.cy};
    TrackCut main_cut, hl_cut;
    static const std::vector<char> none;
    cut_stretches(level, unit, main, to_screen, box, main_cut,
                  g_covered_drawn ? none : m.levels.hidden(level_of_zoom(proj.zoom), unit));
    // The highlight is cut without the hidden marks: it may lie on an earlier lap under a later
    // one, and would then lose the very segments it has to show.
    if (hl) cut_stretches(level, unit, {Stretch{hl->first, hl->second, 0}}, to_screen, box, hl_cut);
    const ImU32 orange = IM_COL32(255, 159, 26, 255);
    if (in.coloured) {
        // On a coloured track the highlight goes underneath, as a border: 6 pixels wide under 2.8
        // leaves 1.6 showing on each side, and the channel's colours stay readable.
        draw_cut(dl, hl_cut, unit, to_screen, nullptr, orange, 6.0f);
        std::array<ImU32, 32> ramp;
        for (int l = 0; l < 32; ++l) ramp[static_cast<std::size_t>(l)] = col(ramp_colour(l / 31.0));
        draw_cut(dl, main_cut, unit, to_screen, &ramp, 0, 2.8f);
    } else {
        // A plain track has no colours to preserve, so the highlight goes on top, slightly wider
        // than the blue line.
        draw_cut(dl, main_cut, unit, to_screen, nullptr, IM_COL32(0, 120, 255, 255), 2.5f);
        draw_cut(dl, hl_cut, unit, to_screen, nullptr, orange, 4.0f);
    }
}

// The kept vertices and indices are copied to and from the toolkit's buffers as raw bytes, so the
// sizes have to match and an index has to be 16 bits. The field order has to match as well, which
// this does not check.
static_assert(sizeof(TrackGeometry::Vertex) == sizeof(ImDrawVert) &&
              sizeof(ImDrawIdx) == sizeof(std::uint16_t));

// The track tessellated straight into `dl` (whose buffers keep their size from frame to frame),
// then its vertices and indices copied out and kept in pieces, one per vertex offset, with the
// indices counted from the piece's first vertex.
void build_geometry(TrackGeometry& g, ImDrawList* dl, MapWindow& m, const OverlayInputs& in,
                    const map::slippy::Projector& proj, std::array<float, 4> box) {
    // A vertex offset of its own from the first vertex on, so the indices are kept as they are.
    dl->_CmdHeader.VtxOffset = static_cast<unsigned>(dl->VtxBuffer.Size);
    // Applies the new offset: the toolkit restarts its vertex count at 0 and opens a new command
    // if the current one already holds indices.
    dl->_OnChangedVtxOffset();
    // The command the track's first triangles go into. It is looked up after the offset change,
    // which may have added one.
    const int cmd0 = dl->CmdBuffer.Size - 1;
    const auto vtx0 = static_cast<unsigned>(dl->VtxBuffer.Size),
               idx0 = static_cast<unsigned>(dl->IdxBuffer.Size);
    // Draws into the frame's own list, so the frame that builds the geometry already shows it and
    // needs no second copy.
    track_polylines(dl, m, in, proj, box);
    const auto vtx1 = static_cast<unsigned>(dl->VtxBuffer.Size),
               idx1 = static_cast<unsigned>(dl->IdxBuffer.Size);
    // The pieces say how much of the two lists is used: they never shrink, so a zoom back and
    // forth fills no new elements.
    if (g.vertices.size() < vtx1 - vtx0) g.vertices.resize(vtx1 - vtx0);
    if (vtx1 > vtx0)
        std::memcpy(g.vertices.data(), dl->VtxBuffer.Data + vtx0, (vtx1 - vtx0) * sizeof(ImDrawVert));
    if (g.indices.size() < idx1 - idx0) g.indices.resize(idx1 - idx0);
    g.pieces.clear();
    for (int k = std::max(cmd0, 0); k < dl->CmdBuffer.Size; ++k) {
        const ImDrawCmd& c = dl->CmdBuffer[k];
        // Only the indices the track added are taken; a command without any, such as an empty one
        // left by a state change, is skipped.
        const unsigned first = std::max(c.IdxOffset, idx0), end = std::min(c.IdxOffset + c.ElemCount, idx1);
        if (end <= first) continue;
        const unsigned v_first = std::max(c.VtxOffset, vtx0);
        // Commands that share a vertex offset merge into one piece. Offsets of 500 and 60500 with
        // vtx0 = 500 make two pieces, whose first vertices are 0 and 60000.
        if (g.pieces.empty() || g.pieces.back().vtx_first != v_first - vtx0)
            g.pieces.push_back({v_first - vtx0, 0, first - idx0, 0});
        g.pieces.back().idx_count += end - first;
        // The copied indices count from their command's offset, and from the piece's first vertex
        // once kept. The two agree only while no command of the track starts before vtx0.
        IM_ASSERT(v_first == c.VtxOffset);
        std::memcpy(g.indices.data() + (first - idx0), dl->IdxBuffer.Data + first,
                    (end - first) * sizeof(ImDrawIdx));
    }
    // A piece's vertices run up to where the next piece starts, and the last one's to the end of
    // what was added. This needs every piece to be in the list first.
    for (std::size_t i = 0; i < g.pieces.size(); ++i)
        g.pieces[i].vtx_count =
            (i + 1 < g.pieces.size() ? g.pieces[i + 1].vtx_first : vtx1 - vtx0) - g.pieces[i].vtx_first;
}

// The kept vertices appended to `dl`, moved by (dx, dy).
void emit_geometry(ImDrawList* dl, const TrackGeometry& g, float dx, float dy) {
    for (const TrackGeometry::Piece& p : g.pieces) {
        // Space is reserved one piece at a time, so a piece that would overflow the 16-bit range
        // makes the toolkit move on to a new vertex offset.
        dl->PrimReserve(static_cast<int>(p.idx_count), static_cast<int>(p.vtx_count));
        // Read after the reservation, which may have reset the count to 0 along with a new offset.
        // Read before it, the indices would point at the wrong vertices.
        const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
        const TrackGeometry::Vertex* v = g.vertices.data() + p.vtx_first;
        for (std::uint32_t k = 0; k < p.vtx_count; ++k)
            dl->_VtxWritePtr[k] = ImDrawVert{{v[k].x + dx, v[k].y + dy}, {v[k].u, v[k].v}, v[k].colour};
        const std::uint16_t* ix = g.indices.data() + p.idx_first;
        for (std::uint32_t k = 0; k < p.idx_count; ++k)
            dl->_IdxWritePtr[k] = static_cast<ImDrawIdx>(base + ix[k]);
        // Writing straight into the reserved space leaves the toolkit's own cursors behind. They
        // have to advance by exactly what was reserved, or the next shape drawn would overwrite
        // the track.
        dl->_VtxWritePtr += p.vtx_count;
        dl->_IdxWritePtr += p.idx_count;
        dl->_VtxCurrentIdx += p.vtx_count;
    }
}

// The kept geometry rendered once into a texture at the screen's resolution, for the frames that
// pan it by whole pixels: a few quads over the cells it covers, each pixel painted once however
// many laps lie over each other there. Rendered again when the geometry is made again or the view
// leaves it, and only on a frame that pans by whole pixels (a zoom draws the geometry itself).
struct TrackPicture {
    draw::ListPicture picture;
    std::uint64_t made = 0;    // the geometry's making it shows, 0 for none
    std::uint64_t serial = 0;  // of its rendering
    double dx = 0, dy = 0;     // the geometry's shift it was rendered at
    int x0 = 0, y0 = 0;        // the screen pixel of its top left texel then
    static constexpr int kCell = 32;
    std::vector<std::array<int, 3>> runs;  // rows of cells it covers: row, first column, past the last
    double last_dx = NAN, last_dy = NAN;   // the geometry's shift in the last frame
    int used = 0;                          // the frame it was last asked for
    // The list the picture is rendered from, apart from the window's own; kept so that its buffers
    // serve the next rendering.
    std::unique_ptr<ImDrawList> scratch;
};

std::uint64_t g_renderings = 0;  // of every map's picture: no two share a serial

// Each map's picture (by its id); those of maps no longer drawn are let go.
TrackPicture& picture_of(const MapWindow& m) {
    static std::unordered_map<std::uint64_t, TrackPicture> pictures;
    const int frame = ImGui::GetFrameCount();
    // Checked on each call, so a closed map's picture goes once another map has been drawn for
    // more than 600 frames since. The map being asked for is spared however long it was away.
    std::erase_if(pictures, [&](const auto& p) { return p.first != m.id && frame - p.second.used > 600; });
    TrackPicture& p = pictures[m.id];
    p.used = frame;
    return p;
}

bool whole_pixels(double v) {
    // The tolerance absorbs the rounding of repeated pans: 12.0004 counts as whole, 12.01 does
    // not. NaN fails the test, so a first frame with no earlier shift is not taken for a pan.
    return std::abs(v - std::round(v)) < 1e-3;
}

// The picture rendered from the geometry shifted by (dx, dy): the view's scissor `view` and half
// of it again on each side, within the box the geometry was cut to. The cells any triangle's
// bounds reach are kept.
bool render_picture(TrackPicture& p, const TrackGeometry& g, double dx, double dy,
                    const tarsk::damage::Rect& view) {
    const double sx = g.origin_x + dx, sy = g.origin_y + dy;  // world pixels to the screen
    // Half a view more on each side: a view 800 pixels wide asks for a picture 1600 wide, and a
    // drag of up to 400 pixels either way then reuses it.
    const int hw = (view.x1 - view.x0) / 2, hh = (view.y1 - view.y0) / 2;
    const int x0 = std::max(view.x0 - hw, static_cast<int>(std::ceil(g.box[0] + sx)));
    // The margin gives way where the geometry's box ends, since beyond it the track was cut off.
    // Rounding inwards keeps a partly filled pixel column out of the picture.
    const int y0 = std::max(view.y0 - hh, static_cast<int>(std::ceil(g.box[1] + sy)));
    const int x1 = std::min(view.x1 + hw, static_cast<int>(std::floor(g.box[2] + sx)));
    const int y1 = std::min(view.y1 + hh, static_cast<int>(std::floor(g.box[3] + sy)));
    // The margin may be trimmed, but the view itself must fit; otherwise the caller draws the
    // geometry.
    if (x0 > view.x0 || y0 > view.y0 || x1 < view.x1 || y1 < view.y1) return false;
    if (!p.scratch) p.scratch = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
    ImDrawList& l = *p.scratch;
    // The reset empties the list and its state stacks, so the texture and the clip rectangle have
    // to be pushed again before the geometry goes in.
    l._ResetForNewFrame();
    l.PushTextureID(reinterpret_cast<ImTextureID>(g.texture));
    l.PushClipRect({static_cast<float>(x0), static_cast<float>(y0)},
                   {static_cast<float>(x1), static_cast<float>(y1)});
    emit_geometry(&l, g, static_cast<float>(dx), static_cast<float>(dy));
    if (!p.picture.render(l, x0, y0, x1 - x0, y1 - y0)) return false;
    // Rounded up so that a narrower last cell is counted: 100 pixels at 32 a cell make 4 columns,
    // the last 4 pixels wide.
    const int cols = (x1 - x0 + TrackPicture::kCell - 1) / TrackPicture::kCell;
    const int rows = (y1 - y0 + TrackPicture::kCell - 1) / TrackPicture::kCell;
    std::vector<bool> covered(static_cast<std::size_t>(cols) * rows);
    // The cell a coordinate falls in, clamped to the grid because a triangle may start or end
    // outside the picture.
    const auto cell = [](float v, int origin, int n) {
        return std::clamp(
            static_cast<int>(std::floor((v - static_cast<float>(origin)) / TrackPicture::kCell)), 0, n - 1);
    };
    for (const TrackGeometry::Piece& piece : g.pieces)
        for (std::uint32_t k = 0; k + 2 < piece.idx_count; k += 3) {
            float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
            for (std::uint32_t c = 0; c < 3; ++c) {
                const TrackGeometry::Vertex& v =
                    g.vertices[piece.vtx_first + g.indices[piece.idx_first + k + c]];
                const float x = v.x + static_cast<float>(dx), y = v.y + static_cast<float>(dy);
                lo[0] = std::min(lo[0], x), hi[0] = std::max(hi[0], x);
                lo[1] = std::min(lo[1], y), hi[1] = std::max(hi[1], y);
            }
            // Without this test the clamping above would mark border cells for triangles lying
            // wholly outside the picture.
            if (hi[0] < static_cast<float>(x0) || lo[0] > static_cast<float>(x1) ||
                hi[1] < static_cast<float>(y0) || lo[1] > static_cast<float>(y1))
                continue;
            // The bounds are widened by a pixel on each side, so that an edge lying on a cell's
            // border marks the cell beyond it too. Whole bounds are marked, which for a long
            // slanted triangle takes in some empty cells as well.
            for (int r = cell(lo[1] - 1, y0, rows); r <= cell(hi[1] + 1, y0, rows); ++r)
                for (int c = cell(lo[0] - 1, x0, cols); c <= cell(hi[0] + 1, x0, cols); ++c)
                    covered[static_cast<std::size_t>(r) * cols + c] = true;
        }
    p.runs.clear();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (!covered[static_cast<std::size_t>(r) * cols + c]) continue;
            // Touching cells of a row form one run and are later drawn as one quad: columns 2, 3
            // and 4 become {r, 2, 5}. A gap or a new row starts another.
            if (p.runs.empty() || p.runs.back()[0] != r || p.runs.back()[2] != c) p.runs.push_back({r, c, c});
            p.runs.back()[2] = c + 1;
        }
    // Recorded after the rendering has succeeded. The new serial changes the picture's key even
    // when its place on the screen is the same.
    p.serial = ++g_renderings;
    p.made = g.made;
    p.dx = dx, p.dy = dy;
    p.x0 = x0, p.y0 = y0;
    return true;
}

// The kept geometry's picture drawn shifted by (dx, dy), rendered first if need be; its
// rendering's serial, or 0 when the geometry is to be drawn itself (no window renderer, a shift
// by part of a pixel, a view outside the picture that does not pan by whole pixels).
std::uint64_t draw_picture(ImDrawList* dl, const MapWindow& m, double dx, double dy) {
    const TrackGeometry& g = m.geometry;
    TrackPicture& p = picture_of(m);
    // True on a frame that moved the track by whole pixels since the last one, and false when
    // nothing moved: a still view does not set off a rendering.
    const bool panned =
        whole_pixels(dx - p.last_dx) && whole_pixels(dy - p.last_dy) && (dx != p.last_dx || dy != p.last_dy);
    // Stored before any of the returns below, so the next frame compares with this one even when
    // no picture was drawn.
    p.last_dx = dx, p.last_dy = dy;
    const ImGuiIO& io = ImGui::GetIO();
    // The picture needs a GL context and one texel a screen pixel; a scaled framebuffer would show
    // it blurred or at the wrong size.
    if (draw::scene3d_gl::current_context() == 0 || io.DisplayFramebufferScale.x != 1 ||
        io.DisplayFramebufferScale.y != 1)
        return 0;
    const tarsk::damage::Rect view =
        tarsk::damage::scissor_of(dl->_CmdHeader.ClipRect, static_cast<int>(io.DisplaySize.y));
    if (view.x1 <= view.x0 || view.y1 <= view.y0) return 0;
    // The picture can be used when it shows the present making of the geometry, sits a whole
    // number of pixels from where it was rendered, and still covers the view once moved by (ex,
    // ey).
    const auto fits = [&] {
        if (p.made != g.made || !p.picture.texture() || !whole_pixels(dx - p.dx) || !whole_pixels(dy - p.dy))
            return false;
        const int ex = static_cast<int>(std::lround(dx - p.dx)),
                  ey = static_cast<int>(std::lround(dy - p.dy));
        return view.x0 >= p.x0 + ex && view.y0 >= p.y0 + ey && view.x1 <= p.x0 + ex + p.picture.width() &&
               view.y1 <= p.y0 + ey + p.picture.height();
    };
    // A picture that no longer fits is replaced on a panning frame and given up on any other.
    // Setting `made` to 0 matches no geometry, as makings count from 1, so the old one is not
    // picked up again.
    if (!fits() && (!panned || !render_picture(p, g, dx, dy, view))) {
        p.made = 0;
        return 0;
    }
    const int ex = static_cast<int>(std::lround(dx - p.dx)), ey = static_cast<int>(std::lround(dy - p.dy));
    const float w = static_cast<float>(p.picture.width()), h = static_cast<float>(p.picture.height());
    dl->PushTextureID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(p.picture.texture())));
    for (const auto& [r, c0, c1] : p.runs) {
        const float px0 = static_cast<float>(c0 * TrackPicture::kCell),
                    py0 = static_cast<float>(r * TrackPicture::kCell);
        // The last column and the last row may be partial cells; they stop at the picture's edge
        // so that the texture is not read past it.
        const float px1 = std::min(static_cast<float>(c1 * TrackPicture::kCell), w);
        const float py1 = std::min(py0 + TrackPicture::kCell, h);
        const ImVec2 a{static_cast<float>(p.x0 + ex) + px0, static_cast<float>(p.y0 + ey) + py0};
        const ImVec2 b{static_cast<float>(p.x0 + ex) + px1, static_cast<float>(p.y0 + ey) + py1};
        // Runs wholly outside the view are skipped, as the picture reaches well beyond it.
        if (b.x <= static_cast<float>(view.x0) || a.x >= static_cast<float>(view.x1) ||
            b.y <= static_cast<float>(view.y0) || a.y >= static_cast<float>(view.y1))
            continue;
        dl->PrimReserve(6, 4);
        // The texture's rows run from the bottom up, so the top edge of a quad takes 1 - py0 / h:
        // the picture's first row reads at v = 1.
        dl->PrimRectUV(a, b, {px0 / w, 1.0f - py0 / h}, {px1 / w, 1.0f - py1 / h}, IM_COL32_WHITE);
    }
    dl->PopTextureID();
    // The same rendering at another place on the screen has other pixels, so the move is mixed in.
    // With no move the key is the serial itself.
    return p.serial ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(ex)) << 32 |
                       static_cast<std::uint32_t>(ey)) *
                          0x9e3779b97f4a7c15ull;
}

// The main track from its kept geometry, made again only when what it shows changed; a pan or a
// resize moves the kept vertices, or their picture. A toolkit without vertex offsets gets the
// polylines directly. What its pixels are known by.
std::uint64_t draw_kept_track(ImDrawList* dl, MapWindow& m, const OverlayInputs& in,
                              const map::slippy::Projector& proj);

void draw_main_track(ImDrawList* dl, MapWindow& m, const OverlayInputs& in,
                     const map::slippy::Projector& proj) {
    if (!(dl->Flags & ImDrawListFlags_AllowVtxOffset)) {
        // Without vertex offsets the pieces cannot be appended, so the polylines are made anew
        // each frame, cut to the view with no margin.
        track_polylines(dl, m, in, proj, {proj.x0, proj.y0, proj.x0 + proj.w, proj.y0 + proj.h});
        return;
    }
    // Noted before drawing: the indices added from here on are the ones declared as a single
    // picture below.
    const auto idx0 = static_cast<unsigned>(dl->IdxBuffer.Size);
    std::uint64_t key = draw_kept_track(dl, m, in, proj);
    // Its pixels follow from the making and where it was moved: one picture for the window's
    // damage tracking, not thousands of triangles.
    const ImVec4 clip = dl->_CmdHeader.ClipRect;
    const int height = static_cast<int>(ImGui::GetIO().DisplaySize.y);
    // The clip rectangle and the display height decide which of the pixels show and where, so they
    // belong to the key. Floats go in by their bits, which makes any change count.
    for (const float f : {clip.x, clip.y, clip.z, clip.w, static_cast<float>(height)})
        key = (key ^ std::bit_cast<std::uint32_t>(f)) * 0x100000001b3ull;
    // The key must change whenever the pixels do. Anything new that alters the look of the track
    // has to reach it, normally by making the geometry again.
    tarsk::damage::declare_picture(dl, idx0, static_cast<unsigned>(dl->IdxBuffer.Size),
                                   tarsk::damage::scissor_of(clip, height), key);
}

// What the kept geometry's pixels are known by, moved by (dx, dy).
std::uint64_t geometry_key(const TrackGeometry& g, double dx, double dy) {
    // Makings are numbered across the maps, so two maps with the same shift still get different
    // keys.
    std::uint64_t key = g.made * 0xff51afd7ed558ccdull;
    for (const float f : {static_cast<float>(dx), static_cast<float>(dy)})
        key = (key ^ std::bit_cast<std::uint32_t>(f)) * 0x100000001b3ull;
    return key;
}

// The kept geometry, made again first when what it shows changed.
std::uint64_t draw_kept_track(ImDrawList* dl, MapWindow& m, const OverlayInputs& in,
                              const map::slippy::Projector& proj) {
    TrackGeometry& g = m.geometry;
    // Kept vertices carry texture coordinates into the font atlas. If the atlas is rebuilt and its
    // white pixel moves, or its texture changes, they no longer fit.
    const ImVec2 uv = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
    const auto texture = reinterpret_cast<std::uintptr_t>(dl->_CmdHeader.TextureId);
    // The screen position of the world's origin. Panning changes it while zoom and world size stay
    // the same, so its difference from the kept one is the whole shift to apply.
    const double ox = proj.x0 + proj.w * 0.5 - proj.cx, oy = proj.y0 + proj.h * 0.5 - proj.cy;
    // The view in world pixels.
    const double vx0 = proj.x0 - ox, vy0 = proj.y0 - oy, vx1 = vx0 + proj.w, vy1 = vy0 + proj.h;
    // Whatever the vertices depend on is compared here; a new input to track_polylines belongs in
    // this list too, or the old geometry stays on screen. The shift is also kept below 1e6 pixels,
    // where floats still resolve a sixteenth of a pixel, and the view has to lie in the box the
    // track was cut to.
    const bool same = g.valid && g.generation == m.track_generation &&
                      g.count == m.track.points_lonlat.size() && g.zoom == proj.zoom &&
                      g.coloured == in.coloured &&
                      (!in.coloured || (g.lo == in.range.first && g.hi == in.range.second)) &&
                      g.highlight == in.highlight && g.white_uv[0] == uv.x && g.white_uv[1] == uv.y &&
                      g.texture == texture && g.flags == dl->Flags && g.fringe == dl->_FringeScale &&
                      std::abs(ox - g.origin_x) < 1e6 && std::abs(oy - g.origin_y) < 1e6 && vx0 >= g.box[0] &&
                      vy0 >= g.box[1] && vx1 <= g.box[2] && vy1 <= g.box[3];
    if (!same) {
        // Made in place this frame, cut to the view and as much again on each side; kept for the
        // next ones.
        const std::array<float, 4> box{proj.x0 - proj.w, proj.y0 - proj.h, proj.x0 + 2 * proj.w,
                                       proj.y0 + 2 * proj.h};
        // The box is three views wide and high with the view in its middle, so a pan of up to one
        // view in any direction reuses the geometry.
        build_geometry(g, dl, m, in, proj, box);
        g.valid = true;
        g.generation = m.track_generation;
        g.count = m.track.points_lonlat.size();
        g.zoom = proj.zoom;
        g.coloured = in.coloured;
        g.lo = in.range.first, g.hi = in.range.second;
        g.highlight = in.highlight;
        g.white_uv = {uv.x, uv.y};
        g.texture = texture;
        g.flags = dl->Flags;
        g.fringe = dl->_FringeScale;
        g.origin_x = ox, g.origin_y = oy;
        // Stored in world pixels rather than screen ones, so that it can be compared with later
        // views whatever the pan. At x0 = 0, w = 800 and ox = -5000 it runs from 4200 to 6600.
        g.box = {box[0] - ox, box[1] - oy, box[2] - ox, box[3] - oy};
        static std::uint64_t makings = 0;  // of every map: no two makings share a picture
        g.made = ++makings;
        TrackPicture& p = picture_of(m);
        // The shift is counted from this making. Starting again at 0 lets the very next frame be
        // recognised as a pan.
        p.last_dx = p.last_dy = 0;
        return geometry_key(g, 0, 0);
    }
    const double dx = ox - g.origin_x, dy = oy - g.origin_y;
    // A key of 0 means that no picture was drawn and nothing was added to the list, so the
    // geometry can follow without doubling the track.
    if (const std::uint64_t key = draw_picture(dl, m, dx, dy)) return key;
    emit_geometry(dl, g, static_cast<float>(dx), static_cast<float>(dy));
    return geometry_key(g, dx, dy);
}

// Later steps paint over earlier ones: corner bands lie under the tracks, while labels, lines,
// cars and the legend stay readable on top. Each step projects its own points and skips those that
// cannot be drawn.
void draw_overlay(MapWindow& m, const OverlayInputs& in, const map::slippy::Projector& proj, ImVec2 min,
                  ImVec2 max, bool hovered, std::optional<ImVec2> pointer) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Intersected with the window's own clip rectangle, so nothing spills onto the toolbar; popped
    // at the end of the function.
    dl->PushClipRect(min, max, true);
    std::vector<ImVec2> pts;
    // 1. Corner bands.
    std::vector<CornerLabel> labels;
    static const std::vector<::CornerMarker> no_corners;
    // With corners switched off the loop runs over an empty list, which leaves the markers alone
    // and also produces no labels further down.
    for (const ::CornerMarker& c : m.corners ? m.corner_markers : no_corners) {
        if (c.outline.size() < 2) continue;
        pts.clear();
        ImVec2 mean{0, 0};
        for (const auto& [lat, lon] : c.outline) {
            const ImVec2 p = to_screen(proj, lat, lon);
            if (!finite_point(p)) continue;
            pts.push_back(p);
            mean.x += p.x, mean.y += p.y;
        }
        if (pts.size() < 2) continue;
        mean.x /= static_cast<float>(pts.size()), mean.y /= static_cast<float>(pts.size());
        polyline(dl, pts, col(scaled(c.colour, 0.55)), 9.0f);
        const ImVec2 a = to_screen(proj, c.apex.first, c.apex.second);
        if (!finite_point(a)) continue;
        const float dx = a.x - mean.x, dy = a.y - mean.y, d = std::hypot(dx, dy);
        // The label is pushed 26 pixels from the apex, away from the middle of the band and so to
        // the outside of the bend. With the apex at (100, 100) and the mean at (100, 110) it lands
        // at (100, 74). When the two nearly coincide there is no direction to use, and it goes
        // straight up.
        const ImVec2 at = d > 1.0f ? ImVec2{a.x + dx / d * 26, a.y + dy / d * 26} : ImVec2{a.x, a.y - 26};
        labels.push_back({a, at, &c});
    }
    // 2. Lap tracks.
    for (const LapTrack& t : m.compare_tracks) {
        if (t.points.size() < 2) continue;
        pts.clear();
        for (const auto& [lon, lat] : t.points) {
            const ImVec2 p = to_screen(proj, lat, lon);
            if (finite_point(p)) pts.push_back(p);
        }
        polyline(dl, pts, col(t.color), 2.8f);
    }
    // 3–4. Main track.
    if (m.compare_tracks.empty() && m.track.points_lonlat.size() >= 2) draw_main_track(dl, m, in, proj);
    // 6. Corner labels.
    std::vector<ImRect> placed;
    // Drawn once the tracks are down, so that no line crosses the text; the first corners of the
    // list get their place first.
    for (const CornerLabel& l : labels) draw_corner_label(dl, l, placed);
    // 7. Splits.
    const ImU32 cyan = IM_COL32(42, 192, 208, 255);
    for (const Seg& s : m.split_lines) {
        const ImVec2 a = to_screen(proj, s.a.first, s.a.second), b = to_screen(proj, s.b.first, s.b.second);
        if (!finite_point(a) || !finite_point(b)) continue;
        dl->AddLine(a, b, cyan, 3.0f);
        dl->AddCircleFilled(a, 3.5f, cyan);
        dl->AddCircleFilled(b, 3.5f, cyan);
    }
    // 8. Finish line.
    if (m.gate_line) {
        const ImVec2 a = to_screen(proj, m.gate_line->a.first, m.gate_line->a.second);
        const ImVec2 b = to_screen(proj, m.gate_line->b.first, m.gate_line->b.second);
        if (finite_point(a) && finite_point(b)) {
            // The dashes are computed in screen pixels within the view's rectangle and alternate
            // dark and white, which keeps the line visible on light and dark maps alike.
            for (const Dash& d : finish_dashes({a.x, a.y}, {b.x, b.y}, {min.x, min.y, max.x, max.y}))
                dl->AddLine({d.a[0], d.a[1]}, {d.b[0], d.b[1]},
                            d.dark ? IM_COL32(32, 36, 42, 255) : IM_COL32(255, 255, 255, 255), 4.0f);
            for (ImVec2 e : {a, b}) {
                dl->AddCircleFilled(e, 5.0f, IM_COL32(32, 36, 42, 255), 20);
                dl->AddCircle(e, 5.0f, IM_COL32(255, 255, 255, 255), 20, 2.0f);
            }
        }
    }
    // 9. Placement feedback.
    if (in.placing && in.first_point) {
        const ImU32 c = col(palette(42));
        const ImVec2 f = to_screen(proj, in.first_point->first, in.first_point->second);
        if (finite_point(f)) {
            dl->AddCircleFilled(f, 5.0f, c);
            // A rubber band from the first point to the pointer, shown while the pointer is over
            // the map.
            if (hovered && pointer) dl->AddLine(f, *pointer, c, 2.0f);
        }
    }
    // 10. Cars.
    const Rgba8 red{230, 50, 50, 255};
    // The cars of a comparison take the place of the single one: the pose is not drawn while there
    // are any.
    if (!m.ghost_cars.empty()) {
        for (const GhostCar& g : m.ghost_cars) {
            const ImVec2 p = to_screen(proj, g.position.first, g.position.second);
            if (!finite_point(p)) continue;
            if (g.heading && m.car)
                draw_car_marker(dl, p, *g.heading, g.color);
            else
                draw_dot(dl, p, g.color, 6.0f);
        }
    } else if (in.pose.position) {
        // The pose holds longitude first, unlike the ghost cars above, hence the swapped members.
        const ImVec2 p = to_screen(proj, in.pose.position->second, in.pose.position->first);
        if (finite_point(p)) {
            // Without a heading there is no way to turn the silhouette, so a dot is drawn even
            // when the silhouette is chosen.
            if (m.car && in.pose.heading)
                draw_car_marker(dl, p, *in.pose.heading, red);
            else
                draw_dot(dl, p, red, 6.0f);
        }
    }
    // 11. Legend.
    if (in.legend) draw_legend(dl, min, max, *in.legend, in.range);
    dl->PopClipRect();
}

// ---- tiles --------------------------------------------------------------------------------

ImTextureID as_texture(std::uint64_t t) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(t));
}

void release_texture(std::uint64_t t) {
    const tarsk::images::TextureBackend& b = tarsk::images::texture_backend();
    // Nothing is done for a zero handle or when the backend offers no way to destroy textures.
    if (b.destroy && t) b.destroy(as_texture(t), b.user);
}

// Returns the map's own slot by reference, so draw_tiles can put a new store in it. Each
// background keeps its store, and switching back finds it again.
std::shared_ptr<TileStore>& source_for(MapWindow& m) {
    return m.background == MapBackground::Satellite ? m.esri_tiles : m.osm_tiles;
}

void draw_tiles(MapWindow& m, const map::slippy::Projector& proj, ImVec2 min, ImVec2 max) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const tarsk::Palette& pal = tarsk::theme::current_palette();
    dl->AddRectFilled(min, max, pal.dark ? IM_COL32(38, 42, 48, 255) : IM_COL32(232, 232, 228, 255));
    if (m.background == MapBackground::Aucun) return;
    std::shared_ptr<TileStore>& store = source_for(m);
    // The store is made the first time its background is drawn, so a background that is not chosen
    // makes none.
    if (!store) {
        store = std::make_shared<TileStore>(
            m.background == MapBackground::Satellite ? esri_source() : osm_source(), map_http_options());
        // The textures are created below through the drawing backend, so the store is handed the
        // matching way to give them back.
        store->set_texture_release(release_texture);
    }
    const auto now = TileStore::Clock::now();
    store->poll(now);
    const tarsk::images::TextureBackend& backend = tarsk::images::texture_backend();
    dl->PushClipRect(min, max, true);
    bool any_ready = false;
    for (const map::slippy::PlacedTile& t : map::slippy::visible_tiles(proj, store->spec().max_zoom)) {
        TileStore::Entry& e = store->want(t.id, now);
        // A decoded tile becomes a texture on the first frame that draws it. The pixels are moved
        // out rather than copied, and the emptied image is then dropped; from there on the entry
        // lives by its texture.
        if (e.image && !e.texture && backend.create) {
            tarsk::images::RgbaImage img{e.image->width, e.image->height, std::move(e.image->rgba)};
            e.texture = static_cast<std::uint64_t>(
                reinterpret_cast<std::uintptr_t>(backend.create(img, backend.user)));
            e.image.reset();
        }
        if (e.texture) dl->AddImage(as_texture(e.texture), {t.x0, t.y0}, {t.x1, t.y1});
        // One ready tile is enough to hold back the failure message below.
        any_ready = any_ready || e.ready;
    }
    // Nothing to show and the last request failed: say so, and why, rather than a blank ground.
    if (!any_ready && store->last_failure()) {
        const std::string text =
            fmt::format(fmt::runtime(tr("Fond de carte indisponible (tuiles de {}) : {}",
                                        "Map background unavailable (tiles from {}): {}")),
                        store->spec().base, store->last_failure()->now());
        // Wrapped to the tile's width, centred in its box.
        tarsk::paint::TextRun run{tarsk::fonts::medium(12.0f), text, palette(41)};
        // 14 pixels are left free at each side. The floor of 20 gives the wrapping a usable width
        // in a very narrow view.
        const std::vector<std::string> lines =
            tarsk::paint::wrap(run, std::max(max.x - min.x - 28.0f, 20.0f));
        // The box takes the widest line, and each line gets the height of the tallest so that they
        // stay evenly spaced.
        float width = 0, line_h = 0;
        for (const std::string& l : lines) {
            run.text = l;
            const ImVec2 sz = tarsk::paint::measure(run);
            width = std::max(width, sz.x);
            line_h = std::max(line_h, sz.y);
        }
        const ImVec2 at{std::max(min.x + 14.0f, (min.x + max.x - width) / 2), min.y + 8.0f};
        const float height = line_h * static_cast<float>(lines.size());
        dl->AddRectFilled({at.x - 6, at.y - 4}, {at.x + width + 6, at.y + height + 4},
                          pal.dark ? IM_COL32(20, 22, 26, 220) : IM_COL32(255, 255, 255, 220), 4.0f);
        for (std::size_t k = 0; k < lines.size(); ++k) {
            run.text = lines[k];
            tarsk::paint::draw_text(dl, {at.x, at.y + line_h * static_cast<float>(k)}, run);
        }
    }
    dl->PopClipRect();
    // Called after every visible tile has been asked for, and before the store is asked whether it
    // is still busy.
    store->end_frame();
    // The store is polled from this function alone, so while it is busy another frame has to come
    // even if the user does nothing.
    if (store->busy()) tarsk::request_repaint(ImGui::GetCurrentContext(), 100);
}

void attribution(MapWindow& m, ImVec2 min, ImVec2 max) {
    if (m.background == MapBackground::Aucun) return;
    // Read after draw_tiles has run in the same frame, which is what fills the slot.
    const std::shared_ptr<TileStore>& store = source_for(m);
    if (!store) return;
    const std::string text = "\u00a9 " + store->spec().attribution;
    const tarsk::paint::TextRun run{tarsk::fonts::medium(10.0f), text, tarsk::Rgba{30, 60, 140, 255}};
    const ImVec2 size = tarsk::paint::measure(run);
    const ImVec2 at{max.x - size.x - 6, max.y - size.y - 3};
    // The credit is left out rather than cut when the view is narrower than its text.
    if (at.x < min.x) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled({at.x - 3, at.y - 1}, {max.x, max.y}, IM_COL32(255, 255, 255, 190));
    tarsk::paint::draw_text(dl, at, run);
    const ImGuiIO& io = ImGui::GetIO();
    // Tested by hand against the text's rectangle, since the text is painted rather than made a
    // toolkit item of its own.
    const bool over = ImGui::IsWindowHovered() && io.MousePos.x >= at.x && io.MousePos.x <= max.x &&
                      io.MousePos.y >= at.y && io.MousePos.y <= max.y;
    if (over) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        dl->AddLine({at.x, at.y + size.y}, {at.x + size.x, at.y + size.y}, IM_COL32(30, 60, 140, 255));
        if (ImGui::IsMouseClicked(0)) (void)sys::platform::open_with_default_app(store->spec().link);
    }
}

}  // namespace

// ---- menus ------------------------------------------------------------------------------

void background_menu(MapBackground& background) {
    struct Entry {
        const char* label;
        const char* hover;
        MapBackground value;
    };
    // The part after "###" is the same in both languages, so an entry keeps its id when the
    // language changes.
    const Entry entries[] = {
        {tr("Plan###bg_plan", "Map###bg_plan"), tr("Plan OpenStreetMap", "OpenStreetMap map"),
         MapBackground::Plan},
        {"Satellite###bg_sat", tr("Vue aérienne (Esri)", "Aerial view (Esri)"), MapBackground::Satellite},
        {tr("Aucun fond###bg_none", "No background###bg_none"),
         tr("Pas de fond de carte : la trace seule, sur le fond de fenêtre du thème",
            "No map background: the track alone, on the theme's window background"),
         MapBackground::Aucun},
    };
    for (const Entry& e : entries) {
        if (fen::selectable(e.label, background == e.value)) {
            background = e.value;
            ImGui::CloseCurrentPopup();
        }
        if (ImGui::IsItemHovered()) tarsk::tooltip_text(e.hover);
    }
}

namespace {

std::optional<std::size_t> current_index(const Recording& rec, const std::optional<std::string>& name) {
    // Yields nothing when no name is set, and leaves a name that the recording lacks to the
    // lookup.
    return name ? recording::data::channel_index_exact(rec, *name) : std::nullopt;
}

void channel_combo(const Recording& rec, std::string& name, MapSettingsChanges& ch) {
    if (auto picked = draw::channel_picker(rec, current_index(rec, name))) {
        name = rec.channels[*picked].name;
        // The menu only notes what happened. The toolbar acts on it after the popup has been
        // drawn, so the track is not rebuilt in the middle of a menu.
        ch.manual_pick = ch.positions_changed = true;
    }
}

void channel_combo_none(const Recording& rec, std::optional<std::string>& name) {
    if (fen::selectable(tr("(aucun)###slip_none", "(none)###slip_none"), !name)) {
        name.reset();
        ImGui::CloseCurrentPopup();
    }
    // No change is flagged, so picking a slip channel does not make the toolbar rebuild the track.
    if (auto picked = draw::channel_picker(rec, current_index(rec, name))) name = rec.channels[*picked].name;
}

void channel_combo_uniform(const Recording& rec, std::optional<std::string>& name, MapSettingsChanges& ch) {
    // The entry shows as selected while no channel is named; picking it clears the name and asks
    // for a rebuild without colours.
    if (fen::selectable(tr("(uniforme)###col_none", "(uniform)###col_none"), !name)) {
        name.reset();
        ch.color_changed = true;
        ImGui::CloseCurrentPopup();
    }
    if (auto picked = draw::channel_picker(rec, current_index(rec, name))) {
        name = rec.channels[*picked].name;
        ch.color_changed = true;
    }
}

bool menu_entry(const std::string& label) {
    // Taken before BeginMenu moves the cursor, so that the recorded text lies where the menu shows
    // it. When this returns true the caller has to call EndMenu.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    tarsk::paint::record_text(fen::visible_part(label), tarsk::paint::body_text_colour(), pos);
    return ImGui::BeginMenu(label.c_str());
}

}  // namespace

void settings_menu(const Recording& rec, MapWindow& m, MapSettingsChanges& ch) {
    tarsk::section_heading(tr("Canaux de position (degrés)", "Position channels (degrees)"));
    const std::string automatic = automatic_entry_text(rec, m.lat_channel);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    tarsk::paint::record_text(automatic, tarsk::paint::body_text_colour(), pos);
    // The item carries an id and no visible text, and the label is painted over it further down. A
    // channel name with '#' in it therefore shows as it is. The flag keeps the menu open after the
    // click.
    if (ImGui::Selectable("##map_auto_pos", m.auto_channels, ImGuiSelectableFlags_DontClosePopups,
                          ImGui::CalcTextSize(automatic.c_str()))) {
        m.auto_channels = true;
        // The channels are chosen at once, so the two entries below already show the new names in
        // this frame.
        const auto [lat, lng] = analysis::gps_accel::best_position_channels(rec);
        m.lat_channel = lat;
        m.lng_channel = lng;
        ch.positions_changed = true;
    }
    ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), automatic.c_str());
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(
            tr("Ordre de préférence : boîtier Quarn recalé en RTK, boîtier Quarn, autre enregistreur, "
               "VBOX, GoPro. Suit un recalage RTK calculé après coup. Choisir un canal à la main "
               "arrête le choix automatique.",
               "Order of preference: Quarn box RTK-corrected, Quarn box, other logger, VBOX, GoPro. "
               "Follows an RTK correction computed later. Picking a channel by hand stops the "
               "automatic choice."));
    if (menu_entry(menu_label("Latitude : ", m.lat_channel, "map_lat"))) {
        channel_combo(rec, m.lat_channel, ch);
        ImGui::EndMenu();
    }
    if (menu_entry(menu_label("Longitude : ", m.lng_channel, "map_lng"))) {
        channel_combo(rec, m.lng_channel, ch);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    tarsk::section_heading(tr("Voiture", "Car"));
    fen::checkbox(tr("Silhouette (sinon point)###map_car", "Silhouette (else dot)###map_car"), &m.car);
    if (menu_entry(menu_label(tr("Dérive : ", "Slip : "),
                              m.slip_channel ? *m.slip_channel : tr("(aucun)", "(none)"), "map_slip"))) {
        channel_combo_none(rec, m.slip_channel);
        ImGui::EndMenu();
    }
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(
            tr("Canal d'angle de dérive β (degrés) : oriente la silhouette par rapport à la trajectoire",
               "Slip angle channel β (degrees): rotates the silhouette relative to the trajectory"));
    // The sign doubles as the checkbox's state, and is written back as -1 or 1 when the box is
    // clicked.
    bool invert = m.slip_sign < 0;
    if (fen::checkbox(tr("Inverser la dérive###map_inv", "Invert slip###map_inv"), &invert))
        m.slip_sign = invert ? -1.0 : 1.0;
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(
            tr("Selon la convention du canal (route\u2212cap ou cap\u2212route)",
               "Depending on the channel convention (course\u2212heading or heading\u2212course)"));
    ImGui::Separator();
    tarsk::section_heading(tr("Découpage par virage", "Corner detection"));
    // The rows edit the configuration in place, so a copy is needed to tell afterwards whether a
    // value changed.
    const CornerConfig before = m.corner_cfg;
    struct Row {
        const char* label;
        const char* hover;
        double* value;
        draw::NumberDrag drag;
    };
    const Row rows[] = {
        {tr("Rayon max", "Max radius"),
         tr("On est en virage au-dessous de ce rayon de courbure.",
            "Below this radius of curvature, the car is cornering."),
         &m.corner_cfg.r_enter,
         {5.0, 20.0, 1000.0, " m", 90}},
        {tr("Angle min", "Min angle"),
         tr("Une courbe qui tourne moins que cela n'est pas un virage.",
            "A bend turning less than this is not a corner."),
         &m.corner_cfg.min_angle_deg,
         {1.0, 5.0, 120.0, "\u00b0", 90}},
        {tr("Fusion", "Merge"),
         tr("Deux virages séparés de moins que cela n'en font qu'un (enchaînements, épingles doubles).",
            "Two corners closer than this count as one (esses, double hairpins)."),
         &m.corner_cfg.merge_gap_m,
         {1.0, 0.0, 200.0, " m", 90}},
    };
    for (const Row& r : rows) {
        fen::text(r.label);
        if (ImGui::IsItemHovered()) tarsk::tooltip_text(r.hover);
        ImGui::SameLine(tarsk::pts(90));
        draw::drag_number(r.label, *r.value, r.drag);
    }
    // Any of the three values changing clears the key, as switching the corners on or off does.
    if (!(m.corner_cfg == before)) m.corners_key.clear();
    ImGui::Separator();
    tarsk::section_heading(tr("Couleur de la trace", "Track colour"));
    tarsk::icons::show(tarsk::icons::icon("palette", 14.0f, palette(20)));
    ImGui::SameLine();
    if (menu_entry(menu_label("", m.color_channel ? *m.color_channel : tr("(uniforme)", "(uniform)"),
                              "map_colour"))) {
        channel_combo_uniform(rec, m.color_channel, ch);
        ImGui::EndMenu();
    }
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(
            tr("Colore le trajet selon un canal (bleu = bas, rouge = haut) : vitesse, freinage, dérive, "
               "écart de temps…",
               "Colour the track by a channel (blue = low, red = high): speed, braking, slip, time "
               "delta…"));
    if (m.color_channel) {
        const bool was = m.color_auto;
        fen::checkbox(tr("Échelle auto###map_cauto", "Auto scale###map_cauto"), &m.color_auto);
        // Switching back to automatic puts the data's own bounds into the two fields. The old
        // state is needed for that, or the copy would be made on every frame.
        if (m.color_auto && !was) m.color_lo = m.data_lo, m.color_hi = m.data_hi;
        if (!m.color_auto) {
            fen::text("min");
            ImGui::SameLine();
            draw::drag_number("map_clo", m.color_lo, {0.5, std::nullopt, std::nullopt, "", 80});
            ImGui::SameLine();
            fen::text("max");
            ImGui::SameLine();
            draw::drag_number("map_chi", m.color_hi, {0.5, std::nullopt, std::nullopt, "", 80});
        }
    }
}

// ---- toolbar ------------------------------------------------------------------------------

namespace {

float text_button_width(const char* label) {
    // Measures the part before "##" and adds the frame padding of both sides, which is the width
    // the toolbar sets aside for a button.
    return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

bool selectable_button(const char* label, bool selected) {
    if (selected) {
        ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetColorU32(ImGuiCol_ButtonActive));
        ImGui::PushStyleColor(ImGuiCol_Border, ImGui::GetColorU32(ImGuiCol_Text));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    } else {
        // A fully transparent colour: an unselected button shows no background until it is hovered
        // or pressed.
        ImGui::PushStyleColor(ImGuiCol_Button, 0);
    }
    const bool clicked = fen::button(label);
    // The pops have to match the pushes: two colours and a border for a selected button, one
    // colour otherwise. Callers flip their flag after the return, so both halves see the same
    // state.
    ImGui::PopStyleColor(selected ? 2 : 1);
    if (selected) ImGui::PopStyleVar();
    return clicked;
}

}  // namespace

void toolbar_menu(MapWindow& m, const Recording& rec) {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight();
    const float row_right = row.x + ImGui::GetContentRegionAvail().x;
    float right = row_right, y = row.y;
    const float side = h;
    // Places controls from right to left: `right` moves left by the control's width and the cursor
    // goes there. The width must be the button's real one, or neighbours overlap or drift apart.
    auto place = [&](float w) {
        right -= w;
        ImGui::SetCursorScreenPos({right, y});
    };
    const char* follow = tr("Centrage###map_follow", "Center###map_follow");
    const char* corners = tr("Virages###map_corners", "Corners###map_corners");
    // Fixed before the menu can change the background, so the measured width and the button drawn
    // agree within the frame.
    const std::string bg = std::string(background_label(m.background)) + "###map_bg";
    const float title_x = row.x + tarsk::pts(4);
    const tarsk::paint::TextRun title{tarsk::fonts::semibold(14.0f), tr("Carte GPS", "GPS map"), palette(41)};
    // Too narrow for the whole title beside every control: the controls but the window's own two
    // go down to a second row, and the title keeps the first.
    const float controls = 3 * side + text_button_width("Auto-zoom###map_fit") + text_button_width(follow) +
                           text_button_width(corners) + text_button_width(bg.c_str());
    // With a title ending at x = 90, a gap of 6 and 400 pixels of controls, one row needs a right
    // edge at 496 or more.
    const bool two_rows = title_x + tarsk::paint::measure(title).x + tarsk::pts(6) + controls > row_right;
    // 1–2. Close and maximise.
    place(side);
    if (draw::close_button().clicked) m.open = false;
    if (ImGui::IsItemHovered()) tarsk::tooltip_text(tr("Fermer", "Close"));
    place(side);
    if (draw::maximize_button().clicked) m.maximize_request = true;
    if (ImGui::IsItemHovered()) tarsk::tooltip_text(tr("Agrandir au maximum", "Maximize"));
    // Where the two window buttons end. On two rows this is the title's limit, since the other
    // controls have left its row.
    const float title_right = right;
    if (two_rows) {
        right = row_right;
        y = row.y + h + ImGui::GetStyle().ItemSpacing.y;
    }
    // 3. Auto-zoom.
    place(text_button_width("Auto-zoom###map_fit"));
    // Clearing the flag is the whole request: map_ui fits the view further on in the same frame,
    // when the track allows it.
    if (fen::button("Auto-zoom###map_fit")) m.fitted = false;
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(tr("Recadrer la carte sur tout le trajet", "Fit the map to the whole track"));
    // 4. Centre on the car.
    place(text_button_width(follow));
    if (selectable_button(follow, m.follow_car)) m.follow_car = !m.follow_car;
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(tr("Garder la voiture au centre de l'écran (suit le curseur)",
                               "Keep the car centered on screen (follows the cursor)"));
    // 5. Corners.
    place(text_button_width(corners));
    if (selectable_button(corners, m.corners)) {
        m.corners = !m.corners;
        // Cleared on switching either way, so that corners found under an earlier state are not
        // taken for current ones.
        m.corners_key.clear();
    }
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(
            tr("Découper le circuit en virages : chacun dans sa couleur, avec sa vitesse minimale de "
               "passage. En Comparaison, une vitesse par tour coché.",
               "Split the circuit into corners: each in its own colour, with its minimum speed. In "
               "Comparison, one speed per ticked lap."));
    // 6. Background menu (its label read before the menu).
    place(text_button_width(bg.c_str()));
    if (fen::button(bg.c_str())) ImGui::OpenPopup("map_bg_menu");
    if (ImGui::IsItemHovered()) tarsk::tooltip_text(tr("Fond de carte", "Map background"));
    if (ImGui::BeginPopup("map_bg_menu")) {
        background_menu(m.background);
        ImGui::EndPopup();
    }
    // 7. Settings menu.
    place(side);
    // Opening the popup and beginning it must happen under the same pushed id, as a popup's name
    // is looked up relative to it.
    ImGui::PushID("map_settings");
    if (tarsk::icon_button("settings", palette(20)).clicked) ImGui::OpenPopup("map_settings_menu");
    if (ImGui::IsItemHovered())
        tarsk::tooltip_text(
            tr("Choisir les canaux latitude / longitude", "Pick the latitude / longitude channels"));
    MapSettingsChanges ch;
    if (ImGui::BeginPopup("map_settings_menu")) {
        settings_menu(rec, m, ch);
        ImGui::EndPopup();
    }
    ImGui::PopID();
    // A channel picked by hand ends the automatic choice before the rebuild reads the setting.
    if (ch.manual_pick) m.auto_channels = false;
    if (ch.positions_changed) {
        m.rebuild_track(rec);
    } else if (ch.color_changed) {
        // A colour change must not move the view, so the flag is put back to what it was before
        // the rebuild. New position channels take the branch above, where the rebuild's own value
        // stands.
        const bool keep = m.fitted;
        m.rebuild_track(rec);
        m.fitted = keep;
    }
    // 8. Title, at the left, in the room the buttons leave on its row: cut with "…", or left out.
    const std::string shown =
        tarsk::paint::elide(title, (two_rows ? title_right : right) - tarsk::pts(6) - title_x);
    // An ellipsis on its own says nothing, so the title is dropped when no letter fits.
    if (!shown.empty() && shown != "\u2026") {
        ImGui::SetCursorScreenPos({title_x, row.y + (h - tarsk::pts(14) * 1.25f) * 0.5f});
        tarsk::text_in(title.font, title.colour, shown);
    }
    // y is the last row used, so what follows starts below one row or two.
    ImGui::SetCursorScreenPos({row.x, y + h + ImGui::GetStyle().ItemSpacing.y});
}

// ---- the view -----------------------------------------------------------------------------

void map_ui(MapWindow& m, const Recording& rec, double cursor) {
    // Several maps can be open at once; the id keeps their buttons and popups apart.
    ImGui::PushID(static_cast<int>(m.id & 0x7fffffff));
    OverlayInputs in;
    in.pose = m.track_pose(cursor, rec);
    toolbar_menu(m, rec);
    ImGui::Separator();
    // Banners; Escape cancels, the banner still shows once.
    const bool escape = (m.gate_placing || m.split_placing) && !ImGui::GetIO().WantTextInput &&
                        ImGui::IsKeyPressed(tarsk::input::key_code(tarsk::input::Key::Escape), false);
    // Copied before the cancelling clears them, which is what lets the banner show one last time.
    const bool gate_banner = m.gate_placing, split_banner = m.split_placing;
    if (escape) cancel_placements(m);
    for (const Banner& b :
         placement_banners(gate_banner, m.gate_first.has_value(), split_banner, m.split_first.has_value())) {
        const tarsk::Rgba c = b.gate ? palette(42) : tarsk::Rgba{0x2a, 0xc0, 0xd0, 255};
        tarsk::icons::show(tarsk::icons::icon("pencil-ruler", 14.0f, c));
        ImGui::SameLine();
        tarsk::text_coloured(b.text, c);
    }
    if (const std::string why = empty_track_text(m); !why.empty()) tarsk::text_coloured(why, palette(42));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Fit, then follow the car.
    if (!m.fitted) {
        // With no track there is nothing to fit, so the request is dropped instead of being tried
        // on every frame.
        if (m.track.empty()) {
            m.fitted = true;
        } else {
            Fit f;
            switch (fit_view(m.track.bbox, avail.x, avail.y, f)) {
                case FitOutcome::Fitted:
                    m.view.lon = f.center.first, m.view.lat = f.center.second, m.view.zoom = f.zoom;
                    m.view.centred = true;
                    m.fitted = true;
                    break;
                case FitOutcome::Skip:
                    // A track that cannot be fitted ends the request and leaves the view where it
                    // was.
                    m.fitted = true;
                    break;
                // The flag stays clear, so the fit is tried again on the next frame.
                case FitOutcome::Wait:
                    break;
            }
        }
    }
    // Comes after the fit and so overrides its centre, while the zoom it chose stays. As it runs
    // every frame, a drag moves a followed map for one frame only.
    if (m.follow_car) {
        if (!m.ghost_cars.empty()) {
            m.view.lat = m.ghost_cars.front().position.first,
            m.view.lon = m.ghost_cars.front().position.second;
            m.view.centred = true;
        } else if (in.pose.position) {
            m.view.lon = in.pose.position->first, m.view.lat = in.pose.position->second;
            m.view.centred = true;
        }
    }
    // A view that has not been centred yet uses the map's default centre.
    if (!m.view.centred) m.view.lon = m.center.first, m.view.lat = m.center.second;
    // Colouring and highlight.
    in.coloured = coloured(m);
    in.range = colour_range(m);
    if (in.coloured) {
        std::string unit;
        // Reads the colour channel's name without a test, which relies on `coloured` being true
        // only when one is set. The unit stays empty if the recording lacks the channel or its
        // calibration.
        if (auto i = recording::data::channel_index_exact(rec, *m.color_channel); i && rec.channels[*i].cal)
            unit = rec.channels[*i].cal->unit;
        in.legend = std::pair{*m.color_channel, unit};
    }
    in.highlight = highlight_range(m.track.times, m.time_span);
    in.placing = m.gate_placing || m.split_placing;
    // When a gate is being placed its first point goes first; otherwise the split's is taken,
    // which may be unset.
    in.first_point = m.gate_placing ? m.gate_first : m.split_first;

    // The toolkit refuses an invisible button without a size, so a window squeezed to nothing
    // still gets one pixel.
    const ImVec2 size{std::max(avail.x, 1.0f), std::max(avail.y, 1.0f)};
    // One item covers the whole map, so a drag that starts on it goes on panning after the pointer
    // has left it, and does not move the window.
    ImGui::InvisibleButton("##map_canvas", size);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 max{min.x + size.x, min.y + size.y};
    // Position and size, as the projector and the zoom expect, whereas the drawing functions take
    // two corners.
    const std::array<float, 4> rect{min.x, min.y, size.x, size.y};
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(0, 2.0f) &&
        (io.MouseDelta.x != 0 || io.MouseDelta.y != 0))
        map::slippy::pan(m.view, io.MouseDelta.x, io.MouseDelta.y);
    // Half a zoom level a wheel step, so two steps double the scale; the place under the pointer
    // stays put.
    if (hovered && io.MouseWheel != 0)
        map::slippy::zoom_about(m.view, rect, io.MousePos.x, io.MousePos.y, io.MouseWheel * 0.5);
    // Made after the pan and the zoom, and used for tiles, overlay and click alike, so that they
    // agree within the frame.
    const map::slippy::Projector proj(m.view, rect);
    draw_tiles(m, proj, min, max);
    std::optional<ImVec2> pointer;
    if (hovered) pointer = io.MousePos;
    draw_overlay(m, in, proj, min, max, hovered, pointer);
    attribution(m, min, max);
    // A click (a press and release without a drag) places a point or moves the cursor.
    const bool click = ImGui::IsItemDeactivated() && hovered && io.MouseDragMaxDistanceSqr[0] < 9.0f;
    // The toolkit reports a huge negative position when there is no mouse, which this turns away.
    if (click && finite_point(io.MousePos)) {
        const auto [lon, lat] = proj.to_geo(io.MousePos.x, io.MousePos.y);
        if (in.placing) {
            place_click(m, {lat, lon});
        } else if (!m.track.empty()) {
            // The whole track is projected for a click alone, not on each frame. The points keep
            // their indices, so the one found within 12 pixels also gives its time.
            project_track(m.projected, m.track.points_lonlat, m.track_generation, proj);
            if (auto i = nearest_screen_point(m.projected.points, {io.MousePos.x, io.MousePos.y}, 12.0f))
                m.clicked_time = m.track.times[*i];
        }
    }
    ImGui::PopID();
}

void draw_covered_track_parts(bool drawn) {
    g_covered_drawn = drawn;
}

std::uint64_t track_pictures_rendered() {
    return g_renderings;
}

std::optional<std::array<float, 4>> show_map_window(MapWindow& m, const Recording& rec, double cursor,
                                                    std::array<float, 4> area) {
    // A closed map gives no rectangle and adds nothing to the frame.
    if (!m.open) return std::nullopt;
    if (m.maximize_request) {
        m.maximize_request = false;
        const ImGuiStyle& st = ImGui::GetStyle();
        // The content size is the area less the padding, which is added back below: an 800 by 600
        // area with a padding of 8 gives 784 by 584, and a window of 800 by 600 again. The floors
        // keep a tiny area usable.
        m.pending_placement = std::array<float, 4>{
            area[0], area[1], std::max(area[2] - area[0] - 2 * st.WindowPadding.x, 60.0f),
            std::max(area[3] - area[1] - 2 * st.WindowPadding.y, 30.0f)};
    }
    ImGui::SetNextWindowSizeConstraints({0, 0}, {area[2] - area[0], area[3] - area[1]});
    ImGui::SetNextWindowSize({tarsk::pts(520), tarsk::pts(420)}, ImGuiCond_FirstUseEver);
    // Remembered because the placement is used up here, while the window flags further down still
    // depend on it.
    const bool placed = m.pending_placement.has_value();
    if (placed) {
        ImGui::SetNextWindowPos({(*m.pending_placement)[0], (*m.pending_placement)[1]});
        ImGui::SetNextWindowContentSize({(*m.pending_placement)[2], (*m.pending_placement)[3]});
        const ImGuiStyle& st = ImGui::GetStyle();
        ImGui::SetNextWindowSize({(*m.pending_placement)[2] + 2 * st.WindowPadding.x,
                                  (*m.pending_placement)[3] + 2 * st.WindowPadding.y});
        m.pending_placement.reset();
    }
    // The number is part of the id, so the toolkit keeps a position and size for each map.
    const std::string id = "Carte GPS###gps_map_window" + std::to_string(m.id);
    std::optional<std::array<float, 4>> out;
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    // For the one frame of a placement, the user's resizing cannot compete with the size just set.
    if (placed) flags |= ImGuiWindowFlags_NoResize;
    if (ImGui::Begin(id.c_str(), nullptr, flags)) {
        map_ui(m, rec, cursor);
        const ImGuiWindow* w = ImGui::GetCurrentWindow();
        // Read from the window itself after its contents are drawn, as the user may have moved or
        // resized it since the last frame.
        out = std::array<float, 4>{w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
    }
    // The toolkit wants this call whether or not Begin returned true. When it returned false the
    // result stays empty.
    ImGui::End();
    return out;
}

}  // namespace map::window
