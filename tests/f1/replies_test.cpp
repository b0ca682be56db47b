// OpenF1 reply rows: what each key, absence and null gives, and which replies are refused whole.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "records/openf1.hpp"
#include "system/lang.hpp"

namespace {

records::f1::Bytes bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(OpenF1Replies, DriversReadTheirKeysAndNullDisplayTextsAsEmpty) {
    const auto d = records::f1::openf1_drivers_from_json(bytes(R"( [
        {"driver_number": 1, "full_name": "Max V", "name_acronym": "VER", "team_name": "RB",
         "team_colour": "3671C6", "session_key": 9161, "headshot_url": {"a": [1, 2]}},
        {"driver_number": 44, "team_colour": null, "full_name": null},
        [16, "Charles L", "LEC"]
    ] )"));
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->size(), 3u);
    EXPECT_EQ((*d)[0].driver_number, 1);
    EXPECT_EQ((*d)[0].name_acronym, "VER");
    EXPECT_EQ((*d)[0].team_colour, "3671C6");
    EXPECT_EQ((*d)[1].driver_number, 44);
    EXPECT_EQ((*d)[1].team_colour, "");
    EXPECT_EQ((*d)[1].full_name, "");
    EXPECT_EQ((*d)[2].driver_number, 16);
    EXPECT_EQ((*d)[2].name_acronym, "LEC");
    EXPECT_EQ((*d)[2].team_name, "");
}

TEST(OpenF1Replies, RefusedRepliesNameTheFault) {
    struct Case {
        const char* body;
        const char* error_start;
    };
    const Case cases[] = {
        {R"([{"driver_number": 1.0}])", "invalid type: floating point `1.0`"},
        {R"([{"driver_number": "44"}])", "invalid type: string \"44\""},
        {R"([{"driver_number": null}])", "invalid type: null"},
        {R"([{"full_name": "X"}])", "missing field `driver_number`"},
        {R"([{"driver_number": 1, "driver_number": 2}])", "duplicate field `driver_number`"},
        {R"({"driver_number": 1})", "invalid type: map, expected a sequence"},
        {R"([[]])", "invalid length 0, expected struct Driver with 5 elements"},
        {R"([[1, "a", "b", "c", "d", "e"]])", "trailing characters"},
        {R"([{"driver_number": 1}] x)", "trailing characters"},
        {R"([{"driver_number": 1})", "EOF while parsing"},
        {"", "EOF while parsing a value"},
        {R"([{"driver_number": 9223372036854775808}])", "invalid value"},
    };
    for (const Case& c : cases) {
        const auto d = records::f1::openf1_drivers_from_json(bytes(c.body));
        ASSERT_FALSE(d) << c.body;
        EXPECT_EQ(d.error().rfind(c.error_start, 0), 0u) << c.body << " -> " << d.error();
        EXPECT_NE(d.error().find(" at line "), std::string::npos) << d.error();
    }
}

TEST(OpenF1Replies, MeetingsSessionsAndLapsTakeTheirDefaults) {
    const auto m = records::f1::openf1_meetings_from_json(
        bytes(R"([{"meeting_key": 1219, "meeting_name": "Singapore Grand Prix",
        "circuit_short_name": "Singapore", "country_name": "Singapore", "date_start": "2023-09-15T09:30:00+00:00",
        "year": 2023}])"));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ((*m)[0].meeting_key, 1219);
    EXPECT_EQ((*m)[0].date_start, "2023-09-15T09:30:00+00:00");
    EXPECT_FALSE(records::f1::openf1_meetings_from_json(bytes(R"([{"meeting_name": "x"}])")));

    const auto s =
        records::f1::openf1_sessions_from_json(bytes(R"([{"session_key": 9161, "session_name": "Race"}])"));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ((*s)[0].year, 0);
    EXPECT_EQ((*s)[0].session_name, "Race");
    EXPECT_FALSE(records::f1::openf1_sessions_from_json(bytes(R"([{"session_key": 1, "year": null}])")));

    const auto l =
        records::f1::openf1_laps_from_json(bytes(R"([{}, [], {"lap_number": 3, "lap_duration": null,
        "date_start": "2023-09-17T12:03:00.5+00:00"}])"));
    ASSERT_TRUE(l) << l.error();
    ASSERT_EQ(l->size(), 3u);
    EXPECT_FALSE((*l)[0].lap_number || (*l)[0].lap_duration || (*l)[0].date_start);
    EXPECT_FALSE((*l)[1].lap_number);
    EXPECT_EQ((*l)[2].lap_number, 3);
    EXPECT_FALSE((*l)[2].lap_duration);
    EXPECT_TRUE(records::f1::openf1_laps_from_json(bytes(" [ ]\r\n\t"))->empty());
}

TEST(OpenF1Replies, CarDataNumbersAndDates) {
    const auto c = records::f1::openf1_car_data_from_json(bytes(R"([
        {"date": "2023-09-16T13:00:00+00:00", "speed": null, "n_gear": 8, "drs": 12, "rpm": 1e4},
        ["2023-09-16T13:00:00+00:00", 300],
        {"date": null, "speed": 250}
    ])"));
    ASSERT_TRUE(c) << c.error();
    ASSERT_EQ(c->size(), 3u);
    EXPECT_FALSE((*c)[0].speed);
    EXPECT_EQ((*c)[0].n_gear, 8.0);
    EXPECT_EQ((*c)[0].drs, 12.0);
    EXPECT_EQ((*c)[0].rpm, 10000.0);
    EXPECT_EQ((*c)[1].speed, 300.0);
    EXPECT_FALSE((*c)[1].throttle);
    EXPECT_FALSE((*c)[2].date);  // dropped later, with a note
    const auto missing = records::f1::openf1_car_data_from_json(bytes(R"([{"speed": 1}])"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("missing field `date`", 0), 0u);
    EXPECT_FALSE(records::f1::openf1_locations_from_json(bytes(R"([[]])")));
    EXPECT_FALSE(records::f1::openf1_car_data_from_json(bytes(R"([{"date": "a", "speed": "fast"}])")));
}

TEST(OpenF1Replies, ReaderTextsAreWordedInTheInterfaceLanguage) {
    sys::set_language(sys::Lang::En);
    auto e = records::f1::drivers_from_reply(bytes("{}"));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().rfind("Unreadable OpenF1 response: invalid type: map", 0), 0u) << e.error();
    sys::set_language(sys::Lang::Fr);
    e = records::f1::drivers_from_reply(bytes("{}"));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().rfind("Réponse OpenF1 illisible : invalid type: map", 0), 0u) << e.error();
}

}  // namespace

namespace {

TEST(OpenF1Replies, RowCountIsBoundedBeforeAnythingIsStored) {
    std::string tiny = "[";
    for (int i = 0; i < 2'000'001; ++i) tiny += i ? ",[\"\"]" : "[\"\"]";
    tiny += "]";
    const auto r = records::f1::openf1_car_data_from_json(bytes(tiny));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid length 2000001, expected at most 2000000 rows");
    // Strings holding brackets and commas do not count as rows.
    const auto ok = records::f1::openf1_drivers_from_json(
        bytes(R"([{"driver_number":1,"full_name":"a,[{\"b"}, [2, "}]"]])"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[0].full_name, "a,[{\"b");
}

}  // namespace
