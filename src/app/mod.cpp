/*
 * Builds the application state from the preferences, the circuit library and the map key found at
 * start, and later turns it back into preferences and save files. The constructor gathers its
 * warnings in `start_notes` and shows them through `restart_status` before it asks a worker to
 * read a recording. Each message is held twice, as a text in both languages and as the string on
 * screen, and the setters here write the two together. A save asks for its path through
 * `ask_path`, which may return nothing and leave a question or a chooser in the state instead.
 */
#include "app/mod.hpp"

#include <fmt/format.h>

#include <system_error>

#include "analysis/laps.hpp"
#include "app/aide.hpp"
#include "app/app_jobs.hpp"
#include "app/channels/canaux_virtuels.hpp"
#include "app/channels/panneau_canaux.hpp"
#include "app/choix_fichier.hpp"
#include "app/compare/comparaison.hpp"
#include "app/file_chooser.hpp"
#include "app/files/cle_maptiler.hpp"
#include "app/files/f1_dialogue.hpp"
#include "app/files/fusion_fichiers.hpp"
#include "app/files/parcourir.hpp"
#include "app/lecture.hpp"
#include "app/panel.hpp"
#include "app/regles.hpp"
#include "folder/analyse_dossier.hpp"
#include "fusion/panel.hpp"
#include "fusion/run_job.hpp"
#include "gnss/window_state.hpp"
#include "map/map_window.hpp"
#include "map/minimap.hpp"
#include "plot_window/mod.hpp"
#include "recording/json_tree.hpp"
#include "recording/qrn.hpp"
#include "records/circuits_read.hpp"
#include "records/prefs.hpp"
#include "records/prefs_read.hpp"
#include "scene3d/render_state.hpp"
#include "scene3d/view3d_state.hpp"
#include "sound/spectre_son.hpp"
#include "studio/state.hpp"
#include "system/platform.hpp"
#include "system/platform_files.hpp"
#include "video/engine.hpp"
#include "video/window.hpp"
#include "widgets/command_palette.hpp"

