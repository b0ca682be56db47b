#pragma once
// Ground elevations from public elevation services: the altitude of a GPS track and a relief grid.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"

namespace geodata::elevation {

// 0 Open-Meteo (Copernicus 90 m), 1 OpenTopoData SRTM 30 m, 2 OpenTopoData EU-DEM 25 m.
using DemSource = std::uint8_t;
inline constexpr DemSource OPEN_METEO = 0;
inline constexpr DemSource SRTM30M = 1;
inline constexpr DemSource EUDEM25M = 2;

double cell_step(DemSource source);      // degrees
double batch_pause_s(DemSource source);  // seconds between two batches

// Hosts (settings): VELKOR_OPEN_METEO_URL and VELKOR_OPENTOPODATA_URL override them.
std::string open_meteo_base();
std::string opentopodata_base();

// (latitude index, longitude index).
using Cell = std::pair<std::int32_t, std::int32_t>;
Cell cell_of(double latitude, double longitude, double step);

std::vector<std::string> cell_latitude_texts(std::span<const Cell> cells, double step);
std::vector<std::string> cell_longitude_texts(std::span<const Cell> cells, double step);
std::vector<std::string> location_pair_texts(std::span<const std::string> latitudes,
                                             std::span<const std::string> longitudes);
// A number with exactly `decimals` decimals, '.' as separator, whatever the language.
std::string fixed_text(double value, int decimals);

std::string elevation_url(DemSource source, std::span<const std::string> latitudes,
                          std::span<const std::string> longitudes);

struct Clients {
    net::Sleeper sleep = net::real_sleep;
    net::FetchOptions fetch;  // defaults: 16 MiB bodies, time-outs
    Clients();
};

// GET with up to five retries on 429 and 5xx; the elevations in request order. A failure in
// both languages, the network's own text as it came.
std::expected<std::vector<double>, sys::Bilingual> http_get_retry(DemSource source, const std::string& url,
                                                                  const Clients& clients = {});

// n × n elevations around a point, row-major from the south-west corner (Open-Meteo).
std::expected<std::vector<double>, sys::Bilingual> fetch_elevation_grid(double latitude, double longitude,
                                                                        double half_size_m,
                                                                        unsigned points_per_side,
                                                                        const Clients& clients = {});

// One altitude per latitude sample (NaN where none), smoothed between cell runs.
using AltitudeResult = std::expected<std::vector<double>, sys::Bilingual>;
AltitudeResult fill_altitude(DemSource source, std::span<const double> times,
                             std::span<const double> latitudes, std::span<const double> longitudes,
                             const std::vector<bool>& valid, const Clients& clients = {});

sys::jobs::Receiver<AltitudeResult> spawn_altitude_job(DemSource source, std::vector<double> times,
                                                       std::vector<double> latitudes,
                                                       std::vector<double> longitudes,
                                                       std::vector<bool> valid, Clients clients = {});

}  // namespace geodata::elevation
