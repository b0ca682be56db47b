#pragma once
// Drawing of a tile tree: tab bars, splitters, dragging a tile onto another with a drop preview,
// and the report of the visible panes. The panes themselves are drawn by the caller's behaviour.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/mod.hpp"
#include "app/workspace/tiles.hpp"

namespace app::tiles {

using Tree = ::app::tile_tree::Tree<Pane>;
using ::app::tile_tree::Rect;

// What the tile widget asks of its caller, once per frame.
struct Behavior {
    // Title of a pane in a tab bar (outside text: drawn as plain text only).
    std::function<std::string(const Pane&)> tab_title;
    // Draws a pane inside its rectangle (the current region is a child clipped to it); returns
    // true when the user started dragging the pane by its header.
    std::function<bool(const Pane&, Rect)> pane_ui;
};

// Draws `tree` over `area` (screen pixels) in the current window and applies the user's drags and
// splitter moves. Returns the visible panes with their rectangles, in tile order.
std::vector<std::pair<Pane, Rect>> show_tree(Tree& tree, Rect area, const Behavior& behavior);

// An area of a pane that starts a tile drag when the pointer is pressed on it and moved: true in
// the frame the drag starts. `salt` and the pane make its id.
bool drag_handle(const char* salt, const Pane& pane, Rect r);

// Where a tile dropped at (x, y) over `target` lands: the middle half gives tabs, else the
// nearest edge.
::app::tile_tree::Side drop_side(Rect target, float x, float y);
// The preview rectangle of a drop on `target` at `side`.
Rect drop_preview(Rect target, ::app::tile_tree::Side side);

}  // namespace app::tiles
