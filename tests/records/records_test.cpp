// Stored forms of the display enumerations, the filter, the lap settings and the alias records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "recording/qrn_meta.hpp"
#include "recording/qrn_meta_json.hpp"
#include "records/channel_records.hpp"
#include "records/channel_records_json.hpp"
#include "records/lap_config.hpp"
#include "records/lap_config_json.hpp"
#include "records/prefs_enums.hpp"
#include "records/prefs_enums_json.hpp"

namespace {

// T must be named at each call, since nothing in the arguments lets the compiler deduce it.
template <class T>
std::string read_error(std::string_view doc) {
    auto r = json::from_json<T>(doc);
    // A document that reads gives "<read>", which equals none of the messages expected here, so a
    // wrongly accepted input fails the comparison and no error is taken from a successful result.
    return r ? std::string("<read>") : r.error();
}

}  // namespace

TEST(DisplayEnums, NamesAndMessages) {
    EXPECT_EQ(json::from_json<sys::Lang>(R"("Fr")").value(), sys::Lang::Fr);
    // Names are matched by case. The column is that of the last character consumed: "fr" with its
    // two quotes is four characters, hence column 4.
    EXPECT_EQ(read_error<sys::Lang>(R"("fr")"),
              "unknown variant `fr`, expected `Fr` or `En` at line 1 column 4");
    // Two known names are joined by "or", three or more are listed after "one of", so adding or
    // removing a variant can change the wording as well as the list.
    EXPECT_EQ(read_error<XyMode>(R"("Scatter")"),
              "unknown variant `Scatter`, expected one of `Graph`, `Smooth`, `Percent` at line 1 column 9");
    // The list follows a fixed order of the variants, so reordering or renaming one changes this
    // text.
    EXPECT_EQ(
        read_error<WindowKind>(R"("X")"),
        "unknown variant `X`, expected one of `Time`, `Xy`, `Table`, `Histogram`, `Psd`, `Rainfall`, `Xyz`, "
        "`Gg`, `Bars`, `Gauge`, `Value`, `LapReport`, `CornerReport`, `DeltaReport`, `SessionStats`, `Trend` "
        "at line 1 column 3");
    // Shared names in different orders.
    EXPECT_EQ(read_error<TrendStat>(R"("Q")"),
              "unknown variant `Q`, expected one of `Max`, `Min`, `Avg`, `Range` at line 1 column 3");
    // RefLine puts Min before Max and TrendStat the reverse. Each type needs its own name table,
    // since a shared one would give one of them the wrong message.
    EXPECT_EQ(read_error<RefLine>(R"("Q")"),
              "unknown variant `Q`, expected one of `Min`, `Max`, `Avg`, `Custom` at line 1 column 3");
    for (auto t : {ThemeChoice::System, ThemeChoice::Paper, ThemeChoice::Night, ThemeChoice::Oscilloscope,
                   ThemeChoice::Lab, ThemeChoice::Draft})
        EXPECT_EQ(json::from_json<ThemeChoice>(json::to_compact(t)).value(), t);
    EXPECT_EQ(json::to_compact(ThemeChoice::System), R"("System")");
    // An empty option is written as null, not left out or refused.
    EXPECT_EQ(json::to_compact(std::optional<SegMode>{}), "null");
    // A variant without data also reads from the one-key map form, here through an option: the
    // object is taken as the value, and only a bare null would mean empty.
    EXPECT_EQ(json::from_json<std::optional<VideoQuality>>(R"({"Smooth":null})").value(),
              VideoQuality::Smooth);
}

