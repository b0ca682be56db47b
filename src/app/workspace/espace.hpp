#pragma once
// The central workspace: the panes of the active panel as tiles or as floating windows, the
// layout presets and the pane maximising, and the keyboard moves between panes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/mod.hpp"
#include "app/workspace/tiles.hpp"

namespace app::espace {

using ::app::tile_tree::Rect;

// --- panes and presets ---

// One pane per open plot window in window order, the map when there is one, one per video view.
std::vector<Pane> panes_of(std::span<const plot_window::PlotWindow> windows, bool has_map,
                           std::span<const std::uint64_t> video_views);
// The panes a preset shows (0 all, 1 plots, 2 video, 3 map, 4 all but the map); every pane when
// the filter keeps none.
std::vector<Pane> preset_filter(const std::vector<Pane>& panes, std::size_t preset);
// The preset's panes, reduced to the maximised pane while it is among them; a maximised pane that
// is gone is cleared.
std::vector<Pane> shown_panes(const std::vector<Pane>& panes, std::size_t preset,
                              std::optional<Pane>& maximised);
// Keeps the panel's tree while its pane list is unchanged, else builds a grid of `panes`.
void prepare_tree(Panel& panel, std::size_t panel_index, const std::vector<Pane>& panes);
// The tree to draw: the panel's own when `shown` is all of `all`, else a view of it reduced to
// `shown` (kept while `shown` stays), so the panel's tree and its splitters come back whole.
::app::tile_tree::Tree<Pane>* tree_to_draw(Panel& panel, std::size_t panel_index,
                                           const std::vector<Pane>& all, const std::vector<Pane>& shown);
// "Tout"/"All", "Graphiques"/"Graphs", "Vidéo"/"Video", "Carte"/"Map", "Vidéo + graphiques".
std::string preset_label(std::size_t preset);

// A function key (4 to 12) applied: preset, maximised pane and the status text.
void apply_layout_key(App& app, int fkey);
// The visible pane nearest to `current` in the direction (dx, dy); none when nothing lies ahead.
std::optional<Pane> neighbour_pane(const std::vector<std::pair<Pane, Rect>>& visible, const Pane& current,
                                   float dx, float dy);

// --- floating windows ---

struct Placement {
    std::array<float, 2> pos{0, 0}, size{0, 0};
    bool with_size = true;
    friend bool operator==(const Placement&, const Placement&) = default;
};
// A relative rectangle (x, y, w, h as fractions) placed on the central rectangle, at least 60 × 40.
Placement placement_from_relative(const std::array<float, 4>& rel, Rect central);
// The relative rectangle of `r` on the central rectangle (its sides taken as at least 1).
std::array<float, 4> relative_of(Rect r, Rect central);
// Whether the central rectangle moved or changed size by more than half a point.
bool central_changed(const std::optional<std::array<float, 4>>& last, Rect now);
// Cells of the grid arrangement of `n` windows; `margins` are the window's inner margins per axis.
std::vector<Placement> arrange_grid(std::size_t n, Rect central, std::array<float, 2> margins);
// Edge targets: the central rectangle's sides, then both sides of every other window.
std::pair<std::vector<float>, std::vector<float>> snap_targets(Rect central, const std::vector<Rect>& windows,
                                                               std::size_t self);
// A window being moved: the position that puts one of its edges on a target within 10 points.
std::optional<Placement> snap_moved(Rect r, const std::vector<float>& xs, const std::vector<float>& ys);
// A window resized by its right or bottom edge (its left and top where `expected` has them): the
// size that puts the moved edge on a target within 10 points.
std::optional<Placement> snap_resized(Rect r, Rect expected, const std::vector<float>& xs,
                                      const std::vector<float>& ys, std::array<float, 2> margins);

// --- drawing ---

// The rectangle left for the central area once the bars and side panels took theirs.
Rect central_rect();
// The central area in the App's mode, with the empty-state text when no recording is open.
void central_area(App& app);
// The function keys, read when no text field has the focus.
void layout_keys(App& app);

}  // namespace app::espace

namespace app::tiles {

// Tab title of a pane: the window's title, "Carte GPS"/"GPS map", "Vidéo · …"/"Video · …".
std::string tab_title(const App& app, const Pane& pane);
// The strip above a plot pane: the window's title and the pane's close button. Returns true when
// the user starts dragging the pane by its strip.
bool pane_title_strip(std::span<const plot_window::PlotWindow> windows, std::uint64_t id, bool& close);
// The close button of a plot pane; a click sets `close`.
void pane_close_button(bool& close);

// The tiles of the active panel drawn over `area`; closed panes are handled after drawing.
void show_tiles(App& app, ::app::tile_tree::Rect area);

}  // namespace app::tiles
