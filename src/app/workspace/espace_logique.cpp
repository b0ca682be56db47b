/*
 * Decides which panes the workspace shows, how they are laid out and where floating windows snap,
 * without drawing anything. The preset and the maximised pane narrow the pane list, then the
 * panel's full tree or a reduced view of it is picked to match. Floating windows are kept as
 * fractions of the central rectangle and converted to points and back, so they follow its size.
 * The trees stay in the panel next to the pane lists they were built for, which tell when to
 * rebuild them.
 */
#include <algorithm>
#include <cmath>

#include "app/panel.hpp"
#include "app/workspace/espace.hpp"
#include "plot_window/mod.hpp"
#include "system/lang.hpp"

namespace app::espace {

std::vector<Pane> panes_of(std::span<const plot_window::PlotWindow> windows, bool has_map,
                           std::span<const std::uint64_t> video_views) {
    std::vector<Pane> out;
    for (const plot_window::PlotWindow& w : windows)
        if (w.open) out.push_back(Pane::plot(w.id));
    if (has_map) out.push_back(Pane::map());
    for (std::uint64_t v : video_views) out.push_back(Pane::video(v));
    return out;
}

std::vector<Pane> preset_filter(const std::vector<Pane>& panes, std::size_t preset) {
    // A preset above 4 counts as 0.
    if (preset == 0 || preset > 4) return panes;
    std::vector<Pane> out;
    for (const Pane& p : panes) {
        const bool keep =
            (preset == 1 && p.kind == Pane::Kind::Plot) || (preset == 2 && p.kind == Pane::Kind::Video) ||
            (preset == 3 && p.kind == Pane::Kind::Map) || (preset == 4 && p.kind != Pane::Kind::Map);
        if (keep) out.push_back(p);
    }
    return out.empty() ? panes : out;
}

std::vector<Pane> shown_panes(const std::vector<Pane>& panes, std::size_t preset,
                              std::optional<Pane>& maximised) {
    std::vector<Pane> out = preset_filter(panes, preset);
    if (maximised) {
        // The search runs on the filtered list, so a preset that hides the pane clears it too:
        // with a plot open, a maximised map does not survive preset 1.
        if (std::find(out.begin(), out.end(), *maximised) != out.end()) return {*maximised};
        maximised.reset();
    }
    return out;
}

void prepare_tree(Panel& panel, std::size_t panel_index, const std::vector<Pane>& panes) {
    // The lists are compared in order, so opening, closing or reordering a pane builds a new grid
    // and drops the splitter positions.
    if (panel.tiles && panel.tile_panes == panes) return;
    panel.tiles = ::app::tile_tree::Tree<Pane>::grid("tiles" + std::to_string(panel_index), panes);
    panel.tile_panes = panes;
}

::app::tile_tree::Tree<Pane>* tree_to_draw(Panel& panel, std::size_t panel_index,
                                           const std::vector<Pane>& all, const std::vector<Pane>& shown) {
    // Must come first: the view below is cut from panel.tiles, which exists after this call.
    prepare_tree(panel, panel_index, all);
    if (shown == all) {
        panel.view_tiles.reset();
        panel.view_panes.clear();
        return &*panel.tiles;
    }
    // The view is cut again only when its panes change, so splitters moved in it last from frame
    // to frame.
    if (!panel.view_tiles || panel.view_panes != shown) {
        panel.view_tiles = panel.tiles->only(shown);
        panel.view_panes = shown;
    }
    return &*panel.view_tiles;
}

std::string preset_label(std::size_t preset) {
    switch (preset) {
        case 1:
            return sys::tr("Graphiques", "Graphs");
        case 2:
            return sys::tr("Vidéo", "Video");
        case 3:
            return sys::tr("Carte", "Map");
        case 4:
            return sys::tr("Vidéo + graphiques", "Video + graphs");
        default:
            return sys::tr("Tout", "All");
    }
}

void apply_layout_key(App& app, int fkey) {
    std::size_t preset = 0;
    // Stays empty for F4, F6, F7, F8 and F12, so these keys also end an earlier maximising.
    std::optional<Pane> maximise;
    switch (fkey) {
        case 4:
        case 7:
        case 12:
            preset = 0;
            break;
        case 5:
            preset = 2;
            if (!app.video_views.empty()) maximise = Pane::video(app.video_views.front());
            break;
        case 6:
            preset = 1;
            break;
        case 8:
            preset = 4;
            break;
        case 9:
            preset = 1;
            if (!app.windows.empty()) maximise = Pane::plot(app.windows.front().id);
            break;
        case 11:
            preset = 3;
            if (app.map) maximise = Pane::map();
            break;
        default:
            // Other numbers, such as 10, leave the preset, the maximised pane and the status
            // untouched.
            return;
    }
    app.view_preset = preset;
    app.maximized_pane = maximise;
    app.set_status(sys::in_both(
        [&] { return std::string(sys::tr("Disposition : ", "Layout: ")) + preset_label(preset) + "."; }));
    app.status_warning = false;
}

std::optional<Pane> neighbour_pane(const std::vector<std::pair<Pane, Rect>>& visible, const Pane& current,
                                   float dx, float dy) {
    auto it = std::find_if(visible.begin(), visible.end(), [&](const auto& v) { return v.first == current; });
    if (it == visible.end()) return std::nullopt;
    const float cx = it->second.cx(), cy = it->second.cy();
    std::optional<Pane> best;
    float best_score = 0;
    for (const auto& [pane, r] : visible) {
        if (pane == current) continue;
        const float ddx = r.cx() - cx, ddy = r.cy() - cy;
        const float forward = ddx * dx + ddy * dy;
        const float across = std::abs(ddx * dy) + std::abs(ddy * dx);
        // The centre must lie more than one point ahead, which leaves out panes behind or level
        // with the current one.
        if (forward <= 1.0f) continue;
        // Sideways distance counts half: a pane 300 ahead and in line scores 300, one 200 ahead
        // and 250 aside scores 325, so the first wins. On a tie the earlier pane stays.
        const float score = forward + 0.5f * across;
        if (!best || score < best_score) {
            best = pane;
            best_score = score;
        }
    }
    return best;
}

Placement placement_from_relative(const std::array<float, 4>& rel, Rect c) {
    Placement p;
    p.pos = {c.x + rel[0] * c.w, c.y + rel[1] * c.h};
    p.size = {std::max(rel[2] * c.w, 60.0f), std::max(rel[3] * c.h, 40.0f)};
    return p;
}

std::array<float, 4> relative_of(Rect r, Rect c) {
    const float w = std::max(c.w, 1.0f), h = std::max(c.h, 1.0f);
    // Undoes placement_from_relative up to rounding, except where its minimum size came in: in an
    // area 1000 wide, 0.05 becomes 60 points and comes back as 0.06.
    return {(r.x - c.x) / w, (r.y - c.y) / h, r.w / w, r.h / h};
}

bool central_changed(const std::optional<std::array<float, 4>>& last, Rect now) {
    // With no earlier rectangle there is nothing to follow, so this counts as unchanged.
    if (!last) return false;
    const auto& l = *last;
    return std::abs(l[0] - now.x) > 0.5f || std::abs(l[1] - now.y) > 0.5f ||
           std::abs((l[2] - l[0]) - now.w) > 0.5f || std::abs((l[3] - l[1]) - now.h) > 0.5f;
}

std::vector<Placement> arrange_grid(std::size_t n, Rect c, std::array<float, 2> margins) {
    std::vector<Placement> out;
    if (n == 0) return out;
    // Five windows give 3 columns and (5 + 3 - 1) / 3 = 2 rows, with one cell left empty. n = 0
    // returned above, as it would divide by zero.
    const auto cols = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    const std::size_t rows = (n + cols - 1) / cols;
    const float cw = c.w / static_cast<float>(cols), ch = c.h / static_cast<float>(rows);
    // The minimum acts on the size and not on the positions, so windows overlap in cells narrower
    // than 60.
    const std::array<float, 2> size{std::max(cw - margins[0], 60.0f), std::max(ch - margins[1], 30.0f)};
    for (std::size_t i = 0; i < n; ++i) {
        Placement p;
        p.pos = {c.x + static_cast<float>(i % cols) * cw, c.y + static_cast<float>(i / cols) * ch};
        p.size = size;
        out.push_back(p);
    }
    return out;
}

std::pair<std::vector<float>, std::vector<float>> snap_targets(Rect c, const std::vector<Rect>& windows,
                                                               std::size_t self) {
    std::vector<float> xs{c.x, c.right()}, ys{c.y, c.bottom()};
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // The window's own edges are at distance 0 and would win over every other target.
        if (i == self) continue;
        xs.push_back(windows[i].x);
        xs.push_back(windows[i].right());
        ys.push_back(windows[i].y);
        ys.push_back(windows[i].bottom());
    }
    return {xs, ys};
}

