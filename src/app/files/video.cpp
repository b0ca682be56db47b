// Video import and the video window: entry points the menus call. Playback comes later.
#include <fmt/format.h>

#include <filesystem>
#include <new>
#include <stdexcept>

#include "app/choix_fichier.hpp"
#include "app/files/fusion_fichiers.hpp"
#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "formats/gopro_vbo_import.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/platform.hpp"

namespace app {

namespace {

// "“name”: N channels imported — alignment text video text."
std::string import_report(const std::string& name,
                          const formats::gopro_vbo_import::ImportedTelemetry& import) {
    using sys::tr;
    const std::string alignment =
        import.recording.epoch_utc
            ? tr("alignement automatique sur l'heure GPS", "automatic alignment on GPS time")
            : tr("pas d'heure GPS absolue : décalage manuel à régler",
                 "no absolute GPS clock: manual offset to set");
    const std::string video = !import.video             ? std::string()
                              : import.video->spherical ? tr(" · vidéo 360 détectée", " · 360 video detected")
                                                        : tr(" · vidéo détectée", " · video detected");
    return fmt::format(fmt::runtime(tr("« {} » : {} canaux importés — {}{}.",
                                       "\u201c{}\u201d: {} channels imported — {}{}.")),
                       name, import.recording.channels.size(), alignment, video);
}

}  // namespace

void App::import_video_dialog() {
    using sys::tr;
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Open;
    req.title = choix_fichier::road_title(choix_fichier::OpenRoad::ImportVideo);
    req.filters = {
        {tr("Vidéo GoPro / VBOX", "GoPro / VBOX video"), {"360", "mp4", "mov", "lrv", "vbo", "avi"}}};
    auto chosen = ask_path(req, ChooserPurpose::ImportVideo);
    if (chosen) import_video_file(*chosen);
}

void App::import_video_file(const std::filesystem::path& chosen) {
    start_background_open(chosen, choix_fichier::OpenRoad::ImportVideo);
}

void App::finish_video_import(const std::filesystem::path& chosen, OpenOutcome outcome) {
    if (!outcome) {
        set_error(std::move(outcome.error()));
        return;
    }
    // An allocation refused on the way leaves the session as it was, as an open does.
    try {
        const std::string path = chosen.string();
        formats::gopro_vbo_import::ImportedTelemetry imported{std::move(outcome->recording),
                                                              std::move(outcome->video)};
        const std::string file = chosen.filename().string();
        const std::string name = sys::base::valid_utf8(file) ? file : std::string("video");
        // The stored correction is applied once, here, to every VBOX log.
        if (fusion_fichiers::is_vbo_name(path) && vbo_utc_offset_h != 0)
            formats::gopro_vbo_import::shift_clock_hours(imported, vbo_utc_offset_h);
        fusion_fichiers::offer_import(*this, std::move(imported), path, name);
        return;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    try {
        set_error(sys::in_both([&] { return sys::binio::memory_failure(chosen); }));
    } catch (const std::bad_alloc&) {
    }
}

void App::install_video_session(formats::gopro_vbo_import::ImportedTelemetry import,
                                const std::string& name) {
    sys::Bilingual report = sys::in_both([&] { return import_report(name, import); });
    error_text.reset();
    if (session) {
        // The open recording stays; the import waits in the merge window.
        const std::string label = import.recording.source;
        merge_list.push_back(
            fusion_fichiers::merge_source(std::move(import.recording), label, name, "video"));
        merge_dialog_open = true;
    } else {
        install_session(std::move(import.recording));
        if (error_text) return;  // refused: the error says why
    }
    // The imported video is the one shown, beside the open recording as well; an import without
    // one closes the video that was open.
    if (import.video) {
        video_link = recording::qrn::video_link_for_save(*import.video, session->epoch_utc);
        show_video(*import.video);
    } else {
        video.reset();
    }
    set_status(std::move(report));
    status_warning = false;
}

bool App::has_video_window() const {
    return video != nullptr;
}

}  // namespace app