TEST(DisplayEnums, DataVariantsInEveryForm) {
    // A variant with two numbers reads from an array by position, min then max, or from an object
    // by key. In the last row max comes first and the unknown key "other" is skipped with its
    // nested value, yet the result is still min -1.5 and max 2.
    const std::pair<const char*, YLayout> layouts[] = {
        {R"("Lanes")", {YLayout::Kind::Lanes}},
        {R"({"Lanes":null})", {YLayout::Kind::Lanes}},
        {R"({"SharedFixed":[0,10]})", YLayout::shared_fixed(0, 10)},
        {R"({"SharedFixed":{"max":2,"min":-1.5,"other":[{}]}})", YLayout::shared_fixed(-1.5, 2)},
    };
    for (const auto& [doc, want] : layouts) EXPECT_EQ(json::from_json<YLayout>(doc).value(), want) << doc;
    // Scalars are consumed before they are refused, so true is reported at its last letter, column
    // 13. A map is refused before its brace is consumed, so the column is that of the colon, 9.
    // The bare "SharedFixed" has no position at all. Too few values are reported at the closing
    // bracket, too many at the first extra value: in [0,1,2] that is the 2, at column 21.
    const std::pair<const char*, const char*> errors[] = {
        {R"({"Lanes":true})", "invalid type: boolean `true`, expected unit at line 1 column 13"},
        {R"({"Lanes":{}})", "invalid type: map, expected unit at line 1 column 9"},
        {R"("SharedFixed")", "invalid type: unit variant, expected struct variant"},
        {R"({"SharedFixed":[0]})",
         "invalid length 1, expected struct variant YLayout::SharedFixed with 2 elements at line 1 column "
         "18"},
        {R"({"SharedFixed":{"max":1}})", "missing field `min` at line 1 column 24"},
        {R"({"SharedFixed":[0,1,2]})", "trailing characters at line 1 column 21"},
    };
    for (auto [doc, want] : errors) EXPECT_EQ(read_error<YLayout>(doc), want) << doc;

    // Whole numbers keep a ".0", and min is written before max whatever order was read.
    EXPECT_EQ(json::to_compact(YLayout::shared_fixed(0, 10)), R"({"SharedFixed":{"min":0.0,"max":10.0}})");
    // The pretty form indents by two spaces and ends without a newline.
    EXPECT_EQ(json::to_pretty(YLayout::shared_fixed(0, 10)),
              "{\n  \"SharedFixed\": {\n    \"min\": 0.0,\n    \"max\": 10.0\n  }\n}");
    EXPECT_EQ(json::to_compact(CurveYMode::fixed(1, 2)), R"({"Fixed":{"min":1.0,"max":2.0}})");
    // Custom holds one unnamed number, so it is written bare, without the inner object that Fixed
    // and SharedFixed have. Reading also takes an integer, as the 3 below.
    EXPECT_EQ(json::to_compact(RefLine::custom(1.5)), R"({"Custom":1.5})");
    EXPECT_EQ(json::from_json<RefLine>(R"({"Custom":3})").value(), RefLine::custom(3));
    EXPECT_EQ(read_error<RefLine>(R"({"Custom":true})"),
              "invalid type: boolean `true`, expected f64 at line 1 column 14");
    // The message tells the shape the variant wanted: "newtype" for one unnamed value, "struct"
    // for named ones as with SharedFixed.
    EXPECT_EQ(read_error<RefLine>(R"("Custom")"), "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(
        read_error<CurveYMode>(R"({"Fixed":[1]})"),
        "invalid length 1, expected struct variant CurveYMode::Fixed with 2 elements at line 1 column 12");
}

