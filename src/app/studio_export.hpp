#pragma once
// The studio export's path from the program's own chooser.
#include <filesystem>

namespace app {

struct App;
// Starts the export prepared by the button, waiting for its path (from the dialog or the chooser).
void studio_export_chosen(App& app, const std::filesystem::path& output);

}  // namespace app
