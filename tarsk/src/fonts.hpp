#pragma once
// Embedded typefaces, named font families and font identifiers (family + size in points).
//
// The toolkit bakes fonts at fixed pixel sizes; this module bakes every (family, size) that is
// asked for, at the current zoom. A size asked for the first time is drawn scaled from the
// nearest baked size until it is baked (`prepare_frame`).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "theme.hpp"

struct ImFont;
struct ImGuiContext;

namespace tarsk::fonts {

inline constexpr std::string_view PROPORTIONAL = "proportional";
inline constexpr std::string_view MONOSPACE = "monospace";
inline constexpr std::string_view GEIST_MEDIUM = "Geist-Medium";
inline constexpr std::string_view GEIST_SEMIBOLD = "Geist-SemiBold";
inline constexpr std::string_view GEIST_MONO_MEDIUM = "GeistMono-Medium";

struct FontId {
    std::string_view family;
    float size = 13.0f;  // points
};
FontId medium(float size);
FontId semibold(float size);
FontId mono_medium(float size);

struct FontData {
    std::string name;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};
struct Definitions {
    std::vector<FontData> font_data;                                         // registration order
    std::vector<std::pair<std::string, std::vector<std::string>>> families;  // family → font data names
    const FontData* find(std::string_view name) const;
    const std::vector<std::string>* family(std::string_view name) const;
};
Definitions definitions();

// Hands the definitions to a context (sets up its atlas builder); nothing else.
void install_into(ImGuiContext* ctx);

// Asks for a (family, size) to be baked at the next preparation.
void request(ImGuiContext* ctx, std::string_view family, float size);
// The default font of the context (the body text style).
void set_default(ImGuiContext* ctx, theme::FontChoice choice);

// Call before the toolkit's new frame: bakes the fonts asked for (and rebakes everything when
// the zoom changed). Returns true when the atlas changed and the renderer must upload it again.
// With background bakes on, a context that has fonts bakes the new atlas on a worker and keeps
// drawing with the current one, scaled, until a later call finds it ready and installs it.
bool prepare_frame(ImGuiContext* ctx);
void set_background_bakes(ImGuiContext* ctx, bool on);
bool baking(ImGuiContext* ctx);  // a background bake is under way

// The baked font drawing this identifier and the scale to apply to it.
std::pair<ImFont*, float> resolve(FontId id);

// Pushes a font for the lifetime of the object.
class Scope {
  public:
    explicit Scope(FontId id);
    explicit Scope(theme::FontChoice c) : Scope(FontId{c.family, c.size}) {}
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    ImFont* font_ = nullptr;
    float old_scale_ = 1.0f;
};

// Whether the baked font of this identifier has its own glyph for the code point.
bool atlas_has_glyph(FontId id, char32_t codepoint);
// Whether one embedded font file (by font-data name) has a glyph for the code point.
bool data_has_glyph(std::string_view font_data_name, char32_t codepoint);
// Family name of the baked font file that provides the code point for this identifier.
std::string glyph_source(FontId id, char32_t codepoint);

}  // namespace tarsk::fonts
