#pragma once
// The folder windows: the folder browser, the folder analysis and the linked-video choice.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/parcourir.hpp"

struct ImGuiContext;

namespace app {
struct App;
}

namespace app::analyse_dossier {

// "Choisir…" with the folder shown; raises `choose` when clicked.
void choose_ui(bool& choose, const std::string& folder_label);
// The file grid; a double-click on a name hands back that row's path.
void browse_grid_ui(const std::vector<BrowseRow>& rows, std::optional<std::filesystem::path>& open);
// The browser window's content.
void browse_ui(bool& choose, const std::string& folder_label, const std::vector<BrowseRow>& rows,
               std::optional<std::filesystem::path>& open);
// The browser window, while it is open, and what its requests ask afterwards.
void browse_window(App& app);

}  // namespace app::analyse_dossier
