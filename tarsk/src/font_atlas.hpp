#pragma once
// Fonts baked into an atlas of one's own (a drawing away from the toolkit's contexts).
#include <string_view>

#include "fonts.hpp"

struct ImFontAtlas;

namespace tarsk::fonts {

// Adds one family at `pixels` to an atlas, its faces merged in order (the first glyph source
// wins); the font, or null for an unknown family. `points` only names it.
ImFont* add_family(ImFontAtlas& atlas, const Definitions& defs, std::string_view family, float pixels,
                   float points);
// The atlas bakes with the FreeType rasteriser, as every context's does.
void use_freetype(ImFontAtlas& atlas);

}  // namespace tarsk::fonts
