/*
 * Turns user settings and the system's light or dark preference into colours and sizes, writes
 * them into the Dear ImGui style and paints plot backgrounds. `apply` resolves the choice to an
 * index into `PALETTES` and calls `rebuild` when something differs from the last run. `rebuild`
 * derives the visuals, sizes and zoom, writes the toolkit style, asks for the fonts and records a
 * memo. Results are kept per context in `detail::ContextState`, while the active palette index is
 * one atomic byte shared by the whole process. The accessors therefore return defaults until
 * `rebuild` has run for their context.
 */
#include "theme.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "context.hpp"
#include "fonts.hpp"
#include "imgui.h"
#include "system/lang.hpp"

namespace tarsk {

// Scales alpha together with the colour channels, which in premultiplied form fades the colour
// without changing its hue. An opaque colour with red 200 times 0.35 becomes red 70 with alpha 89.
// Results are rounded to nearest and held to 0..255, so factors above 1 saturate instead of
// wrapping.
Rgba Rgba::times(float k) const {
    auto m = [k](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(v * k), 0L, 255L));
    };
    return {m(r), m(g), m(b), m(a)};
}

std::uint32_t to_imgui(Rgba c) {
    // Full transparency has no colour to recover, and leaving here keeps the divisions below from
    // dividing by zero.
    if (c.a == 0) return 0;
    std::uint32_t r = c.r, g = c.g, b = c.b;
    // ImGui blends with straight alpha, so the channels are divided by alpha again; adding half of
    // alpha rounds to nearest. Red 70 at alpha 89 gives (17850 + 44) / 89 = 201, so a faded colour
    // can come back one step off. The cap at 255 catches channels larger than their alpha.
    if (c.a < 255) {  // premultiplied → straight
        r = std::min<std::uint32_t>(255, (r * 255 + c.a / 2) / c.a);
        g = std::min<std::uint32_t>(255, (g * 255 + c.a / 2) / c.a);
        b = std::min<std::uint32_t>(255, (b * 255 + c.a / 2) / c.a);
    }
    return IM_COL32(r, g, b, c.a);
}

namespace {
// Indexed by the numeric value of `Slot`, so the order must follow the enumeration. Surplus names
// fail to compile, but a shortfall would leave empty names at the end.
constexpr std::array<std::string_view, SLOT_COUNT> SLOT_NAMES = {
    "series_0",      "series_1",       "series_2",       "series_3",      "series_4",   "series_5",
    "series_6",      "series_7",       "panel_bg",       "bar_bg",        "window_bg",  "field_bg",
    "faint_bg",      "hover_bg",       "pressed_bg",     "separator",     "border",     "border_hover",
    "border_strong", "text",           "text_secondary", "text_weak",     "text_faint", "accent",
    "accent_hover",  "accent_soft",    "accent_bg",      "accent_border", "on_accent",  "error",
    "error_bg",      "error_border",   "on_error",       "success",       "success_bg", "warning",
    "warning_bg",    "warning_border", "shadow",         "plot_bg",       "plot_label", "plot_text",
    "cursor",        "grid_major",     "grid_minor",     "plot_axis",     "positive",   "negative"};
}

std::string_view slot_name(Slot s) {
    return SLOT_NAMES[static_cast<std::size_t>(s)];
}

// Exact, case-sensitive linear search. An unknown name gives no value, so the caller decides on
// the fallback.
std::optional<Slot> slot_by_name(std::string_view name) {
    for (std::size_t i = 0; i < SLOT_COUNT; ++i)
        if (SLOT_NAMES[i] == name) return static_cast<Slot>(i);
    return std::nullopt;
}

