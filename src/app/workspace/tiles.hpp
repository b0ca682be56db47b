/*
 * Works out the rectangles of nested tiles and keeps the nesting tidy while panes are moved,
 * removed or resized. Tiles live in one map and name their children by id; there is no link
 * upwards, so a parent is found by searching. layout walks down from the root, and each container
 * divides its rectangle among its children through split_sizes or grid_columns. Edits change only
 * child lists and weights, and drop and remove_pane finish with simplify. Rectangles are not
 * stored, so the resize calls must be given the one that layout produced for the container.
 */
#pragma once
// Tile and tab layout: a tree of containers (tabs, horizontal, vertical, grid) over panes, its
// geometry inside a rectangle, and the edits a user makes by dragging tiles and splitters.
// Drawing is done by the UI on top of `layout`.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app::tile_tree {

using TileId = std::uint32_t;

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    float right() const { return x + w; }
    float bottom() const { return y + h; }
    float cx() const { return x + w / 2; }
    float cy() const { return y + h / 2; }
    // The right and bottom edges are excluded, so a point on an edge shared by two touching
    // rectangles belongs to just one of them.
    bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Lengths use the unit of the rectangle passed to layout.
inline constexpr float kTabBarHeight = 24.0f;
inline constexpr float kGap = 1.0f;
inline constexpr float kMinTile = 32.0f;
inline constexpr float kIdealAspect = 4.0f / 3.0f;

enum class Kind : std::uint8_t { Pane, Tabs, Horizontal, Vertical, Grid };
// Where a dragged tile lands relative to the tile it is dropped on.
enum class Side : std::uint8_t { Left, Right, Top, Bottom, Center };

// Columns of an automatic grid of n cells in w × h: the count whose cells come nearest 4:3.
inline std::size_t grid_columns(std::size_t n, float w, float h) {
    // At least one even without cells, because the result serves as a divisor when rows are
    // counted.
    if (n == 0) return 1;
    std::size_t best = 1;
    float best_err = INFINITY;
    for (std::size_t c = 1; c <= n; ++c) {
        // Rounded up, so a partly filled last row still takes its height.
        const std::size_t rows = (n + c - 1) / c;
        const float cw = (w - kGap * static_cast<float>(c - 1)) / static_cast<float>(c);
        const float ch = (h - kGap * static_cast<float>(rows - 1)) / static_cast<float>(rows);
        if (cw <= 0 || ch <= 0) continue;
        // The logarithm makes a cell twice too wide as bad as one twice too narrow. For 4 cells in
        // 800 × 600, two columns give 399.5 × 299.5, almost exactly 4:3, and win over one or
        // three.
        const float err = std::abs(std::log((cw / ch) / kIdealAspect));
        // The small margin settles near ties in favour of fewer columns, as the smaller counts are
        // tried first.
        if (err < best_err - 1e-6f) {
            best_err = err;
            best = c;
        }
    }
    return best;
}

