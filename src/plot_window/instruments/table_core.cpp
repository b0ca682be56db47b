/*
 * Lays a regular time grid over the recording and answers the table's questions about it: which
 * rows are visible, which one lies under a pointer and what each cell says. table_grid comes
 * first, since the texts, the copy and the notes read its row counts, step and decimals. Rows are
 * not stored; their times are computed from the start and step on demand. The rate groups are
 * built separately from the curves' channels.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "plot_window/instruments/instrument_data.hpp"
#include "plot_window/instruments/table.hpp"
#include "plot_window/time_graph/time_graph.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace plot_window::table_hist {

TableGrid table_grid(const Recording& rec, double table_hz, double cursor) {
    TableGrid g;
    if (!rec.time.empty() && rec.time.back() > rec.time.front()) {
        g.start = rec.time.front();
        g.end = rec.time.back();
    }
    // clamp would let a NaN through, so it is replaced by the lowest rate.
    g.hz = std::isnan(table_hz) ? 0.01 : std::clamp(table_hz, 0.01, 10000.0);
    g.dt = 1.0 / g.hz;
    // Enough decimals to tell neighbouring rows apart: 250 Hz has a step of 0.004 s and gets 3.
    // Coarser steps still get 2.
    g.decimals = std::clamp(static_cast<int>(-std::floor(std::log10(g.dt))), 2, 6);
    // Counts both ends: 10 s at 100 Hz gives 1001 rows.
    const double span_rows = std::floor((g.end - g.start) * g.hz) + 1.0;
    g.rows_uncapped = std::max<std::size_t>(sys::base::saturating_cast<std::size_t>(span_rows), 1);
    // At 10,000 Hz, a recording of 300 s would need 3,000,001 rows; the grid then stops after
    // 2,000,000, just short of 200 s.
    g.rows = std::min(g.rows_uncapped, table_row_limit);
    // Picks the nearest row: 0.126 s at 100 Hz from a start of 0 gives 12.6 and so row 13. A
    // cursor outside the grid goes to its first or last row.
    const double r = std::round((cursor - g.start) * g.hz);
    g.cursor_row = std::min(sys::base::saturating_cast<std::size_t>(std::max(r, 0.0)), g.rows - 1);
    return g;
}

std::string table_time_text(const TableGrid& g, std::size_t r) {
    return sys::i18n::localize_number_text(sys::base::fixed(g.time(r), g.decimals));
}

std::string table_value_text(const Recording& rec, const Curve& c, double t) {
    return sys::i18n::localize_number_text(sys::base::fixed(inst::value_at_cursor(rec, c, t), 3));
}

RowSpan visible_rows(double top, double bottom, double pitch, std::size_t rows) {
    if (!(pitch > 0.0) || rows == 0) return {};
    std::size_t first = sys::base::saturating_cast<std::size_t>(std::floor(std::max(top, 0.0) / pitch));
    // One row more than needed is included. At a pitch of 22, a view from 440 to 660 gives rows 20
    // up to but not including 31.
    std::size_t end = sys::base::saturating_cast<std::size_t>(std::ceil(std::max(bottom, 0.0) / pitch)) + 1;
    if (end > rows) {
        // When the view reaches past the end, the span moves back and keeps its length. With 100
        // rows and a view from 2090 to 2310, 95 to 106 becomes 89 to 100. The inner minimum stops
        // the unsigned subtraction from wrapping.
        const std::size_t count = end - std::min(first, end);
        end = rows;
        first = rows > count ? rows - count : 0;
    }
    return {std::min(first, end), end};
}

std::size_t row_at(double y, double pitch, std::size_t rows) {
    if (rows == 0 || !(pitch > 0.0)) return 0;
    // The pitch includes the spacing, so the gap below a row counts as that row.
    const double r = std::floor(y / pitch);
    return std::min(sys::base::saturating_cast<std::size_t>(std::max(r, 0.0)), rows - 1);
}

double follow_scroll(std::size_t cursor_row, double pitch, double visible_height) {
    // Row 100 at a pitch of 22 in a view 500 high gives 2200 - 200 = 2000. Rows near the top stop
    // at 0.
    return std::max(0.0, static_cast<double>(cursor_row) * pitch - 0.4 * visible_height);
}

std::vector<RateGroup> rate_groups(const Recording& rec, std::span<const Curve> curves) {
    std::vector<RateGroup> groups;
    for (const Curve& c : curves) {
        if (c.channel >= rec.channels.size()) continue;
        const Channel& ch = rec.channels[c.channel];
        const double r = recording::data::channel_rate_hz(rec, ch);
        if (!(r > 0.0)) continue;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const RateGroup& g) {
            // Compares with the rate of the group's first channel, which later members do not
            // change. 100.8 Hz joins a group of 100, as 0.8 is below 1.008.
            return std::abs(g.rate - r) <= 0.01 * std::max(r, g.rate);
        });
        if (it != groups.end())
            it->names += ", " + ch.name;
        else
            groups.push_back({r, ch.name});
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const RateGroup& a, const RateGroup& b) { return a.rate > b.rate; });
    return groups;
}

std::string rate_group_text(const RateGroup& g) {
    std::string names = g.names;
    std::size_t count = 0, cut = names.size();
    for (std::size_t pos = 0; pos < names.size();) {
        // Marks the byte where the 42nd character starts, so the cut cannot split a multi-byte
        // character.
        if (count == 41) cut = pos;
        sys::base::decode_utf8(names, pos);
        ++count;
    }
    // A text of exactly 42 characters stays whole, since 41 plus the ellipsis would be no shorter.
    if (count > 42) names = names.substr(0, cut) + "\u2026";
    return sys::base::fixed(g.rate, g.rate >= 1.0 ? 0 : 2) + " Hz  \u00b7  " + names;
}

bool rate_selected(double table_hz, double group_rate) {
    // Half the grouping tolerance, so two groups from rate_groups cannot both show as selected. A
    // group of 100 Hz matches from 99.5 to 100.5.
    return std::abs(table_hz - group_rate) <= 0.005 * group_rate;
}

TableCopy table_copy(const Recording& rec, std::span<const Curve> curves, const TableGrid& g) {
    TableCopy out;
    // Counts the rows before the table's limit, so the status message compares the copy with the
    // full grid.
    out.rows = g.rows_uncapped;
    // The limit applies to values, not rows: four curves allow 50,000 rows.
    out.lines = std::min(g.rows, table_copy_values / std::max<std::size_t>(1, curves.size()));
    std::string& s = out.text;
    // An estimate of the text's size to save reallocations; longer numbers still fit because the
    // string can grow.
    s.reserve((out.lines + 1) * (12 + 14 * curves.size()));
    s += "t (s)";
    for (const Curve& c : curves) s += "\t" + curve_label(rec, c);
    s += '\n';
    const int time_decimals = std::max(g.decimals, 3);
    std::vector<std::span<const double>> ts, vs;
    for (const Curve& c : curves) ts.push_back(inst::times(rec, c)), vs.push_back(inst::values(rec, c));
    fmt::memory_buffer buf;
    for (std::size_t r = 0; r < out.lines; ++r) {
        const double t = g.time(r);
        buf.clear();
        fmt::format_to(std::back_inserter(buf), "{:.{}f}", t, time_decimals);
        for (std::size_t k = 0; k < curves.size(); ++k) {
            // Row times are displayed times, so each curve's shift is removed before looking into
            // its own samples.
            const double v = value_at(ts[k], vs[k], t - curves[k].shift_x, curves[k].nan_bridge);
            buf.push_back('\t');
            if (std::isnan(v))
                fmt::format_to(std::back_inserter(buf), "NaN");
            else if (std::isinf(v))
                fmt::format_to(std::back_inserter(buf), "{}", v > 0 ? "inf" : "-inf");
            else
                fmt::format_to(std::back_inserter(buf), "{:.6f}", v);
        }
        buf.push_back('\n');
        s.append(buf.data(), buf.size());
    }
    return out;
}

std::string table_copy_status(const TableCopy& c) {
    // The format is picked by language at run time, so it needs fmt::runtime, and both versions
    // must use the same placeholders.
    return fmt::format(fmt::runtime(sys::tr("{} lignes sur {} copiées", "{} of {} rows copied")), c.lines,
                       c.rows);
}

std::string table_cap_note(const TableGrid& g) {
    if (g.rows_uncapped <= g.rows) return {};
    return fmt::format(fmt::runtime(sys::tr("{} lignes sur {} affichées (limite de la table)",
                                            "{} of {} rows shown (the table's limit)")),
                       g.rows, g.rows_uncapped);
}

}  // namespace plot_window::table_hist
