#pragma once
// The base's error removed from the logged track: gps_rtk_lat, gps_rtk_lng, gps_rtk_alt,
// gps_rtk_de and gps_rtk_dn.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gnss/job.hpp"
#include "recording/data.hpp"

namespace gnss::rtk {

struct NewChannel {
    std::vector<double> values;
    std::optional<std::vector<double>> times;
    std::string name;
    std::string unit;
};

// The first channel of exactly that name.
const Channel* find_channel(const Recording& rec, std::string_view name);

// Clamped piecewise-linear value of a series at t.
double interpolate(std::span<const double> times, std::span<const double> values, double t);

// Latitude or longitude minus series(t + start) × scale in degrees; a logged 0 (no fix) stays 0.
NewChannel corrected_degrees(const Recording& rec, const CorrectionResult& result, double start,
                             std::size_t channel, double scale, std::span<const double> series);
std::vector<double> correction_at_times(std::span<const double> times, const CorrectionResult& result,
                                        std::span<const double> series, double start);

std::expected<std::vector<NewChannel>, std::string> apply_correction(
    const Recording& rec, const CorrectionResult& result, double start, std::string_view lat_name,
    std::string_view lng_name, std::optional<std::string_view> alt_name);

}  // namespace gnss::rtk
