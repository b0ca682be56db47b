#pragma once
// Files embedded into the executable at build time (typefaces, licence texts, icons).
#include <cstddef>
#include <string_view>

namespace tarsk::assets {

struct Blob {
    const unsigned char* data;
    std::size_t size;
    std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

extern const Blob font_geist;
extern const Blob font_geist_medium;
extern const Blob font_geist_semibold;
extern const Blob font_geist_mono;
extern const Blob font_geist_mono_medium;
extern const Blob font_fallback_sans;
extern const Blob font_fallback_mono;

extern const Blob licence_geist;
extern const Blob licence_lucide;
extern const Blob licence_fallback_font;

struct IconSource {
    const char* name;
    const char* svg;
};
// Sorted by name, byte order.
extern const IconSource icon_table[];
extern const std::size_t icon_table_size;

}  // namespace tarsk::assets
