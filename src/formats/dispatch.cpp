/*
 * Picks the reader for a file and brings its result into one common form. read_file passes the
 * path to dispatch, which chooses by the road taken, then by the extension or the presence of a
 * run folder, and turns memory failures into ordinary errors. The road also decides how much is
 * kept: opening a save file brings its linked video and saved state, while load_session_file keeps
 * the recording alone. Errors travel as text in the result.
 */
#include "formats/dispatch.hpp"

#include <filesystem>
#include <new>
#include <stdexcept>

#include "formats/gopro_vbo_import.hpp"
#include "formats/mat.hpp"
#include "formats/motec.hpp"
#include "formats/pds.hpp"
#include "formats/wintax.hpp"
#include "formats/zip.hpp"
#include "recording/logger_csv.hpp"
#include "recording/qrn.hpp"
#include "recording/qrn_video.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"

namespace formats {

// Lowercase and without its dot: "a.QRN" gives "qrn" and "run." gives an empty text. A name whose
// only dot comes first, such as ".qrn", has none, and ".." needs its own test because its last dot
// is not the first character.
std::optional<std::string> file_extension(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!sys::base::valid_utf8(ext)) return std::nullopt;
    return sys::binio::ascii_lower(ext);
}

namespace {

using FileOutcome = std::expected<FileRead, std::string>;

FileOutcome recording_only(ImportResult rec) {
    if (!rec) return std::unexpected(std::move(rec.error()));
    FileRead read;
    read.recording = std::move(*rec);
    return read;
}

// A camera's or a GPS box's telemetry, with the video it names.
FileOutcome telemetry(const std::string& path) {
    auto imported = formats::gopro_vbo_import::import_telemetry_file(path);
    if (!imported) return std::unexpected(std::move(imported.error()));
    FileRead read;
    read.recording = std::move(imported->recording);
    read.video = std::move(imported->video);
    return read;
}

// A save file: opened, with what it brings besides its recording; else its recording alone.
FileOutcome save_file(const std::string& path, Road road) {
    auto loaded = recording::qrn::load_file(path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    FileRead read;
    // The order matters: the linked video is looked up while the loaded save is whole, then the
    // recording is moved out, then the rest. The recording must therefore be read from
    // read.recording, not from read.save.
    if (road == Road::Open) read.linked = recording::qrn::find_linked_video(*loaded, path);
    read.recording = std::move(loaded->recording);
    if (road == Road::Open) read.save = std::move(*loaded);
    return read;
}

// A WinTAX run folder, as the folder browser lists them.
bool is_run_folder(const std::string& path) {
    // With an error code these calls answer false instead of throwing, so an unreadable path is
    // simply not a run folder.
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) &&
           std::filesystem::exists(std::filesystem::path(path) / "RunLapHeader.xml", ec);
}

// Any other extension, or none, goes to the CSV reader, which then accepts or refuses the file.
ImportResult by_extension(const std::string& path, const std::string& ext) {
    if (ext == "ld") return formats::motec::read_motec_ld(path);
    if (ext == "pds") return formats::pds::read_pds(path);
    if (ext == "mat") return formats::mat::open_mat_file(path);
    if (ext == "ztx") return formats::wintax::read_wintax_run(path);
    if (ext == "zip") {
        // Only the directory and the members a reader asks for are read from the file.
        auto archive = formats::zip::Archive::open(path);
        if (!archive) return std::unexpected(std::move(archive.error()));
        // A zip may hold either kind of data: the run header inside decides for WinTAX, and any
        // other archive goes to the MAT reader.
        if (formats::wintax::zip_has_run_lap_header(*archive))
            return formats::wintax::read_wintax_zip(*archive, path);
        return formats::mat::parse_mat_zip(*archive, path);
    }
    return recording::data::read_logger_csv(path);
}

FileOutcome dispatch(const std::string& path, Road road) {
    // On this road the extension is not looked at: the caller has already said what the file is.
    if (road == Road::ImportVideo) return telemetry(path);
    const std::string ext = file_extension(path).value_or(std::string());
    if (ext == "qrn") return save_file(path, road);
    // Tested before the other extensions, so a run folder opens as one even if its name ends like
    // a video's. The other roads do not look for run folders.
    if (road == Road::Open && is_run_folder(path))
        return recording_only(formats::wintax::read_wintax_run(path));
    if (formats::gopro_vbo_import::is_telemetry_extension(ext)) return telemetry(path);
    return recording_only(by_extension(path, ext));
}

}  // namespace

std::expected<FileRead, std::string> read_file(const std::string& path, Road road) {
    // The readers bound what they decode; this is the last guard, so that no file ends the program.
    try {
        return dispatch(path, road);
    } catch (const std::bad_alloc&) {
        // Both exceptions mean a size that cannot be met: memory refused, or a container asked to
        // exceed its limit. Other exceptions pass through to the caller.
        return std::unexpected(sys::binio::memory_failure(path));
    } catch (const std::length_error&) {
        return std::unexpected(sys::binio::memory_failure(path));
    }
}

// For merging, only the recording is returned; a video named by the telemetry is dropped here.
ImportResult load_session_file(const std::string& path) {
    auto read = read_file(path, Road::MergeSource);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::move(read->recording);
}

}  // namespace formats