TEST(DisplayEnums, FilterForms) {
    EXPECT_EQ(json::to_compact(dsp::Filter::none()), R"("None")");
    // A filter's single parameter is still a named field, so it is written inside an object,
    // unlike RefLine's Custom.
    EXPECT_EQ(json::to_compact(dsp::Filter::low_pass(5)), R"({"LowPass":{"cutoff_hz":5.0}})");
    EXPECT_EQ(json::to_compact(dsp::Filter::moving_average(250)), R"({"MovingAverage":{"window_ms":250.0}})");
    // The same forms hold for the filter: bare name, name with null, object with an unknown key
    // skipped, and array by position.
    const std::pair<const char*, dsp::Filter> reads[] = {
        {R"("None")", dsp::Filter::none()},
        {R"({"None":null})", dsp::Filter::none()},
        {R"({"LowPass":{"cutoff_hz":5,"q":"x"}})", dsp::Filter::low_pass(5)},
        {R"({"MovingAverage":[20.5]})", dsp::Filter::moving_average(20.5)},
    };
    for (const auto& [doc, want] : reads) EXPECT_EQ(json::from_json<dsp::Filter>(doc).value(), want) << doc;
    // No filter is spelled "None". A null is not taken for it and fails at the first character.
    EXPECT_EQ(read_error<dsp::Filter>("null"), "expected value at line 1 column 1");
    EXPECT_EQ(read_error<dsp::Filter>(R"({"LowPass":null})"),
              "invalid type: null, expected struct variant Filter::LowPass at line 1 column 15");
    EXPECT_EQ(
        read_error<dsp::Filter>(R"({"MovingAverage":[]})"),
        "invalid length 0, expected struct variant Filter::MovingAverage with 1 element at line 1 column 19");
    // The outer object may hold one variant only. After the inner brace at column 26 the reader
    // needs the outer one and finds a comma.
    EXPECT_EQ(read_error<dsp::Filter>(R"({"LowPass":{"cutoff_hz":1},"None":null})"),
              "expected value at line 1 column 26");
    // A non-finite parameter is refused by the checked writer, and written by the others as a
    // number that reads back (no filtering, as NaN means).
    EXPECT_FALSE(json::to_compact_checked(dsp::Filter::low_pass(NAN)));
    EXPECT_EQ(json::to_compact(dsp::Filter::low_pass(NAN)), R"({"LowPass":{"cutoff_hz":0.0}})");
    // Infinity is written as 0.0 too. The value read back can therefore be compared with ==, which
    // a NaN would never satisfy.
    EXPECT_EQ(json::from_json<dsp::Filter>(json::to_compact(dsp::Filter::moving_average(INFINITY))).value(),
              dsp::Filter::moving_average(0.0));
}

TEST(LapRecords, DefaultsFormsAndErrors) {
    const LapConfig defaults;
    // Empty options are written as null, so a saved record shows all five fields in this order.
    EXPECT_EQ(json::to_compact(defaults),
              R"({"manual":[],"trigger":null,"gate":null,"min_lap_s":5.0,"lap0":null})");
    // Each field has a default, so an empty object and an empty array both give the default
    // record.
    EXPECT_EQ(json::from_json<LapConfig>("{}").value(), defaults);
    EXPECT_EQ(json::from_json<LapConfig>("[]").value(), defaults);
    // A zero that is given is kept; only an absent field takes the default of 5.0.
    EXPECT_EQ(json::from_json<LapConfig>(R"({"min_lap_s":0})").value().min_lap_s, 0.0);
    // The outer array is the record and the inner one its first field, manual. The four fields
    // after it are absent and take their defaults.
    EXPECT_EQ(json::from_json<LapConfig>("[[12.5,3.0]]").value().manual, (std::vector<double>{12.5, 3.0}));

    LapConfig full;
    // The times are deliberately not ascending: the round trips below must keep their order, not
    // sort them.
    full.manual = {1.5, 0.5};
    full.trigger = TriggerConfig{"rpm", 5000, TriggerEdge::Falling};
    full.gate = GateConfig{{45.5, 4.25}, {45.6, 4.3}};
    full.min_lap_s = 30;
    full.lap0 = Lap0Config{2, 10};
    const std::string compact = json::to_compact(full);
    // Only the trigger is checked as text, to fix its key order and the edge written as a name.
    // The two round trips cover the other fields.
    EXPECT_NE(compact.find(R"("trigger":{"channel":"rpm","threshold":5000.0,"edge":"Falling"})"),
              std::string::npos);
    EXPECT_EQ(json::from_json<LapConfig>(compact).value(), full);
    EXPECT_EQ(json::from_json<LapConfig>(json::to_pretty(full)).value(), full);

    // The edge may be left out and is then Rising. Channel and threshold may not: the error table
    // below refuses an array with the channel alone.
    auto trig = json::from_json<TriggerConfig>(R"(["rpm",5000])");
    ASSERT_TRUE(trig);
    EXPECT_EQ(trig->edge, TriggerEdge::Rising);
    EXPECT_EQ(
        json::from_json<TriggerConfig>(R"({"channel":"c","threshold":1,"edge":{"Both":null}})").value().edge,
        TriggerEdge::Both);
    // An absent field and a null one differ: edge may be missing but not null, and manual refuses
    // null too, while trigger accepts it. A repeated key is refused at the end of its second name
    // even when both values are null. Trailing defaults do not change the length named in a
    // message: a short trigger is told 3 elements although two suffice.
    const std::pair<const char*, const char*> errors[] = {
        {R"({"manual":null})", "invalid type: null, expected a sequence at line 1 column 14"},
        {R"({"manual":[1,null]})", "invalid type: null, expected f64 at line 1 column 17"},
        {R"({"trigger":null,"trigger":null})", "duplicate field `trigger` at line 1 column 25"},
        {R"([[],null,null,5,null,1])", "trailing characters at line 1 column 22"},
        {R"({"trigger":{"threshold":1}})", "missing field `channel` at line 1 column 26"},
        {R"({"trigger":["rpm"]})",
         "invalid length 1, expected struct TriggerConfig with 3 elements at line 1 column 18"},
        {R"({"trigger":{"channel":"c","threshold":1,"edge":"rising"}})",
         "unknown variant `rising`, expected one of `Rising`, `Falling`, `Both` at line 1 column 55"},
        {R"({"trigger":{"channel":"c","threshold":1,"edge":null}})", "expected value at line 1 column 48"},
        {R"({"gate":{"a":[1,2]}})", "missing field `b` at line 1 column 19"},
        {R"({"gate":{"a":[1,2,3],"b":[1,2]}})", "trailing characters at line 1 column 19"},
        {R"({"gate":{"a":[1],"b":[1,2]}})",
         "invalid length 1, expected a tuple of size 2 at line 1 column 16"},
        {R"({"lap0":{"go_kmh":1}})", "missing field `stop_kmh` at line 1 column 20"},
        {R"({"lap0":[1]})",
         "invalid length 1, expected struct Lap0Config with 2 elements at line 1 column 11"},
        {R"("x")", "invalid type: string \"x\", expected struct LapConfig at line 1 column 3"},
    };
    for (auto [doc, want] : errors) EXPECT_EQ(read_error<LapConfig>(doc), want) << doc;
}

