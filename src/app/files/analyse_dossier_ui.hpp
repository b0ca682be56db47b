#pragma once
// The folder windows: the folder browser, the folder analysis and the linked-video choice.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/files/parcourir.hpp"
#include "folder/analyse_dossier.hpp"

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

// What the analysis window asks for once it is drawn.
struct AnalysisRequests {
    bool choose = false;
    bool run_again = false;
    std::vector<float> widths;  // the table's column widths as laid out
    std::optional<::folder::analyse_dossier::Renommage> rename;
};

// "Choisir un dossier…", "Relancer" (a folder known and no scan running), the folder shown.
void folder_ui(const ::folder::analyse_dossier::FolderAnalysisState& state, const std::string& folder_label,
               AnalysisRequests& req);
// Spinner and "Analyse : {} / {} fichiers".
void progress_ui(std::uint64_t done, std::uint64_t total);
// The result table: one row per line of the result, only the visible rows drawn.
void results_table_ui(const ::folder::analyse_dossier::Correspondances& result,
                      const std::array<float, 4>& widths, AnalysisRequests& req);
// The analysis window's content.
void analysis_ui(const ::folder::analyse_dossier::FolderAnalysisState& state, const std::string& folder_label,
                 const std::array<float, 4>& widths, AnalysisRequests& req);
// Polls the scan (whether the window is shown or not), then draws the window and carries out
// its requests.
void analysis_step(App& app, ImGuiContext* ctx);
// Starts a scan of `folder`, abandoning the one running.
void spawn_folder_scan(App& app, const std::filesystem::path& folder);
// The renaming of one request, and the open recording following its file.
void carry_out_rename(App& app, const ::folder::analyse_dossier::Renommage& request);

// The linked-video choice's content; `confirm` is raised by "Valider".
void linked_video_ui(::folder::analyse_dossier::VideoChoice& choice, bool& confirm);
// The choice, while one is pending, and the opening of the confirmed video.
void linked_video_step(App& app);

}  // namespace app::analyse_dossier
