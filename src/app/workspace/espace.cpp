/*
 * Draws the central workspace for one ImGui frame: it measures the room the bars leave, then shows
 * the plots and the map either as tiles inside one background window or as separate floating
 * windows. Both modes take the recording from plot_recording and lend the shared cursor time to
 * each view through at_frame_cursor. Closing is deferred: a view clears its open flag or its pane
 * is queued while drawing, and plot windows are erased only after the loops. In floating mode,
 * placements are requested before the windows are drawn, and their relative rectangles are then
 * recomputed from what was drawn.
 */
#include "app/workspace/espace.hpp"

#include <algorithm>

#include "app/laps/barre_tours.hpp"
#include "app/panel.hpp"
#include "app/widgets/petits_outils_ui.hpp"
#include "app/workspace/tuiles.hpp"
#include "imgui.h"
#include "imgui_internal.h"
#include "keys.hpp"
#include "map/ui/map_view.hpp"
#include "paint.hpp"
#include "plot_window/corps.hpp"
#include "plot_window/frame.hpp"
#include "plot_window/scheduling.hpp"
#include "system/lang.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace app {

namespace {

using espace::Rect;

// The recording the panes show: the ticked laps placed end to end when there are, else the file.
const Recording* plot_recording(const App& app) {
    if (app.laps_view) return &*app.laps_view;
    return app.session ? &*app.session : nullptr;
}

// Only stores the placement in the window. A second request before the window is drawn overwrites
// the first, which is how the grid arrangement wins over a restored rectangle.
void request(plot_window::PlotWindow& w, const espace::Placement& p) {
    w.place_pos = p.pos;
    w.place_size = p.size;
    w.place_mode =
        p.with_size ? plot_window::PlaceMode::PositionAndSize : plot_window::PlaceMode::PositionOnly;
}

// A click on the map's track moves the shared cursor to that sample: the track's times are the
// view's when it is shown, else the recording's, which cross to the display axis.
void take_map_click(App& app) {
    if (app.map && app.map->clicked_time) {
        const double t = *app.map->clicked_time;
        if (app.laps_view)
            app.move_cursor_next_frame(t);
        else if (auto shown = display_time(display_axis(app), t))
            app.move_cursor_next_frame(*shown);
        // Cleared even when display_time gives no value, so that one click is handled once.
        app.map->clicked_time.reset();
    }
}

Rect rect_of(ImVec2 min, ImVec2 max) {
    return {min.x, min.y, max.x - min.x, max.y - min.y};
}

const char* map_title() {
    return sys::tr("Carte GPS", "GPS map");
}

}  // namespace

namespace espace {

// Starts from the viewport's work rectangle and cuts it once for each named window that is active,
// visible and overlaps what is left. Every cut changes the area the following names are tested
// against, so their order matters.
Rect central_rect() {
    auto* vp = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
    ImRect r = vp->GetBuildWorkRect();
    // Bars and side panels drawn this frame that did not take their room from the work area.
    for (const char* name :
         {"trelvo_status_bar", "lap_bar", "trelvo_list_pane", "compare_tree", "fusion_dock"}) {
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        if (!w || !w->Active || w->Hidden) continue;
        const ImRect b(w->Pos, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y});
        // A bar whose room was already taken from the work area lies outside r and is not
        // subtracted twice.
        if (!b.Overlaps(r)) continue;
        // A window at least half as wide as the area counts as a bar and cuts the bottom or the
        // top: in an area 1000 wide, that is 500 and up. The others cut the left or right side, as
        // does a wide one that touches neither top nor bottom. The slack of one point accepts
        // edges that do not quite meet.
        const bool wide = b.GetWidth() >= r.GetWidth() * 0.5f;
        if (wide && b.Max.y >= r.Max.y - 1)
            r.Max.y = std::min(r.Max.y, b.Min.y);
        else if (wide && b.Min.y <= r.Min.y + 1)
            r.Min.y = std::max(r.Min.y, b.Max.y);
        else if (b.Min.x <= r.Min.x + 1)
            r.Min.x = std::max(r.Min.x, b.Max.x);
        else if (b.Max.x >= r.Max.x - 1)
            r.Max.x = std::min(r.Max.x, b.Min.x);
    }
    // Cuts from opposite sides can cross, so a negative width or height becomes 0.
    return {r.Min.x, r.Min.y, std::max(r.GetWidth(), 0.0f), std::max(r.GetHeight(), 0.0f)};
}

