#pragma once
// House-style widgets: menu entries, icon buttons, badges, key hints, status dot, chips.
// Every text is drawn as plain text (never a format string); ids come from fixed salts.
#include <optional>
#include <string_view>

#include "tarsk.hpp"
#include "theme.hpp"

namespace tarsk {

enum class BadgeKind : std::uint8_t { Neutral = 0, Accent = 1, Success = 2, Warning = 3, Error = 4 };
enum class ChipStyle : std::uint8_t { Selected = 0, Plain = 1, Primary = 2, Disabled = 3 };

// Text and fill colours of a badge kind in the current palette.
std::pair<Rgba, Rgba> badge_colours(BadgeKind kind);

Response menu_item(std::string_view icon, std::string_view label,
                   std::optional<std::string_view> shortcut = {});
Response menu_item_tinted(std::string_view icon, std::string_view label,
                          std::optional<std::string_view> shortcut, std::optional<Rgba> colour);
Response menu_check_item(std::string_view icon, std::string_view label, bool checked);

Response icon_button(std::string_view icon, Rgba tint);
Response icon_text_button(std::optional<std::string_view> icon, std::string_view text);

// A framed button with an optional 14-point icon and a plain text; `salt` and the text make its id.
struct FramedButton {
    std::string_view salt;
    std::optional<std::string_view> icon;
    std::string_view text;
    fonts::FontId font;
    Rgba icon_tint;
    float min_height = 26.0f;  // points
};
ImVec2 framed_button_size(const FramedButton& b);
Response framed_button(const FramedButton& b);

Response badge(BadgeKind kind, std::string_view text, std::optional<std::string_view> icon = {});
Response badge_colored(std::string_view text, std::optional<std::string_view> icon, Rgba text_colour,
                       Rgba fill);
Response badge_mono(std::string_view text);
Response key_cap(std::string_view key, std::string_view description);
Response status_dot(Rgba colour);

Response chip(std::string_view text, ChipStyle style);
Response toggle_badge(bool& value, std::string_view text);

// Colours chosen for a chip style (hovered or not): fill, outline, text.
struct ChipColours {
    Rgba fill, outline, text;
};
ChipColours chip_colours(ChipStyle style, bool hovered);

// A tooltip of plain text, wrapped so that it fits on the screen however long the text.
void tooltip_text(std::string_view text);

}  // namespace tarsk