// The position in this array is the palette index that `resolve_index` returns and the theme byte
// holds, so entries can't be reordered on their own. Colours are positional too, one per slot: the
// ninth, for example, is `panel_bg`. After them come the decoration drawn by `paint_background`
// and the dark flag.
const std::array<Palette, PALETTE_COUNT> PALETTES = {
    // Paper
    Palette{{{Rgba::hex(0x1e3a8aff), Rgba::hex(0x137a4eff), Rgba::hex(0xc98a00ff), Rgba::hex(0x3b62c4ff),
              Rgba::hex(0x9e2820ff), Rgba::hex(0x3e8860ff), Rgba::hex(0x3a3f4eff), Rgba::hex(0x6c8bdaff),
              Rgba::hex(0xfdfcfaff), Rgba::hex(0xf7f5f0ff), Rgba::hex(0xfdfcfaff), Rgba::hex(0xf6f7faff),
              Rgba::hex(0xfafbfcff), Rgba::hex(0xf1f3f7ff), Rgba::hex(0xe9ecf2ff), Rgba::hex(0xe9ecf2ff),
              Rgba::hex(0xdde1ebff), Rgba::hex(0xa4aab8ff), Rgba::hex(0x7d8394ff), Rgba::hex(0x0c0e14ff),
              Rgba::hex(0x3a3f4eff), Rgba::hex(0x5a6072ff), Rgba::hex(0xa4aab8ff), Rgba::hex(0x1e3a8aff),
              Rgba::hex(0x152e6bff), Rgba::hex(0x3b62c4ff), Rgba::hex(0xedf1faff), Rgba::hex(0xd9e1f5ff),
              Rgba::hex(0xfdfcfaff), Rgba::hex(0xc8322aff), Rgba::hex(0xfbeeecff), Rgba::hex(0xf8d9d6ff),
              Rgba::hex(0xfff3f1ff), Rgba::hex(0x137a4eff), Rgba::hex(0xd3ebddff), Rgba::hex(0xc98a00ff),
              Rgba::hex(0xfbf3deff), Rgba::hex(0xf7e7bbff), Rgba::hex(0x0203051a), Rgba::hex(0xfdfcfaff),
              Rgba::hex(0x5a6072ff), Rgba::hex(0x0c0e14ff), Rgba::hex(0xc8322aff), Rgba::hex(0xc9cedaff),
              Rgba::hex(0xe9ecf2ff), Rgba::hex(0xa4aab8ff), Rgba::hex(0x0f763cff), Rgba::hex(0xc02822ff)}},
            DecorationStyle::None,
            false},
    // Night
    Palette{{{Rgba::hex(0x6ca8ffff), Rgba::hex(0x53e08aff), Rgba::hex(0xf5c242ff), Rgba::hex(0x5ad6e8ff),
              Rgba::hex(0xff8a82ff), Rgba::hex(0xb99bf5ff), Rgba::hex(0xc6cee0ff), Rgba::hex(0xffa55aff),
              Rgba::hex(0x0c0e14ff), Rgba::hex(0x12141cff), Rgba::hex(0x0c0e14ff), Rgba::hex(0x10121aff),
              Rgba::hex(0x0e1017ff), Rgba::hex(0x171923ff), Rgba::hex(0x262a36ff), Rgba::hex(0x171923ff),
              Rgba::hex(0x1e212bff), Rgba::hex(0x3a3f4eff), Rgba::hex(0x5a6072ff), Rgba::hex(0xf1f3f7ff),
              Rgba::hex(0xc9cedaff), Rgba::hex(0x7d8394ff), Rgba::hex(0x3a3f4eff), Rgba::hex(0x5b84e8ff),
              Rgba::hex(0x7398eeff), Rgba::hex(0x6c8bdaff), Rgba::hex(0x16203aff), Rgba::hex(0x1d2c50ff),
              Rgba::hex(0x0c0e14ff), Rgba::hex(0xe85147ff), Rgba::hex(0x2b1715ff), Rgba::hex(0x4f2420ff),
              Rgba::hex(0xfff3f1ff), Rgba::hex(0x3fb07cff), Rgba::hex(0x12291eff), Rgba::hex(0xe5a93bff),
              Rgba::hex(0x2a2113ff), Rgba::hex(0x4a3a1bff), Rgba::hex(0x00000078), Rgba::hex(0x0c0e14ff),
              Rgba::hex(0xa4aab8ff), Rgba::hex(0xe9ecf2ff), Rgba::hex(0xda4c43ff), Rgba::hex(0x3a3f4eff),
              Rgba::hex(0x1a1d27ff), Rgba::hex(0x3a3f4eff), Rgba::hex(0x53e08aff), Rgba::hex(0xff8a82ff)}},
            DecorationStyle::None,
            true},
    // Oscilloscope
    Palette{{{Rgba::hex(0x3dff6eff), Rgba::hex(0xffe14aff), Rgba::hex(0x4ad9ffff), Rgba::hex(0xff6ad5ff),
              Rgba::hex(0xb6ff3aff), Rgba::hex(0xff9f45ff), Rgba::hex(0x7ee8ffff), Rgba::hex(0xd0ff8aff),
              Rgba::hex(0x07110bff), Rgba::hex(0x0b1810ff), Rgba::hex(0x102217ff), Rgba::hex(0x040d08ff),
              Rgba::hex(0x091409ff), Rgba::hex(0x173021ff), Rgba::hex(0x1f4a30ff), Rgba::hex(0x143322ff),
              Rgba::hex(0x1f5136ff), Rgba::hex(0x2f6b48ff), Rgba::hex(0x4f9e6aff), Rgba::hex(0xbcf5c9ff),
              Rgba::hex(0x8fd4a2ff), Rgba::hex(0x5ca876ff), Rgba::hex(0x2f5c40ff), Rgba::hex(0x2fd866ff),
              Rgba::hex(0x5ae887ff), Rgba::hex(0x3dff6eff), Rgba::hex(0x102a1aff), Rgba::hex(0x1f5136ff),
              Rgba::hex(0x031409ff), Rgba::hex(0xff5a4aff), Rgba::hex(0x2a100cff), Rgba::hex(0x5a2018ff),
              Rgba::hex(0x031409ff), Rgba::hex(0x3dff6eff), Rgba::hex(0x102a1aff), Rgba::hex(0xffd24aff),
              Rgba::hex(0x2a2410ff), Rgba::hex(0x5a4a18ff), Rgba::hex(0x0000008c), Rgba::hex(0x040d08ff),
              Rgba::hex(0x4f9e6aff), Rgba::hex(0xc8ffd4ff), Rgba::hex(0xffd24aff), Rgba::hex(0x1f6b3eff),
              Rgba::hex(0x113a24ff), Rgba::hex(0x1a5833ff), Rgba::hex(0x3dff6eff), Rgba::hex(0xff6a5aff)}},
            DecorationStyle::Graticule,
            true},
    // Lab
    Palette{{{Rgba::hex(0x123f8cff), Rgba::hex(0x0b6f57ff), Rgba::hex(0x9c4508ff), Rgba::hex(0x5e36a4ff),
              Rgba::hex(0x0a647cff), Rgba::hex(0x276b27ff), Rgba::hex(0x9c243eff), Rgba::hex(0x606810ff),
              Rgba::hex(0xedf2eaff), Rgba::hex(0xe3ebe1ff), Rgba::hex(0xfbfdf8ff), Rgba::hex(0xf5f9f3ff),
              Rgba::hex(0xf3f7f1ff), Rgba::hex(0xdbe6daff), Rgba::hex(0xcddcd0ff), Rgba::hex(0xcddcd0ff),
              Rgba::hex(0xa9c2afff), Rgba::hex(0x7da086ff), Rgba::hex(0x7da086ff), Rgba::hex(0x1b2a1eff),
              Rgba::hex(0x3a4a3dff), Rgba::hex(0x536357ff), Rgba::hex(0xa9c2afff), Rgba::hex(0x1a6e52ff),
              Rgba::hex(0x12573fff), Rgba::hex(0x2a8a68ff), Rgba::hex(0xd7e8dfff), Rgba::hex(0xb5d3c3ff),
              Rgba::hex(0xffffffff), Rgba::hex(0xb0301fff), Rgba::hex(0xf6e1dcff), Rgba::hex(0xecc2b8ff),
              Rgba::hex(0xffffffff), Rgba::hex(0x276b27ff), Rgba::hex(0xdcebd9ff), Rgba::hex(0x9c6a08ff),
              Rgba::hex(0xf6edd6ff), Rgba::hex(0xead7a8ff), Rgba::hex(0x0203051a), Rgba::hex(0xfcfdf8ff),
              Rgba::hex(0x536357ff), Rgba::hex(0x1b2a1eff), Rgba::hex(0xb03a00ff), Rgba::hex(0x7da086ff),
              Rgba::hex(0xc6dccbff), Rgba::hex(0x8fb097ff), Rgba::hex(0x0f763cff), Rgba::hex(0xc02822ff)}},
            DecorationStyle::GraphPaper,
            false},
    // Draft
    Palette{{{Rgba::hex(0x2c4a7aff), Rgba::hex(0x744628ff), Rgba::hex(0x446636ff), Rgba::hex(0x84364eff),
              Rgba::hex(0x514c76ff), Rgba::hex(0x396872ff), Rgba::hex(0x84661cff), Rgba::hex(0x664574ff),
              Rgba::hex(0xefe8d8ff), Rgba::hex(0xe7dfcbff), Rgba::hex(0xf9f5eaff), Rgba::hex(0xfbf8efff),
              Rgba::hex(0xf4efe2ff), Rgba::hex(0xe1d7beff), Rgba::hex(0xd8ccb2ff), Rgba::hex(0xd8ccb2ff),
              Rgba::hex(0xb8a98bff), Rgba::hex(0x9a8b6eff), Rgba::hex(0xb0a288ff), Rgba::hex(0x24303fff),
              Rgba::hex(0x4a4f58ff), Rgba::hex(0x6b6255ff), Rgba::hex(0xb8a98bff), Rgba::hex(0x3f5a8fff),
              Rgba::hex(0x2f4777ff), Rgba::hex(0x5a74a8ff), Rgba::hex(0xdde2efff), Rgba::hex(0xc3cce2ff),
              Rgba::hex(0xf9f5eaff), Rgba::hex(0xb83628ff), Rgba::hex(0xf3dcd4ff), Rgba::hex(0xe6b9aeff),
              Rgba::hex(0xf9f5eaff), Rgba::hex(0x446636ff), Rgba::hex(0xe0e8d4ff), Rgba::hex(0x84661cff),
              Rgba::hex(0xf2e8ccff), Rgba::hex(0xe0cf9cff), Rgba::hex(0x0203051a), Rgba::hex(0xf7f2e6ff),
              Rgba::hex(0x6b6255ff), Rgba::hex(0x24303fff), Rgba::hex(0xb83628ff), Rgba::hex(0xb0a288ff),
              Rgba::hex(0xddd2baff), Rgba::hex(0xc0b39aff), Rgba::hex(0x0f763cff), Rgba::hex(0xc02822ff)}},
            DecorationStyle::RuledPaper,
            false}};