TEST(ChannelRecords, AliasAndCalibration) {
    AliasConfig a{"speed", {{"GPS_Speed", 3.6, 0.0}}};
    EXPECT_EQ(json::to_compact(a),
              R"({"target":"speed","candidates":[{"channel":"GPS_Speed","scale":3.6,"offset":0.0}]})");
    EXPECT_EQ(json::from_json<AliasConfig>(json::to_compact(a)).value(), a);
    // The candidates may be absent, giving an empty list; the target may not, as the missing-field
    // case below shows.
    EXPECT_EQ(json::from_json<AliasConfig>(R"({"target":"t"})").value(), (AliasConfig{"t", {}}));
    // Only the channel is required: scale becomes 1.0 and offset 0.0.
    EXPECT_EQ(json::from_json<AliasCandidate>(R"(["c"])").value(), (AliasCandidate{"c", 1.0, 0.0}));
    EXPECT_EQ(read_error<AliasCandidate>("[]"),
              "invalid length 0, expected struct AliasCandidate with 3 elements at line 1 column 2");
    EXPECT_EQ(read_error<AliasConfig>(R"({"candidates":[]})"), "missing field `target` at line 1 column 17");

    ChannelCal cal{2.0, -1.0, "km/h"};
    EXPECT_EQ(json::to_compact(cal), R"({"scale":2.0,"offset":-1.0,"unit":"km/h"})");
    // Keys may come in any order and the unit may be left out.
    EXPECT_EQ(json::from_json<ChannelCal>(R"({"offset":0,"scale":1})").value(), (ChannelCal{1.0, 0.0, ""}));
    // Unlike in an alias candidate, scale has no default here.
    EXPECT_EQ(read_error<ChannelCal>(R"({"offset":0})"), "missing field `scale` at line 1 column 12");
    EXPECT_EQ(read_error<ChannelCal>(R"([1])"),
              "invalid length 1, expected struct ChannelCal with 3 elements at line 1 column 3");
}
