// The elevation services' replies on arbitrary bytes, as they arrive (a gzip body inflated, up to
// its cap): the Open-Meteo and OpenTopoData readers; every elevation costs at least one byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "geodata/web.hpp"
#include "records/elevation_replies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> body =
        geodata::inflate_if_gzip(std::vector<std::uint8_t>(data, data + size));
    if (body.size() > geodata::MAX_BODY) __builtin_trap();
    if (auto r = open_meteo_resp_from_json(body)) {
        fuzz::check_budget(r->elevation.size(), body.size(), 1, 0);
    } else if (r.error().empty()) {
        __builtin_trap();
    }
    if (auto r = topo_resp_from_json(body)) {
        fuzz::check_budget(r->results.size(), body.size(), 1, 0);
    } else if (r.error().empty()) {
        __builtin_trap();
    }
    return 0;
}
