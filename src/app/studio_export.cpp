// The export of the studio's layout as a new video: the export bar's request checked and put to
// the save dialog (or the program's own chooser), the export started on its worker, and its
// messages read every frame.
#include "app/studio_export.hpp"

#include "app/choix_fichier.hpp"
#include "app/mod.hpp"

#include "imgui.h"
#include "tarsk.hpp"
#include "studio/ui/export_start.hpp"

namespace app {

void App::start_studio_export() {
    // The program's own chooser knows the request by its title (a save road of its own).
    studio_ui::request_export(studio, video.get(), session ? &*session : nullptr, laps,
                              [this](platform::DialogRequest r) {
                                  r.title = choix_fichier::studio_export_title();
                                  return ask_path(r, FileChooser::Purpose::SaveQrn);
                              });
}

void studio_export_chosen(App& a, const std::filesystem::path& output) {
    studio_ui::export_chosen(a.studio, a.video.get(), a.session ? &*a.session : nullptr, a.laps, output);
}

void App::poll_studio_export(ImGuiContext* ctx) {
    const bool was_running = studio.export_task.has_value();
    if (studio_ui::export_frame(studio)) {
        if (ctx) tarsk::request_repaint(ctx, 200);
    } else if (was_running && studio.export_message) {
        // Its end in the status bar too, whatever window is open.
        if (studio.export_message->both)
            set_status(*studio.export_message->both);
        else
            status = studio.export_message->text;
        status_warning = studio.export_message->failed;
    }
}

}  // namespace app
