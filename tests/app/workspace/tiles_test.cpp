/*
 * Builds small pane grids, changes them by drops, removals and resizes, and compares the
 * rectangles that visible_panes computes for one fixed area. The tree stores no area of its own
 * here: layout, visible_panes and both resize calls are handed kArea, so pixel results hold for
 * that size. Drops and removals are followed in several tests by expect_simplified, which walks
 * the whole layout for containers that should have been merged or pruned. Tiles are looked up
 * again by pane value before each drop, since an edit may restructure the tree around them.
 */
#include "app/workspace/tiles.hpp"

#include <gtest/gtest.h>

using app::tile_tree::Kind;
using app::tile_tree::Rect;
using app::tile_tree::Side;
using Tree = app::tile_tree::Tree<int>;

namespace {

const Rect kArea{0, 0, 1200, 800};

// Every container of the tree has at least two children and no linear container holds one of
// its own direction.
void expect_simplified(const Tree& t) {
    for (const auto& p : t.layout(kArea)) {
        const auto* tile = t.tile(p.id);
        if (tile->kind == Kind::Pane) continue;
        EXPECT_GE(tile->children.size(), 2u);
        for (auto c : tile->children)
            if (tile->kind == Kind::Horizontal || tile->kind == Kind::Vertical) {
                // Tabs and grids are left out: only a row in a row, or a column in a column, could
                // be flattened without changing the picture.
                EXPECT_NE(t.tile(c)->kind, tile->kind);
            }
    }
}

}  // namespace

TEST(Tiles, GridOfFivePanesTilesTheAreaWithOnePixelGaps) {
    Tree t = Tree::grid("tiles0", {1, 2, 3, 4, 5});
    auto panes = t.visible_panes(kArea);
    ASSERT_EQ(panes.size(), 5u);
    // Three columns, two rows: the cells closest to 4:3 in 1200 × 800.
    EXPECT_EQ(app::tile_tree::grid_columns(5, 1200, 800), 3u);
    // Gaps come off before dividing: three columns leave 1198 / 3 = 399.33 pixels each, two rows
    // leave 799 / 2 = 399.5.
    const float cw = (1200 - 2) / 3.0f, rh = (800 - 1) / 2.0f;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(panes[i].first, static_cast<int>(i + 1));
        EXPECT_NEAR(panes[i].second.x, (i % 3) * (cw + 1), 1e-3);
        EXPECT_NEAR(panes[i].second.y, (i / 3) * (rh + 1), 1e-3);
        EXPECT_NEAR(panes[i].second.w, cw, 1e-3);
        EXPECT_NEAR(panes[i].second.h, rh, 1e-3);
    }
    EXPECT_EQ(t.visible_panes(kArea), Tree::grid("tiles0", {1, 2, 3, 4, 5}).visible_panes(kArea));
    EXPECT_TRUE(Tree::grid("tiles0", {}).empty());
    EXPECT_TRUE(Tree::grid("tiles0", {}).visible_panes(kArea).empty());
}

TEST(Tiles, DropBesideBuildsSplitsAndDropOnCenterBuildsTabs) {
    Tree t = Tree::grid("tiles0", {1, 2, 3});
    ASSERT_TRUE(t.drop(*t.find_pane(3), *t.find_pane(1), Side::Right));
    expect_simplified(t);
    auto panes = t.visible_panes(kArea);
    ASSERT_EQ(panes.size(), 3u);
    const Rect r1 = panes[0].second, r3 = panes[1].second;
    EXPECT_EQ(panes[1].first, 3);
    EXPECT_NEAR(r3.x, r1.right() + 1, 1e-3);  // side by side, one-pixel gap
    EXPECT_NEAR(r3.y, r1.y, 1e-3);

    ASSERT_TRUE(t.drop(*t.find_pane(2), *t.find_pane(3), Side::Center));
    expect_simplified(t);
    panes = t.visible_panes(kArea);
    ASSERT_EQ(panes.size(), 2u);  // 2 and 3 share a tab group; the dropped one is shown
    EXPECT_EQ(panes[1].first, 2);
    EXPECT_NEAR(panes[1].second.y, app::tile_tree::kTabBarHeight, 1e-3);
    auto tabs = t.parent_of(*t.find_pane(2));
    ASSERT_TRUE(tabs);
    t.set_active_tab(*tabs, 0);
    EXPECT_EQ(t.visible_panes(kArea)[1].first, 3);

    // The root contains pane 1, so this move would make the root its own descendant.
    EXPECT_FALSE(t.drop(*t.root(), *t.find_pane(1), Side::Left));  // a tile never goes inside itself
}

TEST(Tiles, NestedSplitsOfOneDirectionAreJoined) {
    Tree u = Tree::grid("tiles0", {1, 2, 3});
    u.drop(*u.find_pane(2), *u.find_pane(1), Side::Right);
    // Pane 2 already sits in the row holding 1, so a second row around 2 and 3 must dissolve into
    // the first, giving three children.
    u.drop(*u.find_pane(3), *u.find_pane(2), Side::Right);
    expect_simplified(u);
    const auto* root = u.tile(*u.root());
    EXPECT_EQ(root->kind, Kind::Horizontal);
    EXPECT_EQ(root->children.size(), 3u);
}

TEST(Tiles, RemovingPanesPrunesContainers) {
    Tree t = Tree::grid("tiles0", {1, 2, 3});
    t.drop(*t.find_pane(3), *t.find_pane(1), Side::Bottom);
    t.remove_pane(3);
    expect_simplified(t);
    EXPECT_EQ(t.visible_panes(kArea).size(), 2u);
    t.remove_pane(1);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.tile(*t.root())->kind, Kind::Pane);  // no single-child container left
    EXPECT_EQ(t.visible_panes(kArea)[0].second, kArea);
    t.remove_pane(2);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.tile_count(), 0u);
}

TEST(Tiles, SplitterKeepsTheMinimumTileSize) {
    Tree t = Tree::grid("tiles0", {1, 2});
    t.drop(*t.find_pane(2), *t.find_pane(1), Side::Right);
    const auto root = *t.root();
    t.resize_linear(root, 0, 200, kArea);
    auto panes = t.visible_panes(kArea);
    // One gap leaves 1199 pixels, 599.5 for each pane, so the drag makes the first 799.5 wide.
    EXPECT_NEAR(panes[0].second.w, 599.5f + 200, 0.01);
    t.resize_linear(root, 0, 5000, kArea);
    panes = t.visible_panes(kArea);
    // A drag far past the edge stops where the second pane reaches its minimum, and the widths
    // still fill the area.
    EXPECT_NEAR(panes[1].second.w, app::tile_tree::kMinTile, 0.01);
    EXPECT_NEAR(panes[0].second.w + panes[1].second.w + 1, 1200, 0.01);

    Tree g = Tree::grid("tiles0", {1, 2, 3, 4});
    g.resize_grid(*g.root(), false, 0, -100, kArea);
    auto cells = g.visible_panes(kArea);
    EXPECT_LT(cells[0].second.w, cells[1].second.w);
    EXPECT_EQ(cells[0].second.w, cells[2].second.w);  // columns stay aligned across rows
}
