#pragma once
// The delta report's rows, window-free: a reference lap cut into segments along the distance
// (sectors, corners or fixed steps), the reference's time per segment and, per other source, the
// time lost or gained in the segment and since the lap start.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/corners.hpp"
#include "plot_window/reports/rapports.hpp"
#include "records/circuits.hpp"
#include "records/prefs_enums.hpp"

namespace plot_window::rapports {

struct DeltaRow {
    std::optional<std::pair<double, double>> range;  // the segment on the reference's time base
    std::string name;
    std::vector<std::pair<double, double>> deltas;  // per other source: segment, cumulative
    double ref_time = 0.0;
};

// Everything the rows depend on, compared field by field.
struct DeltaKey {
    std::vector<ReportSource> sources;
    SegMode mode = SegMode::Sectors;
    double step = 200.0;
    CornerConfig corners;
    std::vector<Seg> splits;
    std::string lat, lng;    // the position channels the profiles are built on
    std::uint64_t data = 0;  // fingerprint of the current recording's data
    friend bool operator==(const DeltaKey&, const DeltaKey&) = default;
};

struct DeltaCache {
    DeltaKey key;
    std::vector<DeltaRow> rows;
    double total = 0.0;
    std::optional<std::size_t> reference;  // index of the reference among the sources
};

DeltaKey delta_key(const PlotWindow& window, const Recording& rec, std::vector<ReportSource> sources);
DeltaCache compute_delta(DeltaKey key, const Recording& rec);
// The window's rows, recomputed only when the key differs from the cached one.
const DeltaCache& delta_rows_cached(PlotWindow& window, const Recording& rec,
                                    std::vector<ReportSource> sources);

// Palette entry of a signed time cell: 47 (loss) above 0.001 s, 46 (gain) below −0.001 s, else 40.
std::uint8_t delta_colour_index(double v);

}  // namespace plot_window::rapports
