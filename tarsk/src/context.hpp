#pragma once
// Per-GUI-context memory of the framework (memo, fonts, consumed keys, textures).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "theme.hpp"

struct ImFont;

namespace tarsk::fonts {
struct FontBake;
}

namespace tarsk::detail {

using FontKey = std::pair<std::string, int>;  // family, size in quarter points

struct Texture {
    void* id = nullptr;
    int width = 0, height = 0;
};

struct ContextState {
    theme::SystemTheme system = theme::SystemTheme::Unknown;
    std::optional<theme::AppliedAppearance> memo;
    theme::Visuals visuals;
    theme::StyleSettings style;
    bool dark_pref = false;
    float zoom = 1.0f;
    bool repaint_requested = false;

    bool fonts_installed = false;
    float fonts_zoom = 0.0f;                   // zoom the atlas was baked for
    std::map<FontKey, ImFont*> fonts;          // baked fonts
    std::set<FontKey> wanted;                  // sizes to bake at the next preparation
    bool texture_dirty = false;                // the renderer must upload the atlas again
    bool background_bakes = false;             // new sizes are baked on a worker (the real window's loop)
    std::shared_ptr<fonts::FontBake> bake;     // the atlas being baked, if any
    std::shared_ptr<fonts::FontBake> retired;  // the replaced atlas being freed, if any

    int consumed_frame = -1;
    std::vector<std::pair<int, int>> consumed;  // key, modifier bits

    std::map<std::pair<std::string, int>, Texture> textures;  // uri, pixel size
};

// State of the given context (the current one when null); created on first use.
ContextState& state(ImGuiContext* ctx = nullptr);
// Drops the state of a context that is being destroyed.
void forget(ImGuiContext* ctx);

}  // namespace tarsk::detail
