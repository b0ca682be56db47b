/*
 * Builds the browser's rows in three passes: the folder is listed and filtered, the kept paths are
 * probed, and the rows are sorted by lower-cased name. Filtering looks at the entry's kind first
 * and then at its extension or, for a directory, at the header file inside it.
 */
#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "app/files/parcourir.hpp"
#include "system/base.hpp"
#include "system/binio.hpp"

namespace app::analyse_dossier {

namespace fs = std::filesystem;

// Takes the text after the last dot, so "run.tar.ZIP" gives "zip" and is listed, while "run."
// gives an empty extension and is not.
bool browse_extension(const std::string& name) {
    static constexpr std::array<std::string_view, 7> kinds{"ld", "csv", "pds", "mat", "zip", "ztx", "qrn"};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = sys::binio::ascii_lower(name.substr(dot + 1));
    return std::find(kinds.begin(), kinds.end(), ext) != kinds.end();
}

std::vector<BrowseRow> list_browse_rows(const fs::path& folder) {
    std::vector<BrowseRow> rows;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    // A failed open or step sets `ec` and ends the loop without throwing; rows gathered before a
    // failed step are kept.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        const std::string raw = path.filename().string();
        std::error_code kind_ec;
        const fs::file_status st = fs::status(path, kind_ec);
        if (kind_ec) continue;
        bool keep = false;
        if (fs::is_regular_file(st)) {
            keep = browse_extension(raw);
        } else if (fs::is_directory(st)) {
            std::error_code header_ec;
            keep = fs::exists(fs::status(path / "RunLapHeader.xml", header_ec));
        }
        if (!keep) continue;
        BrowseRow row;
        row.path = path;
        row.name = sys::base::valid_utf8(raw) ? raw : std::string();
        rows.push_back(std::move(row));
    }
    // The probes run once the listing is done, so a slow probe never holds the folder open.
    for (BrowseRow& row : rows) row.meta = formats::filemeta::probe_file_meta(row.path.string());
    // Sorting indices against ready-made keys lowers each name once and moves each row once. Equal
    // keys keep the listing's order.
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        order[i] = i;
        keys.push_back(sys::base::lower(
            rows[i].name.empty() ? sys::binio::utf8_lossy(rows[i].path.filename().string()) : rows[i].name));
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<BrowseRow> sorted;
    sorted.reserve(rows.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    return sorted;
}

}  // namespace app::analyse_dossier
