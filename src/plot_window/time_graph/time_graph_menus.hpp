#pragma once
// The time graph's context menu with its curve, cursor-settings, areas and zoom submenus, the
// band row shared with the X/Y window, and the window-free commands behind them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plot_window/editeurs.hpp"
#include "plot_window/mod.hpp"
#include "plot_window/time_graph/time_graph.hpp"

namespace plot_window {

// ---- Window-free commands ---------------------------------------------------------------

// The five zoom commands of the time graph: the visible range pushed on the undo list (at most
// 50), the redo list emptied, the range asked for in pending_x_range. Zooming keeps the cursor's
// X in place and clips to the extent; an unordered or NaN visible range is left alone.
void tg_show_all(PlotWindow& w, Range visible, Range extent);
void tg_zoom(PlotWindow& w, Range visible, Range extent, double cursor_x, double k);
void tg_undo(PlotWindow& w, Range visible);
void tg_redo(PlotWindow& w, Range visible);

// The fixed shared scale over every curve's full range; 0 … 1 when there is none.
YLayout shared_fixed_bounds(std::span<const Curve> curves);
// Areas submenu commands.
void add_area(std::vector<float>& heights);
void remove_last_area(std::vector<Curve>& curves, std::vector<float>& heights);
// Reference-line toggles of the curve menu.
void toggle_ref_kind(std::vector<RefLine>& lines, RefLine::Kind kind);
bool has_ref_kind(std::span<const RefLine> lines, RefLine::Kind kind);
// The band row's rule: top in 0…0.98, bottom in top + 0.02 … 1 (percentages in).
void set_band(Curve& c, double top_pct, double bottom_pct);
// The arrow-key step in ms as used: 0.1 … 60000, the default 10 for NaN and infinities.
double usable_step_ms(double step_ms);
// "● name [unit]" of a curve row.
std::string curve_row_label(const Recording& rec, const Curve& c);
// Outside text made safe as a menu label: the toolkit's "##" marks are broken up.
std::string safe_label(std::string_view text);
// The Go-to text of a cursor time: three decimals, localised.
std::string goto_text_of(double cursor);
// The key presses the menus announce besides the zoom (Tab, H, Esc).
struct SelectionKeys {
    bool tab = false, hide = false, escape = false;
};
void apply_selection_keys(const SelectionKeys& k, PlotWindow& w);

// ---- Drawing ----------------------------------------------------------------------------

// "Couleur" and a colour button (picker with alpha) on a curve's colour.
void curve_color_row(Rgba8& c, const std::string& id);
// A submenu titled by outside text drawn in a colour, with an id of our own.
bool coloured_menu(const std::string& label, const Rgba8& colour, const std::string& id);
// The "top/bottom %" row on man_top/man_bottom; true when changed.
bool band_row(Curve& c, std::uint64_t window_id, std::size_t index);

namespace trace_temps {
struct MenuInputs {
    double cursor = 0.0;
    Range visible{0.0, 1.0};
    Range extent{0.0, 1.0};
    const std::optional<XMapping>* map = nullptr;
    Range stored_visible{0.0, 1.0};
};
void context_menu(PlotWindow& w, const Recording& rec, const MenuInputs& in,
                  std::optional<LinearizationRequest>& lin);
void curve_menu(Curve& c, const Recording& rec, std::optional<LinearizationRequest>& lin, Range visible,
                std::uint64_t window_id, std::size_t index, std::size_t areas, bool manual,
                std::optional<std::size_t>& remove);
void settings_menu(PlotWindow& w, double cursor);
void areas_menu(std::vector<Curve>& curves, std::vector<float>& heights);
void zoom_menu(PlotWindow& w, Range visible, Range extent, const std::optional<XMapping>& map, double cursor);
}  // namespace trace_temps

// A key pressed this frame with logical modifiers: a plain key with Shift or Alt but never Ctrl,
// a Ctrl key with or without Shift and Alt. The press is consumed.
bool take_plain_key(int key);
bool take_ctrl_key(int key);
// A key pressed with Shift and without Ctrl, Alt ignored.
bool take_shift_key(int key);

}  // namespace plot_window
