/*
 * Turns an icon name into SVG text from the embedded table and draws it as a tinted texture. A
 * name passes through icon(), which resolves it to a uri and a view of the text, then through
 * show() or paint(), which ask images::texture for a bitmap at the zoomed pixel size. The uri is
 * the cache key there, so uses of one icon at one pixel size share a texture whatever their tints.
 */
#include "icons.hpp"

#include <algorithm>
#include <cmath>

#include "assets.hpp"
#include "images.hpp"
#include "imgui.h"

namespace tarsk::icons {

// The closed list of names that image_source accepts; a name also needs an entry in the embedded
// table. ICON_COUNT has to change with the list: with fewer strings than the count, the array
// would end in empty names.
const std::array<std::string_view, ICON_COUNT> ICON_NAMES = {
    "app-window",
    "archive",
    "archive-restore",
    "arrow-down",
    "arrow-left",
    "arrow-right",
    "arrow-right-left",
    "arrow-up",
    "audio-waveform",
    "axis-3d",
    "book-a",
    "book-open",
    "car",
    "chart-bar",
    "chart-column",
    "chart-line",
    "chart-scatter",
    "check",
    "chevron-down",
    "chevron-left",
    "chevron-right",
    "chevron-up",
    "circle-check",
    "circle-dot",
    "circle-gauge",
    "circle-help",
    "clipboard-list",
    "clock",
    "copy",
    "corner-down-right",
    "corner-left-up",
    "crosshair",
    "download",
    "ellipsis",
    "eye",
    "eye-off",
    "file-archive",
    "file-code",
    "file-cog",
    "file-down",
    "file-lock",
    "file-pen-line",
    "file-plus",
    "file-text",
    "film",
    "filter",
    "fingerprint",
    "flag",
    "folder",
    "folder-git-2",
    "folder-open",
    "folder-plus",
    "gauge",
    "git-compare-arrows",
    "globe",
    "grid-2x2",
    "hard-drive",
    "hash",
    "history",
    "house",
    "image",
    "info",
    "key-round",
    "keyboard",
    "languages",
    "layout-grid",
    "link",
    "list",
    "list-ordered",
    "loader-circle",
    "lock",
    "log-out",
    "map",
    "map-pin",
    "merge",
    "moon",
    "mountain",
    "move-horizontal",
    "move-up-right",
    "music",
    "palette",
    "panel-left",
    "panel-left-open",
    "panel-right",
    "pause",
    "pencil",
    "pencil-ruler",
    "pin",
    "play",
    "plug",
    "plus",
    "replace",
    "rotate-3d",
    "rotate-cw",
    "route",
    "ruler",
    "satellite-dish",
    "save",
    "scissors",
    "search",
    "settings",
    "shield-alert",
    "shield-check",
    "shield-x",
    "sigma",
    "sparkles",
    "square-function",
    "star",
    "sun",
    "sun-moon",
    "sunrise",
    "table",
    "terminal",
    "timer",
    "trash-2",
    "trending-up",
    "triangle-alert",
    "type",
    "undo-2",
    "unlock",
    "unplug",
    "video",
    "waves",
    "x",
    "zoom-in",
    "zoom-out",
};

std::optional<std::string_view> svg_text(std::string_view name) {
    const auto* begin = assets::icon_table;
    const auto* end = assets::icon_table + assets::icon_table_size;
    // The binary search needs the table sorted by name in ascending byte order. It yields the
    // first entry not below the name, which may be another icon or the end, hence the check that
    // follows.
    const auto* it = std::lower_bound(begin, end, name, [](const assets::IconSource& s, std::string_view n) {
        return std::string_view(s.name) < n;
    });
    if (it == end || std::string_view(it->name) != name) return std::nullopt;
    return std::string_view(it->svg);
}

std::optional<ImageSource> image_source(std::string_view name) {
    for (std::string_view entry : ICON_NAMES) {
        if (entry.size() != name.size() || entry != name) continue;
        std::string uri = "bytes://lucide/";
        uri += name;
        uri += ".svg";
        auto svg = svg_text(name);
        if (!svg) return std::nullopt;
        return ImageSource{std::move(uri), *svg};
    }
    return std::nullopt;
}

IconImage icon(std::string_view name, float size, Rgba tint) {
    auto src = image_source(name);
    // An unknown name becomes the fallback icon. The dereference below relies on FALLBACK being in
    // both ICON_NAMES and the embedded table.
    if (!src) src = image_source(FALLBACK);
    return IconImage{std::move(*src), size, tint};
}

namespace {
ImVec4 tint_of(Rgba c) {
    return ImGui::ColorConvertU32ToFloat4(to_imgui(c));
}
}  // namespace

void show(const IconImage& image) {
    const float z = theme::zoom_factor();
    const float side = image.size * z;
    // Whole pixels, halves rounded away from zero: size 14 at zoom 1.25 gives a side of 17.5 and
    // px 18. The floor of 1 matters because the rasteriser refuses a size of 0.
    const int px = std::max(1, static_cast<int>(std::lround(side)));
    auto tex =
        image.tint.transparent() ? std::nullopt : images::texture(image.source.uri, image.source.svg, px);
    // A transparent tint or a failed texture still takes up the icon's space, so the widgets after
    // it do not shift.
    if (!tex) {
        ImGui::Dummy(ImVec2(side, side));
        return;
    }
    ImGui::Image(*tex, ImVec2(side, side), ImVec2(0, 0), ImVec2(1, 1), tint_of(image.tint));
}

void paint(const IconImage& image, float x, float y) {
    const float side = image.size * theme::zoom_factor();
    const int px = std::max(1, static_cast<int>(std::lround(side)));
    // Leaves before the texture lookup, so an invisible icon costs no rasterising or upload.
    if (image.tint.transparent()) return;
    auto tex = images::texture(image.source.uri, image.source.svg, px);
    if (!tex) return;
    ImGui::GetWindowDrawList()->AddImage(*tex, ImVec2(x, y), ImVec2(x + side, y + side), ImVec2(0, 0),
                                         ImVec2(1, 1), to_imgui(image.tint));
}

}  // namespace tarsk::icons
