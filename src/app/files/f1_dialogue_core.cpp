// The F1 dialog's window-free parts: the season range and the car rows.
#include <fmt/format.h>

#include "app/files/f1_dialogue.hpp"
#include "app/widgets/petits_outils.hpp"
#include "system/base.hpp"

namespace app::f1_dialogue {

// The result never drops below kFirstYear, so the season range cannot turn empty: a system clock
// set to 2019 gives 2023, one set to 2025 gives 2025.
std::uint32_t last_year() {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::max<std::uint32_t>(kFirstYear,
                                   static_cast<std::uint32_t>(sys::base::utc_from_unix(now).year));
}

std::vector<CarItem> car_items(const std::vector<records::f1::Driver>& drivers) {
    std::vector<CarItem> out;
    out.reserve(drivers.size());
    // Rows come out in the order of the drivers, one for each, so index i here is index i there.
    for (const records::f1::Driver& d : drivers)
        out.push_back(
            {fmt::format("{}  {} \u2014 {}", d.driver_number, d.name_acronym.view(), d.team_name.view()),
             parse_hex_color(d.team_colour), d.driver_number});
    return out;
}

}  // namespace app::f1_dialogue