namespace detail {
namespace {
// Guards lookup, insertion and removal in the map. The fields inside an entry are used after the
// lock is released, so this mutex doesn't protect them.
std::mutex g_states_mutex;
std::unordered_map<ImGuiContext*, ContextState>& states() {
    // Created on the first call, so code running during static initialisation elsewhere can
    // already reach it.
    static std::unordered_map<ImGuiContext*, ContextState> s;
    return s;
}
}  // namespace

// Finds the state of a context and creates a default one on first use. The reference outlives the
// lock because an `unordered_map` keeps its elements in place when it grows; it stays valid until
// `forget` erases that entry.
ContextState& state(ImGuiContext* ctx) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    std::lock_guard lock(g_states_mutex);
    return states()[ctx];
}

// Ends the life of references handed out by `state` for this context, including those from
// `current_visuals` and `current_style`. Unlike `state`, it takes the pointer literally and
// doesn't replace null by the current context. Forgetting an unknown context does nothing.
void forget(ImGuiContext* ctx) {
    std::lock_guard lock(g_states_mutex);
    states().erase(ctx);
}
}  // namespace detail

namespace theme {
namespace {
// Relaxed ordering is enough, since the byte is a self-contained index into constant data and
// publishes nothing else.
std::atomic<std::uint8_t> g_theme_byte{0};

std::uint8_t read_byte() {
    std::uint8_t v = g_theme_byte.load(std::memory_order_relaxed);
    // Out-of-range values fall back to the first palette on reading, which keeps the indexing in
    // `current_palette` within the array; a stored 200 reads as 0.
    return v < PALETTE_COUNT ? v : 0;
}
}  // namespace

// Just records the preference. It takes effect at the next `apply`, where a `System` choice then
// resolves to another index than the one in the memo.
void set_system_theme(ImGuiContext* ctx, SystemTheme t) {
    detail::state(ctx).system = t;
}
SystemTheme system_theme(ImGuiContext* ctx) {
    return detail::state(ctx).system;
}

// Follows the process-wide byte, not the visuals stored for a context.
const Palette& current_palette() {
    return PALETTES[read_byte()];
}
std::uint8_t current_index() {
    return read_byte();
}
bool has_background_decoration() {
    return current_palette().decoration != DecorationStyle::None;
}
// Switches what `current_palette` returns at once, but leaves the stored visuals and the toolkit
// style as they were. The value isn't checked here; `read_byte` does that.
void set_theme_byte(std::uint8_t value) {
    g_theme_byte.store(value, std::memory_order_relaxed);
}

// The returned numbers are positions in `PALETTES` and must change with it.
std::uint8_t resolve_index(ThemeChoice choice, SystemTheme system) {
    switch (choice) {
        case ThemeChoice::System:
            // Any system value other than dark, not just an explicit light one, selects the first
            // palette.
            return system == SystemTheme::Dark ? 1 : 0;
        case ThemeChoice::Paper:
            return 0;
        case ThemeChoice::Night:
            return 1;
        case ThemeChoice::Oscilloscope:
            return 2;
        case ThemeChoice::Lab:
            return 3;
        case ThemeChoice::Draft:
            return 4;
    }
    // Reached only by a value outside the enumeration, such as one cast from stored data.
    return 0;
}

const char* choice_label(ThemeChoice choice) {
    switch (choice) {
        case ThemeChoice::System:
            return sys::tr("Système", "System");
        case ThemeChoice::Paper:
            return sys::tr("Zorbel Papier", "Zorbel Paper");
        case ThemeChoice::Night:
            return sys::tr("Zorbel Nuit", "Zorbel Night");
        case ThemeChoice::Oscilloscope:
            return "Oscilloscope";
        case ThemeChoice::Lab:
            return sys::tr("Laboratoire (papier millimétré)", "Lab (graph paper)");
        case ThemeChoice::Draft:
            return sys::tr("Brouillon (manuscrit)", "Draft (handwritten)");
    }
    return "";
}

// Depends on its arguments alone and touches no context, so it can also be used for a palette that
// isn't active.
Visuals visuals_for(const Palette& p, ButtonStyle buttons) {
    using S = Slot;
    Visuals v;
    v.dark = p.dark;
    // One recipe for every interaction state, with the same stroke width, rounding and expansion,
    // so a widget changes colour but not size when hovered or pressed.
    auto state = [](Rgba fill, Rgba outline, Rgba text) {
        WidgetVisuals w;
        w.bg_fill = w.weak_bg_fill = fill;
        w.bg_stroke = {1.0f, outline};
        w.fg_stroke = {1.0f, text};
        w.rounding = 4.0f;
        w.expansion = 0.0f;
        return w;
    };
    v.noninteractive = state(p[S::panel_bg], p[S::separator], p[S::text]);
    // Hairline buttons have no fill at rest and show just their outline; the hover and pressed
    // fills below are the same in both styles.
    v.inactive =
        state(buttons == ButtonStyle::Hairline ? TRANSPARENT : p[S::field_bg], p[S::border], p[S::text]);
    v.hovered = state(p[S::hover_bg], p[S::border_hover], p[S::text]);
    v.active = state(p[S::accent_bg], p[S::accent], p[S::text]);
    v.open = state(p[S::field_bg], p[S::accent], p[S::accent]);
    v.panel_fill = p[S::panel_bg];
    v.window_fill = p[S::window_bg];
    v.window_stroke = {1.0f, p[S::border]};
    v.window_rounding = 10.0f;
    v.menu_rounding = 6.0f;
    v.window_shadow = {p[S::shadow], 0, 20, 50, 0};
    v.popup_shadow = {p[S::shadow], 0, 6, 20, 0};
    // Decorated palettes leave this transparent, so that filling with it doesn't cover the grid or
    // ruling underneath.
    v.extreme_bg = p.decoration == DecorationStyle::None ? p[S::field_bg] : TRANSPARENT;
    v.text_edit_bg = p[S::field_bg];
    v.code_bg = p[S::field_bg];
    v.faint_bg = p[S::faint_bg];
    v.weak_text = p[S::text_weak];
    v.hyperlink = p[S::accent];
    v.warn_fg = p[S::warning];
    v.error_fg = p[S::error];
    v.selection_bg = p[S::accent_bg];
    v.selection_stroke = {1.0f, p[S::accent]};
    v.indent_has_left_vline = false;
    v.striped = false;
    v.slider_trailing_fill = true;
    return v;
}

// `f` is the body size, which `rebuild` has already limited to 9..24. Lengths are written without
// zoom; `write_imgui_style` scales them afterwards, so multiplying here as well would apply the
// zoom twice.
void apply_style(StyleSettings& s, float f) {
    s.item_spacing_x = 8;
    s.item_spacing_y = 6;
    s.button_padding_x = 9;
    s.button_padding_y = 4;
    s.interact_min_height = 24;
    s.interact_min_width = 40;
    s.window_margin = 10;
    s.menu_margin = 6;
    s.indent = 16;
    s.slider_width = 120;
    s.combo_width = 120;
    s.scroll_bar_width = 8;
    s.floating_scroll_bars = true;
    auto at = [&](TextStyle t) -> FontChoice& { return s.text_styles[static_cast<std::size_t>(t)]; };
    // Small text stops shrinking at 9: a body of 13 gives 11, while bodies of 9, 10 and 11 all
    // give 9.
    at(TextStyle::Small) = {fonts::PROPORTIONAL, std::max(f - 2.0f, 9.0f)};
    at(TextStyle::Body) = {fonts::PROPORTIONAL, f};
    at(TextStyle::Button) = {fonts::PROPORTIONAL, f};
    at(TextStyle::Heading) = {fonts::GEIST_SEMIBOLD, f + 3.0f};
    at(TextStyle::Monospace) = {fonts::MONOSPACE, f - 1.0f};
    // Fixed size, independent of the chosen body size.
    at(TextStyle::Micro) = {fonts::GEIST_SEMIBOLD, 10.0f};
}

// Refers to the live state, which `rebuild` overwrites in place. Copy it to compare the values
// before and after a change.
const Visuals& current_visuals(ImGuiContext* ctx) {
    return detail::state(ctx).visuals;
}
const StyleSettings& current_style(ImGuiContext* ctx) {
    return detail::state(ctx).style;
}
bool prefers_dark(ImGuiContext* ctx) {
    return detail::state(ctx).dark_pref;
}
float zoom_factor(ImGuiContext* ctx) {
    return detail::state(ctx).zoom;
}

FontChoice text_style(TextStyle t) {
    return current_style().text_styles[static_cast<std::size_t>(t)];
}

// Empty until the first `rebuild` of this context; returned as a copy.
std::optional<AppliedAppearance> applied_memo(ImGuiContext* ctx) {
    return detail::state(ctx).memo;
}

namespace {
ImVec4 col(Rgba c) {
    return ImGui::ColorConvertU32ToFloat4(to_imgui(c));
}

// Maps the framework's visuals and style onto the toolkit's single style record.
void write_imgui_style(ImGuiContext* ctx, const detail::ContextState& st, float font_size) {
    // `GetStyle` works on the current context, so the target is made current for the call and the
    // previous one restored at the end. An early return in between would have to restore it too.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);
    // Starts from a fresh style because `ScaleAllSizes` multiplies sizes in place. Scaling the
    // live style twice at zoom 1.5 would give 2.25.
    ImGuiStyle style;
    // Supplies a matching base for the colours not assigned below.
    if (st.visuals.dark)
        ImGui::StyleColorsDark(&style);
    else
        ImGui::StyleColorsLight(&style);
    const Visuals& v = st.visuals;
    const StyleSettings& s = st.style;
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = col(v.noninteractive.fg_stroke.colour);
    c[ImGuiCol_TextDisabled] = col(v.weak_text);
    c[ImGuiCol_WindowBg] = col(v.window_fill);
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_PopupBg] = col(v.window_fill);
    c[ImGuiCol_Border] = col(v.window_stroke.colour);
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    // Taken from the text field background rather than the inactive fill, so input fields stay
    // filled when hairline buttons are transparent.
    c[ImGuiCol_FrameBg] = col(v.text_edit_bg);
    c[ImGuiCol_FrameBgHovered] = col(v.hovered.bg_fill);
    c[ImGuiCol_FrameBgActive] = col(v.active.bg_fill);
    c[ImGuiCol_TitleBg] = col(v.window_fill);
    c[ImGuiCol_TitleBgActive] = col(v.window_fill);
    c[ImGuiCol_TitleBgCollapsed] = col(v.window_fill);
    c[ImGuiCol_MenuBarBg] = col(v.panel_fill);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
    // The grab uses outline colours, since the inactive fill may be transparent and would make it
    // invisible.
    c[ImGuiCol_ScrollbarGrab] = col(v.inactive.bg_stroke.colour);
    c[ImGuiCol_ScrollbarGrabHovered] = col(v.hovered.bg_stroke.colour);
    c[ImGuiCol_ScrollbarGrabActive] = col(v.active.bg_stroke.colour);
    c[ImGuiCol_CheckMark] = col(v.active.fg_stroke.colour);
    c[ImGuiCol_SliderGrab] = col(v.active.bg_stroke.colour);
    c[ImGuiCol_SliderGrabActive] = col(v.active.bg_stroke.colour);
    c[ImGuiCol_Button] = col(v.inactive.bg_fill);
    c[ImGuiCol_ButtonHovered] = col(v.hovered.bg_fill);
    c[ImGuiCol_ButtonActive] = col(v.active.bg_fill);
    c[ImGuiCol_Header] = col(v.selection_bg);
    c[ImGuiCol_HeaderHovered] = col(v.hovered.bg_fill);
    c[ImGuiCol_HeaderActive] = col(v.active.bg_fill);
    c[ImGuiCol_Separator] = col(v.noninteractive.bg_stroke.colour);
    c[ImGuiCol_SeparatorHovered] = col(v.hovered.bg_stroke.colour);
    c[ImGuiCol_SeparatorActive] = col(v.active.bg_stroke.colour);
    c[ImGuiCol_Tab] = col(v.inactive.bg_fill);
    c[ImGuiCol_TabHovered] = col(v.hovered.bg_fill);
    c[ImGuiCol_TabActive] = col(v.active.bg_fill);
    c[ImGuiCol_TabUnfocused] = col(v.inactive.bg_fill);
    c[ImGuiCol_TabUnfocusedActive] = col(v.active.bg_fill);
    c[ImGuiCol_TableHeaderBg] = col(v.faint_bg);
    c[ImGuiCol_TableBorderStrong] = col(v.window_stroke.colour);
    c[ImGuiCol_TableBorderLight] = col(v.noninteractive.bg_stroke.colour);
    c[ImGuiCol_TableRowBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_TableRowBgAlt] = col(v.faint_bg);
    c[ImGuiCol_TextSelectedBg] = col(v.selection_bg);
    c[ImGuiCol_NavHighlight] = col(v.selection_stroke.colour);

