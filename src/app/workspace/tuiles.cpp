/*
 * Draws a tile tree in immediate mode and turns mouse input into edits of it. show_tree lays the
 * tree out once per frame, and that one list of placed rectangles feeds the splitters, the tab
 * bars, the panes and the search for a drop target. A tile drag outlives the frame only through
 * TileDrag, which keeps it in the window's state storage. Splitter moves and drops are applied
 * after the drawing loops, so the placements still match the tree while they are in use; a tab
 * click just changes the active index.
 */
#include "app/workspace/tuiles.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "paint.hpp"
#include "tarsk.hpp"
#include "theme.hpp"

namespace app::tiles {

namespace {

using ::app::tile_tree::Kind;
using ::app::tile_tree::Side;
using ::app::tile_tree::TileId;

constexpr float kSplitterReach = 3.0f;  // pixels on each side of a gap that grab the splitter
constexpr float kTabPadding = 10.0f;

ImRect im(Rect r) {
    return ImRect(r.x, r.y, r.x + r.w, r.y + r.h);
}

// The same pixels as `im(r)` filled: an edge moved onto the pixel boundary the renderer's fill
// rule already stops at (a pixel is filled when its centre lies inside), so that the fill has
// whole corners and a pane drawn over it all lets it be left out.
ImRect whole_pixels(Rect r) {
    // A pixel centre sits at .5, so an edge at 10.5 gives 10 and keeps pixel 10, while 10.6 gives
    // 11 and leaves it out.
    const auto edge = [](float v) { return std::ceil(v - 0.5f); };
    return ImRect(edge(r.x), edge(r.y), edge(r.x + r.w), edge(r.y + r.h));
}

// The slash keeps the two numbers apart: kind 1 with id 23 gives "1/23", kind 12 with id 3 gives
// "12/3".
std::string pane_key(const Pane& p) {
    return std::to_string(static_cast<int>(p.kind)) + "/" + std::to_string(p.id);
}

// The title of any tile: a pane's own, else the first pane found inside the container.
std::string tile_title(const Tree& tree, TileId id, const Behavior& b) {
    const Tree::Tile* t = tree.tile(id);
    if (!t) return {};
    if (t->kind == Kind::Pane) return b.tab_title ? b.tab_title(t->pane) : std::string{};
    for (TileId c : t->children) {
        std::string s = tile_title(tree, c, b);
        // A child without a title is passed over, so a container is untitled only when none of its
        // panes has a title.
        if (!s.empty()) return s;
    }
    return {};
}

// What a tile holds, so that a drag remembered across frames still names the same tile after
// the tree was rebuilt.
void collect_keys(const Tree& tree, TileId id, std::string& out) {
    // Walks depth first in child order and appends one key per pane. Container kinds are not
    // recorded, so the same panes in the same order give the same text whether they sit in a row
    // or in tabs.
    const Tree::Tile* t = tree.tile(id);
    if (!t) return;
    if (t->kind == Kind::Pane) {
        out += pane_key(t->pane) + ";";
        return;
    }
    for (TileId c : t->children) collect_keys(tree, c, out);
}
int tile_signature(const Tree& tree, TileId id) {
    std::string keys;
    collect_keys(tree, id, keys);
    // The storage holds a signed int. Clearing the top bit keeps the value non-negative, so it
    // cannot equal the -1 that TileDrag reads when no signature is stored.
    return static_cast<int>(ImHashStr(keys.data(), keys.size()) & 0x7fffffff);
}

// Climbs from `inner` through its parents and counts the starting tile itself, so a tile is inside
// itself.
bool is_inside(const Tree& tree, TileId inner, TileId outer) {
    for (std::optional<TileId> p = inner; p; p = tree.parent_of(*p))
        if (*p == outer) return true;
    return false;
}

// A splitter: the boundary after child `index` of a container, along x (vertical line) or y.
struct Splitter {
    TileId container;
    Kind kind;
    bool rows;  // grids: a row boundary
    std::size_t index;
    // Kept with the splitter because the resize, applied after the drawing, needs the container's
    // size from the same layout.
    Rect container_rect;
    Rect hit;
    bool along_x;  // the line is vertical: dragging moves along x
};

// Builds the grab areas from the placed rectangles of the children. A boundary whose preceding
// child has no placement is left out.
std::vector<Splitter> splitters_of(const Tree& tree, const std::vector<Tree::Placed>& placed) {
    std::vector<Splitter> out;
    auto rect_of = [&](TileId id) -> std::optional<Rect> {
        for (const auto& p : placed)
            if (p.id == id) return p.rect;
        return std::nullopt;
    };
    for (const auto& p : placed) {
        const Tree::Tile* t = tree.tile(p.id);
        if (!t || t->children.size() < 2) continue;
        if (t->kind == Kind::Horizontal || t->kind == Kind::Vertical) {
            const bool horiz = t->kind == Kind::Horizontal;
            for (std::size_t i = 0; i + 1 < t->children.size(); ++i) {
                auto a = rect_of(t->children[i]);
                if (!a) continue;
                // The area begins 3 pixels before the child's far edge and ends 3 pixels past the
                // gap, hence kGap plus twice the reach.
                Rect hit = horiz ? Rect{a->right() - kSplitterReach, p.rect.y,
                                        ::app::tile_tree::kGap + 2 * kSplitterReach, p.rect.h}
                                 : Rect{p.rect.x, a->bottom() - kSplitterReach, p.rect.w,
                                        ::app::tile_tree::kGap + 2 * kSplitterReach};
                out.push_back({p.id, t->kind, false, i, p.rect, hit, horiz});
            }
        } else if (t->kind == Kind::Grid) {
            const std::size_t cols = tree.columns_of(*t, p.rect);
            const std::size_t n = t->children.size();
            // Division rounded up: 7 children in 3 columns give (7 + 2) / 3 = 3 rows. The max
            // guards against dividing by zero columns.
            const std::size_t rows = (n + cols - 1) / std::max<std::size_t>(cols, 1);
            // Column boundaries are measured on the first row. With 2 children in 4 columns, `c <
            // n` stops the loop before it reads a third child.
            for (std::size_t c = 0; c + 1 < cols && c < n; ++c) {
                auto a = rect_of(t->children[c]);
                if (!a) continue;
                out.push_back({p.id, Kind::Grid, false, c, p.rect,
                               Rect{a->right() - kSplitterReach, p.rect.y,
                                    ::app::tile_tree::kGap + 2 * kSplitterReach, p.rect.h},
                               true});
            }
            for (std::size_t r = 0; r + 1 < rows; ++r) {
                // The first child of each row gives its bottom edge: with 7 children in 3 columns,
                // the two row boundaries come from children 0 and 3.
                auto a = rect_of(t->children[r * cols]);
                if (!a) continue;
                out.push_back({p.id, Kind::Grid, true, r, p.rect,
                               Rect{p.rect.x, a->bottom() - kSplitterReach, p.rect.w,
                                    ::app::tile_tree::kGap + 2 * kSplitterReach},
                               false});
            }
        }
    }
    return out;
}

// Built from the container and the index rather than from the position, so ImGui goes on holding
// the same splitter while the line moves. The letter separates column 0 from row 0 of one grid.
ImGuiID splitter_id(const Tree& tree, const Splitter& s) {
    return tarsk::paint::make_id("tile_splitter", tree.id() + "/" + std::to_string(s.container) + "/" +
                                                      (s.rows ? "r" : "c") + std::to_string(s.index));
}

}  // namespace

// Distances are fractions of the tile's size, not pixels. In a 400 by 100 tile, the point (80, 30)
// from its corner gives 0.2 and 0.3, so it lands on the left although the top edge is fewer pixels
// away. A side of zero length counts as the middle.
Side drop_side(Rect t, float x, float y) {
    const float fx = t.w > 0 ? (x - t.x) / t.w : 0.5f;
    const float fy = t.h > 0 ? (y - t.y) / t.h : 0.5f;
    if (fx >= 0.25f && fx <= 0.75f && fy >= 0.25f && fy <= 0.75f) return Side::Center;
    const float dl = fx, dr = 1 - fx, dt = fy, db = 1 - fy;
    const float m = std::min({dl, dr, dt, db});
    // Exact comparison works because `m` is a copy of one of the four values. Ties go to the first
    // test, so a point at 0.1, 0.1 gives Left.
    if (m == dl) return Side::Left;
    if (m == dr) return Side::Right;
    if (m == dt) return Side::Top;
    return Side::Bottom;
}

Rect drop_preview(Rect t, Side side) {
    switch (side) {
        case Side::Left:
            return {t.x, t.y, t.w / 2, t.h};
        case Side::Right:
            return {t.x + t.w / 2, t.y, t.w / 2, t.h};
        case Side::Top:
            return {t.x, t.y, t.w, t.h / 2};
        case Side::Bottom:
            return {t.x, t.y + t.h / 2, t.w, t.h / 2};
        case Side::Center:
            // Joining as a tab takes no half, so the preview covers the whole target.
            break;
    }
    return t;
}

bool drag_handle(const char* salt, const Pane& pane, Rect r) {
    if (r.w <= 0 || r.h <= 0) return false;
    const ImGuiID id = tarsk::paint::make_id(salt, pane_key(pane));
    const ImRect bb = im(r);
    ImGui::ItemSize(ImVec2(0, 0));
    if (!ImGui::ItemAdd(bb, id)) return false;
    bool hovered = false, held = false;
    // PressedOnClick makes the handle active as soon as the button goes down, so it stays held
    // when the pointer leaves the rectangle.
    ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    // Becomes true once the pointer has moved past ImGui's drag threshold, so a plain click starts
    // nothing.
    return held && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
}

namespace {

// The tile being dragged, kept in the window's storage from frame to frame; forgotten when the
// tree changed under it.
struct TileDrag {
    Tree& tree;
    // Belongs to the window current at construction, so the object has to be made before a pane's
    // child region is opened.
    ImGuiStorage* storage;
    ImGuiID drag_key, sig_key;
    bool active = false;  // a tile is being dragged: `dragged`
    TileId dragged = 0;

