/*
 * Puts one driver's sample rows on a single time axis that starts at the earliest readable date.
 * recording_from_rows finds that origin with earliest_date, then build_channel makes one pass over
 * the rows per quantity and keeps the times relative to it. laps_from_lap_rows works on its own
 * rows and must be given the same origin, and the recording's end, for its laps to line up with
 * the channels. Rows that cannot be dated are skipped rather than failing the download; an error
 * is returned only when no origin or no channel is left.
 */
#include "f1/driver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "system/base.hpp"
#include "system/lang.hpp"
#include "system/rfc3339.hpp"

namespace f1 {

std::optional<double> parse_rfc3339(std::string_view s) {
    // A present-day date is about 1.7e15 microseconds, below 2^53 (about 9.0e15), so the cast to
    // double is exact and only the division rounds.
    const auto micros = sys::base::parse_rfc3339_micros(s);
    if (!micros) return std::nullopt;
    return static_cast<double>(*micros) / 1e6;
}

double earliest_date(const std::vector<records::f1::CarData>& car,
                     const std::vector<records::f1::LocRow>& loc) {
    // Infinity is both the neutral start for std::min and the "no date" result, which
    // recording_from_rows detects with isfinite.
    double best = std::numeric_limits<double>::infinity();
    auto take = [&](const std::optional<std::string>& date) {
        if (!date) return;
        if (auto t = parse_rfc3339(*date)) best = std::min(best, *t);
    };
    for (const records::f1::CarData& r : car) take(r.date);
    for (const records::f1::LocRow& r : loc) take(r.date);
    return best;
}

std::vector<Lap> laps_from_lap_rows(const std::vector<records::f1::LapRow>& rows, double origin, double end) {
    struct Candidate {
        std::uint64_t number;
        double start;
        std::optional<double> duration;
    };
    std::vector<Candidate> cands;
    for (const records::f1::LapRow& r : rows) {
        if (!r.date_start) continue;
        const auto t = parse_rfc3339(*r.date_start);
        if (!t) continue;
        const double start = *t - origin;
        // An infinite origin, the result of earliest_date without any readable date, makes every
        // start infinite and so drops every row here.
        if (!std::isfinite(start)) continue;
        // Zero marks a lap number that is absent or not positive; the Lap built below then gets
        // number 1.
        const std::uint64_t number =
            r.lap_number && *r.lap_number > 0 ? static_cast<std::uint64_t>(*r.lap_number) : 0;
        cands.push_back({number, start, r.lap_duration});
    }
    // Each lap ends where the next one starts, so the rows must be in time order first. Of several
    // rows with the same start only the last in row order can survive, the others having zero
    // length.
    std::stable_sort(cands.begin(), cands.end(),
                     [](const Candidate& a, const Candidate& b) { return a.start < b.start; });
    std::vector<Lap> laps;
    for (std::size_t k = 0; k < cands.size(); ++k) {
        const Candidate& c = cands[k];
        // A row's own duration counts only for the last lap. With starts 10 and 100, a last
        // duration of 95 and end 180, the laps are 10 to 100 and 100 to min(195, 180) = 180.
        double lap_end = end;
        if (k + 1 < cands.size())
            lap_end = std::min(cands[k + 1].start, end);
        else if (c.duration)
            lap_end = std::min(c.start + *c.duration, end);
        // A lap begun before the first sample is cut to start at 0: start -5 with the next at 80
        // gives 0 to 80. If the next starts at -1 the lap ends before 0 and the test below drops
        // it.
        const double lap_start = std::max(c.start, 0.0);
        if (lap_end > lap_start) laps.push_back(Lap{c.number == 0 ? 1 : c.number, lap_start, lap_end, false});
    }
    return laps;
}

std::string driver_label(const records::f1::Driver& driver) {
    return driver.name_acronym.empty() ? fmt::format("#{}", driver.driver_number)
                                       : std::string(driver.name_acronym);
}

std::string download_title(const records::f1::Session& session, const records::f1::Driver& driver) {
    return fmt::format("{} \u2014 {} {} {}", driver_label(driver), session.circuit_short_name.view(),
                       session.year, session.session_name.view());
}

formats::filemeta::FileMeta download_meta(const records::f1::Session& session,
                                          const records::f1::Driver& driver) {
    formats::filemeta::FileMeta m = formats::filemeta::FileMeta::with_format("OpenF1");
    m.driver = driver.full_name;
    m.run = session.session_name;
    m.track = session.circuit_short_name;
    m.car = driver.team_name;
    m.date = session.date_start;
    return m;
}

namespace {

// One channel from the rows' dates and one optional field; none when no row is taken.
template <class Row>
std::optional<Channel> build_channel(std::string_view name, std::string_view unit,
                                     const std::vector<Row>& rows, std::optional<double> Row::*field,
                                     double origin) {
    Channel c;
    std::vector<double> times;
    double last = -std::numeric_limits<double>::infinity();
    for (const Row& r : rows) {
        const std::optional<double>& v = r.*field;
        // A missing value skips the row for this channel alone, so channels built from the same
        // rows can differ in length.
        if (!v || !r.date) continue;
        const auto at = parse_rfc3339(*r.date);
        if (!at) continue;
        const double t = *at - origin;
        // Times must strictly increase, measured against the last row kept: 0.0, 0.2, 0.2, 0.1,
        // 0.5 keeps 0.0, 0.2 and 0.5, with the first value seen at 0.2. recording_from_rows relies
        // on this order when it takes the last time as the largest.
        if (!std::isfinite(t) || !(t > last)) continue;
        times.push_back(t);
        c.values.push_back(*v);
        last = t;
    }
    if (times.empty()) return std::nullopt;
    c.name = std::string(name);
    c.times = std::move(times);
    if (!unit.empty()) c.cal = ChannelCal{1.0, 0.0, std::string(unit)};
    return c;
}

template <class Row>
std::size_t null_dates(const std::vector<Row>& rows) {
    // A date that is present but unreadable is not counted, although build_channel skips that row
    // as well.
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const Row& r) { return !r.date; }));
}

}  // namespace

