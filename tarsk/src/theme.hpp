#pragma once
// Theme palettes, the appearance record, the toolkit visuals built from them and themed plot backgrounds.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct ImDrawList;
struct ImGuiContext;
struct ImGuiStyle;
struct ImVec2;

namespace tarsk {

// A colour as the palette stores it: R, G, B, A bytes, alpha premultiplied.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    static constexpr Rgba hex(std::uint32_t rrggbbaa) {
        return {std::uint8_t(rrggbbaa >> 24), std::uint8_t(rrggbbaa >> 16), std::uint8_t(rrggbbaa >> 8),
                std::uint8_t(rrggbbaa)};
    }
    constexpr std::uint32_t to_hex() const {
        return (std::uint32_t(r) << 24) | (std::uint32_t(g) << 16) | (std::uint32_t(b) << 8) | a;
    }
    // All four channels multiplied by k and rounded: a fainter, more transparent colour.
    Rgba times(float k) const;
    bool transparent() const { return a == 0; }
    friend constexpr bool operator==(Rgba, Rgba) = default;
};

// The toolkit's packed colour (straight alpha).
std::uint32_t to_imgui(Rgba c);
inline constexpr Rgba TRANSPARENT{0, 0, 0, 0};

enum class Slot : std::uint8_t {
    series_0,
    series_1,
    series_2,
    series_3,
    series_4,
    series_5,
    series_6,
    series_7,
    panel_bg,
    bar_bg,
    window_bg,
    field_bg,
    faint_bg,
    hover_bg,
    pressed_bg,
    separator,
    border,
    border_hover,
    border_strong,
    text,
    text_secondary,
    text_weak,
    text_faint,
    accent,
    accent_hover,
    accent_soft,
    accent_bg,
    accent_border,
    on_accent,
    error,
    error_bg,
    error_border,
    on_error,
    success,
    success_bg,
    warning,
    warning_bg,
    warning_border,
    shadow,
    plot_bg,
    plot_label,
    plot_text,
    cursor,
    grid_major,
    grid_minor,
    plot_axis,
    positive,
    negative
};
inline constexpr std::size_t SLOT_COUNT = 48;
std::string_view slot_name(Slot s);
std::optional<Slot> slot_by_name(std::string_view name);

enum class DecorationStyle : std::uint8_t { None = 0, Graticule = 1, GraphPaper = 2, RuledPaper = 3 };

struct Palette {
    std::array<Rgba, SLOT_COUNT> colours;
    DecorationStyle decoration;
    bool dark;
    Rgba operator[](Slot s) const { return colours[static_cast<std::size_t>(s)]; }
};

inline constexpr std::size_t PALETTE_COUNT = 5;
// Paper, Night, Oscilloscope, Lab, Draft.
extern const std::array<Palette, PALETTE_COUNT> PALETTES;

enum class ThemeChoice : std::uint8_t { System, Paper, Night, Oscilloscope, Lab, Draft };
enum class ButtonStyle : std::uint8_t { Filled = 0, Hairline = 1 };

// Appearance settings kept in the preferences; never corrected in place.
struct Settings {
    ThemeChoice theme = ThemeChoice::Paper;
    float font_size = 13.0f;
    ButtonStyle buttons = ButtonStyle::Filled;
    float scale = 1.0f;
};

namespace theme {

// What the operating system reports about its theme.
enum class SystemTheme : std::uint8_t { Unknown, Light, Dark };

// The platform layer (or a test) tells the framework the system theme of a GUI context.
void set_system_theme(ImGuiContext* ctx, SystemTheme theme);
SystemTheme system_theme(ImGuiContext* ctx);

const Palette& current_palette();
std::uint8_t current_index();
bool has_background_decoration();
// Writes the process-wide theme byte (tests use it to simulate a damaged value).
void set_theme_byte(std::uint8_t value);

std::uint8_t resolve_index(ThemeChoice choice, SystemTheme system);
const char* choice_label(ThemeChoice choice);

struct Stroke {
    float width = 0.0f;
    Rgba colour;
    friend bool operator==(const Stroke&, const Stroke&) = default;
};
struct Shadow {
    Rgba colour;
    float offset_x = 0, offset_y = 0, blur = 0, spread = 0;
};
struct WidgetVisuals {
    Rgba bg_fill, weak_bg_fill;
    Stroke bg_stroke;  // outline
    Stroke fg_stroke;  // text and icons
    float rounding = 4.0f;
    float expansion = 0.0f;
};
struct Visuals {
    bool dark = false;
    WidgetVisuals noninteractive, inactive, hovered, active, open;
    Rgba panel_fill, window_fill;
    Stroke window_stroke;
    float window_rounding = 10.0f, menu_rounding = 6.0f;
    Shadow window_shadow, popup_shadow;
    Rgba extreme_bg, text_edit_bg, code_bg, faint_bg, weak_text, hyperlink, warn_fg, error_fg;
    Rgba selection_bg;
    Stroke selection_stroke;
    bool indent_has_left_vline = false, striped = false, slider_trailing_fill = true;
    Rgba strong_text() const { return active.fg_stroke.colour; }
};

Visuals visuals_for(const Palette& p, ButtonStyle buttons);

// Text styles of the style table (sizes in points).
enum class TextStyle : std::uint8_t { Small, Body, Button, Heading, Monospace, Micro };
struct FontChoice {
    std::string_view family;
    float size = 13.0f;
};
struct StyleSettings {
    float item_spacing_x = 8, item_spacing_y = 6;
    float button_padding_x = 9, button_padding_y = 4;
    float interact_min_height = 24, interact_min_width = 40;
    float window_margin = 10, menu_margin = 6;
    float indent = 16, slider_width = 120, combo_width = 120, scroll_bar_width = 8;
    bool floating_scroll_bars = true;
    std::array<FontChoice, 6> text_styles;  // by TextStyle
};
// Sets spacing and the text-style table; font_size is clamped to [9, 24] by the caller.
void apply_style(StyleSettings& s, float font_size);

// The framework's current visuals and style of a GUI context.
const Visuals& current_visuals(ImGuiContext* ctx = nullptr);
const StyleSettings& current_style(ImGuiContext* ctx = nullptr);
FontChoice text_style(TextStyle style);
// Whether the toolkit's own light/dark preference is dark.
bool prefers_dark(ImGuiContext* ctx = nullptr);

// Every frame before drawing: rebuilds only when something changed. Returns true when it rebuilt.
bool apply(ImGuiContext* ctx, const Settings& settings);
void rebuild(ImGuiContext* ctx, const Settings& settings);

struct AppliedAppearance {
    float font_size = 0, scale = 0;
    std::uint8_t palette = 0, buttons = 0;
};
std::optional<AppliedAppearance> applied_memo(ImGuiContext* ctx);

// Paints the current palette's plot background into the rectangle.
void paint_background(ImDrawList* painter, ImVec2 min, ImVec2 max);

// The toolkit's zoom factor of a context (points to pixels).
float zoom_factor(ImGuiContext* ctx = nullptr);

}  // namespace theme
}  // namespace tarsk