// Splits `total` (after the gaps) into parts by weight, each at least kMinTile when it fits.
inline std::vector<float> split_sizes(float total, const std::vector<float>& weights) {
    const std::size_t n = weights.size();
    std::vector<float> out(n, 0.0f);
    if (n == 0) return out;
    // n parts have n - 1 gaps between them. Callers step by the same kGap when placing, so the
    // last part ends at the edge.
    const float avail = std::max(0.0f, total - kGap * static_cast<float>(n - 1));
    float sum = 0;
    // Negative weights count as zero, and if nothing positive is left the room is shared equally.
    for (float w : weights) sum += std::max(w, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = sum > 0 ? avail * std::max(weights[i], 0.0f) / sum : avail / static_cast<float>(n);
    // Raise parts below the minimum, taking the room from the larger ones.
    if (avail >= kMinTile * static_cast<float>(n)) {
        for (int pass = 0; pass < 4; ++pass) {
            float deficit = 0, spare = 0;
            for (float s : out) {
                if (s < kMinTile)
                    deficit += kMinTile - s;
                else
                    spare += s - kMinTile;
            }
            if (deficit <= 0 || spare <= 0) break;
            // Each larger part gives in proportion to what it has above the minimum. For 200 units
            // and weights 1, 1, 8 the parts start at 20, 20, 160; the deficit is 24 and the spare
            // 128, which gives 32, 32, 136. The spare covers the deficit here, so rounding aside a
            // giving part does not drop below the minimum.
            for (float& s : out) s = s < kMinTile ? kMinTile : s - (s - kMinTile) * deficit / spare;
        }
    }
    return out;
}

// Pane must be copyable, default constructible and comparable with ==, since panes are looked up
// by value.
template <class Pane>
class Tree {
  public:
    // kind decides which fields count. Shares are relative weights, not sizes; an empty list means
    // equal parts, and an empty col_shares also leaves the column count automatic.
    struct Tile {
        Kind kind = Kind::Pane;
        Pane pane{};                                // Kind::Pane
        std::vector<TileId> children;               // containers
        std::vector<float> shares;                  // Horizontal / Vertical: one weight per child
        std::vector<float> col_shares, row_shares;  // Grid
        std::size_t active = 0;                     // Tabs
    };

    Tree() = default;
    explicit Tree(std::string id) : id_(std::move(id)) {}

    // One grid container holding `panes` in order; no pane gives an empty tree.
    static Tree grid(std::string id, const std::vector<Pane>& panes) {
        Tree t(std::move(id));
        if (panes.empty()) return t;
        Tile g;
        g.kind = Kind::Grid;
        // A single pane is still wrapped in a grid here; the container goes at the first simplify.
        for (const Pane& p : panes) g.children.push_back(t.add_pane(p));
        t.root_ = t.add(std::move(g));
        return t;
    }

    const std::string& id() const { return id_; }
    std::optional<TileId> root() const { return root_; }
    bool empty() const { return !root_; }
    // Null for an unknown id. The pointer holds until that tile is erased, as map nodes do not
    // move when others are added.
    const Tile* tile(TileId id) const {
        auto it = tiles_.find(id);
        return it == tiles_.end() ? nullptr : &it->second;
    }
    Tile* tile(TileId id) {
        auto it = tiles_.find(id);
        return it == tiles_.end() ? nullptr : &it->second;
    }
    std::size_t tile_count() const { return tiles_.size(); }

    std::optional<TileId> find_pane(const Pane& p) const {
        // If several tiles hold equal panes, the one with the lowest id is returned.
        for (const auto& [id, t] : tiles_)
            if (t.kind == Kind::Pane && t.pane == p) return id;
        return std::nullopt;
    }
    std::optional<TileId> parent_of(TileId child) const {
        // Searches all child lists, so nothing has to be kept in step when tiles move. The root
        // and detached tiles have no parent.
        for (const auto& [id, t] : tiles_)
            if (std::find(t.children.begin(), t.children.end(), child) != t.children.end()) return id;
        return std::nullopt;
    }

    // Geometry of every visible tile (containers and panes), parents before children.
    struct Placed {
        TileId id;
        Rect rect;
        Kind kind;
    };
    std::vector<Placed> layout(Rect area) const {
        std::vector<Placed> out;
        if (root_) place(*root_, area, out);
        return out;
    }
    // Visible panes with their rectangles, in layout order.
    std::vector<std::pair<Pane, Rect>> visible_panes(Rect area) const {
        std::vector<std::pair<Pane, Rect>> out;
        // Panes behind an inactive tab are missing from the result, because layout goes down only
        // into the active child.
        for (const Placed& p : layout(area))
            if (p.kind == Kind::Pane) out.emplace_back(tiles_.at(p.id).pane, p.rect);
        return out;
    }
    // Column count a grid container takes in its rectangle (automatic unless the user resized it).
    std::size_t columns_of(const Tile& g, Rect r) const {
        return g.col_shares.empty() ? grid_columns(g.children.size(), r.w, r.h) : g.col_shares.size();
    }

    // A copy holding only the panes of `keep`, with the arrangement and shares of what remains; the
    // tiles keep their ids, so a view drawn from it meets the same widget state.
    Tree only(const std::vector<Pane>& keep) const {
        Tree t = *this;
        // Goes through the original while removing from the copy, so the erasures in t do not
        // disturb this loop.
        for (const auto& [id, tile] : tiles_)
            if (tile.kind == Kind::Pane && std::find(keep.begin(), keep.end(), tile.pane) == keep.end())
                t.remove_pane(tile.pane);
        return t;
    }

    // Removes a pane's tile; containers left empty or with one child are simplified.
    void remove_pane(const Pane& p) {
        if (auto id = find_pane(p)) {
            // The link goes before the tile: an id left in a parent's child list would make the
            // lookup with at() throw during layout.
            detach(*id);
            tiles_.erase(*id);
            simplify();
        }
    }

    // Moves tile `moving` next to (or, with Center, into tabs with) tile `target`.
    bool drop(TileId moving, TileId target, Side side) {
        // A container cannot be dropped inside itself: its branch would become a loop cut off from
        // the root.
        if (moving == target || !tile(moving) || !tile(target) || is_ancestor(moving, target)) return false;
        // The old parent may now hold one child or none. Tidying waits until the end, since
        // simplifying here could erase the target if it is that parent.
        detach(moving);
        if (side == Side::Center) {
            Tile* t = tile(target);
            if (t->kind == Kind::Tabs) {
                t->children.push_back(moving);
                t->active = t->children.size() - 1;
            } else {
                wrap(target, Kind::Tabs, moving, true);
            }
        } else {
            const Kind k = side == Side::Left || side == Side::Right ? Kind::Horizontal : Kind::Vertical;
            const bool after = side == Side::Right || side == Side::Bottom;
            auto parent = parent_of(target);
            Tile* p = parent ? tile(*parent) : nullptr;
            // If the parent already runs in the wanted direction, the tile joins it as a sibling
            // and no new container is nested.
            if (p && p->kind == k) {
                auto it = std::find(p->children.begin(), p->children.end(), target);
                const auto pos = static_cast<std::size_t>(it - p->children.begin()) + (after ? 1 : 0);
                const float share = p->shares.empty() ? 1.0f : p->shares[pos - (after ? 1 : 0)] / 2;
                // The target's weight is halved and the other half goes to the newcomer, so the
                // other siblings keep their size. Dropping to the right of the second child of {1,
                // 1} gives {1, 0.5, 0.5}.
                if (!p->shares.empty()) p->shares[pos - (after ? 1 : 0)] = share;
                p->children.insert(p->children.begin() + static_cast<std::ptrdiff_t>(pos), moving);
                if (!p->shares.empty())
                    p->shares.insert(p->shares.begin() + static_cast<std::ptrdiff_t>(pos), share);
            } else {
                wrap(target, k, moving, after);
            }
        }
        simplify();
        return true;
    }

    // Drags the boundary after child `index` of a linear container by `delta` pixels.
    void resize_linear(TileId container, std::size_t index, float delta, Rect rect) {
        Tile* t = tile(container);
        if (!t || (t->kind != Kind::Horizontal && t->kind != Kind::Vertical) ||
            index + 1 >= t->children.size())
            return;
        const float total = t->kind == Kind::Horizontal ? rect.w : rect.h;
        // Equal weights are also what place uses when the lengths differ, so the drag starts from
        // the sizes on screen.
        if (t->shares.size() != t->children.size()) t->shares.assign(t->children.size(), 1.0f);
        std::vector<float> sizes = split_sizes(total, t->shares);
        resize_pair(sizes, index, delta);
        // Sizes can be stored as weights because only their ratios matter; a later change of the
        // window size scales them.
        t->shares = sizes;
    }
    // Drags a grid's column (vertical = false) or row boundary after `index`.
    void resize_grid(TileId container, bool rows, std::size_t index, float delta, Rect rect) {
        Tile* t = tile(container);
        if (!t || t->kind != Kind::Grid) return;
        const std::size_t cols = columns_of(*t, rect);
        const std::size_t nrows = (t->children.size() + cols - 1) / std::max<std::size_t>(cols, 1);
        // Filling col_shares fixes the column count from now on, even when a row boundary is
        // dragged. It becomes automatic again when detach takes a child out.
        if (t->col_shares.size() != cols) t->col_shares.assign(cols, 1.0f);
        if (t->row_shares.size() != nrows) t->row_shares.assign(nrows, 1.0f);
        std::vector<float>& shares = rows ? t->row_shares : t->col_shares;
        if (index + 1 >= shares.size()) return;
        std::vector<float> sizes = split_sizes(rows ? rect.h : rect.w, shares);
        resize_pair(sizes, index, delta);
        shares = sizes;
    }
    void set_active_tab(TileId tabs, std::size_t index) {
        // An id that is not a tab container and an index past the end are both ignored.
        if (Tile* t = tile(tabs); t && t->kind == Kind::Tabs && index < t->children.size()) t->active = index;
    }

    // No empty containers, no single-child containers, nested linear containers of one direction
    // joined.
    void simplify() {
        bool changed = true;
        // Every change erases one tile, so the loop must end. Erasing also upsets the walk over
        // the map, which is why each change breaks out and starts again.
        while (changed && root_) {
            changed = false;
            for (auto& [id, t] : tiles_) {
                if (t.kind == Kind::Pane) continue;
                if (t.children.empty()) {
                    const TileId gone = id;
                    detach(gone);
                    tiles_.erase(gone);
                    if (root_ == gone) root_.reset();
                    changed = true;
                    break;
                }
                if (t.children.size() == 1) {
                    const TileId only = t.children[0];
                    // The child takes the container's exact position, so the parent's weights stay
                    // aligned and it inherits the container's share.
                    replace_child_link(id, only);
                    tiles_.erase(id);
                    changed = true;
                    break;
                }
                if (t.kind == Kind::Horizontal || t.kind == Kind::Vertical) {
                    for (std::size_t i = 0; i < t.children.size(); ++i) {
                        Tile& c = tiles_.at(t.children[i]);
                        if (c.kind != t.kind) continue;
                        const TileId cid = t.children[i];
                        // The joined children divide the weight their container had. An outer
                        // weight of 1 with inner weights {1, 3} gives 0.25 and 0.75, so apart from
                        // gaps and minimum sizes the picture stays the same.
                        const float outer = t.shares.empty() ? 1.0f : t.shares[i];
                        std::vector<float> inner =
                            c.shares.empty() ? std::vector<float>(c.children.size(), 1.0f) : c.shares;
                        float sum = 0;
                        for (float s : inner) sum += s;
                        if (t.shares.empty()) t.shares.assign(t.children.size(), 1.0f);
                        // Copied because c refers to the tile that is erased once its children
                        // have moved up.
                        std::vector<TileId> kids = c.children;
                        t.children.erase(t.children.begin() + static_cast<std::ptrdiff_t>(i));
                        t.shares.erase(t.shares.begin() + static_cast<std::ptrdiff_t>(i));
                        for (std::size_t k = 0; k < kids.size(); ++k) {
                            t.children.insert(t.children.begin() + static_cast<std::ptrdiff_t>(i + k),
                                              kids[k]);
                            t.shares.insert(t.shares.begin() + static_cast<std::ptrdiff_t>(i + k),
                                            sum > 0 ? outer * inner[k] / sum : outer);
                        }
                        tiles_.erase(cid);
                        changed = true;
                        break;
                    }
                    if (changed) break;
                }
                // At least two children remain at this point, so the subtraction cannot wrap
                // around.
                if (t.kind == Kind::Tabs && t.active >= t.children.size()) t.active = t.children.size() - 1;
            }
        }
    }

  private:
    TileId add(Tile t) {
        // Ids only grow and are not reused after an erase, so an old id does not come to mean
        // another tile.
        const TileId id = next_++;
        tiles_.emplace(id, std::move(t));
        return id;
    }
    TileId add_pane(const Pane& p) {
        Tile t;
        t.kind = Kind::Pane;
        t.pane = p;
        return add(std::move(t));
    }
    bool is_ancestor(TileId a, TileId b) const {
        // Climbs from b to the root, searching for the parent at each step.
        for (auto p = parent_of(b); p; p = parent_of(*p))
            if (*p == a) return true;
        return false;
    }
    // Unlinks a tile from its parent (or the root).
    void detach(TileId id) {
        // The tile itself stays in the map. The caller must either link it somewhere else or erase
        // it.
        if (root_ == id) {
            root_.reset();
            return;
        }
        if (auto p = parent_of(id)) {
            Tile& t = tiles_.at(*p);
            auto it = std::find(t.children.begin(), t.children.end(), id);
            const auto i = static_cast<std::size_t>(it - t.children.begin());
            t.children.erase(it);
            // Keeps weights paired with children. For tabs and grids shares is empty and the test
            // skips them.
            if (i < t.shares.size()) t.shares.erase(t.shares.begin() + static_cast<std::ptrdiff_t>(i));
            // Removing a cell can change the number of rows and columns, so the grid returns to
            // its automatic shape.
            t.col_shares.clear();
            t.row_shares.clear();
            // With tab 2 active, removing tab 0 moves active to 1, which is the same tab. Removing
            // the active tab itself shows the one before it, or the new first tab if it was the
            // first.
            if (t.kind == Kind::Tabs && t.active >= i && t.active > 0) --t.active;
        }
    }
    // Puts `child` where `old` was (in its parent or as the root).
    void replace_child_link(TileId old, TileId child) {
        if (root_ == old) {
            root_ = child;
            return;
        }
        if (auto p = parent_of(old)) {
            // Replaced in place, so the order and the weights of the siblings are untouched.
            for (TileId& c : tiles_.at(*p).children)
                if (c == old) c = child;
        }
    }
    // Replaces `target` by a new container of `kind` holding target and `moving`.
    void wrap(TileId target, Kind kind, TileId moving, bool moving_after) {
        Tile c;
        c.kind = kind;
        c.children = moving_after ? std::vector<TileId>{target, moving} : std::vector<TileId>{moving, target};
        // Target and newcomer get equal halves of the place the target had, since the new
        // container takes over its position and weight in the parent.
        if (kind != Kind::Tabs) c.shares = {1.0f, 1.0f};
        c.active = kind == Kind::Tabs ? (moving_after ? 1 : 0) : 0;
        const TileId cid = add(std::move(c));
        if (root_ == target) {
            // The new container already lists target as its child, so the search has to skip it;
            // otherwise it could be linked to itself.
            root_ = cid;
        } else if (auto p = parent_of_excluding(target, cid)) {
            for (TileId& ch : tiles_.at(*p).children)
                if (ch == target) ch = cid;
        } else {
            root_ = cid;
        }
    }
    std::optional<TileId> parent_of_excluding(TileId child, TileId skip) const {
        for (const auto& [id, t] : tiles_)
            if (id != skip && std::find(t.children.begin(), t.children.end(), child) != t.children.end())
                return id;
        return std::nullopt;
    }
    static void resize_pair(std::vector<float>& sizes, std::size_t i, float delta) {
        const float a = sizes[i], b = sizes[i + 1];
        // A part already under the minimum uses its present size as its limit, so a drag cannot
        // shrink it further but can still enlarge it.
        const float lo = std::min(kMinTile, a), hi = std::min(kMinTile, b);
        // Sizes 100 and 60 with a delta of 50 allow -68 to 28, so the result is 128 and 32. The
        // sum of the pair is unchanged and the other parts do not move.
        const float d = std::clamp(delta, lo - a, b - hi);
        sizes[i] = a + d;
        sizes[i + 1] = b - d;
    }

    void place(TileId id, Rect r, std::vector<Placed>& out) const {
        const Tile& t = tiles_.at(id);
        // Added before its children, which gives the order parents first.
        out.push_back({id, r, t.kind});
        switch (t.kind) {
            case Kind::Pane:
                return;
            case Kind::Tabs: {
                if (t.children.empty()) return;
                // In a rectangle lower than the bar, the bar takes all the height and the child
                // gets zero, never a negative height.
                const float bar = std::min(kTabBarHeight, r.h);
                place(t.children[std::min(t.active, t.children.size() - 1)], {r.x, r.y + bar, r.w, r.h - bar},
                      out);
                return;
            }
            case Kind::Horizontal:
            case Kind::Vertical: {
                const bool horiz = t.kind == Kind::Horizontal;
                // Weights that do not match the number of children are set aside for equal ones,
                // so sizes[i] below exists for each child.
                std::vector<float> w = t.shares.size() == t.children.size()
                                           ? t.shares
                                           : std::vector<float>(t.children.size(), 1.0f);
                std::vector<float> sizes = split_sizes(horiz ? r.w : r.h, w);
                float pos = horiz ? r.x : r.y;
                for (std::size_t i = 0; i < t.children.size(); ++i) {
                    Rect c = horiz ? Rect{pos, r.y, sizes[i], r.h} : Rect{r.x, pos, r.w, sizes[i]};
                    place(t.children[i], c, out);
                    pos += sizes[i] + kGap;
                }
                return;
            }
            case Kind::Grid: {
                const std::size_t n = t.children.size();
                if (n == 0) return;
                const std::size_t cols = columns_of(t, r);
                // Rounded up: 5 children in 3 columns make 2 rows, and the last row holds indices
                // 3 and 4 with an empty place at its end.
                const std::size_t rows = (n + cols - 1) / cols;
                auto cw = split_sizes(
                    r.w, t.col_shares.size() == cols ? t.col_shares : std::vector<float>(cols, 1.0f));
                auto rh = split_sizes(
                    r.h, t.row_shares.size() == rows ? t.row_shares : std::vector<float>(rows, 1.0f));
                float y = r.y;
                for (std::size_t row = 0; row < rows; ++row) {
                    float x = r.x;
                    for (std::size_t col = 0; col < cols; ++col) {
                        // Children fill the grid row by row, so their order in the list is the
                        // reading order.
                        const std::size_t i = row * cols + col;
                        if (i >= n) break;
                        place(t.children[i], {x, y, cw[col], rh[row]}, out);
                        x += cw[col] + kGap;
                    }
                    y += rh[row] + kGap;
                }
                return;
            }
        }
    }

    std::string id_;
    // Holds linked and detached tiles alike. Each id in a child list must have an entry here.
    std::map<TileId, Tile> tiles_;
    // No value means an empty tree, for which layout returns nothing.
    std::optional<TileId> root_;
    TileId next_ = 1;
};

}  // namespace app::tile_tree
