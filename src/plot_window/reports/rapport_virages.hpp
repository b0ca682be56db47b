#pragma once
// The corner report's rows, window-free: the corners of a reference lap detected from its GPS
// track, measured on every source that covers them.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/corners.hpp"
#include "plot_window/reports/rapports.hpp"

namespace plot_window::rapports {

struct CornerRow {
    CornerMetrics metrics;
    bool follow_up = false;
    double delta = 0.0;  // time in the corner less the first row's of the same corner
    std::string label;
    Corner corner;
    Rgba8 colour{};
    bool first_of_corner = false;
    std::size_t source = 0;  // index among the key's sources
};

struct CornerKey {
    std::vector<ReportSource> sources;
    CornerConfig corners;
    std::string lat, lng;
    std::uint64_t data = 0;
    friend bool operator==(const CornerKey&, const CornerKey&) = default;
};

struct CornerCache {
    CornerKey key;
    std::vector<CornerRow> rows;
};

CornerKey corner_key(const PlotWindow& window, const Recording& rec, std::vector<ReportSource> sources);
CornerCache compute_corner_rows(CornerKey key, const Recording& rec);
const CornerCache& corner_rows_cached(PlotWindow& window, const Recording& rec,
                                      std::vector<ReportSource> sources);

// The row's hover text: label, side, radius, angle, length and the click hint, localised.
std::string corner_hover(const Corner& c);
// The highest corner number among the rows.
std::uint64_t corner_count(const std::vector<CornerRow>& rows);

}  // namespace plot_window::rapports
