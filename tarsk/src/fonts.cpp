#include "fonts.hpp"

#include <ft2build.h>

#include "font_atlas.hpp"
#include FT_FREETYPE_H

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "assets.hpp"
#include "context.hpp"
#include "imgui.h"
#include "imgui_freetype.h"
#include "system/jobs.hpp"

namespace tarsk::fonts {

FontId medium(float size) {
    return {GEIST_MEDIUM, size};
}
FontId semibold(float size) {
    return {GEIST_SEMIBOLD, size};
}
FontId mono_medium(float size) {
    return {GEIST_MONO_MEDIUM, size};
}

namespace {
// Stand-ins for the toolkit's own default lists: the merged fallback faces.
constexpr const char* FALLBACK_SANS = "DejaVuSans";
constexpr const char* FALLBACK_MONO = "DejaVuSansMono";

// Latin, modifier letters (ʳ, ˣ, ᵉ), punctuation, arrows, a few mathematical, geometric and
// other symbols (★, ⚙, ✓).
const ImWchar GLYPH_RANGES[] = {
    0x0020, 0x017F, 0x0192, 0x0192, 0x02B0, 0x02FF, 0x0391, 0x03C9, 0x1D2C, 0x1D6A, 0x2000, 0x206F, 0x20AC,
    0x20AC, 0x2122, 0x2122, 0x2190, 0x21FF, 0x2202, 0x2202, 0x2206, 0x2206, 0x2211, 0x2215, 0x2219, 0x221E,
    0x2248, 0x2248, 0x2260, 0x2265, 0x2300, 0x2319, 0x23CE, 0x23CE, 0x25A0, 0x25FF, 0x2605, 0x2606, 0x2666,
    0x2666, 0x2699, 0x2699, 0x2713, 0x2717, 0x2733, 0x2733, 0xFFFD, 0xFFFD, 0,
};

int quarter_points(float size) {
    return static_cast<int>(std::lround(size * 4.0f));
}
}  // namespace

const FontData* Definitions::find(std::string_view name) const {
    for (const auto& d : font_data)
        if (d.name == name) return &d;
    return nullptr;
}

const std::vector<std::string>* Definitions::family(std::string_view name) const {
    for (const auto& [n, list] : families)
        if (n == name) return &list;
    return nullptr;
}

Definitions definitions() {
    Definitions d;
    // Defaults first: the fallback faces form the default proportional and monospace lists.
    d.font_data.push_back({FALLBACK_SANS, assets::font_fallback_sans.data, assets::font_fallback_sans.size});
    d.font_data.push_back({FALLBACK_MONO, assets::font_fallback_mono.data, assets::font_fallback_mono.size});
    const std::vector<std::string> default_prop{FALLBACK_SANS};
    const std::vector<std::string> default_mono{FALLBACK_MONO};
    auto add = [&](const char* name, const assets::Blob& b) {
        for (auto& f : d.font_data)
            if (f.name == name) {
                f = {name, b.data, b.size};
                return;
            }
        d.font_data.push_back({name, b.data, b.size});
    };
    add("Geist", assets::font_geist);
    add("Geist-Medium", assets::font_geist_medium);
    add("Geist-SemiBold", assets::font_geist_semibold);
    add("GeistMono", assets::font_geist_mono);
    add("GeistMono-Medium", assets::font_geist_mono_medium);
    auto family = [&](std::string_view name, const char* first, const std::vector<std::string>& rest) {
        std::vector<std::string> list{first};
        list.insert(list.end(), rest.begin(), rest.end());
        d.families.emplace_back(std::string(name), std::move(list));
    };
    family(PROPORTIONAL, "Geist", default_prop);
    family(MONOSPACE, "GeistMono", default_mono);
    family(GEIST_MEDIUM, "Geist-Medium", default_prop);
    family(GEIST_SEMIBOLD, "Geist-SemiBold", default_prop);
    family(GEIST_MONO_MEDIUM, "GeistMono-Medium", default_mono);
    return d;
}

void install_into(ImGuiContext* ctx) {
    detail::ContextState& st = detail::state(ctx);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);
    ImGui::GetIO().Fonts->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    ImGui::SetCurrentContext(previous);
    st.fonts_installed = true;
    request(ctx, PROPORTIONAL, 13.0f);
}

void request(ImGuiContext* ctx, std::string_view family, float size) {
    detail::ContextState& st = detail::state(ctx);
    detail::FontKey key{std::string(family), quarter_points(size)};
    if (!st.fonts.contains(key)) st.wanted.insert(std::move(key));
}