namespace {

void empty_state() {
    const char* text = sys::tr("Aucune donnée.  « Ouvrir fichier… » en haut à gauche.",
                               "No data.  \u201cOpen file…\u201d at the top left.");
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size = ImGui::CalcTextSize(text);
    const ImVec2 at{start.x + std::max((avail.x - size.x) * 0.5f, 0.0f),
                    start.y + std::max((avail.y - size.y) * 0.5f, 0.0f)};
    const tarsk::Rgba colour = tarsk::theme::current_palette()[tarsk::Slot::text_secondary];
    ImGui::SetCursorScreenPos(at);
    tarsk::text_coloured(text, colour);
}

// Plot windows as floating windows over the central rectangle, snapping to each other's edges.
void floating_windows(App& app, Rect c) {
    const Recording* rec = plot_recording(app);
    // An area under one point on a side gives no usable placement. Pending rectangles then stay
    // stored and app.central_rect keeps its last usable value.
    if (c.w >= 1 && c.h >= 1) {
        const bool changed = central_changed(app.central_rect, c);
        std::size_t fresh = 0;
        for (plot_window::PlotWindow& w : app.windows) {
            // A pending rectangle wins over the window's own and is used once. It holds fractions
            // of the area, so c is needed to place it.
            if (w.pending_rect) {
                w.rect = w.pending_rect;
                w.pending_rect.reset();
                request(w, placement_from_relative(*w.rect, c));
            } else if (changed && w.rect) {
                // The window keeps its share of the area: with c.x at 200, a relative x of 0.5 is
                // 700 when the area is 1000 wide and 600 when it shrinks to 800.
                request(w, placement_from_relative(*w.rect, c));
            } else if (!w.rect && w.place_mode == plot_window::PlaceMode::None) {
                // A new window: cascaded from the top left of the area.
                const float off = 24.0f * static_cast<float>(fresh++ % 8);
                espace::Placement p;
                // The offset depends on the windows placed in this pass only: 0, 24 and so on up
                // to 168, then the ninth starts again at 0.
                p.pos = {c.x + 12 + off, c.y + 12 + off};
                p.size = {std::clamp(c.w * 0.5f, 60.0f, 580.0f), std::clamp(c.h * 0.5f, 40.0f, 380.0f)};
                request(w, p);
            }
        }
        if (app.map) {
            if (app.map->requested_rect) {
                app.map->rect = app.map->requested_rect;
                app.map->requested_rect.reset();
                const Placement p = placement_from_relative(*app.map->rect, c);
                app.map_place = std::array<float, 4>{p.pos[0], p.pos[1], p.size[0], p.size[1]};
            } else if (changed && app.map->rect) {
                const Placement p = placement_from_relative(*app.map->rect, c);
                app.map_place = std::array<float, 4>{p.pos[0], p.pos[1], p.size[0], p.size[1]};
            } else if (!app.map->rect && !app.map_place) {
                // First placement, at the top right and 12 points from the edges. In an area 1000
                // wide the map is min(400, 420) = 400 wide and starts 412 before the right side.
                app.map_place =
                    std::array<float, 4>{c.right() - std::min(c.w * 0.4f, 420.0f) - 12, c.y + 12,
                                         std::min(c.w * 0.4f, 420.0f), std::min(c.h * 0.5f, 320.0f)};
            }
        }
        app.central_rect = std::array<float, 4>{c.x, c.y, c.right(), c.bottom()};
    }
    // ImGui sizes windows by their outer rectangle, so the grid cells need no margin taken off.
    const std::array<float, 2> margins{0.0f, 0.0f};
    if (app.arrange_countdown > 0) {
        const std::size_t n = app.windows.size() + (app.map ? 1 : 0);
        const std::vector<Placement> cells = arrange_grid(n, c, margins);
        for (std::size_t i = 0; i < app.windows.size() && i < cells.size(); ++i)
            request(app.windows[i], cells[i]);
        // The windows take the first cells and the map the last: three windows and a map give n =
        // 4, and the map gets cell 3.
        if (app.map && !cells.empty()) {
            const Placement& p = cells.back();
            app.map_place = std::array<float, 4>{p.pos[0], p.pos[1], p.size[0], p.size[1]};
        }
        --app.arrange_countdown;
        tarsk::request_repaint(ImGui::GetCurrentContext(), 0);
    }
    if (!rec) return;

    // One window drawn this frame, by its index in app.windows. The indices stay valid because
    // closed windows are erased only after the last use of this list.
    struct Shown {
        std::size_t index;
        Rect rect;
        bool moving;
    };
    std::vector<Shown> shown;
    for (std::size_t i = 0; i < app.windows.size(); ++i) {
        plot_window::PlotWindow& w = app.windows[i];
        std::optional<plot_window::FloatingResult> r;
        app.at_frame_cursor([&](double& t) {
            r = plot_window::floating_window(w, *rec, t, {c.x, c.y}, {c.right(), c.bottom()});
        });
        if (r) shown.push_back({i, rect_of(r->min, r->max), r->dragged});
    }
    // The rectangles are gathered before any snapping, so each window snaps to where the others
    // were drawn this frame and not to requests made in the loop below.
    std::vector<Rect> rects;
    for (const Shown& s : shown) rects.push_back(s.rect);
    for (std::size_t k = 0; k < shown.size(); ++k) {
        plot_window::PlotWindow& w = app.windows[shown[k].index];
        const auto [xs, ys] = snap_targets(c, rects, k);
        if (shown[k].moving) {
            // Snapping works on where the pointer alone would put the window, so that a snapped
            // window leaves the edge again as soon as the pointer does.
            Rect free = shown[k].rect;
            // With a target at 100, a free x of 108 snaps to 100. If the pointer then moves by 5,
            // the free x becomes 113, which is out of reach, and the window is released. Adding
            // the 5 to the snapped 100 would give 105 and snap it back.
            if (auto it = app.drag_free_pos.find(w.id); it != app.drag_free_pos.end()) {
                free.x = it->second[0] + ImGui::GetIO().MouseDelta.x;
                free.y = it->second[1] + ImGui::GetIO().MouseDelta.y;
            }
            app.drag_free_pos[w.id] = {free.x, free.y};
            Placement p;
            p.pos = {free.x, free.y};
            p.with_size = false;
            if (auto s = snap_moved(free, xs, ys)) p = *s;
            if (p.pos[0] != shown[k].rect.x || p.pos[1] != shown[k].rect.y) request(w, p);
            continue;
        }
        // This window is not being moved, so its next drag must start from the drawn rectangle and
        // not from an old free position.
        app.drag_free_pos.erase(w.id);
        if (w.rect) {
            // w.rect still holds the rectangle from before this drawing, so a difference from the
            // drawn one shows that the user resized the window. This is why the relative
            // rectangles are rewritten only after this loop.
            const Placement e = placement_from_relative(*w.rect, c);
            const Rect expected{e.pos[0], e.pos[1], e.size[0], e.size[1]};
            if (auto p = snap_resized(shown[k].rect, expected, xs, ys, margins)) request(w, *p);
        }
    }
    for (const Shown& s : shown) app.windows[s.index].rect = relative_of(s.rect, c);
    std::erase_if(app.windows, [](const plot_window::PlotWindow& w) { return !w.open; });

    // The map as a window of its own.
    if (app.map) {
        if (app.map_place) {
            app.map->pending_placement = app.map_place;
            app.map_place.reset();
        }
        std::optional<std::array<float, 4>> r;
        app.at_frame_cursor([&](double& t) {
            r = map::window::show_map_window(*app.map, *rec, t, {c.x, c.y, c.right(), c.bottom()});
        });
        if (r) app.map->rect = relative_of(Rect{(*r)[0], (*r)[1], (*r)[2] - (*r)[0], (*r)[3] - (*r)[1]}, c);
        take_map_click(app);
        if (!app.map->open) app.map.reset();
    }
}

}  // namespace

