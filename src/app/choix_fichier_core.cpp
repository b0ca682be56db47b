#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "app/choix_fichier.hpp"
#include "system/base.hpp"
#include "system/lang.hpp"

namespace app::choix_fichier {

namespace fs = std::filesystem;

namespace {
bool is_folder(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}
}  // namespace

namespace {

// A folder of the program's own (its installation, its samples), where a save never starts.
bool inside_program(const StartPlaces& s, const fs::path& p) {
    if (s.program_dir.empty()) return false;
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(p, ec);
    for (const fs::path& o : {s.program_dir, s.program_dir.parent_path() / "samples"}) {
        const fs::path b = fs::weakly_canonical(o, ec);
        if (std::mismatch(b.begin(), b.end(), a.begin(), a.end()).first == b.end()) return true;
    }
    return false;
}

bool usable(const StartPlaces& s, const fs::path& p) {
    return is_folder(p) && !inside_program(s, p);
}

}  // namespace

std::optional<std::string> remembered_folder(const StartPlaces& s) {
    // A folder the user opened from in this run is theirs, even among the program's own.
    if (!s.saving && is_folder(s.last_chosen)) return s.last_chosen.string();
    std::vector<fs::path> tried{s.last_chosen, s.asked};
    if (s.last_file) tried.push_back(fs::path(*s.last_file).parent_path());
    // A save is never left to a dialog's own default place, which may be anywhere.
    if (s.saving) tried.push_back(s.home);
    for (const fs::path& p : tried)
        if (usable(s, p)) return p.string();
    return std::nullopt;
}

std::string start_folder(const StartPlaces& s) {
    if (auto r = remembered_folder(s)) return *r;
    if (usable(s, s.home)) return s.home.string();
    return s.current.string();
}

std::optional<TypedPath> read_typed_path(const std::string& folder, const std::string& typed) {
    const std::string_view t = sys::base::trim(typed);
    if (t.empty()) return std::nullopt;
    fs::path p{std::string(t)};
    if (p.is_relative()) p = fs::path(folder) / p;
    p = p.lexically_normal();
    const bool folder_kind = is_folder(p);
    // "dir/" names a folder; its trailing separator leaves an empty file name.
    if (!folder_kind && p.has_parent_path() && p.filename().empty()) return std::nullopt;
    return TypedPath{p, folder_kind};
}

std::string road_title(OpenRoad road) {
    switch (road) {
        case OpenRoad::ImportVideo:
            return sys::tr("Importer vidéo (GoPro / VBOX)", "Import video (GoPro / VBOX)");
        case OpenRoad::MergeSource:
            return sys::tr("Ajouter un fichier à la fusion", "Add a file to the merge");
        case OpenRoad::Open:
            break;
    }
    return {};
}

std::optional<std::string> replace_question(const fs::path& chosen) {
    std::error_code ec;
    if (!fs::is_regular_file(chosen, ec)) return std::nullopt;  // links followed
    return fmt::format(fmt::runtime(sys::tr("« {} » existe déjà. Le remplacer ?",
                                            "\u201c{}\u201d already exists. Replace it?")),
                       chosen.filename().string());
}

}  // namespace app::choix_fichier
