/*
 * Stateless arithmetic and text for the lap trend: it takes one figure from a lap's statistics,
 * finds the vertical range of a series of such figures, turns a pointer position into a lap index
 * and writes the read-out lines. A non-finite figure stands for a lap with nothing to plot, so the
 * range skips it and the curve line prints it as NaN. The functions share no data and can be
 * called in any order.
 */
#include <algorithm>
#include <cmath>

#include "plot_window/reports/rapports.hpp"
#include "plot_window/reports/tendance.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace plot_window::rapports {

const char* trend_stat_name(TrendStat s) {
    switch (s) {
        case TrendStat::Max:
            return "max";
        case TrendStat::Min:
            return "min";
        case TrendStat::Avg:
            return sys::tr("moy", "avg");
        case TrendStat::Range:
            return sys::tr("étendue", "range");
    }
    // A value matching no case reads as the maximum, in step with the fallback of trend_value.
    return "max";
}

double trend_value(const LapStat& s, TrendStat stat) {
    switch (stat) {
        case TrendStat::Max:
            return s.max;
        case TrendStat::Min:
            return s.min;
        case TrendStat::Avg:
            return s.mean;
        case TrendStat::Range:
            return s.max - s.min;
    }
    return s.max;
}

std::pair<double, double> trend_range(std::span<const double> values) {
    double lo = INFINITY, hi = -INFINITY;
    for (double v : values)
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    // lo is still infinite only if no finite value was met.
    if (!std::isfinite(lo)) return {0.0, 1.0};
    if (lo == hi) {
        // A flat series at 200 gives 190 to 210; one at 4 gives 3.5 to 4.5, as 5 % would be only
        // 0.2.
        const double d = std::max(std::abs(lo) * 0.05, 0.5);
        return {lo - d, lo + d};
    }
    return {lo, hi};
}

// The division rounds down: up to 23 laps each get a label, 24 laps every second one.
std::size_t trend_label_step(std::size_t laps) {
    return std::max<std::size_t>(laps / 12, 1);
}

std::size_t trend_hovered_lap(float x, float left, float width, std::size_t laps) {
    if (laps == 0) return 0;
    // With 4 laps over 400 pixels, an offset of 130 gives 1.3 - 0.5 = 0.8, rounded to lap 1.
    const double f = width > 0 ? (x - left) / width * static_cast<double>(laps) - 0.5 : 0.0;
    // Clamping comes before the cast because a negative double has no valid unsigned conversion.
    const double k = std::clamp(std::round(f), 0.0, static_cast<double>(laps - 1));
    return static_cast<std::size_t>(k);
}

std::string trend_lap_line(const Lap& lap, std::span<const Lap> laps) {
    return sys::i18n::localize_number_text(lap_text(lap, laps) + "  ·  " +
                                           sys::base::fixed(lap.end - lap.start, 3) + " s");
}

std::string trend_curve_line(const std::string& label, TrendStat stat, double value) {
    const std::string v = std::isfinite(value) ? sys::base::fixed(value, 3) : std::string("NaN");
    return sys::i18n::localize_number_text(label + " " + trend_stat_name(stat) + " = " + v);
}

}  // namespace plot_window::rapports
