// The video studio window: entry point the Tools menu calls. The studio comes later.
#include "app/mod.hpp"

namespace app {

void App::open_studio() {}

}  // namespace app
