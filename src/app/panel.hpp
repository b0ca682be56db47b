#pragma once
// A tab of the main window: its windows, map and tiles.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/disposition.hpp"
#include "app/mod.hpp"
#include "app/workspace/tiles.hpp"
#include "map/map_window.hpp"
#include "plot_window/mod.hpp"

namespace app {

// A tab of the main window. While a panel is active its windows and map live in the App's
// `windows` and `map`, and its own lists are empty.
struct Panel {
    HeldOpt<map::window::MapWindow> map;
    std::optional<::app::tile_tree::Tree<Pane>> tiles;  // never saved
    std::string name;
    std::vector<plot_window::PlotWindow> windows;
    std::vector<Pane> tile_panes;  // the panes `tiles` was built from
    // While a preset or a maximised pane shows fewer panes: the tree drawn instead of `tiles`,
    // which stays as the user left it.
    std::optional<::app::tile_tree::Tree<Pane>> view_tiles;
    std::vector<Pane> view_panes;  // the panes `view_tiles` holds
    // What of the panel's layout record the current recording cannot show: windows, the curves
    // of live windows (by window id) and a map without a track. Saved back with the panel.
    std::vector<disposition::DormantWindow> dormant_windows;
    std::map<std::uint64_t, disposition::DormantCurves> dormant_curves;
    std::optional<TabConfig> dormant_map;

    static Panel named(std::string name) {
        Panel p;
        p.name = std::move(name);
        return p;
    }
};

}  // namespace app
