/*
 * Computes the values and texts a lap bar shows, and converts times between the recording and the
 * display axis. The frame's reference lap and best sectors, worked out once from the whole list,
 * have the form the card builder takes for each lap. Separately, an axis is built from the ticked
 * laps or a compare source, and the conversions and the video cursor rule then read it. Those
 * conversions rely on segments sorted by start and laid end to end. Results depend on the
 * arguments alone, apart from the interface language used for the missing clock text.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "app/laps/barre_tours.hpp"
#include "system/base.hpp"
#include "system/i18n.hpp"
#include "system/lang.hpp"

namespace app {

namespace {

// Tolerance in seconds shared by the lap delta, the sector comparison and the best-sector mark:
// times this close count as equal, so rounding in a subtraction does not colour a card.
constexpr double kEps = 1e-6;

double duration(const Lap& lap) {
    return lap.end - lap.start;
}

// Days and seconds of a UTC clock, as whole seconds toward zero.
struct ClockParts {
    sys::base::CivilDate date;
    unsigned hour, minute, second;
};
// Gives none when the year falls outside the range below, and the caller then leaves that part of
// its text empty.
std::optional<ClockParts> clock_parts(double t) {
    const auto secs = sys::base::saturating_cast<std::int64_t>(t);
    // Floor division, since plain integer division rounds toward zero and would leave a negative
    // remainder before 1970. For secs = -1 this gives day -1 and rem = 86399, so 23:59:59 of the
    // previous day.
    const std::int64_t days = secs >= 0 ? secs / 86400 : -((-(secs + 1)) / 86400) - 1;
    const std::int64_t rem = secs - days * 86400;
    const sys::base::CivilDate d = sys::base::civil_from_days(days);
    // Dates are written for years the calendar texts can hold.
    if (d.year < -262143 || d.year > 262143) return std::nullopt;
    // With rem = 80000: 80000 / 3600 = 22 h, 1333 % 60 = 13 min, 80000 % 60 = 20 s.
    return ClockParts{d, static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem / 60 % 60),
                      static_cast<unsigned>(rem % 60)};
}

}  // namespace

std::string format_lap_time_localized(double t, bool keep_point) {
    std::string s = format_lap_time(t);
    if (!keep_point) std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

// Formats with a plain point and hyphen first, then swaps characters one by one, so negative
// infinity gets the U+2212 sign too. NaN and infinities are spelled out here and ignore
// `decimals`.
std::string format_number_localized(double value, std::size_t decimals, bool english) {
    std::string s;
    if (std::isnan(value)) {
        s = "NaN";
    } else if (std::isinf(value)) {
        s = value < 0 ? "-inf" : "inf";
    } else {
        s = fmt::format("{:.{}f}", value, std::min<std::size_t>(decimals, 65535));
    }
    std::string out;
    // The minus sign takes three bytes in UTF-8 where the hyphen took one, hence the spare room.
    out.reserve(s.size() + 4);
    for (char c : s) {
        if (c == '-')
            out += "\u2212";
        else if (c == '.' && !english)
            out += ',';
        else
            out += c;
    }
    return out;
}

// Only the start carries a date; an end past midnight shows just its time of day.
std::string utc_clock_text(std::optional<std::pair<double, double>> span) {
    if (!span) return sys::tr("(pas d'horloge UTC)", "(no UTC clock)");
    std::string start, end;
    if (auto a = clock_parts(span->first))
        start = fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", a->date.day, a->date.month, a->date.year,
                            a->hour, a->minute, a->second);
    if (auto b = clock_parts(span->second))
        end = fmt::format("{:02}:{:02}:{:02}", b->hour, b->minute, b->second);
    return start + " \u2192 " + end + " UTC";
}

LapBarLabel lap_bar_label(std::size_t i, std::span<const Lap> laps,
                          const std::vector<std::vector<double>>& sectors, std::span<const double> top_speeds,
                          std::size_t r, std::span<const double> best_sectors, bool cumulative,
                          bool english) {
    LapBarLabel out;
    const std::size_t n = laps.size();
    const Lap& lap = laps[i];
    out.full = analysis::laps::is_whole_lap(lap, n);
    // Two strengths of reference: the lap delta needs only an existing one, while sector colours
    // need both this lap and the reference to be whole laps.
    const bool ref_valid = r < n;
    const bool ref_usable = ref_valid && analysis::laps::is_whole_lap(laps[r], n) && out.full;

    // The order of these tests matters: a lap 0 chosen as reference is shown as the reference, not
    // as a standing start.
    if (i == r) {
        out.delta.kind = LapDelta::Kind::Reference;
    } else if (lap.is_lap0) {
        out.delta.kind = LapDelta::Kind::StandingStart;
    } else if (out.full && ref_valid) {
        // Negative means faster than the reference. A lap of 92.5 s against 91.25 s gives d =
        // 1.25, Slower and "+1,25" in French. The sign is written by hand, so the number is
        // formatted from its absolute value.
        const double d = duration(lap) - duration(laps[r]);
        out.delta.kind = LapDelta::Kind::Text;
        out.delta.compare = d < -kEps  ? LapCompare::Faster
                            : d > kEps ? LapCompare::Slower
                                       : LapCompare::Level;
        out.delta.text = (d < 0 ? "\u2212" : "+") + format_number_localized(std::abs(d), 2, english);
    } else if (out.full || (lap.number >= 2 && lap.number < n)) {
        // No reference lap to compare with, or a piece of a lap: no lap time to compare.
        out.delta.kind = LapDelta::Kind::Text;
        out.delta.text = "\u2014";
    } else {
        // What remains is a partial lap at either end of the list: number below 2 is the out lap,
        // number at or above the lap count the in lap.
        out.delta.kind = lap.number < 2 ? LapDelta::Kind::OutLap : LapDelta::Kind::InLap;
    }

    if (i < sectors.size() && sectors[i].size() >= 2) {
        const std::vector<double>& own = sectors[i];
        // Sector k is compared with sector k of the reference, which only makes sense when both
        // laps have the same number of sectors.
        const bool compare = ref_usable && i != r && r < sectors.size() && sectors[r].size() == own.size();
        const bool best_ok = out.full && best_sectors.size() == own.size();
        // Running sum of the sectors already passed. With a start of 100 and sectors of 30 and 40
        // s, the cells span 100 to 130 and 130 to 170, and cumulative mode shows 30 then 70.
        double before = 0.0;
        for (std::size_t k = 0; k < own.size(); ++k) {
            SectorCell c;
            c.number = k + 1;
            c.start = lap.start + before;
            c.end = c.start + own[k];
            before += own[k];
            const double shown = cumulative ? before : own[k];
            c.text = std::isfinite(shown) ? format_number_localized(shown, 2, english) : "\u2014";
            // The best mark and the comparison use the sector's own time even when the cell
            // displays the cumulative one. A best left at infinity matches nothing, because the
            // difference is then infinite or NaN.
            c.best = best_ok && std::abs(own[k] - best_sectors[k]) < kEps;
            if (compare) {
                const double ref = sectors[r][k];
                c.compare = own[k] < ref - kEps   ? LapCompare::Faster
                            : own[k] > ref + kEps ? LapCompare::Slower
                                                  : LapCompare::Level;
            }
            out.sectors.push_back(std::move(c));
        }
    }

    out.label = analysis::laps::lap_label(lap, n);
    out.time = format_lap_time_localized(duration(lap), english);
    // Partial laps and lap 0 cards skip this test unless they count as whole laps.
    if (out.full) out.best_lap = analysis::laps::fastest_lap(laps) == i;
    if (i < top_speeds.size() && std::isfinite(top_speeds[i])) {
        std::string t = fmt::format("{:.0f} km/h", std::round(top_speeds[i]));
        out.top_speed = english ? t : sys::i18n::localize_number_text(std::move(t));
    }
    out.timed = lap.is_lap0 || out.full;
    return out;
}

std::size_t lap_bar_reference(std::span<const Lap> laps, std::optional<std::size_t> reference_lap) {
    // A chosen index past the end of the list is ignored rather than clamped.
    if (reference_lap && *reference_lap < laps.size()) return *reference_lap;
    return analysis::laps::fastest_lap(laps).value_or(0);
}

// Returns indices and leaves `laps` untouched; values other than 1 and 2 keep list order. Slowest
// first has its own comparison instead of reversing the other, so ties stay in list order:
// durations 90, 88, 90 give 1, 0, 2 and 0, 2, 1.
std::vector<std::size_t> lap_display_order(std::span<const Lap> laps, std::uint8_t lap_order) {
    std::vector<std::size_t> order(laps.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (lap_order == 1)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return duration(laps[a]) < duration(laps[b]); });
    else if (lap_order == 2)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return duration(laps[a]) > duration(laps[b]); });
    return order;
}

LapBarFrame lap_bar_frame(std::span<const Lap> laps, const std::vector<std::vector<double>>& sectors,
                          std::optional<std::size_t> reference_lap, std::uint8_t lap_order) {
    LapBarFrame f;
    const std::size_t n = laps.size();
    if (n == 0) return f;
    f.reference = lap_bar_reference(laps, reference_lap);
    // The largest sector count among whole laps sets the layout; whole laps with another count are
    // left out of the best sectors below.
    for (std::size_t i = 0; i < n && i < sectors.size(); ++i)
        if (analysis::laps::is_whole_lap(laps[i], n))
            f.sector_count = std::max(f.sector_count, sectors[i].size());
    if (f.sector_count >= 2) {
        // Infinity is the neutral start for the minimum. A sector with no finite positive time
        // keeps it, which makes the theoretical best infinite as well.
        f.best_sectors.assign(f.sector_count, std::numeric_limits<double>::infinity());
        for (std::size_t i = 0; i < n && i < sectors.size(); ++i) {
            if (!analysis::laps::is_whole_lap(laps[i], n) || sectors[i].size() != f.sector_count) continue;
            for (std::size_t k = 0; k < f.sector_count; ++k) {
                const double t = sectors[i][k];
                if (std::isfinite(t) && t > 0.0) f.best_sectors[k] = std::min(f.best_sectors[k], t);
            }
        }
        // Laps with sectors 30, 41 and 31, 40 give bests of 30 and 40, so 70 s.
        f.theoretical_best = std::accumulate(f.best_sectors.begin(), f.best_sectors.end(), 0.0);
    }
    // Looks at partial laps too, so it can be true while `sector_count` is below two.
    f.sectors_present =
        std::any_of(sectors.begin(), sectors.end(), [](const auto& s) { return s.size() >= 2; });
    f.order = lap_display_order(laps, lap_order);
    return f;
}

std::vector<ViewSegment> selected_laps_segments(std::span<const Lap> laps,
                                                std::span<const std::size_t> selected) {
    std::vector<Lap> spans;
    for (std::size_t i : selected)
        if (i < laps.size()) spans.push_back(laps[i]);
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Lap& a, const Lap& b) { return a.start < b.start; });
    std::vector<ViewSegment> out;
    double offset = 0.0;
    for (const Lap& s : spans) {
        out.push_back({s.start, s.end, offset});
        // Laps 10 to 20 and 50 to 65 start at 0 and 10 on the view, 25 s long in all. A lap ending
        // before its start takes no room instead of pulling later ones back.
        offset += std::max(s.end - s.start, 0.0);
    }
    return out;
}

TimeAxis time_axis(std::span<const Lap> laps, std::span<const std::size_t> selected, bool view_shown,
                   const plot_window::CompareOverlay* current) {
    TimeAxis a;
    // The view takes precedence: `current` is not consulted while it is shown.
    if (view_shown) {
        a.view = true;
        a.segments = selected_laps_segments(laps, selected);
        for (const ViewSegment& s : a.segments)
            a.view_length = s.view_start + std::max(s.src_end - s.src_start, 0.0);
        return a;
    }
    // A start of 120 and an offset of 5 give a shift of 115, so display time 10 is recording time
    // 125. A non-finite difference leaves the shift at 0.
    if (current && std::isfinite(current->start - current->offset))
        a.compare_shift = current->start - current->offset;
    return a;
}

std::optional<double> display_time(const TimeAxis& axis, double t) {
    if (!std::isfinite(t)) return std::nullopt;
    if (!axis.view) return axis.distance ? axis.distance->to_display(t) : t - axis.compare_shift;
    // With laps 10 to 20 and 50 to 65, time 30 lies in the gap and gives 10, 55 gives 15, and 70
    // gives the length, 25.
    for (const ViewSegment& s : axis.segments) {
        if (t < s.src_start) return s.view_start;
        if (t <= s.src_end) return s.view_start + (t - s.src_start);
    }
    return axis.view_length;
}

double recording_time(const TimeAxis& axis, double t) {
    if (!axis.view) return axis.distance ? axis.distance->to_source(t) : t + axis.compare_shift;
    // A border between two laps shows the lap that starts there: the time a gap snaps to
    // (display_time) then leads into the next lap, never back to the end of the previous one.
    for (std::size_t i = 0; i < axis.segments.size(); ++i) {
        const ViewSegment& s = axis.segments[i];
        const double end = s.view_start + (s.src_end - s.src_start);
        // Half-open except for the last segment, whose end has no successor: with those same laps,
        // view time 10 gives 50 rather than 20, and 25 gives 65.
        if (s.view_start <= t && (t < end || (t == end && i + 1 == axis.segments.size())))
            return s.src_start + (t - s.view_start);
    }
    if (axis.segments.empty()) return t;
    return t <= 0 ? axis.segments.front().src_start : axis.segments.back().src_end;
}

double cursor_after_video(const TimeAxis& axis, double t, double cursor, bool& playing) {
    if (!axis.view) return t;
    if (axis.segments.empty() || t > axis.segments.back().src_end) {
        // Tested before the stop below: reaching the end first parks the cursor there and clears
        // `playing`, and only a later call with playback on again wraps to 0.
        if (!axis.segments.empty() && std::abs(cursor - axis.view_length) <= 1e-6 && playing) return 0.0;
        playing = false;
        return axis.view_length;
    }
    // A non-finite video time leaves the cursor where it was.
    return display_time(axis, t).value_or(cursor);
}

}  // namespace app
