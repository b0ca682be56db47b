#pragma once
// The session statistics' content, window-free: the labelled figures of the laps (best,
// theoretical best, median, mean, consistency, drift), the best sectors and the speeds.
#include <optional>
#include <string>
#include <vector>

#include "plot_window/mod.hpp"

namespace plot_window::rapports {

struct StatRow {
    std::string label;
    std::string value;
    bool highlight = false;
    std::string hover;  // empty: none
};

struct SessionStats {
    bool no_data = true;
    std::string kept;                            // "8 / 11 laps"
    std::vector<StatRow> figures;                // best lap … drift
    std::vector<StatRow> sectors;                // empty: no sector section
    std::optional<std::vector<StatRow>> speeds;  // none without a speed channel
};

SessionStats session_stats(const PlotWindow& window, const Recording& rec);

}  // namespace plot_window::rapports