void set_default(ImGuiContext* ctx, theme::FontChoice c) {
    request(ctx, c.family, c.size);
    detail::ContextState& st = detail::state(ctx);
    auto it = st.fonts.find({std::string(c.family), quarter_points(c.size)});
    if (it != st.fonts.end()) {
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(ctx);
        ImGui::GetIO().FontDefault = it->second;
        ImGui::SetCurrentContext(previous);
    }
}

ImFont* add_family(ImFontAtlas& atlas, const Definitions& defs, std::string_view family, float pixels,
                   float points) {
    const auto* list = defs.family(family);
    if (!list) return nullptr;
    ImFont* font = nullptr;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const FontData* data = defs.find((*list)[i]);
        if (!data) continue;
        ImFontConfig cfg;
        cfg.FontDataOwnedByAtlas = false;  // static data, never copied or freed
        cfg.MergeMode = font != nullptr;
        cfg.OversampleH = 1;
        cfg.PixelSnapH = false;
        std::snprintf(cfg.Name, sizeof cfg.Name, "%s %.2f", data->name.c_str(), static_cast<double>(points));
        ImFont* f = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data->data),
                                               static_cast<int>(data->size), pixels, &cfg, GLYPH_RANGES);
        if (!font) font = f;
    }
    return font;
}

void use_freetype(ImFontAtlas& atlas) {
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
}

namespace {

// Adds every (family, size) of `keys` at `zoom` to an empty atlas and builds it. Touches nothing
// but the atlas, so it runs on any thread.
std::map<detail::FontKey, ImFont*> bake_into(ImFontAtlas& atlas, const std::set<detail::FontKey>& keys,
                                             float zoom) {
    std::map<detail::FontKey, ImFont*> baked;
    const Definitions defs = definitions();
    for (const auto& key : keys)
        if (ImFont* font = add_family(atlas, defs, key.first, key.second / 4.0f * zoom, key.second / 4.0f))
            baked[key] = font;
    atlas.Build();
    return baked;
}

// Makes `atlas`'s fonts the context's, the body style's the default.
void adopt(detail::ContextState& st, std::map<detail::FontKey, ImFont*> baked, float zoom) {
    st.fonts = std::move(baked);
    for (const auto& [k, f] : st.fonts) st.wanted.erase(k);
    st.fonts_zoom = zoom;
    st.texture_dirty = true;
    ImGuiIO& io = ImGui::GetIO();
    io.FontDefault = nullptr;
    // Keep the body style as the default font.
    const auto& body = st.style.text_styles[static_cast<std::size_t>(theme::TextStyle::Body)];
    auto it = st.fonts.find(
        {std::string(body.family.empty() ? PROPORTIONAL : body.family), quarter_points(body.size)});
    if (it == st.fonts.end()) it = st.fonts.find({std::string(PROPORTIONAL), quarter_points(13.0f)});
    if (it != st.fonts.end()) io.FontDefault = it->second;
}

}  // namespace

// A new atlas baked on a worker while the current one keeps drawing. The toolkit's allocation
// counter is the only state the worker shares with the UI thread (it may miscount).
struct FontBake {
    std::set<detail::FontKey> keys;
    float zoom = 1.0f;
    ImFontAtlas* atlas = nullptr;
    std::map<detail::FontKey, ImFont*> baked;
    std::atomic<bool> done{false};
    std::thread worker;

    ~FontBake() {
        if (worker.joinable()) worker.join();
        if (atlas) IM_DELETE(atlas);
    }
};

namespace {

// Frees a replaced atlas on a worker: giving its pages back may wait on threads busy mapping
// memory, and the frame must not. The context's state keeps the worker, joined when the next
// atlas is retired or the context goes; without a thread the atlas is freed then, on this one.
void retire(detail::ContextState& st, ImFontAtlas* atlas) {
    auto r = std::make_shared<FontBake>();
    r->atlas = atlas;
    FontBake* p = r.get();
    try {
        p->worker = std::thread([p] {
            IM_DELETE(p->atlas);
            p->atlas = nullptr;
        });
    } catch (...) {
    }
    st.retired = std::move(r);
}

}  // namespace

void set_background_bakes(ImGuiContext* ctx, bool on) {
    detail::state(ctx).background_bakes = on;
}

bool baking(ImGuiContext* ctx) {
    return detail::state(ctx).bake != nullptr;
}