void central_area(App& app) {
    const Rect c = central_rect();
    ImGui::SetNextWindowPos({c.x, c.y});
    // ImGui takes a size of 0 on an axis as a request to fit the content, so an empty area still
    // asks for 1 point.
    ImGui::SetNextWindowSize({std::max(c.w, 1.0f), std::max(c.h, 1.0f)});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    // NoBringToFrontOnFocus keeps a click on the background from lifting it above the floating
    // windows.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNavFocus;
    const bool tiles_mode = app.layout_mode == LayoutMode::Tiles;
    if (ImGui::Begin("##central_area", nullptr, flags)) {
        // Begin has already read the three styles. They are popped in both branches, before any
        // content could inherit them.
        ImGui::PopStyleVar(3);
        tarsk::theme::paint_background(ImGui::GetWindowDrawList(), {c.x, c.y}, {c.right(), c.bottom()});
        if (!app.session)
            empty_state();
        else if (tiles_mode && app.active_panel < app.panels.size())
            tiles::show_tiles(app, c);
    } else {
        ImGui::PopStyleVar(3);
    }
    ImGui::End();
    if (app.session && !tiles_mode) floating_windows(app, c);
}

void layout_keys(App& app) {
    if (ImGui::GetIO().WantTextInput) return;
    // F1 to F3 and F10 are not read here. The first key found pressed ends the pass, so one layout
    // applies per frame, and the false argument ignores key repeat.
    for (int f : {4, 5, 6, 7, 8, 9, 11, 12}) {
        if (ImGui::IsKeyPressed(289 + f, false)) {  // the back end's codes: F1 is 290
            apply_layout_key(app, f);
            return;
        }
    }
}

}  // namespace espace

