#pragma once
// The body of every plot window: a drop zone for channels around the drawing of its kind, the
// controls of a floating window's title row and the centred hints of empty bodies.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "plot_window/mod.hpp"

namespace plot_window {

// The hint an empty body shows instead of its content, or none when it has something to draw.
std::optional<std::string_view> body_hint(const PlotWindow& w);

// Draws the body of `w` in the remaining space inside a channel drop zone; returns the channel
// index released over the body in this frame.
std::optional<std::size_t> show_body(PlotWindow& w, const Recording& rec, double& cursor);

// Right-to-left part of a floating title row: close, maximise, (X/Y) auto-zoom, then the title.
void title_bar_controls(PlotWindow& w);
void title_bar_label(const std::string& title);

// Hints centred in the remaining space.
void drop_hint_channels();
void drop_hint_table();
void drop_hint_xy();
void centered_hint(std::string_view text);

}  // namespace plot_window
