#include "f1/download.hpp"

#include <fmt/format.h>

#include "system/base.hpp"
#include "system/lang.hpp"

namespace f1 {

GetLimits meetings_limits(std::int64_t year, double now_unix_s) {
    const bool running = base::utc_from_unix(now_unix_s).year == year;
    return list_limits(running ? std::optional<double>(86400.0) : std::nullopt);
}

void meetings_list_thread(const Client& client, const std::string& url, const GetLimits& limits,
                          const jobs::Sender<ListResult<Meeting>>& tx) {
    tx.send(get_read(client, url, limits, meetings_from_reply));
}

void sessions_list_thread(const Client& client, const std::string& url, const jobs::Sender<ListResult<Session>>& tx) {
    tx.send(get_read(client, url, list_limits(), sessions_from_reply));
}

void drivers_list_thread(const Client& client, const std::string& url, const jobs::Sender<ListResult<Driver>>& tx) {
    tx.send(get_read(client, url, list_limits(), drivers_from_reply));
}

std::expected<DriverDownload, tarsk::Bilingual> openf1_load_driver(const Client& client, const Session& session,
                                                              const Driver& driver, bool with_positions,
                                                              bool with_laps) {
    const std::int64_t key = session.session_key, number = driver.driver_number;
    auto car = get_read(client, car_data_url(client.base, key, number), sample_limits(), car_data_from_reply);
    if (!car) return std::unexpected(std::move(car.error()));
    std::vector<LocRow> loc;
    if (with_positions) {
        auto l = get_read(client, location_url(client.base, key, number), sample_limits(), locations_from_reply);
        if (!l) return std::unexpected(std::move(l.error()));
        loc = std::move(*l);
    }
    auto rec = recording_from_rows(session, driver, *car, loc);
    if (!rec) {
        return std::unexpected(base::refusal_in_both(std::move(rec.error()),
                                                     [&] { return recording_from_rows(session, driver, *car, loc); }));
    }
    car->clear();
    car->shrink_to_fit();
    loc = {};
    DriverDownload d;
    if (with_laps) {
        auto rows = get_read(client, laps_url(client.base, key, number), sample_limits(), laps_from_reply);
        if (!rows) return std::unexpected(std::move(rows.error()));
        d.laps = laps_from_lap_rows(*rows, *rec->epoch_utc, rec->time.back());
    }
    d.recording = std::move(*rec);
    d.title = download_title(session, driver);
    d.meta = download_meta(session, driver);
    return d;
}

void driver_download_thread(const Client& client, const std::vector<Driver>& drivers, const Session& session,
                            bool with_positions, bool with_laps, const jobs::Sender<DriverDownloadMsg>& tx) {
    for (const Driver& driver : drivers) {
        if (client.cancelled()) break;
        auto d = openf1_load_driver(client, session, driver, with_positions, with_laps);
        if (!d && client.cancelled()) break;
        if (!d) {
            tx.send(tarsk::in_both([&] {
                return fmt::format(fmt::runtime(tarsk::tr("Voiture {} : {}", "Car {}: {}")),
                                   driver.name_acronym.view(), d.error().now());
            }));
            continue;
        }
        if (!tx.send(std::make_unique<DriverDownload>(std::move(*d)))) return;
    }
    tx.send(DownloadDone{});
}

std::vector<Driver> next_selected_driver(const std::vector<Driver>& drivers, const std::set<std::int64_t>& ticked) {
    std::vector<Driver> out;
    for (const Driver& d : drivers)
        if (ticked.contains(d.driver_number)) out.push_back(d);
    return out;
}

}  // namespace f1