bool prepare_frame(ImGuiContext* ctx) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    detail::ContextState& st = detail::state(ctx);
    if (!st.fonts_installed) return false;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);
    struct Restore {
        ImGuiContext* p;
        ~Restore() { ImGui::SetCurrentContext(p); }
    } restore{previous};
    ImGuiIO& io = ImGui::GetIO();
    if (st.bake) {
        if (!st.bake->done.load()) return false;
        // The finished atlas replaces the context's, which owns and later deletes it.
        std::shared_ptr<FontBake> bake = std::move(st.bake);
        bake->worker.join();
        retire(st, std::exchange(io.Fonts, std::exchange(bake->atlas, nullptr)));
        adopt(st, std::move(bake->baked), bake->zoom);
        return true;
    }
    const bool rezoom = st.fonts_zoom != st.zoom;
    if (st.wanted.empty() && !rezoom && !st.fonts.empty()) return false;
    std::set<detail::FontKey> keys = st.wanted;
    for (const auto& [k, f] : st.fonts) keys.insert(k);
    if (st.background_bakes && !st.fonts.empty()) {
        // The fonts baked so far serve, scaled, until the new atlas is ready.
        auto bake = std::make_shared<FontBake>();
        bake->keys = std::move(keys);
        bake->zoom = st.zoom;
        bake->atlas = IM_NEW(ImFontAtlas)();
        bake->atlas->FontBuilderIO = io.Fonts->FontBuilderIO;
        bake->atlas->FontBuilderFlags = io.Fonts->FontBuilderFlags;
        FontBake* b = bake.get();
        b->worker = std::thread([b] {
            b->baked = bake_into(*b->atlas, b->keys, b->zoom);
            // The back end's texture pixels too: the frame that takes the atlas only uploads them.
            unsigned char* pixels = nullptr;
            int w = 0, h = 0;
            b->atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
            b->done.store(true);
            sys::jobs::wake();
        });
        st.bake = std::move(bake);
        return false;
    }
    st.fonts.clear();
    io.FontDefault = nullptr;
    io.Fonts->Clear();
    std::map<detail::FontKey, ImFont*> baked = bake_into(*io.Fonts, keys, st.zoom);
    adopt(st, std::move(baked), st.zoom);
    return true;
}

std::pair<ImFont*, float> resolve(FontId id) {
    detail::ContextState& st = detail::state();
    const int q = quarter_points(id.size);
    auto it = st.fonts.find({std::string(id.family), q});
    if (it != st.fonts.end()) return {it->second, st.zoom / st.fonts_zoom};
    st.wanted.insert({std::string(id.family), q});
    // Until it is baked: the nearest size of the same family, else any font.
    ImFont* best = nullptr;
    int best_q = 0;
    for (const auto& [k, f] : st.fonts) {
        if (k.first != id.family) continue;
        if (!best || std::abs(k.second - q) < std::abs(best_q - q)) best = f, best_q = k.second;
    }
    if (!best) {
        best = ImGui::GetIO().FontDefault ? ImGui::GetIO().FontDefault : ImGui::GetFont();
        if (!best) return {nullptr, 1.0f};
        return {best, id.size * st.zoom / best->FontSize};
    }
    return {best, static_cast<float>(q) / best_q * st.zoom / st.fonts_zoom};
}

Scope::Scope(FontId id) {
    auto [font, scale] = resolve(id);
    font_ = font;
    if (!font_) return;
    old_scale_ = font_->Scale;
    font_->Scale = scale;
    ImGui::PushFont(font_);
}

Scope::~Scope() {
    if (!font_) return;
    font_->Scale = old_scale_;
    ImGui::PopFont();
}

bool atlas_has_glyph(FontId id, char32_t cp) {
    detail::ContextState& st = detail::state();
    auto it = st.fonts.find({std::string(id.family), quarter_points(id.size)});
    if (it == st.fonts.end() || cp > 0xFFFF) return false;
    return it->second->FindGlyphNoFallback(static_cast<ImWchar>(cp)) != nullptr;
}

bool data_has_glyph(std::string_view name, char32_t cp) {
    static std::mutex m;
    std::lock_guard lock(m);
    const Definitions defs = definitions();
    const FontData* data = defs.find(name);
    if (!data) return false;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return false;
    FT_Face face = nullptr;
    bool found = false;
    if (FT_New_Memory_Face(lib, data->data, static_cast<FT_Long>(data->size), 0, &face) == 0) {
        found = FT_Get_Char_Index(face, cp) != 0;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return found;
}

std::string glyph_source(FontId id, char32_t cp) {
    const Definitions defs = definitions();
    const auto* list = defs.family(id.family);
    if (!list) return {};
    for (const auto& name : *list)
        if (data_has_glyph(name, cp)) return name;
    return {};
}

}  // namespace tarsk::fonts
