#pragma once
// The program's own file chooser: where it starts and how a typed path is read.
#include <filesystem>
#include <optional>
#include <string>

#include "formats/road.hpp"

namespace app::choix_fichier {

// Where a chooser may start.
struct StartPlaces {
    std::filesystem::path last_chosen;  // the folder the last chooser or dialog ended in
    std::filesystem::path asked;        // the request's own
    std::optional<std::string> last_file;
    std::filesystem::path program_dir;
    std::filesystem::path home;
    std::filesystem::path current;
    bool saving = false;
};
// The folder a chooser opens on: the first folder among the last one chosen, the asked one, the
// last file's and the home folder, else the current one. None of the program's own folders (its
// installation, its samples) is proposed, but for an open in the folder the user last opened from.
std::string start_folder(const StartPlaces& places);
// The same folder when it is one of the places the user was in (for a save, else the home folder):
// what a system dialog is given, which otherwise opens at its own default place.
std::optional<std::string> remembered_folder(const StartPlaces& places);

// A path typed or pasted into the chooser, relative to `folder` unless absolute: a folder to show,
// or a file to open or write.
struct TypedPath {
    std::filesystem::path path;
    bool is_folder = false;
};
std::optional<TypedPath> read_typed_path(const std::string& folder, const std::string& typed);

// What a file is read for: an open, a camera import, a merge window's source. The camera import
// and the merge window's "Add a file…" ask with a title of their own (`road_title`), shown by the
// dialog; the chosen path goes their road by the request's purpose, never by that title.
using OpenRoad = formats::Road;
std::string road_title(OpenRoad road);  // empty for the open road

// A save onto a file that exists asks first: "« {} » existe déjà. Le remplacer ?" with the file's
// name; none when nothing would be replaced (a new name, or something that is not a regular
// file, which the writing road refuses).
std::optional<std::string> replace_question(const std::filesystem::path& chosen);

}  // namespace app::choix_fichier
