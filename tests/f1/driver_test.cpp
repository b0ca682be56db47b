// A driver's OpenF1 rows as a recording: dates, channels on their own times, laps and titles.
#include "f1/driver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "f1/openf1_fixture.hpp"
#include "system/lang.hpp"

namespace {

constexpr double kT0 = 1694869200.0;  // 2023-09-16T13:00:00Z

TEST(OpenF1Dates, ReadsRfc3339AndNothingElse) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"2023-09-16T13:00:00Z", kT0},
        {"2023-09-16t13:00:00z", kT0},
        {"2023-09-16 13:00:00+00:00", kT0},
        {"2023-09-16T15:00:00+02:00", kT0},
        {"2023-09-16T12:30:00-00:30", kT0},
        {"2023-09-16T13:00:00.123456789+00:00", kT0 + 0.123456},
        {"2023-09-16T13:00:00.5Z", kT0 + 0.5},
        {"2024-02-29T00:00:00Z", 1709164800.0},
        {"1969-12-31T23:59:59.5Z", -0.5},
        {"2023-09-16T13:00:00", std::nullopt},
        {"2023-09-16T13:00:00+0000", std::nullopt},
        {"2023-09-16T13:00:00Z ", std::nullopt},
        {"2023-09-16T13:00:00.Z", std::nullopt},
        {"2023-02-29T13:00:00Z", std::nullopt},
        {"2023-13-01T13:00:00Z", std::nullopt},
        {"2023-09-16T24:00:00Z", std::nullopt},
        {"2023-9-16T13:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto t = f1::parse_rfc3339(c.text);
        ASSERT_EQ(t.has_value(), c.seconds.has_value()) << c.text;
        if (t) {
            EXPECT_NEAR(*t, *c.seconds, 1e-7) << c.text;
        }
    }
}

records::f1::CarData car(const char* date, std::optional<double> speed,
                         std::optional<double> throttle = 50.0) {
    records::f1::CarData r;
    if (date) r.date = date;
    r.speed = speed;
    r.throttle = throttle;
    return r;
}

using f1_test::race;

records::f1::Driver driver(const char* acronym) {
    records::f1::Driver d;
    d.driver_number = 55;
    d.name_acronym = acronym;
    d.full_name = "Carlos S";
    d.team_name = "Ferrari";
    return d;
}

TEST(OpenF1Recording, ChannelsKeepTheirOwnTimesAndDropBadRows) {
    const std::vector<records::f1::CarData> rows = {
        car("2023-09-16T13:00:01Z", 100.0),
        car("2023-09-16T13:00:01Z", 101.0),         // same time: dropped everywhere
        car("2023-09-16T13:00:02Z", std::nullopt),  // no speed, but a throttle
        car("2023-09-16T13:00:00.5Z", 99.0),        // back in time: dropped
        car("2023-09-16T13:00:03", 98.0),           // no offset: never read
        car(nullptr, 97.0),                         // null date: dropped with a note
        car("2023-09-16T13:00:04Z", 102.0),
    };
    records::f1::LocRow loc;
    loc.date = "2023-09-16T13:00:00Z";
    loc.x = 1.0;
    loc.y = 2.0;
    sys::set_language(sys::Lang::En);
    const auto rec = f1::recording_from_rows(race(), driver("SAI"), rows, {loc});
    sys::set_language(sys::Lang::Fr);
    ASSERT_TRUE(rec) << rec.error();
    EXPECT_EQ(rec->epoch_utc, kT0);  // the positions start first
    EXPECT_EQ(rec->source, "OpenF1:9161:55");
    ASSERT_EQ(rec->channels.size(), 4u);  // speed, throttle, pos_x, pos_y; no brake, gear, rpm, drs, z
    const Channel& speed = rec->channels[0];
    EXPECT_EQ(speed.name, "speed");
    EXPECT_EQ(*speed.times, (std::vector<double>{1.0, 4.0}));
    EXPECT_EQ(speed.values, (std::vector<double>{100.0, 102.0}));
    ASSERT_TRUE(speed.cal);
    EXPECT_EQ(speed.cal->unit, "km/h");
    EXPECT_EQ(rec->channels[1].name, "throttle");
    EXPECT_EQ(*rec->channels[1].times, (std::vector<double>{1.0, 2.0, 4.0}));
    EXPECT_EQ(rec->channels[2].name, "pos_x");
    EXPECT_FALSE(rec->channels[2].cal);
    EXPECT_EQ(*rec->channels[2].times, (std::vector<double>{0.0}));
    EXPECT_EQ(rec->time, (std::vector<double>{0.0, 4.0}));
    ASSERT_EQ(rec->notes.size(), 1u);
    EXPECT_EQ(rec->notes[0].en, "1 OpenF1 row(s) without a date dropped.");
}

