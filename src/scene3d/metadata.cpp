/*
 * Locates the metadata.xml that belongs to a model and turns two of its tags into a geographic
 * reference. The search climbs from the model's folder; the reader then loads the file under a
 * size cap, cuts tag texts out by plain string search and parses their comma-separated numbers.
 * The first check that fails ends the read with a translated message.
 */
#include "scene3d/metadata.hpp"

#include <fmt/format.h>

#include <cmath>
#include <system_error>
#include <vector>

#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/platform.hpp"

namespace scene3d::splat {
namespace {

// Far beyond any real metadata file; keeps a stray huge file from being read whole.
constexpr std::size_t kMaxMetadataBytes = std::size_t{16} << 20;
constexpr int kFoldersExamined = 4;

// Comma-separated decimal numbers, each trimmed; nothing when one does not parse.
std::optional<std::vector<double>> numbers(std::string_view text) {
    std::vector<double> out;
    while (true) {
        const std::size_t comma = text.find(',');
        // With no comma left, substr(0, npos) takes the whole rest, so the last piece is parsed
        // like the others: "48.85, 2.35" gives 48.85 and 2.35.
        const auto v = sys::base::parse_f64(sys::base::trim(text.substr(0, comma)));
        if (!v) return std::nullopt;
        out.push_back(*v);
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

std::string quoted_failure(const char* fr, const char* en, std::string_view quoted) {
    return fmt::format(fmt::runtime(sys::tr(fr, en)), quoted);
}

}  // namespace

std::optional<std::string_view> xml_tag_text(std::string_view text, std::string_view tag) {
    // The angle brackets are part of the search, so looking for SRS does not stop at <SRSOrigin>.
    // A tag written with attributes is not matched. The result is a view into text, which must
    // outlive it.
    const std::string open = fmt::format("<{}>", tag), close = fmt::format("</{}>", tag);
    const std::size_t a = text.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    const std::size_t from = a + open.size();
    const std::size_t b = text.find(close, from);
    if (b == std::string_view::npos) return std::nullopt;
    return sys::base::trim(text.substr(from, b - from));
}

std::optional<std::filesystem::path> find_metadata_xml(const std::filesystem::path& model) {
    std::filesystem::path folder = model.parent_path();
    // A bare file name has an empty parent path; it means the current directory.
    if (folder.empty()) folder = ".";
    for (int k = 0; k < kFoldersExamined; ++k) {
        const auto candidate = folder / "metadata.xml";
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        const auto parent = folder.parent_path();
        // The root is its own parent and a relative path runs out of components; either ends the
        // climb early. For a/b/model.ply the folders tried are a/b, then a.
        if (parent.empty() || parent == folder) break;
        folder = parent;
    }
    return std::nullopt;
}

std::expected<MetadataGeoref, std::string> read_metadata_xml(const std::filesystem::path& path) {
    auto text = sys::platform::read_file(path, kMaxMetadataBytes);
    if (text && !sys::base::valid_utf8(*text))
        text = std::unexpected(std::string(sys::tr("texte UTF-8 invalide", "invalid UTF-8 text")));
    if (!text)
        return std::unexpected(
            fmt::format(fmt::runtime(sys::tr("{} : {}", "{}: {}")), path.string(), text.error()));
    const auto srs = xml_tag_text(*text, "SRS");
    if (!srs)
        return std::unexpected(
            std::string(sys::tr("metadata.xml : balise <SRS> absente.", "metadata.xml: missing <SRS> tag.")));
    if (!srs->starts_with("ENU:"))
        return std::unexpected(quoted_failure("metadata.xml : repère non géré — « {} ».",
                                              "metadata.xml: unsupported reference frame — \u201c{}\u201d.",
                                              *srs));
    const std::string_view enu = srs->substr(4);
    const auto ll = numbers(enu);
    // Written as !(x <= 90) so that NaN, which fails every such comparison, is refused too;
    // exactly 90 and 180 pass.
    if (!ll || ll->size() != 2 || !(std::abs((*ll)[0]) <= 90) || !(std::abs((*ll)[1]) <= 180))
        return std::unexpected(quoted_failure("metadata.xml : origine ENU illisible — « {} ».",
                                              "metadata.xml: unreadable ENU origin — \u201c{}\u201d.", enu));
    MetadataGeoref g{.lat = (*ll)[0], .lon = (*ll)[1]};
    // Without this tag the origin stays at 0, 0, 0; a tag that is present but unreadable fails the
    // whole read.
    if (const auto origin = xml_tag_text(*text, "SRSOrigin")) {
        const auto o = numbers(*origin);
        // An origin of infinities or NaN would move the model out of every view.
        if (!o || o->size() != 3 || !std::isfinite((*o)[0]) || !std::isfinite((*o)[1]) ||
            !std::isfinite((*o)[2]))
            return std::unexpected(quoted_failure("metadata.xml : <SRSOrigin> illisible — « {} ».",
                                                  "metadata.xml: unreadable <SRSOrigin> — \u201c{}\u201d.",
                                                  *origin));
        g.origin = {(*o)[0], (*o)[1], (*o)[2]};
    }
    return g;
}

}  // namespace scene3d::splat
