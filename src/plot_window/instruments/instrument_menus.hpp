#pragma once
// Pieces shared by the instruments' right-click menus: weak captions, the per-curve sub-menus
// (colour, filter, linearisation, removal) and the "Channels" section that lists them.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "plot_window/editeurs.hpp"
#include "plot_window/mod.hpp"

namespace plot_window::inst {

void weak_caption(std::string_view text);

struct CurveMenuOptions {
    bool colour = true;         // the "Color" row
    bool remove_always = true;  // else only with more than one curve
};
// The separator, "Canaux"/"Channels" and one "● label" sub-menu per curve. Returns the curve whose
// removal was asked for; a linearisation edit goes to `lin`.
std::optional<std::size_t> channels_section(std::vector<Curve>& curves, const Recording& rec,
                                            std::optional<LinearizationRequest>& lin, std::uint64_t window_id,
                                            CurveMenuOptions options);
// channels_section on the window's curves: a linearisation edit goes to the window's slot, an
// asked-for removal is applied (dropping the window's instrument caches).
void curves_section(PlotWindow& w, const Recording& rec, CurveMenuOptions options);
// A linearisation edit stored in the window's slot (the channel panel applies it).
void store_linearization(PlotWindow& w, const std::optional<LinearizationRequest>& lin);

// The right-click popup of a body: opened by `open_now`, drawn while open.
bool begin_body_menu(const char* salt, std::uint64_t window_id, bool open_now);

}  // namespace plot_window::inst