    style.WindowPadding = ImVec2(s.window_margin, s.window_margin);
    style.WindowRounding = v.window_rounding;
    style.WindowBorderSize = v.window_stroke.width;
    style.ChildRounding = 0.0f;
    style.PopupRounding = v.menu_rounding;
    style.PopupBorderSize = v.window_stroke.width;
    // The toolkit has one rounding and one border width for all states, so the inactive state's
    // values stand for the others.
    style.FrameRounding = v.inactive.rounding;
    style.FrameBorderSize = v.inactive.bg_stroke.width;
    style.GrabRounding = v.inactive.rounding;
    style.TabRounding = v.inactive.rounding;
    style.ScrollbarRounding = v.inactive.rounding;
    style.ScrollbarSize = s.scroll_bar_width;
    style.ItemSpacing = ImVec2(s.item_spacing_x, s.item_spacing_y);
    style.ItemInnerSpacing = ImVec2(s.item_spacing_y, s.item_spacing_y);
    // The toolkit has no minimum widget height: grow the vertical padding until it is reached.
    float pad_y = std::max(s.button_padding_y, (s.interact_min_height - font_size) * 0.5f);
    style.FramePadding = ImVec2(s.button_padding_x, pad_y);
    style.IndentSpacing = s.indent;
    style.GrabMinSize = 10.0f;
    style.SelectableTextAlign = ImVec2(0.0f, 0.5f);
    // Has to follow the size assignments, as anything set later would miss the zoom. Border widths
    // aren't scaled by this call, so outlines stay thin at any zoom.
    style.ScaleAllSizes(st.zoom);
    ImGui::GetStyle() = style;
    ImGui::SetCurrentContext(previous);
}
}  // namespace