    explicit TileDrag(Tree& t)
        : tree(t),
          storage(ImGui::GetStateStorage()),
          drag_key(tarsk::paint::make_id("tile_drag", t.id())),
          sig_key(drag_key + 1) {
        // The id is stored plus one because 0 means no drag: tile 0 is kept as 1.
        if (int d = storage->GetInt(drag_key, 0); d > 0) {
            const auto id = static_cast<TileId>(d - 1);
            // An id alone could name another tile after a rebuild, so the drag goes on only if the
            // tile still holds the same panes in the same order.
            if (tree.tile(id) && storage->GetInt(sig_key, -1) == tile_signature(tree, id))
                active = true, dragged = id;
            else
                storage->SetInt(drag_key, 0);
        }
    }
    // Takes effect at once: a drag started in a tab bar already makes the panes drawn later in the
    // frame ignore the mouse.
    void start(TileId id) {
        active = true;
        dragged = id;
        storage->SetInt(drag_key, static_cast<int>(id) + 1);
        storage->SetInt(sig_key, tile_signature(tree, id));
    }
    // Clears only the stored value. `active` stays set until the object is rebuilt next frame.
    void end() { storage->SetInt(drag_key, 0); }
};

// The splitters: whether one has the pointer, and the one dragged with its move.
struct SplitterInput {
    bool busy = false;
    // Holds a copy of the splitter, since the list it comes from is gone when the resize is
    // applied.
    std::optional<std::pair<Splitter, float>> resize;
};

SplitterInput handle_splitters(const Tree& tree, const std::vector<Tree::Placed>& placed) {
    const ImGuiIO& io = ImGui::GetIO();
    SplitterInput out;
    for (const Splitter& s : splitters_of(tree, placed)) {
        const ImGuiID id = splitter_id(tree, s);
        const ImRect bb = im(s.hit);
        if (!ImGui::ItemAdd(bb, id)) continue;
        bool hovered = false, held = false;
        ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
        // A plain rectangle test, independent of ImGui's own hover answer, so the panes also give
        // way when that answer is no.
        const bool near = bb.Contains(io.MousePos);
        if (near || held) {
            out.busy = true;
            ImGui::SetMouseCursor(s.along_x ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
        }
        if (held) {
            // Movement since the last frame, not since the press, because the tree is resized step
            // by step in each frame.
            const float delta = s.along_x ? io.MouseDelta.x : io.MouseDelta.y;
            if (delta != 0) out.resize = std::pair{s, delta};
        }
    }
    return out;
}

// One tab container's bar: a tab per child, clicked to show it, dragged to move it.
void show_tab_bar(Tree& tree, Tree::Tile& t, const Rect& bar, const Behavior& behavior, TileDrag& drag) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const tarsk::Palette& pal = tarsk::theme::current_palette();
    dl->AddRectFilled(im(bar).Min, im(bar).Max, tarsk::to_imgui(pal[tarsk::Slot::bar_bg]));
    // Tabs that run past the end of the bar are cut off here, as their widths are not shrunk to
    // fit.
    dl->PushClipRect(im(bar).Min, im(bar).Max, true);
    float x = bar.x;
    for (std::size_t i = 0; i < t.children.size(); ++i) {
        const TileId child = t.children[i];
        const std::string title = tile_title(tree, child, behavior);
        const float tw = ImGui::CalcTextSize(title.c_str(), title.c_str() + title.size()).x;
        // A title 60 pixels wide gives a tab of 80; one of 15 would give 35 and is raised to 40.
        const Rect tab{x, bar.y, std::max(tw + 2 * kTabPadding, 40.0f), bar.h};
        // Named after the child, not its place in the bar, so a tab keeps its identity when its
        // neighbours change.
        const ImGuiID id = tarsk::paint::make_id("tile_tab", tree.id() + "/" + std::to_string(child));
        const ImRect bb = im(tab);
        bool hovered = false, held = false;
        bool pressed = false;
        // With the default flags a press counts when the button is released over the tab, while
        // `held` is true from the moment it goes down. One tab can thus serve both clicks and
        // drags.
        if (ImGui::ItemAdd(bb, id)) pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
        if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        const bool active = i == t.active;
        if (active || hovered)
            dl->AddRectFilled(
                bb.Min, bb.Max,
                tarsk::to_imgui(active ? pal[tarsk::Slot::window_bg] : pal[tarsk::Slot::hover_bg]));
        if (active)
            dl->AddLine({bb.Min.x, bb.Max.y - 1}, {bb.Max.x, bb.Max.y - 1},
                        tarsk::to_imgui(pal[tarsk::Slot::accent]), 2.0f);
        const tarsk::Rgba tc = active ? pal[tarsk::Slot::text] : pal[tarsk::Slot::text_secondary];
        const ImVec2 tp{tab.x + kTabPadding, tab.y + (tab.h - ImGui::GetTextLineHeight()) / 2};
        dl->AddText(tp, tarsk::to_imgui(tc), title.c_str(), title.c_str() + title.size());
        tarsk::paint::record_text(title, tc, tp);
        // The panes drawn this frame still come from the layout made before the click.
        if (pressed) t.active = i;
        // `held` stays true while the button is down, so the last test keeps the drag from being
        // started again in each frame.
        if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left) && !drag.active) drag.start(child);
        x += tab.w;
    }
    dl->PopClipRect();
}

