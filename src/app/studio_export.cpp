// The export of the studio's layout as a new video: the job prepared by the export bar's button
// waits for the path of its save request (the system's dialog, or the program's own chooser for
// its own purpose), then starts on its worker; its messages read every frame.
#include "app/studio_export.hpp"

#include "analysis/laps.hpp"
#include "app/mod.hpp"
#include "imgui.h"
#include "studio/state.hpp"
#include "studio/ui/export_start.hpp"
#include "system/platform.hpp"
#include "tarsk.hpp"

namespace app {

void App::start_studio_export() {
    auto request = studio::ui::request_export(*studio, video.get(), session ? &*session : nullptr, laps);
    if (!request) return;
    if (auto chosen = ask_path(*request, ChooserPurpose::StudioExport)) studio_export_chosen(*this, *chosen);
}

void studio_export_chosen(App& a, const std::filesystem::path& output) {
    studio::ui::export_chosen(*a.studio, output);
}

void App::poll_studio_export(ImGuiContext* ctx) {
    // The waiting job (its GL context, its session copy) goes once nothing asks its file any more.
    if (studio->waiting_export && !asking_path_for(ChooserPurpose::StudioExport))
        studio->waiting_export.reset();
    const bool was_running = studio->export_task.has_value();
    if (studio::ui::export_frame(*studio)) {
        if (ctx) tarsk::request_repaint(ctx, 200);
    } else if (was_running && studio->export_message) {
        // Its end in the status bar too, whatever window is open.
        if (studio->export_message->both)
            set_status(*studio->export_message->both);
        else
            status = studio->export_message->text;
        status_warning = studio->export_message->failed;
    }
}

}  // namespace app