namespace {

constexpr float kSnap = 10.0f;

// The new start of a span [lo, hi] that puts one of its ends on a target.
std::optional<float> snap_span(float lo, float hi, const std::vector<float>& targets) {
    // Both ends compete and the smallest shift wins. For the span 95 to 195 with targets 100 and
    // 198, the low end is 5 away and the high end 3, so the result is 95 + 3 = 98.
    std::optional<float> out;
    float best = 0;
    for (float t : targets) {
        const float dl = std::abs(lo - t);
        if (dl <= kSnap && (!out || dl < best)) {
            out = t;
            best = dl;
        }
        const float dh = std::abs(hi - t);
        if (dh <= kSnap && (!out || dh < best)) {
            out = lo + (t - hi);
            best = dh;
        }
    }
    return out;
}

// The target nearest to v within the snapping distance; the earlier one on a tie.
std::optional<float> nearest(float v, const std::vector<float>& targets) {
    std::optional<float> out;
    float best = 0;
    for (float t : targets) {
        const float d = std::abs(v - t);
        if (d <= kSnap && (!out || d < best)) {
            out = t;
            best = d;
        }
    }
    return out;
}

}  // namespace

std::optional<Placement> snap_moved(Rect r, const std::vector<float>& xs, const std::vector<float>& ys) {
    const std::optional<float> x = snap_span(r.x, r.right(), xs);
    const std::optional<float> y = snap_span(r.y, r.bottom(), ys);
    if (!x && !y) return std::nullopt;
    Placement p;
    p.pos = {x.value_or(r.x), y.value_or(r.y)};
    p.size = {r.w, r.h};
    p.with_size = false;
    return p;
}

