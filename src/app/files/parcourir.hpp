#pragma once
// The folder browser's rows: the data files of one folder (and its WinTAX run folders) with
// what a quick probe finds in them.
#include <filesystem>
#include <string>
#include <vector>

#include "formats/filemeta.hpp"

namespace app::analyse_dossier {

struct BrowseRow {
    std::filesystem::path path;
    std::string name;  // empty when the file name is not valid UTF-8
    formats::filemeta::FileMeta meta;
};

// Whether a file name has one of the extensions the browser lists (ASCII case ignored).
bool browse_extension(const std::string& name);
// The folder's own entries that are data files or run folders, probed, sorted by lower-cased
// name (stable). Only regular files are probed: a pipe or a device named like a data file is
// left out, so the listing never waits on it. An unreadable folder gives no row.
std::vector<BrowseRow> list_browse_rows(const std::filesystem::path& folder);

}  // namespace app::analyse_dossier
