#pragma once
// Public base stations near a track: the EPN coordinate list, the NOAA CORS feature service and
// the Centipede-RTK source table, nearest first.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gnss/fetch.hpp"
#include "system/jobs.hpp"
#include "system/lang.hpp"

namespace gnss::rtk {

enum class BaseNetwork : std::uint8_t { Euref = 0, NoaaCors = 1, Centipede = 2 };
// "EUREF/EPN", "NOAA CORS", "Centipede-RTK".
const char* network_label(BaseNetwork n);

struct BaseStation {
    std::optional<StationCoordinates> official;
    std::string id;
    std::string info;
    double lat = 0.0;  // degrees
    double lon = 0.0;
    double distance_km = 0.0;
    bool downloadable = false;
    BaseNetwork network = BaseNetwork::Euref;
    friend bool operator==(const BaseStation&, const BaseStation&) = default;
};

struct BasesFound {
    std::vector<BaseStation> bases;
    std::vector<sys::Bilingual> notes;
};
using BaseSearchResult = std::expected<BasesFound, sys::Bilingual>;

// The catalogues' readers. An empty list means the catalogue gave nothing.
std::vector<BaseStation> parse_epn_ssc(std::string_view text);
struct CorsPage {
    std::vector<BaseStation> bases;
    std::size_t elements = 0;
    bool more = false;  // "exceededTransferLimit" is true
};
std::expected<CorsPage, std::string> parse_cors_page(std::span<const std::uint8_t> body);
std::vector<BaseStation> parse_sourcetable(std::string_view text);

// Haversine distance on the 6371 km sphere.
double distance_km(double lat0, double lon0, double lat, double lon);
// Distances set, sorted nearest first, at most 12 downloadable and 5 real-time bases kept.
std::vector<BaseStation> select_bases(std::vector<BaseStation> bases, double lat0, double lon0);

BaseSearchResult find_nearby_bases(const Web& web, double lat0, double lon0);
sys::jobs::Receiver<BaseSearchResult> spawn_base_search(Web web, double lat0, double lon0);

}  // namespace gnss::rtk
