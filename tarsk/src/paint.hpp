#pragma once
// Low-level pieces shared by the widgets: ids from fixed salts, measured text runs, frames.
#include <string>
#include <string_view>
#include <vector>

#include "fonts.hpp"
#include "imgui.h"
#include "tarsk.hpp"
#include "theme.hpp"

namespace tarsk::paint {

// An id from the current id stack, a fixed salt and a text, hashed as plain bytes
// (the toolkit's own id hashing treats "###" specially, outside text must not reach it).
ImGuiID make_id(std::string_view salt, std::string_view text);

struct TextRun {
    fonts::FontId font;
    std::string_view text;
    Rgba colour;
    float letter_spacing = 0.0f;  // points between characters
};
ImVec2 measure(const TextRun& run);
// The run's text when it fits in `width`, else its longest start (whole characters) followed by
// "…" that does.
std::string elide(const TextRun& run, float width);
// The run's text in lines no wider than `width`, broken at spaces; a word wider than a line is
// elided.
std::vector<std::string> wrap(const TextRun& run, float width);
void draw_text(ImDrawList* dl, ImVec2 pos, const TextRun& run);

// Hovered in the previous frame: the rectangles that this id had then (any of them).
bool hovered_last_frame(ImGuiID id);
void remember_rect(ImGuiID id, ImVec2 min, ImVec2 max);
// Drops what was remembered for a context that goes away.
void forget_context(ImGuiContext* ctx);

// Reserves a rectangle in the layout and registers it for interaction.
struct Item {
    ImGuiID id = 0;
    ImVec2 min, max;
    bool visible = true;
    bool hovered = false, held = false, pressed = false;
};
// Senses clicks when `clicks` is set, hovering only otherwise.
Item add_item(ImGuiID id, ImVec2 size, bool clicks, bool enabled = true);
Response response_of(const Item& item, bool enabled = true);

Rgba body_text_colour();

// Texts drawn by the framework, recorded while a capture list is set (test harness).
struct DrawnText {
    std::string text;
    Rgba colour;
    float x = 0, y = 0;
    float w = 0, h = 0;  // its measured size (0 for a widget's text)
};
void set_text_capture(std::vector<DrawnText>* sink);
void record_text(std::string_view text, Rgba colour, ImVec2 pos);
std::string upper(std::string_view text);

}  // namespace tarsk::paint