std::optional<Placement> snap_resized(Rect r, Rect e, const std::vector<float>& xs,
                                      const std::vector<float>& ys, std::array<float, 2> margins) {
    // Resizing by the left or top edge moves the origin, so such a window is not anchored and does
    // not snap.
    const bool anchored = std::abs(r.x - e.x) <= 0.5f && std::abs(r.y - e.y) <= 0.5f;
    const bool resized = std::abs(r.w - e.w) > 0.5f || std::abs(r.h - e.h) > 0.5f;
    if (!anchored || !resized) return std::nullopt;
    float right = r.right(), bottom = r.bottom();
    bool snapped = false;
    // Only an edge that moved may snap. Otherwise a change of height would also pull the width to
    // a nearby target.
    if (std::abs(right - e.right()) > 0.5f)
        if (auto x = nearest(right, xs)) {
            right = *x;
            snapped = true;
        }
    if (std::abs(bottom - e.bottom()) > 0.5f)
        if (auto y = nearest(bottom, ys)) {
            bottom = *y;
            snapped = true;
        }
    if (!snapped) return std::nullopt;
    const float w = right - r.x, h = bottom - r.y;
    // A snap that leaves the window too small is dropped for both axes.
    if (w < 60.0f || h < 40.0f) return std::nullopt;
    Placement p;
    p.pos = {r.x, r.y};
    p.size = {std::max(w - margins[0], 60.0f), std::max(h - margins[1], 30.0f)};
    return p;
}

}  // namespace app::espace

namespace app::tiles {}  // namespace app::tiles
