// Video import and the video window: entry points the menus call. Playback comes later.
#include "app/mod.hpp"

namespace app {

void App::import_video_dialog() {}

bool App::has_video_window() const {
    return false;
}

void App::add_video_view() {}

}  // namespace app
