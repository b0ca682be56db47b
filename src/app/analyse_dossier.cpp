// Folder browser and folder analysis: entry points the menus call. The windows come later.
#include "app/mod.hpp"

namespace app {

void App::browse_folder() {}

void App::start_folder_analysis() {}

bool App::folder_analysis_started() const {
    return false;
}

}  // namespace app