// Recomputes everything without checking whether it is needed; `apply` is the variant that skips
// unchanged settings.
void rebuild(ImGuiContext* ctx, const Settings& settings) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    detail::ContextState& st = detail::state(ctx);
    std::uint8_t index = resolve_index(settings.theme, st.system);
    // Stored for the whole process, so code that reads `current_palette` sees the new theme from
    // here on.
    g_theme_byte.store(index, std::memory_order_relaxed);
    const Palette& p = PALETTES[index];
    st.visuals = visuals_for(p, settings.buttons);
    float f = std::clamp(settings.font_size, 9.0f, 24.0f);
    // `clamp` passes NaN through because its comparisons are false, hence the separate test.
    // Infinite sizes are already held to the limits.
    if (std::isnan(settings.font_size)) f = 13.0f;
    st.dark_pref = p.dark;
    apply_style(st.style, f);
    // The zoom is recomputed only when the scale setting itself changed, so a new theme or font
    // size leaves `st.zoom` alone.
    if (!st.memo || st.memo->scale != settings.scale) {
        // A scale of 3 becomes zoom 2, and a scale that isn't finite becomes 1.
        float z = std::isfinite(settings.scale) ? std::clamp(settings.scale, 0.5f, 2.0f) : 1.0f;
        // Covers direct calls of `rebuild`; `apply` asks for a repaint in any case.
        if (z != st.zoom) st.repaint_requested = true;
        st.zoom = z;
    }
    // Needs the visuals, sizes and zoom settled above, since it reads all three from the state.
    write_imgui_style(ctx, st, f);
    // Fonts are only asked for here; `prepare_frame` bakes them before a later frame.
    for (const FontChoice& fc : st.style.text_styles) fonts::request(ctx, fc.family, fc.size);
    fonts::set_default(ctx, st.style.text_styles[static_cast<std::size_t>(TextStyle::Body)]);
    // Keeps the settings as given, not the limited values. With a scale of 3, storing the limited
    // 2 would make `apply` find a difference on every call and rebuild each time.
    st.memo = AppliedAppearance{settings.font_size, settings.scale, index,
                                static_cast<std::uint8_t>(settings.buttons)};
}

