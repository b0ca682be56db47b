/*
 * Runs the downloads on worker threads and reports through channels. The list workers turn one
 * cached GET and its reader into a single message, failure included. The driver worker goes
 * through the chosen drivers in order: for each it gathers car data, optional positions and
 * optional laps, builds a recording, and sends either the result or a text naming the car. One
 * driver's failure does not stop the next; a cancel or a closed channel does.
 */
#include "f1/download.hpp"

#include <fmt/format.h>

#include "system/base.hpp"
#include "system/lang.hpp"

namespace f1 {

GetLimits meetings_limits(std::int64_t year, double now_unix_s) {
    // Asked in 2025, the 2025 list expires after 86400 s, while the 2024 list is kept without
    // expiry.
    const bool running = sys::base::utc_from_unix(now_unix_s).year == year;
    return list_limits(running ? std::optional<double>(86400.0) : std::nullopt);
}

void meetings_list_thread(const Client& client, const std::string& url, const GetLimits& limits,
                          const sys::jobs::Sender<ListResult<records::f1::Meeting>>& tx) {
    tx.send(get_read(client, url, limits, records::f1::meetings_from_reply));
}

void sessions_list_thread(const Client& client, const std::string& url,
                          const sys::jobs::Sender<ListResult<records::f1::Session>>& tx) {
    // No age is given, so a session list that has rows is served from the cache from then on; the
    // driver list below works the same way.
    tx.send(get_read(client, url, list_limits(), records::f1::sessions_from_reply));
}

void drivers_list_thread(const Client& client, const std::string& url,
                         const sys::jobs::Sender<ListResult<records::f1::Driver>>& tx) {
    tx.send(get_read(client, url, list_limits(), records::f1::drivers_from_reply));
}

std::expected<DriverDownload, sys::Bilingual> openf1_load_driver(const Client& client,
                                                                 const records::f1::Session& session,
                                                                 const records::f1::Driver& driver,
                                                                 bool with_positions, bool with_laps) {
    const std::int64_t key = session.session_key, number = driver.driver_number;
    // A failure at any step fails the whole driver, but replies that read well are already cached,
    // so another try starts from them.
    auto car = get_read(client, car_data_url(client.base, key, number), sample_limits(),
                        records::f1::car_data_from_reply);
    if (!car) return std::unexpected(std::move(car.error()));
    std::vector<records::f1::LocRow> loc;
    if (with_positions) {
        auto l = get_read(client, location_url(client.base, key, number), sample_limits(),
                          records::f1::locations_from_reply);
        if (!l) return std::unexpected(std::move(l.error()));
        loc = std::move(*l);
    }
    auto rec = recording_from_rows(session, driver, *car, loc);
    if (!rec) {
        return std::unexpected(sys::base::refusal_in_both(
            std::move(rec.error()), [&] { return recording_from_rows(session, driver, *car, loc); }));
    }
    // The rows had to stay until here, as a refusal builds the recording a second time for the
    // other language. They can be large, so they are freed before the laps are requested.
    car->clear();
    car->shrink_to_fit();
    loc = {};
    DriverDownload d;
    if (with_laps) {
        auto rows = get_read(client, laps_url(client.base, key, number), sample_limits(),
                             records::f1::laps_from_reply);
        if (!rows) return std::unexpected(std::move(rows.error()));
        // Must come before `rec` is moved from. It relies on a successful recording having an
        // epoch and at least one time; the last time is passed as the recording's end.
        d.laps = laps_from_lap_rows(*rows, *rec->epoch_utc, rec->time.back());
    }
    d.recording = std::move(*rec);
    d.title = download_title(session, driver);
    d.meta = download_meta(session, driver);
    return d;
}

void driver_download_thread(const Client& client, const std::vector<records::f1::Driver>& drivers,
                            const records::f1::Session& session, bool with_positions, bool with_laps,
                            const sys::jobs::Sender<DriverDownloadMsg>& tx) {
    for (const records::f1::Driver& driver : drivers) {
        if (client.cancelled()) break;
        auto d = openf1_load_driver(client, session, driver, with_positions, with_laps);
        // A cancel during the load comes back as an error; without this test it would be sent as
        // that car's failure.
        if (!d && client.cancelled()) break;
        if (!d) {
            tx.send(sys::in_both([&] {
                return fmt::format(fmt::runtime(sys::tr("Voiture {} : {}", "Car {}: {}")),
                                   driver.name_acronym.view(), d.error().now());
            }));
            continue;
        }
        // A failed send means nobody listens any more, so the thread ends without a closing
        // message.
        if (!tx.send(std::make_unique<DriverDownload>(std::move(*d)))) return;
    }
    // Sent after a cancel too: it marks the end of the work, not that every driver arrived.
    tx.send(DownloadDone{});
}

std::vector<records::f1::Driver> next_selected_driver(const std::vector<records::f1::Driver>& drivers,
                                                      const std::set<std::int64_t>& ticked) {
    std::vector<records::f1::Driver> out;
    // Walks the drivers rather than the ticks, so a ticked number without a driver in this session
    // is dropped.
    for (const records::f1::Driver& d : drivers)
        if (ticked.contains(d.driver_number)) out.push_back(d);
    return out;
}

}  // namespace f1
