/*
 * Turns the computed north, east and up error series into new channels beside the logged track.
 * Sample times are shifted by start onto the clock of the series, the error is interpolated there
 * and subtracted, after conversion from metres to degrees for latitude and longitude. The source
 * recording is only read, and NaN marks samples that have no usable time or value.
 */
#include "gnss/apply.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "gnss/series.hpp"
#include "gnss/spp.hpp"

namespace gnss::rtk {

// The result points into rec.channels, so it holds only while that vector is neither resized nor
// destroyed. It is null when the name is absent.
const Channel* find_channel(const Recording& rec, std::string_view name) {
    const auto i = recording::data::channel_index_exact(rec, name);
    return i ? &rec.channels[*i] : nullptr;
}

double interpolate(std::span<const double> x, std::span<const double> v, double t) {
    const std::size_t n = std::min(x.size(), v.size());
    if (n == 0) return NAN;
    if (t <= x[0]) return v[0];
    if (t >= x[n - 1]) return v[n - 1];
    // Finds the first time not before t, so t lies between j - 1 and j. With times 0 and 10,
    // values 2 and 4 and t = 5, j is 1 and the result is 2 + 5 × 2 / 10 = 3.
    std::size_t j = static_cast<std::size_t>(
        std::lower_bound(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n), t) - x.begin());
    // A NaN t gets past both clamps and lands on index 0, where j - 1 would wrap around.
    if (j == 0) j = 1;
    if (x[j - 1] == x[j]) return v[j - 1];
    return v[j - 1] + (t - x[j - 1]) * (v[j] - v[j - 1]) / (x[j] - x[j - 1]);
}

namespace {

// Per sample: its time (own, or the recording's; NaN past the end) and value.
template <class F>
NewChannel per_sample(const Recording& rec, const Channel& c, F f) {
    NewChannel out;
    const std::vector<double>& times = rec.times_of(c);
    out.values.resize(c.values.size());
    for (std::size_t i = 0; i < c.values.size(); ++i) {
        const double t = i < times.size() ? times[i] : NAN;
        const double v = c.values[i];
        out.values[i] = std::isfinite(t) && std::isfinite(v) ? f(t, v) : NAN;
    }
    // A channel on the recording's shared times keeps none of its own, and so does its corrected
    // version.
    if (c.times) out.times = *c.times;
    return out;
}

}  // namespace

NewChannel corrected_degrees(const Recording& rec, const CorrectionResult& result, double start,
                             std::size_t channel, double scale, std::span<const double> series) {
    return per_sample(rec, rec.channels[channel], [&](double t, double v) {
        // A receiver without a fix logs 0: that is no position to correct.
        if (v == 0.0) return v;
        return v + interpolate(result.times, series, t + start) * scale * (-57.29577951308232);
    });
}

// Gives the shift applied, in the unit of the series: an error of 0.3 becomes -0.3. There is one
// value per time, whatever the logged position at that moment.
std::vector<double> correction_at_times(std::span<const double> times, const CorrectionResult& result,
                                        std::span<const double> series, double start) {
    std::vector<double> out(times.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        out[i] = std::isfinite(times[i]) ? -interpolate(result.times, series, times[i] + start) : NAN;
    return out;
}

std::expected<std::vector<NewChannel>, std::string> apply_correction(
    const Recording& rec, const CorrectionResult& result, double start, std::string_view lat_name,
    std::string_view lng_name, std::optional<std::string_view> alt_name) {
    const Channel* lat = find_channel(rec, lat_name);
    if (!lat) return std::unexpected(fmt::format("Canal {} introuvable.", lat_name));
    const Channel* lng = find_channel(rec, lng_name);
    if (!lng) return std::unexpected(fmt::format("Canal {} introuvable.", lng_name));
    const Channel* alt = alt_name ? find_channel(rec, *alt_name) : nullptr;
    // Zeros are dropped because they would pull the median latitude, and with it both scales,
    // towards the equator.
    const std::vector<double> lats = collect_finite_nonzero_values(lat->values);
    if (lats.empty()) return std::unexpected(std::string("Canal latitude vide."));
    const double phi0 = median(lats) * 0.017453292519943295;
    double h0 = 0.0;
    if (alt) {
        const std::vector<double> alts = collect_finite_values(alt->values);
        if (!alts.empty()) h0 = median(alts);
    }
    const double s = std::sin(phi0);
    const double w = 1.0 - gnss::geo::kWgs84E2 * s * s;
    // Radii of curvature of the ellipsoid, m along the meridian and n across it. One pair serves
    // the whole track, taken at its median latitude and height.
    const double m = 6335439.3272928195 / (w * std::sqrt(w));
    const double n = 6378137.0 / std::sqrt(w);
    // Radians per metre. At 45° and height 0, one metre north is about 0.000009° of latitude, and
    // one metre east about 0.0000127° of longitude.
    const double k_lat = 1.0 / (m + h0);
    const double k_lng = 1.0 / (std::cos(phi0) * (n + h0));
    // Pointer subtraction gives the index because both channels come from rec.channels.
    const auto index = [&](const Channel* c) { return static_cast<std::size_t>(c - rec.channels.data()); };

    std::vector<NewChannel> out;
    out.push_back(corrected_degrees(rec, result, start, index(lat), k_lat, result.north));
    out.back().name = "gps_rtk_lat", out.back().unit = "deg";
    out.push_back(corrected_degrees(rec, result, start, index(lng), k_lng, result.east));
    out.back().name = "gps_rtk_lng", out.back().unit = "deg";
    // Altitude is optional: an unknown name leaves this channel out instead of failing the whole
    // correction.
    if (alt) {
        out.push_back(per_sample(rec, *alt, [&](double t, double v) {
            return v - interpolate(result.times, result.up, t + start);
        }));
        out.back().name = "gps_rtk_alt", out.back().unit = "m";
    }
    // Both shift channels follow the latitude channel's times, so they line up with gps_rtk_lat.
    const std::vector<double>& lat_times = rec.times_of(*lat);
    for (const auto& [series, name] :
         {std::pair{&result.east, "gps_rtk_de"}, std::pair{&result.north, "gps_rtk_dn"}}) {
        NewChannel c{
            .values = correction_at_times(lat_times, result, *series, start), .name = name, .unit = "m"};
        if (lat->times) c.times = *lat->times;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace gnss::rtk
