/*
 * Reduces series of doubles to medians and spreads, smooths them over time, turns offsets into
 * local axes and converts Unix seconds to calendar terms. Medians rank by total_less and do not
 * filter, so a NaN takes a place in the order unless the finite collectors drop it first.
 * Smoothing runs one window walker twice, the second pass averaging the medians of the first. The
 * day functions share one count of days since 1970.
 */
#include "gnss/series.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "gnss/spp.hpp"
#include "system/base.hpp"

namespace gnss::rtk {

// With plain `<` a NaN would break the strict weak ordering std::stable_sort requires; total_less
// gives it a fixed place.
void sort_total(std::vector<double>& values) {
    std::stable_sort(values.begin(), values.end(), total_less);
}

double median(std::span<const double> values) {
    if (values.empty()) return NAN;
    // nth_element reorders its range, so it works on a copy.
    std::vector<double> copy(values.begin(), values.end());
    // For {1, 2, 3, 4} the index is 2 and the result 3, not 2.5.
    const auto mid = copy.begin() + static_cast<std::ptrdiff_t>(copy.size() / 2);
    // The element a stable sort would put there: nth_element under the same total order.
    std::nth_element(copy.begin(), mid, copy.end(), total_less);
    return *mid;
}

double std_dev(std::span<const double> values) {
    if (values.empty()) return NAN;
    double sum = 0.0;
    for (double v : values) sum += v;
    const double m = sum / static_cast<double>(values.size());
    double sq = 0.0;
    for (double v : values) sq += (v - m) * (v - m);
    return std::sqrt(sq / static_cast<double>(values.size()));
}

// Each axis has its own median, so the result need not be one of the fixes; without fixes it is
// three NaN.
std::array<double, 3> median_position(std::span<const SppFix> fixes) {
    std::vector<double> x, y, z;
    x.reserve(fixes.size()), y.reserve(fixes.size()), z.reserve(fixes.size());
    for (const SppFix& f : fixes) x.push_back(f.x), y.push_back(f.y), z.push_back(f.z);
    return {median(x), median(y), median(z)};
}

namespace {

// For each i, f(first, last) over the run of indices whose times lie within ±h of times[i].
template <class F>
void over_runs(std::span<const double> times, double h, F f) {
    // Both bounds only move forward, which keeps the walk linear but needs the non-decreasing
    // times. Times 0, 1, 2, 3 with h = 1 give the run 1..3 for i = 2.
    std::size_t lo = 0, hi = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        while (lo < i && times[lo] < times[i] - h) ++lo;
        // After a gap longer than h, hi is still i − 1; lifting it keeps i in its own run, so a
        // run is never empty.
        if (hi < i) hi = i;
        while (hi + 1 < times.size() && times[hi + 1] <= times[i] + h) ++hi;
        f(i, lo, hi);
    }
}

}  // namespace

std::vector<double> smooth_series(std::span<const double> times, std::span<const double> values,
                                  double window_s) {
    const std::size_t n = std::min(times.size(), values.size());
    times = times.first(n);
    std::vector<double> medians(n), out(n), scratch;
    const double h = window_s * 0.5;
    over_runs(times, h, [&](std::size_t i, std::size_t lo, std::size_t hi) {
        medians[i] = median(values.subspan(lo, hi - lo + 1));
    });
    // A separate pass, because the mean at i also reads medians after i.
    over_runs(times, h * 0.5, [&](std::size_t i, std::size_t lo, std::size_t hi) {
        double sum = 0.0;
        for (std::size_t j = lo; j <= hi; ++j) sum += medians[j];
        out[i] = sum / static_cast<double>(hi - lo + 1);
    });
    return out;
}

// Takes a difference of positions and angles in radians, and returns east, north, up: at lat = lon
// = 0, d = (1, 0, 0) gives (0, 0, 1).
std::array<double, 3> ecef_to_enu(std::array<double, 3> d, double lat, double lon) {
    const double sl = std::sin(lon), cl = std::cos(lon), sp = std::sin(lat), cp = std::cos(lat);
    return {-sl * d[0] + cl * d[1], -sp * cl * d[0] - sp * sl * d[1] + cp * d[2],
            cp * cl * d[0] + cp * sl * d[1] + sp * d[2]};
}

double decimal_year(double unix_s) {
    const auto s = sys::base::saturating_cast<std::int64_t>(unix_s);
    // Rounds down before 1970 too: −1 s divides to 0 with a negative remainder and becomes day −1.
    std::int64_t day = s / 86400 - (s % 86400 < 0 ? 1 : 0);
    if (day < -100000000 || day > 100000000) day = 0;
    const sys::base::CivilDate date = sys::base::civil_from_days(day);
    const std::int64_t jan1 = sys::base::days_from_civil(date.year, 1, 1);
    return static_cast<double>(date.year) + static_cast<double>(day - jan1) / 365.25;
}

std::optional<std::int64_t> days_of_year_day(std::int64_t year, std::int64_t day_of_year) {
    // Bounds the year before the calendar functions compute with it.
    if (year < -1000000 || year > 1000000) return std::nullopt;
    const std::int64_t length = sys::base::is_leap_year(year) ? 366 : 365;
    if (day_of_year < 1 || day_of_year > length) return std::nullopt;
    return sys::base::days_from_civil(year, 1, 1) + day_of_year - 1;
}

bool day_is_complete(std::int32_t year, std::uint32_t day_of_year, double now_unix_s) {
    const auto day = days_of_year_day(year, day_of_year);
    // The end is the first second of the next day, 86400 for day 1 of 1970, and a clock reading
    // exactly that is not yet past it.
    const double end = day ? static_cast<double>((*day + 1) * 86400) : 86400.0;
    return std::max(now_unix_s, 0.0) > end;
}

double system_now() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ns < 0 ? 0.0 : static_cast<double>(ns) / 1e9;
}

std::vector<double> collect_finite_values(std::span<const double> values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (double v : values)
        if (std::isfinite(v)) out.push_back(v);
    return out;
}

// Drops −0 as well, since it compares equal to 0.
std::vector<double> collect_finite_nonzero_values(std::span<const double> values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (double v : values)
        if (std::isfinite(v) && v != 0.0) out.push_back(v);
    return out;
}

}  // namespace gnss::rtk
