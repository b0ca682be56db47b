// Ground elevation download: entry points the Channels menu calls. The download comes later.
#include "app/mod.hpp"

namespace app {

void App::start_elevation_fetch(std::size_t source) {
    (void)source;
}

bool App::elevation_running() const {
    return false;
}

}  // namespace app