// One pane in a child region of its own; mouse input passes through it while a splitter or a
// drag has the pointer.
void show_pane(const Tree& tree, const Tree::Placed& p, Pane pane, const Behavior& behavior,
               bool pass_through, TileDrag& drag) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const tarsk::Palette& pal = tarsk::theme::current_palette();
    const ImRect bg = whole_pixels(p.rect);
    dl->AddRectFilled(bg.Min, bg.Max, tarsk::to_imgui(pal[tarsk::Slot::window_bg]));
    ImGui::SetCursorScreenPos({p.rect.x, p.rect.y});
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground;
    if (pass_through) flags |= ImGuiWindowFlags_NoMouseInputs;
    // Keyed by the pane and not by the tile, so the region keeps its ImGui state, such as
    // scrolling, when the pane moves to another tile.
    const ImGuiID cid = tarsk::paint::make_id("tile_pane", tree.id() + "/" + pane_key(pane));
    // The pane itself has no margin; what it holds (its menus, its scrolled areas) has the theme's.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    const bool shown = ImGui::BeginChild(cid, ImVec2(p.rect.w, p.rect.h), false, flags);
    // BeginChild has already read these values; popping them here gives the pane's own widgets the
    // theme's values back.
    ImGui::PopStyleVar(3);
    // The pane is drawn by this call, so it must come before the test of `drag.active`; the other
    // way round, panes would go blank during a drag.
    if (shown && behavior.pane_ui && behavior.pane_ui(pane, p.rect) && !drag.active) drag.start(p.id);
    // ImGui requires EndChild even when BeginChild returned false.
    ImGui::EndChild();
}

