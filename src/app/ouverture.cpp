#include "app/ouverture.hpp"

#include <fmt/format.h>

#include "app/mod.hpp"
#include "formats/dispatch.hpp"
#include "recording/qrn.hpp"
#include "recording/qrn_video.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"
#include "system/platform.hpp"

namespace app {

namespace {

bool is_save_file(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() != 4 || !base::valid_utf8(ext)) return false;
    return binio::ascii_lower(ext.substr(1)) == "qrn";
}

std::string path_text(const std::filesystem::path& path) {
    const std::string s = path.string();
    if (base::valid_utf8(s)) return s;
    std::string out;  // bytes that are not UTF-8 become U+FFFD
    for (unsigned char c : s)
        out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
    return out;
}

}  // namespace

void App::open_file_dialog() {
    using tarsk::tr;
    platform::DialogRequest req;
    req.kind = platform::DialogRequest::Kind::Open;
    req.filters = {
        {tr("Données (CSV, PDS, MAT, ZIP, ZTX, LD, QRN)", "Data (CSV, PDS, MAT, ZIP, ZTX, LD, QRN)"),
         {"csv", "pds", "mat", "zip", "ztx", "ld", "qrn"}},
        {"CSV", {"csv"}},
        {"Cosworth PDS", {"pds"}},
        {tr("Export Pi Toolbox (MAT/ZIP)", "Pi Toolbox export (MAT/ZIP)"), {"mat", "zip"}},
        {tr("Run WinTAX (ZIP/ZTX)", "WinTAX run (ZIP/ZTX)"), {"zip", "ztx"}},
        {"MoTeC (LD)", {"ld"}},
        {tr("Sauvegarde Quarn (QRN)", "Quarn save (QRN)"), {"qrn"}},
    };
    if (auto chosen = ask_path(req, FileChooser::Purpose::Open)) open_path(std::move(*chosen));
}

void App::open_linked_video(const qrn::LinkedVideo& linked) {
    using tarsk::tr;
    if (const auto* found = std::get_if<qrn::LinkedVideoFound>(&linked)) {
        // The video window takes the link once video playback exists; the user learns it is there.
        const std::string name = std::filesystem::path(found->link.path).filename().string();
        push_status(
            fmt::format(fmt::runtime(tr("vidéo associée : « {} »", "linked video: \u201c{}\u201d")), name),
            false);
    } else if (const auto* missing = std::get_if<qrn::LinkedVideoMissing>(&linked)) {
        push_status(fmt::format(fmt::runtime(tr("vidéo « {} » introuvable dans le dossier du fichier",
                                                "video \u201c{}\u201d not found in the file's folder")),
                                missing->description),
                    true);
    }
}

void App::open_path(std::filesystem::path path) {
    const std::string text = path.string();
    if (is_save_file(path)) {
        auto loaded = qrn::load_file(text);
        if (!loaded) {
            error_text = loaded.error();
            return;
        }
        const qrn::LinkedVideo linked = qrn::find_linked_video(*loaded, text);
        SaveExtras extras{std::move(loaded->laps), std::move(loaded->aliases)};
        install_session(std::move(loaded->recording), &extras);
        open_linked_video(linked);
    } else {
        ImportResult rec = formats::load_session_file(text);
        if (!rec) {
            error_text = rec.error();
            return;
        }
        install_session(std::move(*rec));
    }
    // Absolute, so that a start from another folder still finds it.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    last_file = path_text(ec ? path : absolute.lexically_normal());
    persist_prefs();
}

}  // namespace app
