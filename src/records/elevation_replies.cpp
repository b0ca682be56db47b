/*
 * Turns the raw reply bytes into typed records or an error text, using the header's field lists.
 */
#include "records/elevation_replies.hpp"

std::expected<OpenMeteoResp, std::string> open_meteo_resp_from_json(std::span<const std::uint8_t> body) {
    return json::from_bytes<OpenMeteoResp>(body);
}

std::expected<TopoResp, std::string> topo_resp_from_json(std::span<const std::uint8_t> body) {
    return json::from_bytes<TopoResp>(body);
}
