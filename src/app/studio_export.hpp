#pragma once
// The studio export's path from the program's own chooser.
#include <filesystem>

namespace app {

struct App;
// Starts the export waiting for a path, with the checks made again.
void studio_export_chosen(App& app, const std::filesystem::path& output);

}  // namespace app