// Cheap enough to call every frame: unchanged settings cost a few comparisons and return false.
// True means that the style was rewritten and another frame was asked for.
bool apply(ImGuiContext* ctx, const Settings& settings) {
    if (!ctx) ctx = ImGui::GetCurrentContext();
    detail::ContextState& st = detail::state(ctx);
    std::uint8_t index = resolve_index(settings.theme, st.system);
    const auto& m = st.memo;
    // The shared byte is compared as well as the memo, because `set_theme_byte` or another
    // context's `rebuild` can change it without touching this context's memo.
    bool same = m && m->buttons == static_cast<std::uint8_t>(settings.buttons) &&
                m->font_size == settings.font_size && m->scale == settings.scale && m->palette == index &&
                read_byte() == index;
    if (same) return false;
    rebuild(ctx, settings);
    st.repaint_requested = true;
    return true;
}

// Draws in the order of the calls, so the fill comes first and the decoration lies on top. Lines
// stay one pixel wide at any zoom, while their spacing grows with it.
void paint_background(ImDrawList* dl, ImVec2 a, ImVec2 b) {
    const Palette& p = current_palette();
    const float z = zoom_factor();  // lengths below are in points
    // The corners are in pixels; `w` and `h` are converted to points so that the size limits below
    // don't depend on zoom. Positions multiply by `z` to get back to pixels.
    const float x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y, w = (x1 - x0) / z, h = (y1 - y0) / z;
    dl->AddRectFilled(a, b, to_imgui(p[Slot::plot_bg]), 0.0f);
    auto vline = [&](float x, float ya, float yb, Rgba c) {
        dl->AddLine({x, ya}, {x, yb}, to_imgui(c), 1.0f);
    };
    auto hline = [&](float y, float xa, float xb, Rgba c) {
        dl->AddLine({xa, y}, {xb, y}, to_imgui(c), 1.0f);
    };
    switch (p.decoration) {
        case DecorationStyle::None:
            return;
        case DecorationStyle::Graticule: {
            // Too small for a readable grid, so the plain fill remains. This also keeps the tick
            // loops finite: with a width of zero their step would be zero and `x` would never pass
            // `x1`.
            if (w < 24 || h < 24) return;
            // Ten columns by eight rows. Only inner lines are drawn, so the edges stay free.
            for (int k = 1; k <= 9; ++k) vline(x0 + k * w * z / 10, y0, y1, p[Slot::grid_minor]);
            for (int k = 1; k <= 7; ++k) hline(y0 + k * h * z / 8, x0, x1, p[Slot::grid_minor]);
            const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
            // Drawn after the minor lines, because the centre lines fall on the fifth vertical and
            // the fourth horizontal one and must cover them.
            vline(cx, y0, y1, p[Slot::grid_major]);
            hline(cy, x0, x1, p[Slot::grid_major]);
            for (int i = 0;; ++i) {
                float x = x0 + i * w * z / 50;
                if (x > x1) break;
                vline(x, cy - 3 * z, cy + 3 * z, p[Slot::grid_major]);
            }
            for (int i = 0;; ++i) {
                float y = y0 + i * h * z / 40;
                if (y > y1) break;
                hline(y, cx - 3 * z, cx + 3 * z, p[Slot::grid_major]);
            }
            return;
        }
        case DecorationStyle::GraphPaper: {
            if (w < 20 || h < 20) return;
            auto colour = [&](int n) {
                if (n % 10 == 0) return p[Slot::grid_major].times(0.75f);
                if (n % 5 == 0) return p[Slot::grid_minor];
                return p[Slot::grid_minor].times(0.55f);
            };
            for (int n = 0;; ++n) {
                float x = x0 + 5.0f * z * n;
                if (x > x1) break;
                vline(x, y0, y1, colour(n));
            }
            for (int n = 0;; ++n) {
                float y = y0 + 5.0f * z * n;
                if (y > y1) break;
                hline(y, x0, x1, colour(n));
            }
            return;
        }
        case DecorationStyle::RuledPaper: {
            if (h < 44) return;
            // Starts at 1 to leave the top edge without a rule. At zoom 1 a height of 100 gets
            // lines at 22, 44, 66 and 88; at zoom 2 they are 44 pixels apart.
            for (int n = 1;; ++n) {
                float y = y0 + 22.0f * z * n;
                if (y > y1) break;
                hline(y, x0, x1, p[Slot::grid_minor]);
            }
            // The margin line sits 38 points from the left and is left out when the area is too
            // narrow to contain it.
            if (w > 38) vline(x0 + 38 * z, y0, y1, p[Slot::cursor].times(0.35f));
            return;
        }
    }
}

}  // namespace theme
}  // namespace tarsk
