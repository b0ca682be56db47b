#pragma once
// Numeric and date helpers of the correction: medians, spreads, smoothing, the local frame,
// decimal years and whether an archive day has ended.
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace gnss::rtk {

struct SppFix;

// IEEE 754 total order (−NaN < −∞ < … < −0 < +0 < … < +∞ < +NaN).
inline bool total_less(double a, double b) {
    const auto key = [](double v) {
        const auto bits = std::bit_cast<std::int64_t>(v);
        return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    return key(a) < key(b);
}
void sort_total(std::vector<double>& values);

// Element n/2 of the sorted copy (the upper middle for an even count); NaN when empty.
double median(std::span<const double> values);
// Population standard deviation; NaN when empty.
double std_dev(std::span<const double> values);
std::array<double, 3> median_position(std::span<const SppFix> fixes);
// Moving median over ±W/2, then moving mean over ±W/4, on non-decreasing times.
std::vector<double> smooth_series(std::span<const double> times, std::span<const double> values,
                                  double window_s);
std::array<double, 3> ecef_to_enu(std::array<double, 3> d, double lat, double lon);
// Year + (day of year − 1) / 365.25 of a UTC instant.
double decimal_year(double unix_s);
// Whether the UTC day has ended by the clock's reading (seconds since 1970).
bool day_is_complete(std::int32_t year, std::uint32_t day_of_year, double now_unix_s);
// The system clock, seconds since 1970 (0 before it).
double system_now();

// Days from 1970 of a year and day of year; none when the day does not exist.
std::optional<std::int64_t> days_of_year_day(std::int64_t year, std::int64_t day_of_year);

std::vector<double> collect_finite_values(std::span<const double> values);
std::vector<double> collect_finite_nonzero_values(std::span<const double> values);

}  // namespace gnss::rtk
