#pragma once
// The embedded line icons: names, SVG texts, image sources and the icon image widget.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "theme.hpp"

namespace tarsk::icons {

inline constexpr std::size_t ICON_COUNT = 126;
// Ascending byte order.
extern const std::array<std::string_view, ICON_COUNT> ICON_NAMES;
inline constexpr std::string_view FALLBACK = "circle-help";

std::optional<std::string_view> svg_text(std::string_view name);

struct ImageSource {
    std::string uri;       // "bytes://lucide/<name>.svg", the cache key
    std::string_view svg;  // constant text, never copied
};
std::optional<ImageSource> image_source(std::string_view name);

// An image of a named icon fitted to size × size points and multiplied by the tint.
struct IconImage {
    ImageSource source;
    float size = 14.0f;
    Rgba tint;
};
IconImage icon(std::string_view name, float size, Rgba tint);

// Adds the image to the current layout (it senses nothing by itself).
void show(const IconImage& image);
// Paints the image into a rectangle of the current window without taking layout space.
void paint(const IconImage& image, float x, float y);

}  // namespace tarsk::icons
