// Formula 1 download dialog: entry points the menus call. The download comes later.
#include "app/mod.hpp"

namespace app {

void App::start_meetings_load() {}

bool App::f1_meetings_idle() const {
    return true;
}

}  // namespace app