std::expected<Recording, std::string> recording_from_rows(const records::f1::Session& session,
                                                          const records::f1::Driver& driver,
                                                          const std::vector<records::f1::CarData>& car,
                                                          const std::vector<records::f1::LocRow>& loc) {
    const double origin = earliest_date(car, loc);
    if (!std::isfinite(origin))
        return std::unexpected(
            sys::tr("Aucune donnée horodatée pour ce pilote.", "No time-stamped data for this driver."));
    Recording rec;
    auto add = [&](std::optional<Channel> c) {
        if (c) rec.channels.push_back(std::move(*c));
    };
    add(build_channel("speed", "km/h", car, &records::f1::CarData::speed, origin));
    add(build_channel("throttle", "%", car, &records::f1::CarData::throttle, origin));
    add(build_channel("brake", "%", car, &records::f1::CarData::brake, origin));
    add(build_channel("n_gear", "", car, &records::f1::CarData::n_gear, origin));
    add(build_channel("rpm", "tr/min", car, &records::f1::CarData::rpm, origin));
    add(build_channel("drs", "", car, &records::f1::CarData::drs, origin));
    add(build_channel("pos_x", "", loc, &records::f1::LocRow::x, origin));
    add(build_channel("pos_y", "", loc, &records::f1::LocRow::y, origin));
    add(build_channel("pos_z", "", loc, &records::f1::LocRow::z, origin));
    if (rec.channels.empty())
        return std::unexpected(
            sys::tr("Aucun canal exploitable pour ce pilote.", "No usable channel for this driver."));
    double end = 0.0;
    // Each channel added holds at least one time, because build_channel returns nothing for an
    // empty one, so back() is valid here.
    for (const Channel& c : rec.channels) end = std::max(end, c.times->back());
    // When the only samples kept lie at the origin, end would be 0; the floor keeps the time range
    // from being empty.
    end = std::max(end, 1e-6);
    rec.epoch_utc = origin;
    rec.source = fmt::format("OpenF1:{}:{}", session.session_key, driver.driver_number);
    rec.time = {0.0, end};
    if (const std::size_t dropped = null_dates(car) + null_dates(loc); dropped > 0)
        rec.notes.push_back(sys::in_both([&] {
            // fmt checks literal patterns at compile time; this one is chosen at run time by tr,
            // hence fmt::runtime.
            return fmt::format(fmt::runtime(sys::tr("{} ligne(s) OpenF1 sans date ignorée(s).",
                                                    "{} OpenF1 row(s) without a date dropped.")),
                               dropped);
        }));
    return rec;
}

}  // namespace f1
