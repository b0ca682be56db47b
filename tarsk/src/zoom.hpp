#pragma once
// UI zoom: the ladder of factors, its commands, shortcuts, menu entries and status-bar control.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "theme.hpp"
#include "widgets/command_palette.hpp"

struct ImGuiContext;

namespace tarsk::zoom {

inline constexpr std::array<float, 11> LADDER = {0.5f, 0.67f, 0.75f, 0.8f,  0.9f, 1.0f,
                                                 1.1f, 1.25f, 1.5f,  1.75f, 2.0f};
inline constexpr float TOLERANCE = 0.001f;
inline constexpr std::string_view ZOOM_IN = "trelvo.zoom.in";
inline constexpr std::string_view ZOOM_OUT = "trelvo.zoom.out";
inline constexpr std::string_view ZOOM_RESET = "trelvo.zoom.reset";

float step_up(float s);
float step_down(float s);
// "125 %" in French (no-break space), "125%" in English.
std::string percent_text(float s);

bool apply_command(std::string_view id, Settings& settings);
bool handle_keys(ImGuiContext* ctx, Settings& settings);
std::vector<PaletteCommand> palette_commands(std::string_view group);
bool menu_entries(Settings& settings);
bool status_controls(Settings& settings, const Palette& palette);
// The status-bar row hosting the zoom buttons.
bool control(Settings& settings);

}  // namespace tarsk::zoom
