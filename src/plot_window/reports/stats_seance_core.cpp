/*
 * Turns a window's laps into finished, localised text rows that a view can print as they are. The
 * laps from report_laps are reduced to durations, numbers and sector times, lap_statistics
 * computes the figures from these, and each result is formatted with the lap it came from. The
 * three lists are matched by lap index, so a lap that does not count is blanked in place and not
 * removed. Top speed and average speed are worked out separately from the recording. A figure that
 * cannot be computed reads as a dash.
 */
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "analysis/corners.hpp"
#include "analysis/dist.hpp"
#include "analysis/gps_accel.hpp"
#include "analysis/laps.hpp"
#include "analysis/session.hpp"
#include "plot_window/reports/rapports.hpp"
#include "plot_window/reports/stats_seance.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace plot_window::rapports {

namespace {

std::string loc(std::string s) {
    return sys::i18n::localize_number_text(std::move(s));
}
std::string lap_time(double t) {
    return loc(analysis::laps::format_lap_time(t));
}
const std::string dash = "—";

}  // namespace

SessionStats session_stats(const PlotWindow& window, const Recording& rec) {
    using sys::tr;
    SessionStats out;
    const ReportLaps laps = report_laps(window.laps, rec);
    // Returns with `no_data` still true. Past this point there is at least one lap, which the
    // later indexing relies on.
    if (laps.laps.empty()) return out;
    out.no_data = false;
    // Only the counted laps give figures: an out lap, an in lap or a piece of a lap is no lap time.
    const std::vector<bool> counted = analysis::laps::counted_laps(laps.laps);
    std::vector<double> durations;
    std::vector<std::uint32_t> numbers;
    // A copy, because the sectors of uncounted laps are emptied below and the window's own must
    // stay intact.
    std::vector<std::vector<double>> sectors = window.lap_sectors;
    for (std::size_t i = 0; i < laps.laps.size(); ++i) {
        const Lap& l = laps.laps[i];
        // NaN marks a lap without a valid time while keeping its place, so index i means the same
        // lap in durations, numbers and sectors.
        durations.push_back(counted[i] ? l.end - l.start : std::numeric_limits<double>::quiet_NaN());
        // Saturating, so a number too large for 32 bits stops at the limit instead of wrapping
        // round to another lap's number.
        numbers.push_back(sys::base::saturating_cast<std::uint32_t>(static_cast<double>(l.number)));
        // Keeps an uncounted lap from supplying a best sector. The sector list may be shorter than
        // the lap list, hence the bound.
        if (!counted[i] && i < sectors.size()) sectors[i].clear();
    }
    const analysis::session::LapStatistics st =
        analysis::session::lap_statistics(durations, numbers, sectors, window.keep_pct);
    // A lap named as the lap bar numbers it, in parentheses after a figure.
    auto of_lap = [&](std::uint64_t number) {
        if (laps.whole_file) return "   (" + std::string(tr("Fichier", "File")) + ")";
        // The statistics return lap numbers, not indices, so the lap is searched by number; an
        // unknown one adds no suffix.
        const auto it = std::find_if(laps.laps.begin(), laps.laps.end(),
                                     [&](const Lap& l) { return l.number == number; });
        return it == laps.laps.end() ? std::string() : "   (" + lap_text(*it, laps.laps) + ")";
    };
    out.kept =
        std::to_string(st.kept_count) + " / " + std::to_string(st.lap_count) + " " + tr("tours", "laps");

    out.figures.push_back({tr("Meilleur tour", "Best lap"),
                           st.valid ? lap_time(st.best) + of_lap(st.best_lap) : dash,
                           true,
                           {}});
    std::string ideal = dash;
    if (st.ideal && st.ideal_gap) {
        // The gain printed with its own sign: a theoretical best under the best lap reads (−…).
        const double d = -*st.ideal_gap;
        // Example: a gap of 0.6 gives d = −0.6 and reads (−0.600 s). The sign is written by hand
        // and the digits come from the absolute value, so it cannot appear twice; a gap of zero
        // takes the plus.
        ideal = loc(lap_time(*st.ideal) + "   (" + (d < 0 ? "−" : "+") + sys::base::fixed(std::abs(d), 3) +
                    " s)");
    }
    out.figures.push_back(
        {tr("Meilleur théorique", "Theoretical best"), ideal, st.ideal.has_value(),
         tr("Somme des meilleurs secteurs : le tour qu'on avait dans les mains. Nécessite des "
            "lignes de split.",
            "Sum of the best sectors: the lap that was there for the taking. Requires split "
            "lines.")});
    out.figures.push_back({tr("Médiane des tours retenus", "Median of kept laps"),
                           st.median ? lap_time(*st.median) : dash,
                           false,
                           {}});
    out.figures.push_back({tr("Moyenne des tours retenus", "Mean of kept laps"),
                           st.mean ? lap_time(*st.mean) : dash,
                           false,
                           {}});
    // Needs both the deviation and its percentage; with either missing the whole figure is a dash.
    out.figures.push_back(
        {tr("Régularité (écart-type)", "Consistency (std dev)"),
         st.std_dev && st.cv_pct
             ? loc(sys::base::fixed(*st.std_dev, 3) + " s   (" + sys::base::fixed(*st.cv_pct, 2) + " %)")
             : dash,
         false,
         tr("Dispersion des chronos retenus : plus c'est bas, plus le pilote répète le même tour",
            "Spread of the kept lap times: the lower, the more the driver repeats the same lap")});
    out.figures.push_back(
        {tr("Dérive des chronos", "Lap time drift"),
         st.drift ? signed_cell(*st.drift) + " s / " + tr("tour", "lap") : dash, false,
         tr("Pente des chronos au fil des tours : positif = ça se dégrade (pneus, essence, pilote)",
            "Slope of lap times over the session: positive = degrading (tyres, fuel, driver)")});

    for (std::size_t i = 0; i < st.best_sectors.size(); ++i) {
        // Holds the sector time and the number of the lap that set it; a sector nobody completed
        // stays empty and shows a dash.
        const auto& b = st.best_sectors[i];
        out.sectors.push_back({"S" + std::to_string(i + 1),
                               b ? loc(sys::base::fixed(b->first, 3) + " s") + of_lap(b->second) : dash,
                               false,
                               {}});
    }

    const auto speed = analysis::corners::speed_channel_kmh(rec);
    // Leaves `speeds` unset, which the view reads as no speed section at all.
    if (!speed) return out;
    std::vector<StatRow> speeds;
    std::optional<std::pair<double, std::uint64_t>> top;
    // Runs over all laps, uncounted ones too: an out or in lap gives no lap time but can still
    // hold the top speed.
    for (const Lap& l : laps.laps) {
        // Both searches need ascending times. They select the samples from start to end, both
        // included: with times 0, 1, 2, 3, 4 and a lap from 1 to 3, a = 1 and b = 4, so samples 1
        // to 3 are read.
        const auto a =
            std::lower_bound(speed->times.begin(), speed->times.end(), l.start) - speed->times.begin();
        const auto b =
            std::upper_bound(speed->times.begin(), speed->times.end(), l.end) - speed->times.begin();
        std::optional<double> lap_max;
        // The second bound guards against fewer speed values than times.
        for (auto i = a; i < b && static_cast<std::size_t>(i) < speed->kmh.size(); ++i) {
            const double v = speed->kmh[static_cast<std::size_t>(i)];
            if (std::isfinite(v) && (!lap_max || v > *lap_max)) lap_max = v;
        }
        // Strictly greater, so when two laps reach the same speed the earlier one keeps it.
        if (lap_max && (!top || *lap_max > top->first)) top = std::pair{*lap_max, l.number};
    }
    // A speed channel without one finite value inside the laps still gets its row, with a dash.
    speeds.push_back({tr("Vitesse maximale", "Top speed"),
                      top ? loc(sys::base::fixed(top->first, 1) + " km/h") + of_lap(top->second) : dash,
                      false,
                      {}});
    if (st.valid) {
        const std::size_t best = analysis::laps::fastest_lap(laps.laps).value_or(0);
        const auto [lat, lng] = analysis::gps_accel::best_position_channels(rec);
        // The distance from line to line, not from the lap's first fix to its last.
        const auto profile =
            analysis::dist::lap_profile_to_ends(rec, laps.laps[best].start, laps.laps[best].end, lat, lng);
        std::string value = dash;
        if (profile) {
            const double d = profile->dist.empty() ? 0.0 : profile->dist.back();
            // Metres per second times 3.6 gives km/h: 4500 m in 90 s is 50 m/s, shown as 180.0
            // km/h with (4500 m) after it. The test avoids dividing by a zero time.
            if (st.best > 0)
                value = loc(sys::base::fixed(d / st.best * 3.6, 1) + " km/h   (" + sys::base::fixed(d, 0) +
                            " m)");
        }
        speeds.push_back({tr("Moyenne du meilleur tour", "Best lap average"), value, false, {}});
    }
    out.speeds = std::move(speeds);
    return out;
}

}  // namespace plot_window::rapports