// Where a dragged tile would land under the pointer.
struct DropTarget {
    std::optional<TileId> target;
    // Meaningful only when `target` is set.
    Rect rect;
    Side side = Side::Center;
};

DropTarget drop_target(const Tree& tree, const std::vector<Tree::Placed>& placed, TileId dragging) {
    const ImGuiIO& io = ImGui::GetIO();
    DropTarget d;
    for (const auto& p : placed) {
        const Tree::Tile* t = tree.tile(p.id);
        // The dragged tile and whatever it contains are skipped, since a tile cannot land inside
        // itself.
        if (!t || !p.rect.contains(io.MousePos.x, io.MousePos.y) || is_inside(tree, p.id, dragging)) continue;
        if (t->kind == Kind::Tabs && io.MousePos.y < p.rect.y + ::app::tile_tree::kTabBarHeight) {
            d.target = p.id;  // over a tab bar: join the tabs
            d.rect = p.rect;
            d.side = Side::Center;
            break;
        }
        if (t->kind == Kind::Pane) {
            d.target = p.id;
            d.rect = p.rect;
            d.side = drop_side(p.rect, io.MousePos.x, io.MousePos.y);
            // A pane shown in tabs: the drop concerns the whole tab group.
            if (auto parent = tree.parent_of(p.id); parent && tree.tile(*parent)->kind == Kind::Tabs) {
                // The side worked out on the pane is kept, but the rectangle becomes the group's,
                // so the preview covers half of the group with its bar.
                d.target = *parent;
                for (const auto& q : placed)
                    if (q.id == *parent) d.rect = q.rect;
            }
            break;
        }
    }
    return d;
}

