#pragma once
// The numeric table: the values of the window's curves on a regular time grid over the whole
// recording. The window-free rules; the body is in table_ui.hpp.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "plot_window/mod.hpp"

namespace plot_window::table_hist {

inline constexpr std::size_t table_row_limit = 2'000'000;
inline constexpr std::size_t table_copy_values = 200'000;

struct TableGrid {
    double start = 0.0, end = 1.0;
    double hz = 1.0, dt = 1.0;
    int decimals = 2;
    std::size_t rows = 1;
    std::size_t rows_uncapped = 1;  // before the row limit
    std::size_t cursor_row = 0;
    double time(std::size_t r) const { return start + static_cast<double>(r) * dt; }
};
TableGrid table_grid(const Recording& rec, double table_hz, double cursor);

// The time cell (localised) and a value cell of a curve at row time t (three decimals, "NaN").
std::string table_time_text(const TableGrid& g, std::size_t r);
std::string table_value_text(const Recording& rec, const Curve& c, double t);

// Rows first … end − 1 built for the visible span [top, bottom] of the content.
struct RowSpan {
    std::size_t first = 0, end = 0;
};
RowSpan visible_rows(double top, double bottom, double pitch, std::size_t rows);
// Row under a pointer at content offset y.
std::size_t row_at(double y, double pitch, std::size_t rows);
// Scroll that puts the cursor row at 40 % of the visible height.
double follow_scroll(std::size_t cursor_row, double pitch, double visible_height);

// The channels' native rates, grouped within 1 %, highest first.
struct RateGroup {
    double rate = 0.0;
    std::string names;
};
std::vector<RateGroup> rate_groups(const Recording& rec, std::span<const Curve> curves);
// "100 Hz  ·  speed, rpm" (no decimals from 1 Hz, two below; names cut to 41 characters + "…").
std::string rate_group_text(const RateGroup& g);
bool rate_selected(double table_hz, double group_rate);

// The clipboard text (C numbers), with how many of the table's rows it holds.
struct TableCopy {
    std::string text;
    std::size_t lines = 0, rows = 0;
};
TableCopy table_copy(const Recording& rec, std::span<const Curve> curves, const TableGrid& g);
// "N of M rows copied", and the note shown under the header while the grid is capped (else empty).
std::string table_copy_status(const TableCopy& c);
std::string table_cap_note(const TableGrid& g);

}  // namespace plot_window::table_hist
