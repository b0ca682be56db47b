#pragma once
// Rows of the numeric table window: one row per grid time, a time cell and one value cell per
// curve, the cursor row highlighted.
#include <cstddef>
#include <optional>
#include <span>

#include "fonts.hpp"
#include "plot_window/mod.hpp"
#include "theme.hpp"

namespace plot_window::table_hist {

// What the table body hands to its rows.
struct RowContext {
    double t0 = 0.0, dt = 1.0;
    std::optional<std::size_t> cursor_row;
    tarsk::Rgba cursor_colour, other_colour;
    float row_height = 18.0f;
    int time_decimals = 2;
    tarsk::fonts::FontId font;
    std::span<const Curve> curves;
    const Recording* rec = nullptr;
    float column_width = 80.0f;
};

// The curve's sample nearest in time to t − shift (the earlier on a tie); NaN without samples.
double value_at(const Curve& c, const Recording& rec, double t);
// A colour of the other rows: every byte × 0.75 + 0.5, truncated.
Rgba8 dimmed(Rgba8 c);

// Rows first..last−1.
void table_rows(std::size_t first, std::size_t last, const RowContext& ctx);
// One row at time t.
void table_row(double t, bool cursor, const RowContext& ctx);

}  // namespace plot_window::table_hist