namespace app {

// Pads to at least four digits: build 42 reads "0042", and a longer number is kept whole.
std::string version_text() {
    return fmt::format("{:04}", VELKOR_BUILD_NUMBER);
}

App::App(std::optional<std::filesystem::path> path)
    : layout_writer(records::prefs::write_layout_text), appearance(records::prefs::default_appearance()) {
    records::prefs::SettingsRead read = records::prefs::read_settings_keeping_bad();
    Prefs& p = read.prefs;
    // Set before `restart_status` below, which shows each note in the language in force.
    sys::set_language(p.lang);
    if (read.kept_as)
        start_notes.push_back(sys::in_both([&] {
            return fmt::format(
                fmt::runtime(sys::tr("Fichier de préférences illisible, mis de côté sous « {} ».",
                                     "Unreadable preferences file, kept aside as “{}”.")),
                read.kept_as->filename().string());
        }));
    else if (read.unreadable)
        start_notes.push_back(sys::in_both([] {
            return sys::tr(
                "Fichier de préférences illisible et impossible à mettre de côté : "
                "les préférences ne sont plus enregistrées.",
                "Unreadable preferences file that could not be kept aside: the preferences are "
                "no longer saved.");
        }));
    // Independent of the two cases above: a file that was read can still bring a note about its
    // values.
    if (!read.notes.empty())
        start_notes.push_back(sys::in_both([&] {
            return records::prefs::out_of_range_note(sys::tr("Préférences", "Preferences"), read.notes);
        }));
    if (records::prefs::read_only_session()) {
        layout_autosave_suspended = true;
        start_notes.push_back(sys::in_both([] {
            return sys::tr(
                "Velkor est déjà ouvert sur ce dossier personnel : cette session n'enregistre ni la "
                "disposition ni les préférences.",
                "Velkor is already running on this home folder: this session saves neither the "
                "layout nor the preferences.");
        }));
    }
    // What a killed run left: its temporaries removed, its films put in place.
    for (const std::filesystem::path& film : sys::platform::clean_stale_temporaries())
        start_notes.push_back(sys::in_both([&] {
            return fmt::format(fmt::runtime(sys::tr("Film d'un enregistrement interrompu récupéré : « {} ».",
                                                    "Film of an interrupted recording recovered: “{}”.")),
                               film.string());
        }));
    // The video engine and its acceleration are stored here for the video windows to read.
    use_gstreamer = p.moteur_video && video::decode::parse_video_engine(*p.moteur_video) ==
                                          video::decode::VideoEngine::GStreamer;
    // A name the parser does not know falls back to Auto. The choice is held as a byte, which
    // `build_prefs` turns back into a name.
    ffmpeg_accel = static_cast<std::uint8_t>(video::player::parse_accel_ffmpeg(p.accel_ffmpeg.value_or(""))
                                                 .value_or(video::player::AccelFfmpeg::Auto));
    // The same choices for the video threads, which read the process-wide bytes.
    video::decode::set_engine_at_startup(p.moteur_video);
    video::player::ACCEL_FFMPEG = ffmpeg_accel;
    reset_panels();
    // These four targets exist from the start with nothing assigned to them.
    for (const char* target : {"gps_lat", "gps_lng", "acc_y", "acc_x"})
        aliases.push_back(AliasConfig{target, {}});
    about.hide_about_on_startup = p.hide_about_on_startup;
    about.open = !p.hide_about_on_startup;
    if (auto path = records::circuits::library_path()) {
        std::error_code ec;
        // A check that fails counts as present: the built-in circuits stand in only when the file
        // is known to be absent.
        const bool present = std::filesystem::exists(*path, ec) || ec;
        records::circuits::LibraryRead read_lib = records::circuits::load_library_noting(*path);
        records::circuits::LoadedLibrary& lib = read_lib.loaded;
        // Moves the circuits out of `lib`; the notice below reads only its other fields and the
        // skipped list, which stay intact.
        circuits = present ? std::move(lib.library) : records::circuits::default_library();
        circuits_writable = lib.writable;
        // The first case that applies gives the only notice: file set aside, then circuits
        // skipped, then file not replaceable. An empty text means there is nothing to tell.
        auto circuits_notice = [&]() -> std::string {
            if (lib.kept_as)
                return fmt::format(
                    fmt::runtime(sys::tr("Bibliothèque de circuits illisible, mise de côté sous « {} ».",
                                         "Unreadable circuit library, kept aside as \u201c{}\u201d.")),
                    lib.kept_as->filename().string());
            // Names only the first skipped circuit beside the count, and shows a dash when no copy
            // of the file was made.
            if (!read_lib.skipped.empty())
                return fmt::format(
                    fmt::runtime(sys::tr(
                        "{} circuit(s) illisible(s) ignoré(s) ({}) ; fichier d'origine copié sous « {} ».",
                        "{} unreadable circuit(s) left out ({}); original file copied as “{}”.")),
                    read_lib.skipped.size(), read_lib.skipped.front(),
                    read_lib.copied_as ? read_lib.copied_as->filename().string() : std::string("—"));
            if (!lib.writable)
                return sys::tr(
                    "Bibliothèque de circuits illisible et impossible à mettre de côté : "
                    "elle ne sera pas remplacée.",
                    "Unreadable circuit library that could not be kept aside: it will not be "
                    "replaced.");
            return {};
        };
        if (sys::Bilingual notice = sys::in_both(circuits_notice); !notice.empty())
            start_notes.push_back(std::move(notice));
    }
    // Comes after the last note is added, since a note pushed later to `start_notes` would not
    // show until the next restart of the status.
    restart_status();
    if (auto key_path = settings::maptiler_key_path()) {
        settings::LoadedKey k = settings::load_maptiler_key(*key_path);
        maptiler_key = std::move(k.key);
        maptiler_key_writable = k.writable;
    }
    analyse_colonnes = analyse_column_widths(p.analyse_colonnes);
    appearance = p.appearance;
    lang = p.lang;
    vbo_utc_offset_h = p.vbo_utc_offset_h;
    lap_config.lap0 = p.lap0;
    // The first frame does not wait for the file: a worker reads it.
    if (path) {
        // The command-line path wins over the remembered file and is handed on without a check for
        // existence.
        start_background_open(std::move(*path));
    } else if (p.last_file) {
        std::error_code ec;
        // A remembered file that is gone, or cannot be checked, is passed over silently and the
        // program starts without a recording.
        if (std::filesystem::exists(*p.last_file, ec)) start_background_open(*p.last_file);
    }
}

namespace {

// A text shown and what it was made from: read again in the language in force; a text written
// otherwise reads the same in both.
void follow_language(std::optional<std::string>& shown, std::optional<sys::Bilingual>& both) {
    // No text shown means its source is stale too; keeping it would let an old message be matched
    // later.
    if (!shown) {
        both.reset();
        return;
    }
    // A match with either side means the text came from `both`, so it is switched: "Saved: a.qrn"
    // becomes "Enregistré : a.qrn" once French is in force. Without a match the string was
    // assigned directly, and it becomes the new source for both languages.
    if (both && (*shown == both->fr || *shown == both->en))
        *shown = both->now();
    else
        both = sys::either(*shown);
}

}  // namespace

void App::status_follows_language() {
    follow_language(status, status_both);
    follow_language(error_text, error_both);
}

void App::set_error(sys::Bilingual text) {
    error_both = std::move(text);
    error_text = error_both->now();
}

// Appends to the status in each language separately, then shows the side in force. The first call
// brings `status_both` up to date, so that a status assigned directly is not lost from the append.
void App::push_status(sys::Bilingual text, bool warning) {
    status_follows_language();
    if (!status_both) status_both.emplace();
    // The French append works on its own copy of the flag, so the English one starts from the same
    // value; the English result is the one kept in `status_warning`.
    bool fr_warning = status_warning;
    std::optional<std::string> fr = std::move(status_both->fr), en = std::move(status_both->en);
    append_status(fr, fr_warning, std::move(text.fr), warning);
    append_status(en, status_warning, std::move(text.en), warning);
    // Both optionals are dereferenced here, so `append_status` must leave a text in each.
    status_both = sys::Bilingual{std::move(*fr), std::move(*en)};
    status = status_both->now();
}

void App::push_status(std::string text, bool warning) {
    push_status(sys::either(std::move(text)), warning);
}

// Replaces the text but leaves `status_warning` as it was; a caller that follows a warning with
// plain news clears the flag itself, as `save_qrn_to` does.
void App::set_status(sys::Bilingual text) {
    status_both = std::move(text);
    status = status_both->now();
}

// Clears first because `push_status` appends. The notes are not consumed, so each call shows them
// again for as long as `start_notes` holds them.
void App::restart_status() {
    status.reset();
    status_both.reset();
    status_warning = false;
    for (const sys::Bilingual& note : start_notes) push_status(note, true);
}

// The reverse of the constructor's copying: a preference read there but not set here would go back
// to its default at the next save.
Prefs App::build_prefs() const {
    Prefs p;
    p.appearance = appearance;
    p.lang = lang;
    p.last_file = last_file;
    p.vbo_utc_offset_h = vbo_utc_offset_h;
    p.hide_about_on_startup = about.hide_about_on_startup;
    p.lap0 = lap_config.lap0;
    p.analyse_colonnes.assign(analyse_colonnes.begin(), analyse_colonnes.end());
    // Always names an engine, so a preference that was absent at start is written as "ffmpeg"
    // after the first save.
    p.moteur_video = use_gstreamer ? "GStreamer" : "ffmpeg";
    p.accel_ffmpeg =
        std::string(video::player::accel_pref_name(video::player::accel_from_byte(ffmpeg_accel)));
    return p;
}

void App::persist_prefs() {
    // Off the frame: the write waits for the disk.
    records::prefs::save_prefs_in_background(build_prefs());
}

void App::save_qrn_dialog() {
    if (!session) return;
    sys::platform::DialogRequest req;
    req.kind = sys::platform::DialogRequest::Kind::Save;
    req.filters = {{sys::tr("Sauvegarde Quarn (QRN)", "Quarn save (QRN)"), {"qrn"}}};
    req.file_name = proposed_save_name(session->source);
    // No path can mean a cancel, an error, or a chooser or replace question still waiting for its
    // answer.
    if (auto chosen = ask_path(req, ChooserPurpose::SaveQrn)) save_qrn_to(*chosen);
}

// Checks the session again because the path may come well after the request. Edited laps are saved
// as a recording cut down to them; otherwise, or when no lap is left, the whole recording is
// written.
void App::save_qrn_to(const std::filesystem::path& chosen) {
    if (!session) return;
    const std::string target = chosen.string();
    std::expected<void, sys::Bilingual> written;
    if (laps_edited && !laps.empty()) {
        SegmentedRecording seg = analysis::laps::extract_segments(*session, laps);
        // The kept laps start at 0 one after the other: one span moves the video with it, a cut
        // timeline matches no video.
        std::optional<recording::qrn::VideoLien> video;
        if (video_link && seg.spans.size() == 1) {
            video = video_link;
            // The saved recording begins at the span's start, so the video's time moves back by as
            // much: 50 s with a span starting at 30 s becomes 20 s.
            if (video->rec_time_s) *video->rec_time_s -= seg.spans.front().source_start;
        }
        written = recording::qrn::save(target, seg.recording, kept_laps_config(seg), aliases, video);
    } else {
        written = recording::qrn::save(target, *session, lap_config, aliases, video_link);
    }
    // Only a successful write ends the "merge not saved" state; a failure leaves it and the status
    // untouched.
    if (written) {
        error_text.reset();
        merge_unsaved.reset();
        set_status(sys::in_both([&] {
            return fmt::format(fmt::runtime(sys::tr("Enregistré : {}", "Saved: {}")),
                               chosen.filename().string());
        }));
        status_warning = false;
    } else {
        set_error(std::move(written.error()));
    }
}

// Tries the system dialog first and falls back on the program's own chooser. An empty result
// therefore does not prove a cancel: `chooser`, `replace_question` or `error_text` may hold what
// follows.
std::optional<std::filesystem::path> App::ask_path(const sys::platform::DialogRequest& request,
                                                   ChooserPurpose purpose) {
    sys::platform::DialogRequest asked = request;
    std::error_code ec;
    choix_fichier::StartPlaces places;
    places.last_chosen = last_chosen_folder;
    places.asked = request.start_dir;
    places.last_file = last_file;
    places.program_dir = sys::platform::program_folder();
    places.home = sys::platform::home_dir().value_or(std::filesystem::path());
    // The error code form yields an empty path instead of throwing when the working directory is
    // gone.
    places.current = std::filesystem::current_path(ec);
    places.saving = request.kind == sys::platform::DialogRequest::Kind::Save;
    asked.start_dir = choix_fichier::remembered_folder(places).value_or(std::string());
    auto chosen = sys::platform::pick_path(asked);
    // Two levels: the outer one says the dialog ran, the inner one is empty when the user
    // cancelled.
    if (chosen) {
        // Noted before the replace question, so the folder is remembered even if the replacement
        // is then refused.
        if (*chosen) note_chosen_path(request, **chosen);
        if (*chosen && ask_before_replacing(purpose, request, **chosen)) return std::nullopt;
        return *chosen;
    }
    // With one of these dialog programs installed the failure is a real one and is shown; with
    // neither, the chooser below takes over.
    if (sys::platform::program_on_path("zenity") || sys::platform::program_on_path("kdialog")) {
        set_error(std::move(chosen.error()));
        return std::nullopt;
    }
    FileChooser c;
    c.purpose = purpose;
    c.request = asked;
    c.folder = choix_fichier::start_folder(places);
    c.name = request.file_name;
    c.path = (std::filesystem::path(c.folder) / c.name).string();
    chooser = std::move(c);
    return std::nullopt;
}

void App::note_chosen_path(const sys::platform::DialogRequest& request, const std::filesystem::path& chosen) {
    // A chosen folder is kept itself, a file gives its parent: "/data/run.qrn" leaves "/data".
    last_chosen_folder =
        request.kind == sys::platform::DialogRequest::Kind::Folder ? chosen : chosen.parent_path();
}

void App::open_user_guide() {
    // Read once, so the file name and the page written into it are in the same language.
    const bool english = sys::is_english();
    auto folder = sys::platform::private_folder();
    // Starts as the folder's failure when there is no private folder, so that case and a failed
    // write share the message below.
    std::expected<void, sys::Bilingual> written =
        folder ? std::expected<void, sys::Bilingual>{} : std::unexpected(sys::either(folder.error()));
    std::filesystem::path file;
    if (folder) {
        file = *folder / (english ? "Velkor_help_en.html" : "Velkor_aide_fr.html");
        written = sys::platform::write_file_atomic(file, user_guide_page(english), true);
    }
    if (!written) {
        set_error(sys::in_both([&] {
            return fmt::format(
                fmt::runtime(sys::tr("Impossible d'ouvrir l'aide : {}", "Cannot open the help: {}")),
                written.error().now());
        }));
        return;
    }
    (void)sys::platform::open_with_default_app(sys::platform::file_url(std::filesystem::absolute(file)));
}

// Defaulted here rather than in the header, which only declares many of the held types; destroying
// or moving them needs the full definitions included above.
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

}  // namespace app