namespace tiles {

std::string tab_title(const App& app, const Pane& pane) {
    switch (pane.kind) {
        case Pane::Kind::Plot:
            for (const plot_window::PlotWindow& w : app.windows)
                if (w.id == pane.id) return plot_window::ouverture::shown_title(w.title);
            return {};
        case Pane::Kind::Map:
            return map_title();
        case Pane::Kind::Video: {
            // No view has a name of its own until the video window exists.
            return std::string(sys::tr("Vidéo", "Video")) + " \u00b7 ";
        }
    }
    return {};
}

void pane_close_button(bool& close) {
    // close is set but never cleared, so the caller starts it at false. The hover test reads the
    // last item, so it must directly follow the button.
    if (close_button().clicked) close = true;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", sys::tr("Fermer", "Close"));
}

namespace {

// The strip above a pane: its title (none: no text) and its close button.
bool pane_strip(const Pane& pane, const std::string* title, bool& close) {
    const tarsk::Palette& pal = tarsk::theme::current_palette();
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const float h = ImGui::GetFrameHeight();
    const float side =
        tarsk::pts(std::clamp(tarsk::theme::current_style().interact_min_height, 16.0f, 22.0f));
    const float pad = tarsk::pts(4);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, {a.x + w, a.y + h}, tarsk::to_imgui(pal[tarsk::Slot::bar_bg]));
    dl->AddLine({a.x, a.y + h - 0.5f}, {a.x + w, a.y + h - 0.5f}, tarsk::to_imgui(pal[tarsk::Slot::border]));
    ImGui::SetCursorScreenPos({a.x + w - side - pad, a.y + (h - side) * 0.5f});
    pane_close_button(close);
    // The drag handle stops short of the button, so that pressing the button does not start a
    // drag. With w = 300, side = 20 and pad = 4 it is 272 wide.
    const float title_w = std::max(w - side - 2 * pad, 0.0f);
    const bool drag = drag_handle("pane_strip", pane, Rect{a.x, a.y, title_w, h});
    if (title) {
        ImGui::PushClipRect(a, {a.x + title_w, a.y + h}, true);
        ImGui::SetCursorScreenPos({a.x + 2 * pad, a.y + (h - tarsk::pts(14) * 1.25f) * 0.5f});
        tarsk::text_in(tarsk::fonts::semibold(14.0f), pal[tarsk::Slot::plot_text], *title);
        ImGui::PopClipRect();
    }
    ImGui::SetCursorScreenPos({a.x, a.y + h});
    return drag;
}

}  // namespace

bool pane_title_strip(std::span<const plot_window::PlotWindow> windows, std::uint64_t id, bool& close) {
    const auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& pw) { return pw.id == id; });
    if (it == windows.end()) return pane_strip(Pane::plot(id), nullptr, close);
    const std::string title = plot_window::ouverture::shown_title(it->title);
    return pane_strip(Pane::plot(id), &title, close);
}