TEST(OpenF1Recording, EmptyDownloadsFailWithTheirTexts) {
    sys::set_language(sys::Lang::En);
    auto r = f1::recording_from_rows(race(), driver("SAI"), {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No time-stamped data for this driver.");
    r = f1::recording_from_rows(race(), driver("SAI"),
                                {car("2023-09-16T13:00:00Z", std::nullopt, std::nullopt)}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No usable channel for this driver.");
    sys::set_language(sys::Lang::Fr);
    r = f1::recording_from_rows(race(), driver("SAI"), {car("2023-09-16T13:00:00", 1.0)}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Aucune donnée horodatée pour ce pilote.");
    // One sample: the time base still has a length.
    r = f1::recording_from_rows(race(), driver("SAI"), {car("2023-09-16T13:00:00Z", 1.0)}, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->time, (std::vector<double>{0.0, 1e-6}));
}

TEST(OpenF1Recording, EarliestDateIgnoresUnreadableDates) {
    records::f1::LocRow l;
    l.date = "2023-09-16T12:00:00";
    EXPECT_EQ(f1::earliest_date({car("2023-09-16T13:00:02Z", 1.0), car("x", 1.0)}, {l}), kT0 + 2.0);
    EXPECT_EQ(f1::earliest_date({}, {l}), std::numeric_limits<double>::infinity());
}

records::f1::LapRow lap(std::optional<std::int64_t> n, std::optional<double> dur, const char* start) {
    records::f1::LapRow r;
    r.lap_number = n;
    r.lap_duration = dur;
    if (start) r.date_start = start;
    return r;
}

TEST(OpenF1Laps, LapsFollowTheirStartsAndStayWithinTheData) {
    const std::vector<records::f1::LapRow> rows = {
        lap(2, 90.0, "2023-09-16T13:01:40Z"),
        lap(1, 95.0, "2023-09-16T12:59:55Z"),   // starts before the data: from 0
        lap(std::nullopt, 10.0, nullptr),       // no start: no lap
        lap(3, 200.0, "2023-09-16T13:03:10Z"),  // last: cut at the data's end
        lap(0, 1.0, "2023-09-16T13:03:10Z"),    // same start as lap 3: ends at once, no lap
    };
    const auto laps = f1::laps_from_lap_rows(rows, kT0, 250.0);
    ASSERT_EQ(laps.size(), 3u);
    EXPECT_EQ(laps[0], (Lap{1, 0.0, 100.0, false}));
    EXPECT_EQ(laps[1], (Lap{2, 100.0, 190.0, false}));
    EXPECT_EQ(laps[2], (Lap{1, 190.0, 191.0, false}));
    const auto last =
        f1::laps_from_lap_rows({lap(std::nullopt, std::nullopt, "2023-09-16T13:00:10Z")}, kT0, 60.0);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0], (Lap{1, 10.0, 60.0, false}));
    EXPECT_EQ(f1::laps_from_lap_rows({lap(1, 30.0, "2023-09-16T13:00:10Z")}, kT0, 20.0)[0].end, 20.0);
}

TEST(OpenF1Recording, TitleAndSummary) {
    EXPECT_EQ(f1::download_title(race(), driver("SAI")), "SAI \u2014 Singapore 2023 Race");
    EXPECT_EQ(f1::download_title(race(), driver("")), "#55 \u2014 Singapore 2023 Race");
    const auto m = f1::download_meta(race(), driver("SAI"));
    EXPECT_EQ(m, (formats::filemeta::FileMeta{"OpenF1", "Carlos S", "Race", "Singapore", "Ferrari",
                                              "2023-09-17T12:00:00+00:00"}));
}

}  // namespace
