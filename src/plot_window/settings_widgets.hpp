#pragma once
// Small widgets of the windows' settings menus: a number field, the curve list with removal, and
// the rows of the channel picker.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "plot_window/mod.hpp"

namespace plot_window {

// A label and a 76-point text field editing `value`; either decimal separator. Commits when the
// field is left with an edited text that reads as a finite number. True on the frame it changed.
bool num_input(std::string_view salt, std::string_view label, double& value);
// The "Channels" section: one row per curve with a remove button; applies a removal after drawing.
void curve_list_editor(PlotWindow& window, const Recording& rec);
// Selectable rows of the channel picker; returns the clicked channel index.
std::optional<std::size_t> channel_picker_rows(const Recording& rec, std::span<const std::size_t> matching,
                                               std::optional<std::size_t> current);

}  // namespace plot_window
