// The export of the studio's layout as a new video. This version has no export yet: a request
// is answered in the export bar's message, and there are no job messages to read.
#include "app/mod.hpp"

#include "lang.hpp"

namespace app {

void App::start_studio_export() {
    if (!video) {
        studio.export_message = studio::ExportMessage{tarsk::tr("Pas de vidéo dans la séance.", "No video in the session."), true};
        return;
    }
    studio.export_message = studio::ExportMessage{
        tarsk::tr("L'export vidéo n'existe pas encore dans cette version.", "The video export is not in this version yet."),
        true};
}

void App::poll_studio_export(ImGuiContext*) {}

}  // namespace app
