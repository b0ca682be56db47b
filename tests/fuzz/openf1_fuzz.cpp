// The OpenF1 replies on arbitrary bytes: the first byte picks the reader (meetings, sessions,
// drivers, laps, car data, locations); the car and location rows, read from the same bytes,
// become a driver's recording with its laps.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "f1/driver.hpp"
#include "fuzz_support.hpp"
#include "records/openf1.hpp"

namespace {

template <class R>
void check(const R& r) {
    if (!r && r.error().empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const records::f1::Bytes body(data + 1, size - 1);
    switch (data[0] % 6) {
        case 0:
            check(records::f1::meetings_from_reply(body));
            break;
        case 1:
            check(records::f1::sessions_from_reply(body));
            break;
        case 2:
            check(records::f1::drivers_from_reply(body));
            break;
        case 3: {
            auto laps = records::f1::laps_from_reply(body);
            check(laps);
            if (laps) (void)f1::laps_from_lap_rows(*laps, 0.0, 3600.0);
            break;
        }
        default:
            break;
    }
    auto car = records::f1::car_data_from_reply(body);
    auto loc = records::f1::locations_from_reply(body);
    check(car);
    check(loc);
    if (!car && !loc) return 0;
    const std::vector<records::f1::CarData> no_car;
    const std::vector<records::f1::LocRow> no_loc;
    records::f1::Session session;
    records::f1::Driver driver;
    driver.driver_number = 44;
    auto rec = f1::recording_from_rows(session, driver, car ? *car : no_car, loc ? *loc : no_loc);
    // Every row costs at least a few bytes of JSON and gives a handful of values.
    fuzz::check_import(rec, body.size(), 8);
    return 0;
}