void show_tiles(App& app, Rect area) {
    Panel& panel = app.panels[app.active_panel];
    const std::vector<Pane> all = espace::panes_of(app.windows, app.map.has_value(), app.video_views);
    // This also clears app.maximized_pane when that pane is no longer among those shown.
    const std::vector<Pane> shown = espace::shown_panes(all, app.view_preset, app.maximized_pane);
    Tree* drawn = espace::tree_to_draw(panel, app.active_panel, all, shown);
    if (drawn->empty()) {
        app.visible_panes.clear();
        app.focused_pane.reset();
        return;
    }
    // Moved out while drawing; it goes back to the same place (the panel's tree or its view).
    const bool is_view = panel.view_tiles && drawn == &*panel.view_tiles;
    // From here on drawn must not be used, since the tree it points to is reset just below.
    Tree tree = std::move(*drawn);
    if (is_view)
        panel.view_tiles.reset();
    else
        panel.tiles.reset();
    const Recording* rec = plot_recording(app);
    std::vector<Pane> closes;
    // The panes the tree shows this frame (drags and splitter moves apply after the drawing).
    const bool outline = tree.visible_panes(area).size() >= 2;
    const tarsk::Palette& pal = tarsk::theme::current_palette();

    Behavior b;
    b.tab_title = [&](const Pane& p) { return tab_title(app, p); };
    // The returned flag tells whether the user began to drag the pane. Only plot panes can raise
    // it here, through their title strip.
    b.pane_ui = [&](const Pane& p, Rect r) {
        bool drag = false;
        switch (p.kind) {
            case Pane::Kind::Plot: {
                bool close = false;
                drag = pane_title_strip(app.windows, p.id, close);
                auto it = std::find_if(app.windows.begin(), app.windows.end(),
                                       [&](const plot_window::PlotWindow& w) { return w.id == p.id; });
                if (it != app.windows.end() && rec)
                    app.at_frame_cursor([&](double& t) { plot_window::frame(*it, *rec, t); });
                if (close) closes.push_back(p);
                break;
            }
            case Pane::Kind::Map:
                if (app.map && rec) {
                    app.at_frame_cursor([&](double& t) { map::window::map_ui(*app.map, *rec, t); });
                    take_map_click(app);
                    if (!app.map->open) closes.push_back(p);
                }
                break;
            case Pane::Kind::Video:
                // Drawn by the video window once it exists.
                break;
        }
        // A single visible pane gets no outline. focused_pane still has its value from before this
        // drawing and is corrected once the visible panes are known.
        if (outline && app.focused_pane == p)
            ImGui::GetWindowDrawList()->AddRect({r.x + 1, r.y + 1}, {r.right() - 1, r.bottom() - 1},
                                                tarsk::to_imgui(pal.colours[23]), 4.0f, 0, 2.0f);
        return drag;
    };
    const std::vector<std::pair<Pane, Rect>> visible = show_tree(tree, area, b);
    Panel& after = app.panels[app.active_panel];
    // The tree returns to the slot it came from. Otherwise the next frame would rebuild it and
    // lose the splitter positions the user set.
    if (is_view)
        after.view_tiles = std::move(tree);
    else
        after.tiles = std::move(tree);

    // The current pane is one of the visible ones.
    app.visible_panes.clear();
    for (const auto& v : visible) app.visible_panes.push_back(v.first);
    // A focus on a pane that is gone or hidden moves to the first visible one. The arrow keys
    // below dereference focused_pane and rely on this.
    if (visible.empty())
        app.focused_pane.reset();
    else if (!app.focused_pane || std::find(app.visible_panes.begin(), app.visible_panes.end(),
                                            *app.focused_pane) == app.visible_panes.end())
        app.focused_pane = visible.front().first;

    // Alt+Enter and Alt+arrows.
    using tarsk::input::ALT;
    using tarsk::input::Key;
    if (!ImGui::GetIO().WantTextInput && !visible.empty() && ImGui::GetIO().KeyAlt) {
        if (tarsk::input::consume_key(ALT, Key::Enter)) {
            // Enter toggles the maximised pane. The change shows at the next drawing, because
            // shown_panes has already run for this one.
            if (app.maximized_pane)
                app.maximized_pane.reset();
            else
                app.maximized_pane = app.focused_pane;
        } else {
            const std::pair<Key, std::pair<float, float>> dirs[] = {
                {Key::Right, {1, 0}}, {Key::Left, {-1, 0}}, {Key::Down, {0, 1}}, {Key::Up, {0, -1}}};
            // y grows downwards, hence +1 for Down. One arrow is handled per frame, and with no
            // pane ahead the key is still consumed and the focus stays.
            for (const auto& [key, d] : dirs) {
                if (!tarsk::input::consume_key(ALT, key)) continue;
                if (auto n = espace::neighbour_pane(visible, *app.focused_pane, d.first, d.second))
                    app.focused_pane = n;
                break;
            }
        }
    }

    // Requests raised while drawing.
    for (const Pane& p : closes) {
        switch (p.kind) {
            case Pane::Kind::Plot:
                // A plot pane only loses its open flag here. The erase at the end removes it
                // together with windows that closed themselves.
                for (plot_window::PlotWindow& w : app.windows)
                    if (w.id == p.id) w.open = false;
                break;
            case Pane::Kind::Map:
                app.map.reset();
                break;
            case Pane::Kind::Video:
                std::erase(app.video_views, p.id);
                break;
        }
    }
    if (app.map && !app.map->open) app.map.reset();
    std::erase_if(app.windows, [](const plot_window::PlotWindow& w) { return !w.open; });
}

}  // namespace tiles

}  // namespace app
