// The video studio window: the Tools menu and the palette call it. This version has none, and
// says so rather than doing nothing.
#include "app/mod.hpp"

#include "lang.hpp"

namespace app {

void App::open_studio() {
    push_status(tarsk::tr("Le studio vidéo n'existe pas encore dans cette version.",
                          "The video studio is not in this version yet."),
                true);
}

}  // namespace app