// A tile being dragged: the preview of where it lands, the drop on release.
void show_drag(Tree& tree, const std::vector<Tree::Placed>& placed, const Behavior& behavior, TileDrag& drag,
               ImGuiWindow* window) {
    const ImGuiIO& io = ImGui::GetIO();
    const tarsk::Palette& pal = tarsk::theme::current_palette();
    const DropTarget d = drop_target(tree, placed, drag.dragged);
    // The foreground list is drawn above the panes' child regions, which would otherwise hide the
    // preview.
    ImDrawList* fg = ImGui::GetForegroundDrawList(window);
    if (d.target) {
        const Rect pv = drop_preview(d.rect, d.side);
        tarsk::Rgba fill = pal[tarsk::Slot::accent];
        fg->AddRectFilled(im(pv).Min, im(pv).Max, IM_COL32(fill.r, fill.g, fill.b, 60));
        fg->AddRect(im(pv).Min, im(pv).Max, tarsk::to_imgui(fill), 0.0f, 0, 2.0f);
    }
    const std::string title = tile_title(tree, drag.dragged, behavior);
    fg->AddText({io.MousePos.x + 12, io.MousePos.y + 4}, tarsk::to_imgui(pal[tarsk::Slot::text]),
                title.c_str(), title.c_str() + title.size());
    // The drop comes last because it edits the tree that the target and title were read from.
    // Released over no target, the drag ends and the tree stays as it was.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        if (d.target) tree.drop(drag.dragged, *d.target, d.side);
        drag.end();
    }
}

}  // namespace

std::vector<std::pair<Pane, Rect>> show_tree(Tree& tree, Rect area, const Behavior& behavior) {
    std::vector<std::pair<Pane, Rect>> visible;
    if (tree.empty() || area.w < 1 || area.h < 1) return visible;
    const std::vector<Tree::Placed> placed = tree.layout(area);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const tarsk::Palette& pal = tarsk::theme::current_palette();
    TileDrag drag(tree);

    // The gaps show the separator colour behind the tiles.
    dl->AddRectFilled(im(area).Min, im(area).Max, tarsk::to_imgui(pal[tarsk::Slot::separator]));
    // Splitters first, so that they win the pointer over the panes' edges.
    const SplitterInput splitters = handle_splitters(tree, placed);
    // Tab bars of the tab containers.
    for (const auto& p : placed) {
        Tree::Tile* t = tree.tile(p.id);
        if (!t || t->kind != Kind::Tabs) continue;
        show_tab_bar(tree, *t,
                     Rect{p.rect.x, p.rect.y, p.rect.w, std::min(::app::tile_tree::kTabBarHeight, p.rect.h)},
                     behavior, drag);
    }
    // The panes.
    const bool pass_through = splitters.busy || drag.active;
    for (const auto& p : placed) {
        const Tree::Tile* t = tree.tile(p.id);
        if (!t || t->kind != Kind::Pane) continue;
        // Reported before the size test, so a pane squeezed below one pixel is still in the result
        // although it is not drawn.
        visible.emplace_back(t->pane, p.rect);
        if (p.rect.w < 1 || p.rect.h < 1) continue;
        show_pane(tree, p, t->pane, behavior, pass_through, drag);
    }

    // A tile drag takes precedence, so no splitter moves in a frame where a tile is being dragged.
    if (drag.active) {
        show_drag(tree, placed, behavior, drag, window);
    } else if (splitters.resize) {
        const Splitter& s = splitters.resize->first;
        if (s.kind == Kind::Grid)
            tree.resize_grid(s.container, s.rows, s.index, splitters.resize->second, s.container_rect);
        else
            tree.resize_linear(s.container, s.index, splitters.resize->second, s.container_rect);
    }
    return visible;
}

}  // namespace app::tiles
