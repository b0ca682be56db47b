#include "app/ouverture.hpp"

#include <fmt/format.h>

#include <new>
#include <stdexcept>

#include "app/files/fusion_fichiers.hpp"
#include "app/lecture.hpp"
#include "app/mod.hpp"
#include "folder/analyse_dossier.hpp"
#include "formats/dispatch.hpp"
#include "formats/gopro_vbo_import.hpp"
#include "recording/qrn.hpp"
#include "recording/qrn_video.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/platform.hpp"
#include "system/refusal.hpp"

namespace app {

namespace {

std::string path_text(const std::filesystem::path& path) {
    const std::string s = path.string();
    if (sys::base::valid_utf8(s)) return s;
    std::string out;  // bytes that are not UTF-8 become U+FFFD
    for (unsigned char c : s)
        out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
    return out;
}

// The save's own video, and with it its channels, counts unless the folder's link file decides:
// then only the videos it pairs with the save are offered, or none.
bool own_video_counts(const OpenedFile& opened) {
    return opened.linked_videos.empty() && !opened.link_file;
}

}  // namespace

void App::open_file_dialog() {
    using sys::tr;
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Open;
    req.filters = {
        {tr("Données (CSV, PDS, MAT, ZIP, ZTX, LD, QRN, MP4, VBO)",
            "Data (CSV, PDS, MAT, ZIP, ZTX, LD, QRN, MP4, VBO)"),
         {"csv", "pds", "mat", "zip", "ztx", "ld", "qrn", "mp4", "mov", "360", "lrv", "vbo"}},
        {"CSV", {"csv"}},
        {"Cosworth PDS", {"pds"}},
        {tr("Export Pi Toolbox (MAT/ZIP)", "Pi Toolbox export (MAT/ZIP)"), {"mat", "zip"}},
        {tr("Run WinTAX (ZIP/ZTX)", "WinTAX run (ZIP/ZTX)"), {"zip", "ztx"}},
        {"MoTeC (LD)", {"ld"}},
        {tr("Sauvegarde Quarn (QRN)", "Quarn save (QRN)"), {"qrn"}},
        {tr("Vidéo GoPro / VBOX", "GoPro / VBOX video"), {"360", "mp4", "mov", "lrv", "vbo"}},
    };
    if (auto chosen = ask_path(req, ChooserPurpose::Open)) open_path(std::move(*chosen));
}

void App::open_linked_video(const recording::qrn::LinkedVideo& linked) {
    using sys::tr;
    if (const auto* found = std::get_if<recording::qrn::LinkedVideoFound>(&linked)) {
        show_video(found->link);
        const std::string name = std::filesystem::path(found->link.path).filename().string();
        push_status(sys::in_both([&] {
                        return fmt::format(
                            fmt::runtime(tr("vidéo associée : « {} »", "linked video: \u201c{}\u201d")),
                            name);
                    }),
                    false);
    } else if (const auto* missing = std::get_if<recording::qrn::LinkedVideoMissing>(&linked)) {
        push_status(sys::in_both([&] {
                        return fmt::format(
                            fmt::runtime(tr("vidéo « {} » introuvable dans le dossier du fichier",
                                            "video \u201c{}\u201d not found in the file's folder")),
                            missing->description);
                    }),
                    true);
    }
}

void App::offer_linked_videos(const std::filesystem::path& path, const OpenedFile& opened) {
    pending_video_choice.reset();
    if (!opened.linked_videos.empty()) {
        std::optional<VideoLink> previous;
        if (opened.linked)
            if (const auto* found = std::get_if<recording::qrn::LinkedVideoFound>(&*opened.linked))
                previous = found->link;
        pending_video_choice = ::folder::analyse_dossier::make_video_choice(
            ::folder::analyse_dossier::file_name_text(path), opened.linked_videos, std::move(previous));
        return;
    }
    // A folder analysed without pairing this file offers nothing; otherwise the save's own video.
    if (opened.linked && own_video_counts(opened)) open_linked_video(*opened.linked);
}

std::string open_failure_text(const std::filesystem::path& path, const std::string& reason) {
    // A reader's text that already names the file is shown as it is: the path once.
    if (reason.find("\u00ab " + path_text(path) + " \u00bb") != std::string::npos ||
        reason.find("\u201c" + path_text(path) + "\u201d") != std::string::npos)
        return reason;
    return fmt::format(fmt::runtime(sys::tr("« {} » : {}", "\u201c{}\u201d: {}")), path_text(path), reason);
}

namespace {

// What a save opened brings from its folder: the videos a folder analysis paired with it, the
// link file's notes, and its own camera's channels when no link file decides.
void take_save_folder(const std::filesystem::path& path, OpenedFile& opened) {
    opened.linked_videos = ::folder::analyse_dossier::linked_videos_for(path);
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    opened.link_file = ::folder::analyse_dossier::link_file_exists(folder);
    // What the link file held that could not be used is told with the file's notes.
    if (opened.link_file)
        if (auto links = ::folder::analyse_dossier::read_link_file(folder))
            for (sys::Bilingual& n : links->notes) opened.recording.notes.push_back(std::move(n));
    // The camera's telemetry joins the recording on its clock; a video that cannot be
    // read leaves the recording as it was. A paired video's comes once it is chosen.
    const auto* found = std::get_if<recording::qrn::LinkedVideoFound>(&*opened.linked);
    if (found && own_video_counts(opened)) {
        // A video found through the save's source alone is stored from now on.
        if (!opened.extras->video)
            opened.extras->video =
                recording::qrn::video_link_for_save(found->link, opened.recording.epoch_utc);
        if (auto camera =
                formats::gopro_vbo_import::add_gopro_channels(found->link, opened.recording.epoch_utc))
            opened.camera_channels =
                formats::gopro_vbo_import::merge_channels_by_name(opened.recording, std::move(*camera));
    }
}

std::expected<OpenedFile, std::string> read_once(const std::filesystem::path& path,
                                                 choix_fichier::OpenRoad road) {
    // An allocation failure while reading leaves the current recording as it was.
    try {
        auto read = formats::read_file(path.string(), road);
        if (!read) return std::unexpected(std::move(read.error()));
        OpenedFile opened;
        opened.recording = std::move(read->recording);
        opened.video = std::move(read->video);
        if (read->save) {
            opened.linked = std::move(read->linked);
            opened.extras = SaveExtras{std::move(read->save->laps), std::move(read->save->aliases),
                                       std::move(read->save->video)};
            take_save_folder(path, opened);
        }
        return opened;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return std::unexpected(sys::binio::memory_failure(path));
}

}  // namespace

OpenOutcome read_path(const std::filesystem::path& path, choix_fichier::OpenRoad road) {
    auto once = read_once(path, road);
    if (once) return std::move(*once);
    std::string first = std::move(once.error());
    // A read the user stopped is not read again for the other language's text.
    if (sys::jobs::cancel_asked()) return std::unexpected(sys::either(std::move(first)));
    if (first == sys::binio::memory_failure(path))
        return std::unexpected(sys::in_both([&] { return sys::binio::memory_failure(path); }));
    return std::unexpected(
        sys::base::refusal_in_both(std::move(first), [&] { return read_once(path, road); }));
}

OpenOutcome read_compared(const std::filesystem::path& path) {
    OpenOutcome o = read_path(path);
    if (!o || o->video) return o;
    std::optional<VideoLink> own;
    if (o->linked)
        if (const auto* found = std::get_if<recording::qrn::LinkedVideoFound>(&*o->linked)) own = found->link;
    // Several paired videos are asked about once the file is compared.
    if (o->linked_videos.size() == 1)
        o->video = ::folder::analyse_dossier::chosen_link(::folder::analyse_dossier::make_video_choice(
            ::folder::analyse_dossier::file_name_text(path), o->linked_videos, own));
    else if (o->linked_videos.empty() && own_video_counts(*o))
        o->video = std::move(own);
    return o;
}

void App::open_path(std::filesystem::path path) {
    start_background_open(std::move(path));
}

void App::finish_open(const std::filesystem::path& path, OpenOutcome outcome) {
    if (!outcome) {
        set_error(sys::in_both([&] { return open_failure_text(path, outcome.error().now()); }));
        return;
    }
    install_session(std::move(outcome->recording), outcome->extras ? &*outcome->extras : nullptr);
    offer_linked_videos(path, *outcome);
    if (outcome->camera_channels > 0) push_camera_channels_status(outcome->camera_channels);
    // Absolute, so that a start from another folder still finds it.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    last_file = path_text(ec ? path : absolute.lexically_normal());
    persist_prefs();
}

void App::start_background_open(std::filesystem::path path, choix_fichier::OpenRoad road) {
    using sys::tr;
    // The worker may read after the current folder changed: it gets the absolute path.
    std::error_code ec;
    if (std::filesystem::path abs = std::filesystem::absolute(path, ec); !ec) path = abs.lexically_normal();
    const std::string name = path_text(path.filename().empty() ? path : path.filename());
    std::optional<sys::Bilingual> status_before = status_both;
    const bool status_warning_before = status_warning;
    restart_status();
    push_status(sys::in_both([&] {
                    return fmt::format(fmt::runtime(tr("Chargement de « {} »…", "Loading \u201c{}\u201d…")),
                                       name);
                }),
                false);
    error_text.reset();
    // A file chosen now replaces the one still being read: that read stops.
    pending_open.reset();
    auto progress = std::make_shared<sys::jobs::Progress>();
    // An exception out of the reader (an allocation refused, say) becomes the error shown.
    sys::jobs::Receiver<OpenOutcome> rx = sys::jobs::spawn<OpenOutcome>(
        [path, road, progress](const sys::jobs::Sender<OpenOutcome>& tx) {
            struct Ended {
                sys::jobs::Progress& p;
                ~Ended() { p.ended = true; }
            } ended{*progress};
            const sys::jobs::ProgressScope scope(progress.get());
            tx.send(read_path(path, road));
        },
        [](sys::Bilingual what) {
            return OpenOutcome(std::unexpected(sys::in_both([&] {
                return fmt::format(fmt::runtime(sys::tr("Ouverture impossible : {}", "Cannot open file: {}")),
                                   what.now());
            })));
        });
    pending_open = PendingOpen{std::move(path), std::move(rx), std::move(progress), road};
    if (road != choix_fichier::OpenRoad::Open) {
        pending_open->status_before = std::move(status_before);
        pending_open->status_warning_before = status_warning_before;
    }
}

void App::cancel_pending_open() {
    using sys::tr;
    if (!pending_open) return;
    const std::filesystem::path& path = pending_open->path;
    const std::string name = path_text(path.filename().empty() ? path : path.filename());
    pending_open.reset();
    restart_status();
    push_status(sys::in_both([&] {
                    return fmt::format(fmt::runtime(tr("Ouverture de « {} » annulée.",
                                                       "Opening of \u201c{}\u201d cancelled.")),
                                       name);
                }),
                false);
}

bool App::poll_pending_open() {
    using sys::tr;
    if (!pending_open) return false;
    sys::jobs::Polled<OpenOutcome> polled = pending_open->result.try_recv();
    if (std::holds_alternative<sys::jobs::Empty>(polled)) return true;
    PendingOpen done = std::move(*pending_open);
    pending_open.reset();
    restart_status();
    if (done.road != choix_fichier::OpenRoad::Open && done.status_before) {
        set_status(std::move(*done.status_before));
        status_warning = done.status_warning_before;
    }
    if (auto* outcome = std::get_if<OpenOutcome>(&polled)) {
        // Each road does with the file what it was read for.
        switch (done.road) {
            case choix_fichier::OpenRoad::Open:
                finish_open(done.path, std::move(*outcome));
                break;
            case choix_fichier::OpenRoad::ImportVideo:
                finish_video_import(done.path, std::move(*outcome));
                break;
            case choix_fichier::OpenRoad::MergeSource:
                if (*outcome)
                    fusion_fichiers::take_merge_read(*this, done.path.string(),
                                                     std::move((*outcome)->recording));
                else
                    fusion_fichiers::take_merge_read(*this, done.path.string(),
                                                     std::unexpected(std::move(outcome->error())));
                break;
        }
    } else {
        set_error(sys::in_both([&] {
            return fmt::format(fmt::runtime(tr("Ouverture impossible : {}", "Cannot open file: {}")),
                               path_text(done.path));
        }));
    }
    return false;
}

}  // namespace app
