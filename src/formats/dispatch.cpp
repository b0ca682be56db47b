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
#include "system/base.hpp"
#include "system/binio.hpp"

namespace formats {

std::optional<std::string> file_extension(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name == "..") return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (!base::valid_utf8(ext)) return std::nullopt;
    return binio::ascii_lower(ext);
}

namespace {

ImportResult dispatch(const std::string& path) {
    const std::string ext = file_extension(path).value_or(std::string());
    if (ext == "ld") return motec::read_motec_ld(path);
    if (ext == "pds") return pds::read_pds(path);
    if (ext == "mat") return mat::open_mat_file(path);
    if (ext == "ztx") return wintax::read_wintax_run(path);
    if (gopro_vbo_import::is_telemetry_extension(ext)) {
        auto imported = gopro_vbo_import::import_telemetry_file(path);
        if (!imported) return std::unexpected(std::move(imported.error()));
        return std::move(imported->recording);
    }
    if (ext == "zip") {
        // Only the directory and the members a reader asks for are read from the file.
        auto archive = zip::Archive::open(path);
        if (!archive) return std::unexpected(std::move(archive.error()));
        if (wintax::zip_has_run_lap_header(*archive)) return wintax::read_wintax_zip(*archive, path);
        return mat::parse_mat_zip(*archive, path);
    }
    if (ext == "qrn") {
        auto save = qrn::load_file(path);
        if (!save) return std::unexpected(std::move(save.error()));
        return std::move(save->recording);
    }
    return data::read_logger_csv(path);
}

}  // namespace

ImportResult load_session_file(const std::string& path) {
    // The readers bound what they decode; this is the last guard, so that no file ends the program.
    try {
        return dispatch(path);
    } catch (const std::bad_alloc&) {
        return std::unexpected(binio::memory_failure(path));
    } catch (const std::length_error&) {
        return std::unexpected(binio::memory_failure(path));
    }
}

}  // namespace formats
