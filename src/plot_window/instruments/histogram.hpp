#pragma once
// The histogram's window-free rules: bins used, the distribution of a curve over a period, the
// bin of a value and the readout texts.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "plot_window/instruments/instrument_caches.hpp"

namespace plot_window::table_hist {

std::size_t hist_bins_used(std::size_t stored);
// Distribution of the values whose times lie in the period (shifted back by shift_x); all values
// without a period.
HistResult hist_compute(std::span<const double> times, std::span<const double> values,
                        std::optional<std::pair<double, double>> period, double shift_x, std::size_t bins);
// trunc((v − lo) / max(hi − lo, ε) × bins) held within 0 … bins − 1.
std::size_t hist_bin_of(double v, double lo, double hi, std::size_t bins);
// The lo / hi texts with the range's decimals (localised).
std::string hist_range_text(double v, double lo, double hi);
// "pic 12.5 %" / "peak 60.0 s" and a bin's share ("20.0 %", "60.0 s"), localised.
std::string hist_peak_text(double peak_fraction, bool percent, double duration);
std::string hist_share_text(double fraction, bool percent, double duration);

}  // namespace plot_window::table_hist
